// MCP server lines in the real program (run by hand: node bench/mcp.mjs [blocks]): round trips a
// second from the page (mcp.send, the echo server writes the line back, mcp.onLine gets it) beside
// the same echo server over a direct pipe, measured in the same run, and how many pushes a burst
// of lines written at once takes to reach the page.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStandin } from '../service/standin.mjs';
import { startDesktop } from '../tests/e2e/desktop.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const blocks = Number(process.argv[2] || 7);
const trips = 2000;
const burst = 5000;

// Writes every line back; "burst N" is answered with N lines in one write.
const ECHO = `
import sys
out = sys.stdout.buffer
for line in sys.stdin.buffer:
    if line.startswith(b'burst '):
        n = int(line.split()[1])
        out.write(b''.join(b'{"jsonrpc":"2.0","method":"notifications/progress","params":{"n":%d}}\\n' % i for i in range(n)))
    else:
        out.write(line)
    out.flush()
`;

// The same server driven over a direct pipe by a client that waits for each line, as fast as
// one can: one block of trips a call.
const DIRECT = `
import subprocess, sys, time, json
p = subprocess.Popen(['python3', '-c', ${JSON.stringify(ECHO)}], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
line = (json.dumps({'jsonrpc': '2.0', 'id': 1, 'method': 'tools/call', 'params': {'name': 'echo', 'arguments': {'text': 'x' * 40}}}, separators=(',', ':')) + '\\n').encode()
r = p.stdout
def trip():
    p.stdin.write(line)
    r.readline()
for _ in range(200): trip()
t = time.perf_counter()
for _ in range(${trips}): trip()
print(${trips} / (time.perf_counter() - t))
p.stdin.close(); p.wait()
`;
const directRate = () => Number(execFileSync('python3', ['-c', DIRECT]).toString());

const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];
const span = (xs) => `${Math.round(Math.min(...xs))}-${Math.round(Math.max(...xs))}`;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-bench-mcp-'));
fs.copyFileSync(path.join(here, 'mcp-page', 'index.html'), path.join(dir, 'index.html'));
fs.writeFileSync(path.join(dir, 'bench.json'), JSON.stringify({ command: 'python3', args: ['-c', ECHO], blocks, trips, burst }));

const standin = await startStandin({ port: 0, appDir: dir, fixtures: true });
const desktop = await startDesktop();
const direct = [];
let f;
try {
  desktop.launch({ origin: standin.origin });
  // The page and the direct pipe take turns, a block each.
  for (let block = 0; block < blocks; block++) {
    await standin.waitFor((x) => (x.what === 'block' && x.value === block) || x.what === 'error', 600000);
    direct.push(directRate());
    standin.reports.push({ what: 'go', value: block });
  }
  const r = await standin.waitFor((x) => x.what === 'figures' || x.what === 'error', 600000);
  if (r.what === 'error') throw new Error(r.value);
  f = r.value;
} finally {
  await desktop.close();
  await standin.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
const page = median(f.rates);
const pipe = median(direct);
console.log(`MCP round trips (${trips} a block, ${blocks} blocks taking turns; median, range)`);
console.log(`  page through the program: ${Math.round(page)} a second (${span(f.rates)})`);
console.log(`  direct pipe, same server: ${Math.round(pipe)} a second (${span(direct)})`);
console.log(`  ratio ${(page / pipe).toFixed(2)} (goal >= 0.5)`);
console.log(`  for scale, a bridge command round trip (info): ${Math.round(median(f.calls))} a second (${span(f.calls)})`);
console.log(`burst of ${burst} lines written at once: ${f.burstMs.toFixed(0)} ms to the page, in ${f.burstPushes} pushes`);
