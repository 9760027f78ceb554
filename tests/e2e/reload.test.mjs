// The real program under Xvfb: a reload of the main page starts clean. The old page's terminal
// shells end and its browser pane closes, since the new page knows nothing of them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStandin } from '../../service/standin.mjs';
import { processesOf, statFields, withProgram } from './desktop.mjs';

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Processes running `sleep 7263.25` in the desktop with home `home`: the shell of the fixture's
// terminal after its `exec`.
const marked = (home) => processesOf(home, 'sleep\x007263.25\x00');

async function until(check, ms) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) if (check()) return true;
  return check();
}

// Runs `body(desktop, standin, opened)` once the fixture page has opened its pane and its terminal
// runs its command; whatever shell is left is killed afterwards.
async function withRunningTerminal(body) {
  const standin = await startStandin({ port: 0, appDir: path.join(fixtures, 'app-reload'), fixtures: true });
  let home = null;
  try {
    await withProgram(standin, {}, async (desktop) => {
      home = desktop.home;
      const r = await standin.waitFor((x) => x.what === 'opened' || x.what === 'error', 90000);
      assert.equal(r.what, 'opened', JSON.stringify(r.value));
      // Polls end as soon as they are met; the limits are for a loaded machine.
      assert.ok(await until(() => marked(desktop.home).length === 1, 120000), 'the terminal runs its command');
      await body(desktop, standin, r.value);
    });
  } finally {
    if (home) for (const pid of marked(home)) process.kill(Number(pid), 'SIGKILL');
    await standin.close();
  }
}

test("a reload ends the old page's terminals and closes its browser pane", { timeout: 600000 }, async () => {
  await withRunningTerminal(async (desktop, standin, opened) => {
    assert.ok(opened.opened.ok, JSON.stringify(opened));
    assert.ok(opened.url.ok, 'the pane is open before the reload');
    standin.reports.push({ what: 'reload' });
    const reloaded = await standin.waitFor((x) => x.what === 'reloaded' || x.what === 'error', 90000);
    assert.notEqual(reloaded.what, 'error', JSON.stringify(reloaded.value));
    assert.deepEqual(reloaded.value.url, { ok: null }, 'no pane after the reload');
    assert.ok(await until(() => marked(desktop.home).length === 0, 120000), `shells left running: ${marked(desktop.home)}`);
  });
});

// The oldest of WebKit's page processes in the desktop with home `home`: the main page's, started
// first. Only it is killed: WebKit ends the whole program when a page process it is starting dies
// before it has reported in, so the test must not kill one that is being started.
function mainPageProcess(home) {
  let oldest = null;
  for (const pid of processesOf(home, (cmdline) => cmdline.includes('WebKitWebProcess'))) {
    const fields = statFields(pid);
    // Field 22, the start time.
    const started = fields ? Number(fields[19]) : Infinity;
    if (!oldest || started < oldest.started) oldest = { pid: Number(pid), started };
  }
  return oldest && oldest.pid;
}

test('a page whose process crashes is named on standard error, and its terminals end as on a reload', { timeout: 600000 }, async () => {
  await withRunningTerminal(async (desktop) => {
    const page = mainPageProcess(desktop.home);
    assert.ok(page, 'the main page has a process of its own');
    process.kill(page, 'SIGKILL');
    await desktop.waitForOutput('the page of window "main" ended: its process crashed', 120000);
    assert.ok(await until(() => marked(desktop.home).length === 0, 120000), `shells left running: ${marked(desktop.home)}`);
  });
});
