// The real program under Xvfb: --help and --version answer on standard output and end at once,
// alone or beside a running copy (which must not hear of them), and windows carry the application
// id as their class, as the installed launcher expects.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import { startStandin } from '../../service/standin.mjs';
import { startDesktop, withProgram } from './desktop.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const VERSION = 'vesk AI 1.2.4\n';

// Runs the program once with `args` and checks it answered and ended quickly without starting.
async function expectAnswer(desktop, args) {
  const started = Date.now();
  const run = desktop.launch({ args });
  const code = await run.waitForExit(5000);
  const output = run.output();
  assert.equal(code, 0, `${args}: ${output}`);
  assert.ok(Date.now() - started < 5000);
  if (args.includes('--version')) assert.equal(output, VERSION);
  else {
    assert.ok(output.startsWith(`Usage: vesk-ai [--hidden] [veskai://LINK]\n\n${VERSION}`), output);
    for (const option of ['--hidden', 'veskai://LINK', '--help', '--version', 'VESKAI_SMOKE=1']) {
      assert.ok(output.includes(option), `${option} in ${output}`);
    }
  }
}

test('--help and --version answer and end without starting', async () => {
  const desktop = await startDesktop();
  try {
    for (const args of [['--help'], ['-h'], ['--version'], ['--hidden', '--version']]) await expectAnswer(desktop, args);
    assert.equal(fs.existsSync(desktop.dataDir), false, 'nothing of the program was set up');
    assert.deepEqual(await desktop.visibleWindows('.'), []);
  } finally {
    await desktop.close();
  }
});

test('beside a running copy: the answers come from the new launch and the running copy is left alone', async () => {
  const standin = await startStandin({ port: 0 });
  // The running copy holds its name on the bus before its page asks for anything.
  let pageAsked = false;
  standin.server.on('request', () => (pageAsked = true));
  await withProgram(standin, { args: ['--hidden'] }, async (desktop) => {
    for (let i = 0; i < 300 && !pageAsked; i++) await sleep(100);
    assert.ok(pageAsked, 'the running copy loads its page');
    for (const args of [['--help'], ['--version']]) await expectAnswer(desktop, args);
    await sleep(500);
    assert.deepEqual(await desktop.visibleWindows('^vesk AI$'), [], 'a handed-over launch would show the main window');

    assert.equal((await desktop.launchAgain([])).code, 0);
    let shown = [];
    for (let i = 0; i < 100 && shown.length === 0; i++, await sleep(100)) shown = await desktop.visibleWindows('^vesk AI$');
    assert.equal(shown.length, 1);
    const wmClass = await new Promise((resolve, reject) =>
      execFile('xprop', ['-id', shown[0], 'WM_CLASS'], { env: desktop.env }, (err, out) => (err ? reject(err) : resolve(out))),
    );
    assert.equal(wmClass.trim(), 'WM_CLASS(STRING) = "ai.vesk.desktop", "ai.vesk.desktop"');
  });
});
