// The page bridge in the real program (run by hand: node bench/bridge.mjs): answer throughput for
// 1 MB and 10 MB answers beside the same bytes fetched in the page's process, small round trips
// a second, terminal output to the page beside the raw speed of the same command on a
// pseudo-terminal (alternate runs), and how soon Ctrl+C brings the prompt back under a flood.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStandin } from '../service/standin.mjs';
import { startDesktop } from '../tests/e2e/desktop.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-bench-bridge-'));
fs.copyFileSync(path.join(here, 'bridge-page', 'index.html'), path.join(dir, 'index.html'));
fs.writeFileSync(path.join(dir, 'one.txt'), 'x'.repeat(1 << 20));
fs.writeFileSync(path.join(dir, 'ten.bin'), Buffer.alloc(7.5 * 1024 * 1024, 7)); // 10 MB as base64

// The same command on a bare pseudo-terminal, read as fast as the reader can (MB/s): in raw mode,
// and in the mode the page's terminal runs it in (only echo off), where the terminal still turns
// each line end into two characters, which costs the writer time.
const rawPty = (mode) =>
  Number(
    execFileSync('python3', ['-c', `
import os, pty, time
pid, fd = pty.fork()
if pid == 0:
    os.execvp('sh', ['sh', '-c', "stty ${mode}; head -c ${100 * 1024 * 1024} /dev/zero | tr '\\\\0' x"])
n = 0
t = time.time()
while True:
    try:
        b = os.read(fd, 1 << 16)
    except OSError:
        break
    if not b:
        break
    n += len(b)
print(n / 1048576 / (time.time() - t))
`]).toString(),
  );

const standin = await startStandin({ port: 0, appDir: dir, fixtures: true });
const desktop = await startDesktop();
try {
  fs.mkdirSync(desktop.dataDir, { recursive: true });
  fs.writeFileSync(path.join(desktop.dataDir, 'roots.json'), JSON.stringify([dir]));
  desktop.launch({ origin: standin.origin });
  // Bare runs alternate with the page's terminal runs: a busy machine slows both alike.
  const failed = (x) => x.what === 'error';
  const ran = async (run) => {
    const r = await standin.waitFor((x) => (x.what === 'termRun' && x.value === run) || failed(x), 600000);
    if (failed(r)) throw new Error(r.value);
  };
  const raw = [];
  const same = [];
  const bare = () => {
    raw.push(rawPty('raw -echo'));
    same.push(rawPty('-echo'));
  };
  for (let run = 0; run < 3; run++) {
    await ran(run - 1); // -1: the page's terminal is ready
    bare();
    fs.writeFileSync(path.join(dir, 'go-' + run), '');
  }
  await ran(2);
  bare();
  const r = await standin.waitFor((x) => x.what === 'figures' || failed(x), 600000);
  if (r.what === 'error') throw new Error(r.value);
  const f = r.value;
  const mb = { '1 MB text': 1, '10 MB data': 10 };
  for (const [name, v] of Object.entries(f).filter(([k]) => k in mb)) {
    const rate = (ms) => (mb[name] / (ms / 1000)).toFixed(1);
    console.log(`${name} answer: bridge ${rate(v.bridge)} MB/s, fetched in the page ${rate(v.direct)} MB/s, ratio ${(v.direct / v.bridge).toFixed(2)} (goal >= 0.5)`);
  }
  console.log(`small round trips: ${Math.round(f.roundTrips)} a second`);
  // Each terminal run beside the mean of the bare runs just before and after it.
  const fmt = (xs, d) => xs.map((x) => x.toFixed(d)).join(', ');
  console.log(`terminal output to the page: ${fmt(f.termMBs, 1)} MB/s`);
  for (const [name, ref] of [['bare pty, same mode', same], ['bare pty, raw mode', raw]]) {
    const ratios = f.termMBs.map((t, i) => t / ((ref[i] + ref[i + 1]) / 2));
    const mid = ratios.slice().sort((a, b) => a - b)[1];
    console.log(`  beside a ${name}: ${fmt(ref, 1)} MB/s, ratios ${fmt(ratios, 2)}, median ${mid.toFixed(2)} (goal >= 0.5)`);
  }
  const c = f.ctrlC.slice().sort((a, b) => a - b);
  console.log(`Ctrl+C under a flood, prompt back in: median ${c[c.length >> 1].toFixed(0)} ms, worst ${c.at(-1).toFixed(0)} ms (goal < 100 ms)`);
} finally {
  await desktop.close();
  await standin.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
