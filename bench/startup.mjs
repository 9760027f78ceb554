// Start-up time to the main page's load event and the memory of the program with its web
// processes, side by side with a bare WebKitGTK window loading the same page.
// Run: node bench/startup.mjs [runs]   (builds build/vesk_bare_webview on first use)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStandin } from '../service/standin.mjs';
import { startDesktop, programPath } from '../tests/e2e/desktop.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const runs = Number(process.argv[2] || 5);
const bare = path.join(root, 'build', 'vesk_bare_webview');
execFileSync('cmake', ['--build', path.join(root, 'build'), '--target', 'vesk_bare_webview'], { stdio: 'inherit' });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Proportional set size of a process and all its descendants, in KiB.
function treePss(pid) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      /* ended meanwhile */
    }
  }
  let total = 0;
  let count = 0;
  const walk = (p) => {
    try {
      const m = /^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'));
      if (m) (total += Number(m[1])), count++;
    } catch {
      /* ended meanwhile */
    }
    for (const c of children.get(p) || []) walk(c);
  };
  walk(pid);
  return { kib: total, processes: count };
}

async function measure(desktop, standin, which) {
  standin.reports.length = 0;
  const start = Date.now();
  const run =
    which === 'vesk-ai'
      ? desktop.launch({ origin: standin.origin })
      : desktop.launch({ origin: standin.origin, program: bare });
  const proc = run.proc;
  const hit = await standin.waitFor((r) => r.what === 'load', 60000);
  const ms = hit.at - start;
  await sleep(1500); // let the web processes settle before reading memory
  const mem = treePss(proc.pid);
  process.kill(-proc.pid, 'SIGTERM');
  await run.waitForExit(10000);
  return { ms, ...mem };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const standin = await startStandin({ port: 0, appDir: path.join(root, 'bench', 'startup-page'), fixtures: true });
const desktop = await startDesktop();
const results = { 'vesk-ai': [], 'bare WebKitGTK': [] };
try {
  for (let i = 0; i < runs; i++) {
    results['vesk-ai'].push(await measure(desktop, standin, 'vesk-ai'));
    results['bare WebKitGTK'].push(await measure(desktop, standin, 'bare'));
  }
} finally {
  await desktop.close();
  await standin.close();
}

console.log(`start-up to the page's load event and memory (PSS of the process tree), median of ${runs} runs`);
console.log(`program: ${programPath}`);
const row = (name, r) =>
  `${name.padEnd(16)} ${String(median(r.map((x) => x.ms))).padStart(6)} ms ${String(
    Math.round(median(r.map((x) => x.kib)) / 1024),
  ).padStart(6)} MiB  (${median(r.map((x) => x.processes))} processes)`;
console.log(row('vesk-ai', results['vesk-ai']));
console.log(row('bare WebKitGTK', results['bare WebKitGTK']));
const a = results['vesk-ai'];
const b = results['bare WebKitGTK'];
console.log(
  `ratio            ${(median(a.map((x) => x.ms)) / median(b.map((x) => x.ms))).toFixed(2)} x time, ${(
    median(a.map((x) => x.kib)) / median(b.map((x) => x.kib))
  ).toFixed(2)} x memory`,
);
