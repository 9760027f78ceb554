// The real program under Xvfb: a terminal running `yes` and a server flooding its two outputs
// keep the program's memory bounded, and input still gets through at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStandin } from '../../service/standin.mjs';
import { withProgram } from './desktop.mjs';

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const MB = 1024 * 1024;

// Resident memory of every process in the program's process group: the program and WebKit's.
function groupRss(pgid) {
  let total = 0;
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[2]) !== pgid) continue;
      total += Number(fs.readFileSync(`/proc/${pid}/statm`, 'utf8').split(' ')[1]) * 4096;
    } catch {
      // Gone meanwhile.
    }
  }
  return total;
}

test('floods of terminal and server output stay bounded and let input through', { timeout: 420000 }, async () => {
  const standin = await startStandin({ port: 0, appDir: path.join(fixtures, 'app-flood'), fixtures: true });
  await withProgram(standin, {}, async (desktop) => {
    const value = (what) => standin.waitFor((r) => r.what === what || r.what === 'error', 180000).then((r) => {
      assert.notEqual(r.what, 'error', JSON.stringify(r.value));
      return r.value;
    });
    const tell = (what) => standin.reports.push({ what });
    assert.ok((await value('prompt')).bytes > 0, "the shell's first output reaches the page");
    await value('ready');
    await sleep(1000);
    const before = groupRss(desktop.proc.pid);

    tell('start-term');
    await value('term-flooding');
    await sleep(8000);
    const termFlood = groupRss(desktop.proc.pid);
    tell('stop-term');
    const term = await value('term-back');

    await value('mcp-flooding');
    await sleep(8000);
    const mcpFlood = groupRss(desktop.proc.pid);
    tell('stop-mcp');
    const mcp = await value('mcp-back');
    await value('done');

    const grew = (m) => Math.round((m - before) / MB);
    const figures = `before ${Math.round(before / MB)} MB; terminal flood +${grew(termFlood)} MB, back in ${term.ms} ms; server flood +${grew(mcpFlood)} MB, back in ${mcp.ms} ms`;
    // Unbounded, this grew by more than 100 MB a second; bounded, the engine's garbage collector
    // settles at a level of its own choosing a few hundred MB up (seen: 60 to 420 MB).
    assert.ok(grew(termFlood) < 600, figures);
    assert.ok(grew(mcpFlood) < 600, figures);
    // Generous bounds for a loaded machine; the benchmark prints the real figures.
    assert.ok(term.ms < 5000, figures);
    assert.ok(mcp.ms < 5000, figures);
    assert.equal(desktop.proc.exitCode, null);
    console.log(figures);
  });
});
