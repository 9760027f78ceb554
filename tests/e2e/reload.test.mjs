// The real program under Xvfb: a reload of the main page starts clean. The old page's terminal
// shells end and its browser pane closes, since the new page knows nothing of them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStandin } from '../../service/standin.mjs';
import { processesOf, withProgram } from './desktop.mjs';

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Processes running `sleep 7263.25` in the desktop with home `home`: the shell of the fixture's
// terminal after its `exec`.
const marked = (home) => processesOf(home, 'sleep\x007263.25\x00');

async function until(check, ms) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) if (check()) return true;
  return check();
}

test("a reload ends the old page's terminals and closes its browser pane", { timeout: 600000 }, async () => {
  const standin = await startStandin({ port: 0, appDir: path.join(fixtures, 'app-reload'), fixtures: true });
  let home = null;
  try {
    await withProgram(standin, {}, async (desktop) => {
      home = desktop.home;
      const value = async (what) => {
        const r = await standin.waitFor((x) => x.what === what || x.what === 'error', 90000);
        assert.notEqual(r.what, 'error', JSON.stringify(r.value));
        return r.value;
      };
      const opened = await value('opened');
      assert.ok(opened.opened.ok, JSON.stringify(opened));
      assert.ok(opened.url.ok, 'the pane is open before the reload');
      // Polls end as soon as they are met; the limits are for a loaded machine.
      assert.ok(await until(() => marked(desktop.home).length === 1, 120000), 'the terminal runs its command');

      standin.reports.push({ what: 'reload' });
      const reloaded = await value('reloaded');
      assert.deepEqual(reloaded.url, { ok: null }, 'no pane after the reload');
      assert.ok(await until(() => marked(desktop.home).length === 0, 120000), `shells left running: ${marked(desktop.home)}`);
    });
  } finally {
    if (home) for (const pid of marked(home)) process.kill(Number(pid), 'SIGKILL');
    await standin.close();
  }
});
