// The real program under Xvfb: lines pasted into the terminal with Ctrl+V wait for Enter (the
// shell's bracketed-paste guard sees them as one paste), and arrive once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startStandin } from '../../service/standin.mjs';
import { withProgram } from './desktop.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, check, ms = 60000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(150)) {
    const v = await check();
    if (v) return v;
  }
  throw new Error(`timed out: ${what}`);
}

test('Ctrl+V in the terminal pastes two lines once, and nothing runs before Enter', { timeout: 180000 }, async () => {
  const standin = await startStandin({ port: 0, fixtures: true, probe: 'paste-probe.mjs' });
  await withProgram(standin, { env: { SHELL: '/bin/bash' } }, async (desktop) => {
    const value = (what) =>
      standin.waitFor((r) => r.what === what || r.what === 'error', 90000).then((r) => {
        assert.notEqual(r.what, 'error', JSON.stringify(r.value));
        return r.value;
      });
    const file = path.join(desktop.home, 'pasted.txt');
    const [id] = await until('the main window shows', () => desktop.visibleWindows('^vesk AI$').then((w) => w.length && w));
    // Keys go to the window under the pointer: there is no window manager.
    await desktop.xdotool('mousemove', '--window', String(id), '600', '400');
    await value('copy-ready');
    await desktop.xdotool('key', 'ctrl+c');
    await value('paste-ready');
    await desktop.xdotool('key', 'ctrl+v');
    await value('pasted');
    // Both lines are on the shell's line, and the first has not run.
    assert.equal(fs.existsSync(file), false);
    await desktop.xdotool('key', 'Return');
    await desktop.xdotool('type', '--delay', '20', 'echo end >> ~/pasted.txt');
    await desktop.xdotool('key', 'Return');
    await until('the shell ran the lines', () => fs.existsSync(file) && fs.readFileSync(file, 'utf8').endsWith('end\n'));
    assert.equal(fs.readFileSync(file, 'utf8'), 'a\nb\nend\n');
  });
});
