// The main window's navigation rules in the real program under Xvfb: frames follow the page's own
// rules, refused top-level addresses leave the page and its requests running, and window.open
// from a click goes to the system browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStandin } from '../../service/standin.mjs';
import { withProgram } from './desktop.mjs';

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('frames load, refused top-level addresses keep the page and its stream, window.open opens outside', async () => {
  const standin = await startStandin({ port: 0, appDir: path.join(fixtures, 'app-nav'), fixtures: true });
  // The page's stream stays open until every click is done, however long the clicks take on a busy
  // machine; its end then shows that the page and its request outlived them.
  let endStream;
  const clicksDone = new Promise((resolve) => (endStream = resolve));
  standin.use((req, res, url, p) => {
    if (p !== '/__slow') return false;
    res.writeHead(200, { 'Content-Type': 'text/plain', 'Cache-Control': 'no-store' });
    res.write('first ');
    clicksDone.then(() => res.end('last'));
    return true;
  });
  await withProgram(standin, {}, async (desktop) => {
    const value = (pred) => standin.waitFor(pred, 60000);
    const opened = (pred) => desktop.opened().some(pred);
    await value((r) => r.what === 'loaded');
    const frame = await value((r) => r.what === 'frame' && r.value.who === 'web-frame');
    assert.equal(frame.value.r.desktop, 'undefined');

    // A file of the person's own under the name the page saves as.
    const downloads = path.join(desktop.home, 'Downloads');
    fs.mkdirSync(downloads, { recursive: true });
    fs.writeFileSync(path.join(downloads, 'saved.html'), 'mine');
    const [id] = await desktop.visibleWindows('^vesk AI$');
    assert.ok(id, 'the main window is shown');
    // One row of 80 px per link, in page order.
    for (const [row, name] of ['data', 'blob', 'web', 'unreachable', 'open', 'save'].entries()) {
      await desktop.xdotool('mousemove', '--window', id, '300', String(row * 80 + 40), 'click', '1');
      await value((r) => r.what === 'click' && r.value === name);
      await sleep(300);
    }
    assert.deepEqual((await value((r) => r.what === 'clicked')).value, { returned: 'null' });
    for (let i = 0; i < 100 && !opened((u) => u.endsWith('/opened-by-script?x=1')); i++) await sleep(100);

    assert.ok(!standin.reports.some((r) => r.what === 'stream'), 'the stream ended before it was let go');
    endStream();
    const stream = await value((r) => r.what === 'stream');
    assert.deepEqual(stream.value, { body: { ok: 'first last' }, title: 'navigation probe' });
    assert.equal(stream.href, standin.origin + '/__vesk/index.html');
    assert.ok(!standin.reports.some((r) => r.what === 'frame' && r.value.who === 'top-level'));
    const all = desktop.opened();
    assert.ok(opened((u) => u.includes('who=top-level')), `opened: ${all}`);
    assert.ok(opened((u) => u === 'http://127.0.0.1:9/unreachable'), `opened: ${all}`);
    assert.ok(opened((u) => u === standin.origin + '/opened-by-script?x=1'), `opened: ${all}`);
    assert.ok(!opened((u) => /web-frame|^data:|^blob:/.test(u)), `opened: ${all}`);
    // Clicked data: and blob: links are saved, as a link with a download attribute is, into the
    // downloads folder under free names: the person's own file is left as it was.
    const saved = () => fs.readdirSync(downloads).filter((f) => f !== 'saved.html');
    const copy = path.join(downloads, 'saved (1).html');
    const done = () => saved().length === 3 && fs.existsSync(copy) && fs.statSync(copy).size > 0;
    for (let i = 0; i < 300 && !done(); i++) await sleep(100);
    assert.equal(saved().length, 3, `saved: ${saved()}`);
    assert.equal(fs.readFileSync(path.join(downloads, 'saved.html'), 'utf8'), 'mine');
    assert.equal(fs.readFileSync(copy, 'utf8'), '<p>saved</p>');
  });
});
