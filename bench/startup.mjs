// Start-up of the real app page to ui_ready (the point where its start sequence tells the program
// it is ready), in the program and in a bare WebKitGTK window (bench/bare_webview.cpp) loading the
// same page from the same stand-in, over interleaved runs; and the memory of each process tree.
// Run: node bench/startup.mjs [runs]
// Both are built into build-bench/ (configured on first use), never into build/, so a run never
// races the main build.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStandin } from '../service/standin.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const runs = Number(process.argv[2] || 7);
const out = path.join(root, 'build-bench');
if (!fs.existsSync(path.join(out, 'CMakeCache.txt')))
  execFileSync('cmake', ['-S', root, '-B', out, '-DCMAKE_BUILD_TYPE=RelWithDebInfo'], { stdio: 'inherit' });
execFileSync('cmake', ['--build', out, '-j3', '--target', 'vesk-ai', 'vesk_bare_webview'], { stdio: 'inherit' });
const program = path.join(out, 'vesk-ai');
const bare = path.join(out, 'vesk_bare_webview');
process.env.VESKAI_BIN = program;
const { startDesktop, seedApp } = await import('../tests/e2e/desktop.mjs');

// First in the page's head: reports when the page marks ui_ready. In the bare window, which has no
// page bridge, a stand-in answers the bridge's calls at once in the page, so the page runs the same
// desktop start sequence there, and the difference is what the program costs.
const SEED = `<script>
(() => {
  const report = (what, value) => fetch('/__report', { method: 'POST', body: JSON.stringify({ what, value }) });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      if (e.name === 'ui_ready') report('ui_ready', { at: Date.now() - (performance.now() - e.startTime), program: !!window.webkit?.messageHandlers?.vesk });
    }
  }).observe({ entryTypes: ['mark'] });
  if ('veskDesktop' in window) return;
  const answers = {
    info: { platform: 'linux', shell: 'bench', shortcut: '', version: '0' },
    folders: { roots: [], plugins: '/nonexistent/plugins', home: '/nonexistent' },
    getLogin: false,
  };
  const standIn = (prefix) =>
    new Proxy({}, {
      get(target, name) {
        if (typeof name !== 'string' || name === 'then') return undefined;
        if (name === 'platform') return 'linux';
        if (['fs', 'term', 'mcp', 'browser'].includes(name) && !prefix) return standIn(name + '.');
        if (name.startsWith('on')) return () => () => {};
        return () => Promise.resolve(answers[name] === undefined ? null : answers[name]);
      },
    });
  window.veskDesktop = standIn('');
})();
</script>`;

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
  const run = desktop.launch({ origin: standin.origin, ...(which === 'bare' ? { program: bare } : {}) });
  const hit = await standin.waitFor((r) => r.what === 'ui_ready', 60000);
  if (hit.value.program !== (which === 'program')) throw new Error(`the ${which} run reported from the wrong page`);
  const ms = hit.value.at - start;
  await sleep(1500); // let the web processes settle before reading memory
  const mem = treePss(run.proc.pid);
  process.kill(-run.proc.pid, 'SIGTERM');
  await run.waitForExit(10000);
  if (run.proc.exitCode === null && run.proc.signalCode === null) throw new Error(`the ${which} run did not end`);
  return { ms, ...mem };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const appDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-bench-startup-'));
seedApp(appDir, SEED);
const standin = await startStandin({ port: 0, appDir, fixtures: true });
const desktop = await startDesktop();
const results = { program: [], bare: [] };
try {
  // One start of each first, unmeasured: the page's files and the engine come into the cache.
  await measure(desktop, standin, 'program');
  await measure(desktop, standin, 'bare');
  for (let i = 0; i < runs; i++) {
    const order = i % 2 ? ['bare', 'program'] : ['program', 'bare'];
    for (const which of order) results[which].push(await measure(desktop, standin, which));
  }
} finally {
  await desktop.close();
  await standin.close();
  fs.rmSync(appDir, { recursive: true, force: true });
}

console.log(`start-up of the app page to ui_ready, and memory (PSS of the process tree); ${runs} interleaved runs`);
console.log(`program: ${program}`);
const row = (name, r) => {
  const ms = r.map((x) => x.ms);
  return `${name.padEnd(16)} median ${String(Math.round(median(ms))).padStart(5)} ms (range ${Math.round(Math.min(...ms))}-${Math.round(
    Math.max(...ms),
  )})  ${String(Math.round(median(r.map((x) => x.kib)) / 1024)).padStart(5)} MiB (${median(r.map((x) => x.processes))} processes)`;
};
console.log(row('vesk-ai', results.program));
console.log(row('bare WebKitGTK', results.bare));
const a = results.program;
const b = results.bare;
const pairs = a.map((x, i) => x.ms / b[i].ms);
console.log(
  `ratio            ${(median(a.map((x) => x.ms)) / median(b.map((x) => x.ms))).toFixed(2)} x time (run by run ${Math.min(...pairs).toFixed(2)}-${Math.max(
    ...pairs,
  ).toFixed(2)}; goal <= 1.05), ${(median(a.map((x) => x.kib)) / median(b.map((x) => x.kib))).toFixed(2)} x memory`,
);
