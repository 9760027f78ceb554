// The real program under Xvfb: a reload of the main page starts clean. The old page's terminal
// shells end and its browser pane closes, since the new page knows nothing of them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStandin } from '../../service/standin.mjs';
import { withProgram } from './desktop.mjs';

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Processes running `sleep 7263.25`: the shell of the fixture's terminal after its `exec`.
function marked() {
  const pids = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8') === 'sleep\x007263.25\x00') pids.push(pid);
    } catch {
      // Gone meanwhile.
    }
  }
  return pids;
}

async function until(check, ms) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) if (check()) return true;
  return check();
}

test("a reload ends the old page's terminals and closes its browser pane", { timeout: 180000 }, async () => {
  const standin = await startStandin({ port: 0, appDir: path.join(fixtures, 'app-reload'), fixtures: true });
  try {
    await withProgram(standin, {}, async () => {
      const value = async (what) => {
        const r = await standin.waitFor((x) => x.what === what || x.what === 'error', 90000);
        assert.notEqual(r.what, 'error', JSON.stringify(r.value));
        return r.value;
      };
      const opened = await value('opened');
      assert.ok(opened.opened.ok, JSON.stringify(opened));
      assert.ok(opened.url.ok, 'the pane is open before the reload');
      assert.ok(await until(() => marked().length === 1, 30000), 'the terminal runs its command');

      standin.reports.push({ what: 'reload' });
      const reloaded = await value('reloaded');
      assert.deepEqual(reloaded.url, { ok: null }, 'no pane after the reload');
      assert.ok(await until(() => marked().length === 0, 30000), `shells left running: ${marked()}`);
    });
  } finally {
    for (const pid of marked()) process.kill(Number(pid), 'SIGKILL');
    await standin.close();
  }
});
