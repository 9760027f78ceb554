// The real program under Xvfb with no service listening: one line on stderr and a page of our own
// in the window, whose retry (the key that presses its focused button) asks the service again and
// brings the app once the service answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startStandin } from '../../service/standin.mjs';
import { startDesktop, programState } from './desktop.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('without the service: one stderr line, our own page, and its retry loads the app once the service is back', { timeout: 180000 }, async () => {
  // A port that was just free: nothing listens there until the test starts the stand-in on it.
  const probe = await startStandin({ port: 0 });
  const origin = probe.origin;
  const port = Number(new URL(origin).port);
  await probe.close();
  const desktop = await startDesktop();
  let standin = null;
  const run = desktop.launch({ origin });
  try {
    await run.waitForOutput('vesk AI cannot reach its service at ' + origin, 90000);
    const lines = run.output().split('\n').filter((l) => l.includes('cannot reach its service'));
    assert.equal(lines.length, 1, run.output());
    assert.match(lines[0], new RegExp('^vesk AI cannot reach its service at ' + origin.replace(/[.:/]/g, '\\$&') + ': \\S'));
    let win = '';
    for (let i = 0; i < 300 && !win; i++, await sleep(100)) win = (await desktop.visibleWindows('^vesk AI$'))[0] || '';
    assert.ok(win, 'the main window shows');

    // The service comes back: nothing asks it until the person retries.
    standin = await startStandin({ port, fixtures: true });
    const seen = [];
    standin.server.on('request', (req) => seen.push(req.url));
    await sleep(2000);
    assert.deepEqual(seen, []);
    // Keys go to the window under the pointer: there is no window manager.
    await desktop.xdotool('mousemove', '--window', win, '200', '200');
    await desktop.xdotool('key', 'Return');
    for (let i = 0; i < 300 && !seen.includes('/__vesk/index.html'); i++) await sleep(100);
    assert.ok(seen.includes('/__vesk/index.html'), 'the retry asked for the app page: ' + seen.join(' '));
    // The app itself follows: its modules and its first calls to the service.
    for (let i = 0; i < 300 && !seen.includes('/__vesk/app.js'); i++) await sleep(100);
    assert.ok(seen.includes('/__vesk/app.js'), seen.join(' '));
    assert.equal(run.output().split('\n').filter((l) => l.includes('cannot reach its service')).length, 1, 'no second line');
  } catch (e) {
    e.message += '\n' + programState(run);
    throw e;
  } finally {
    await desktop.close();
    if (standin) await standin.close();
  }
});
