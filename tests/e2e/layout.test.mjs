// The real program under Xvfb with the real front end: at 1100, 1280 and 1600 pixels wide, with the side
// panel shut and open, in the dark and the light theme, a reply holding a table, code, maths, a
// diagram and a chart, the top bar, the settings, the Plugins page and every side pane keep to
// their columns, nothing scrolls the conversation sideways, no text is cut, and code reads at
// 4.5 : 1 or more. The page measures itself (tests/fixtures/pages/layout-probe.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startStandin } from '../../service/standin.mjs';
import { delta } from '../../service/routes/chat.mjs';
import { withProgram } from './desktop.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const REPLY = [
  'Here is everything at once.',
  '',
  '| Planet | Distance from the sun | Notes |',
  '|---|---|---|',
  '| Mercury | 57,909,227 km | the smallest planet, with days longer than its years and no moons at all to speak of |',
  '| Neptune | 4,498,396,441 km | an ice giant whose winds are the fastest measured anywhere in the solar system so far |',
  '',
  '```python',
  'def greet(name, times=3):',
  '    # say hello a few times',
  '    for i in range(times):',
  '        print("hello " + name, i * 2.5)',
  '    return {"greeted": name, "count": times, "a very long key that goes on and on": "and a long value as well"}',
  '/* Warning: the loop runs three times */',
  '```',
  '',
  '$$\\int_0^1 x^2\\,dx = \\frac{1}{3} \\qquad \\sum_{n=1}^{\\infty} \\frac{1}{n^2} = \\frac{\\pi^2}{6}$$',
  '',
  '```mermaid',
  'graph LR',
  '  A[Start] --> B{Ready?}',
  '  B -->|yes| C[Go ahead]',
  '  B -->|no| D[Wait a little longer]',
  '  D --> B',
  '```',
  '',
  '```chart',
  '{"type":"bar","title":"Sales","labels":["Jan","Feb","Mar","Apr"],"datasets":[{"label":"2025","data":[3,5,4,7]}],"xLabel":"Month","yLabel":"Units"}',
  '```',
  '',
  'A path that does not break: /home/someone/projects/a-rather-long-folder-name/another-long-folder-name/and-a-file-name.txt',
].join('\n');

test('the main screens keep to their columns at 1100, 1280 and 1600 px, panel shut and open, in both themes', { timeout: 420000 }, async () => {
  const standin = await startStandin({ port: 0, fixtures: true, probe: 'layout-probe.mjs' });
  standin.script.chat = { lines: [delta(REPLY), 'data: [DONE]'] };
  await withProgram(standin, {}, async (desktop) => {
    let win = '';
    // Ends as soon as the window shows; the limit is for a loaded machine.
    for (let end = Date.now() + 120000; !win && Date.now() < end; await sleep(100)) win = (await desktop.visibleWindows('^vesk AI$'))[0] || '';
    assert.ok(win, 'the main window shows');
    // The page asks for each width in turn; the window is sized from outside, as a person would.
    const done = standin.waitFor((r) => r.what === 'layout', 360000);
    for (const width of [1100, 1280, 1600]) {
      await standin.waitFor((r) => r.what === 'size' && r.value === width, 240000);
      await desktop.xdotool('windowsize', win, String(width), '900');
    }
    const { value } = await done;
    assert.equal(value.failed, undefined, value.failed);
    const wanted = [];
    for (const width of [1100, 1280, 1600]) for (const panel of ['shut', 'open']) for (const theme of ['dark', 'light']) wanted.push(`${width} ${panel} ${theme}`);
    const found = Object.fromEntries(wanted.map((w) => [w, value[w]]));
    assert.deepEqual(found, Object.fromEntries(wanted.map((w) => [w, []])), JSON.stringify(found, null, 1));
    assert.equal(value.inboxLayer, '200');
  });
});
