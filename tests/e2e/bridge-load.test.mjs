// The real program under Xvfb: megabyte answers through the page bridge, one after another and
// many at once, with commands that answer long after their request; every answer arrives whole
// and the program stays up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStandin } from '../../service/standin.mjs';
import { startDesktop, programState } from './desktop.mjs';

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');

function layOutFolder(dir) {
  fs.mkdirSync(path.join(dir, 'many'), { recursive: true });
  let text = '';
  for (let i = 0; text.length < 1 << 20; i++) text += 'line ' + String(i).padStart(7, '0') + ' of the big file, with some padding text\n';
  fs.writeFileSync(path.join(dir, 'big.txt'), text.slice(0, 1 << 20));
  const data = Buffer.alloc(5 * 1024 * 1024);
  for (let i = 0; i < data.length; i++) data[i] = i % 251;
  fs.writeFileSync(path.join(dir, 'data.bin'), data);
  for (let i = 0; i < 5000; i++) fs.writeFileSync(path.join(dir, 'many', `file-${i}.txt`), '');
}

// Two loaded cores beside other suites took over three minutes; the wait below ends first, so a
// slow run still fails with the reports so far.
test('megabyte answers, many at once and long-late ones, all arrive whole', { timeout: 480000 }, async () => {
  const standin = await startStandin({ port: 0, appDir: path.join(fixtures, 'app-load'), fixtures: true });
  const desktop = await startDesktop();
  let run;
  try {
    const work = path.join(desktop.home, 'work');
    layOutFolder(work);
    fs.mkdirSync(desktop.dataDir, { recursive: true });
    fs.writeFileSync(path.join(desktop.dataDir, 'roots.json'), JSON.stringify([work]));
    run = desktop.launch({ origin: standin.origin });
    await standin.waitFor((r) => r.what === 'done' || r.what === 'error', 360000).catch(() => {});
    const got = (what) => standin.reports.filter((r) => r.what === what).map((r) => r.value);
    assert.deepEqual(got('error'), []);
    const phases = got('phase');
    assert.deepEqual(phases.map((p) => [p.name, p.ok, p.err]), [
      ['reads', true, undefined],
      ['lists', true, undefined],
      ['data', true, undefined],
      ['together', true, undefined],
    ]);
    assert.deepEqual(got('late').sort((a, b) => a.s - b.s), [
      { s: 15, out: 'late15\n' },
      { s: 60, out: 'late60\n' },
    ]);
    assert.equal(run.proc.exitCode, null, 'the program is still running');
    assert.equal(run.proc.signalCode, null, 'the program is still running');
  } catch (e) {
    e.message += `\nreports: ${JSON.stringify(standin.reports)}\n${programState(run)}`;
    throw e;
  } finally {
    await desktop.close();
    await standin.close();
  }
});
