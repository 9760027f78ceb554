// Many stored chats: the chat list's work on a chat switch, and start-up to ui_ready with 2,000
// chats stored beside empty storage, in the same run. By default in the real program (WebKitGTK
// under Xvfb); "chromium" runs the same pages in the page-test Chromium instead.
// Run: node bench/chat-list.bench.mjs [webkit|chromium] [runs]
// VESK_BENCH_APP=<folder> times another copy of app/ (an older commit's, to compare).
//
// Start-up is timed in the page from navigation start to the first drawing of the chat list, which
// the start sequence does in the same task as ui_ready. Switch figures: "list and storage" is a
// click on a row (saving, drawing the conversation and the list) with the style and layout it
// causes, less the same chat's conversation drawn alone; "redrawn after a rename" is
// renderList() with one title changed.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStandin } from '../service/standin.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const which = process.argv[2] || 'webkit';
const runs = Number(process.argv[3] || 5);
const MANY = 2000;
const FEW = 20;

// A stored chat list of `n` chats over the last weeks, four messages each, twelve of them in a
// project; deterministic so runs compare.
function chats(n, now) {
  let seed = 7;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const words = 'plan trip budget code review garden recipe essay physics notes email draft bug test music'.split(' ');
  const text = (k) => Array.from({ length: k }, () => words[Math.floor(rnd() * words.length)]).join(' ');
  return Array.from({ length: n }, (_, i) => ({
    id: 'c' + (now - i * 1800000).toString(36) + i.toString(36),
    title: text(3 + (i % 4)),
    messages: [
      { role: 'user', content: text(20) },
      { role: 'assistant', content: text(90) },
      { role: 'user', content: text(12) },
      { role: 'assistant', content: text(60) },
    ],
    updatedAt: now - i * 1800000,
    ...(i % 150 === 7 ? { projectId: 'pBench' } : {}),
  }));
}

// The first opening of a page seeds its storage: empty, or the chats. The probe of every later
// opening touches no storage before the app does (in WebKit the first touch loads the whole
// store), times the first drawing of the chat list, then the switches, and reports to the stand-in.
function seeder(n) {
  return `(() => {
  localStorage.clear();
  if (${n}) {
    const x = new XMLHttpRequest();
    x.open('GET', 'seed.json', false);
    x.send();
    for (const [k, v] of Object.entries(JSON.parse(x.responseText))) localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
  }
  // WebKit writes local storage to disk a little later; the program is ended after this report.
  setTimeout(() => fetch('/__report', { method: 'POST', body: JSON.stringify({ what: 'seeded' }) }), 5000);
})();
`;
}

function probe(n, first) {
  return `(() => {
  const N = ${n};
  const report = (what, value) => fetch('/__report', { method: 'POST', body: JSON.stringify({ what, value }) });
  const list = document.getElementById('chatList');
  new MutationObserver((_, obs) => {
    obs.disconnect();
    const ms = performance.now();
    report('ready', { ms, rows: list.querySelectorAll('.chat-item').length });
    // Back to the chat each run starts with.
    const done = (what, v) => {
      localStorage.setItem('kx-ai-current-chat', ${JSON.stringify(first)});
      setTimeout(() => report(what, v), 2000);
    };
    if (N) setTimeout(() => switches().then((v) => done('switch', v), (e) => report('error', String(e && e.stack || e))), 3000);
    else setTimeout(() => done('switch', null), 500);
  }).observe(list, { childList: true });
  const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];
  async function switches() {
    const app = await import('./app.js');
    const ids = [...list.querySelectorAll('.chat-item')].map((r) => r.dataset.id);
    const all = ids.length;
    // Far apart in the list, so a switch moves the mark across it.
    const pick = [ids[1], ids[Math.floor(all / 2)], ids[all - 2], ids[3]];
    const whole = [];
    const rest = [];
    const redraw = [];
    const redrawJs = [];
    const layout = () => void document.body.offsetHeight;
    for (let k = 0; k < 12; k++) {
      await new Promise((r) => setTimeout(r, 30));
      const id = pick[k % pick.length];
      const row = list.querySelector('.chat-item[data-id="' + id + '"]');
      // The same chat's conversation drawn alone, from scratch as a switch draws it: the rest of
      // the switch is the list's work.
      const was = app.state.currentId;
      app.state.currentId = id;
      let t = performance.now();
      app.renderChat();
      layout();
      const alone = performance.now() - t;
      app.state.currentId = was;
      app.renderChat();
      layout();
      await new Promise((r) => setTimeout(r, 30));
      t = performance.now();
      row.click();
      layout();
      whole.push(performance.now() - t);
      rest.push(whole[k] - alone);
      // A rename elsewhere in the list: the list redrawn with one row changed.
      await new Promise((r) => setTimeout(r, 30));
      const other = app.state.chats.find((c) => c.id === pick[(k + 2) % pick.length]);
      const title = other.title;
      other.title = title + ' (renamed)';
      t = performance.now();
      app.renderList();
      const js = performance.now() - t;
      layout();
      redraw.push(performance.now() - t);
      redrawJs.push(js);
      other.title = title;
      app.renderList();
    }
    return { rows: all, whole: median(whole), list: median(rest), redraw: median(redraw), redrawJs: median(redrawJs) };
  }
})();
`;
}

function appDir(n, now) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-bench-list-'));
  const app = path.resolve(process.env.VESK_BENCH_APP || path.join(root, 'app'));
  for (const name of fs.readdirSync(app)) if (name !== 'index.html') fs.symlinkSync(path.join(app, name), path.join(dir, name));
  const page = fs.readFileSync(path.join(app, 'index.html'), 'utf8');
  // Files of their own: the page's content policy refuses inline scripts.
  const list = chats(n, now);
  fs.writeFileSync(path.join(dir, 'seed.js'), seeder(n));
  fs.writeFileSync(path.join(dir, 'probe.js'), probe(n, n ? list[0].id : ''));
  const withScript = (name) => page.replace('<div id="chatList"></div>', `<div id="chatList"></div><script src="${name}"></script>`);
  fs.writeFileSync(path.join(dir, 'seed.html'), withScript('seed.js'));
  fs.writeFileSync(path.join(dir, 'probe.html'), withScript('probe.js'));
  fs.copyFileSync(path.join(dir, 'seed.html'), path.join(dir, 'index.html'));
  if (n) {
    fs.writeFileSync(
      path.join(dir, 'seed.json'),
      JSON.stringify({
        'kx-ai-chats': list,
        'kx-ai-current-chat': list[0].id,
        'vesk-projects': [{ id: 'pBench', name: 'Bench', folder: '/tmp', instructions: '', mode: 'edits', createdAt: 1 }],
      }),
    );
  }
  return dir;
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];
const now = Date.now();
const cases = [
  ['empty storage', 0],
  [`${FEW} chats`, FEW],
  [`${MANY} chats`, MANY],
];
const dirs = cases.map(([, n]) => appDir(n, now));
const standins = await Promise.all(dirs.map((d) => startStandin({ port: 0, appDir: d, fixtures: true })));

// One way to open the page `runs + 1` times (the first seeds the storage and is not counted).
async function webkit(body) {
  const { startDesktop } = await import('../tests/e2e/desktop.mjs');
  const desktops = await Promise.all(cases.map(() => startDesktop()));
  try {
    return await body(async (i) => {
      const standin = standins[i];
      standin.reports.length = 0;
      const run = desktops[i].launch({ origin: standin.origin });
      const r = await standin.waitFor((x) => x.what === 'ready' || x.what === 'seeded', 120000);
      let sw = null;
      if (r.what === 'ready') sw = await standin.waitFor((x) => x.what === 'switch' || x.what === 'error', 300000);
      process.kill(-run.proc.pid, 'SIGTERM');
      await run.waitForExit(10000);
      if (sw && sw.what === 'error') throw new Error(sw.value);
      return r.what === 'ready' ? { ...r.value, switch: sw && sw.value } : null;
    });
  } finally {
    await Promise.all(desktops.map((d) => d.close()));
  }
}

async function chromium(body) {
  // The page harness's recording bridge, one context per case, so the storage stays between runs.
  const { openSession, startBrowser } = await import('../tests/pages/harness.mjs');
  const browser = await startBrowser();
  const sessions = await Promise.all(standins.map((s) => openSession(browser, s.origin, { path: null })));
  try {
    return await body(async (i) => {
      const standin = standins[i];
      standin.reports.length = 0;
      await sessions[i].goto('/__vesk/index.html');
      const r = await standin.waitFor((x) => x.what === 'ready' || x.what === 'seeded', 120000).catch((e) => {
        throw new Error(e.message + '\npage errors: ' + sessions[i].errors.join('\n'));
      });
      let sw = null;
      if (r.what === 'ready') sw = await standin.waitFor((x) => x.what === 'switch' || x.what === 'error', 300000);
      if (sw && sw.what === 'error') throw new Error(sw.value);
      return r.what === 'ready' ? { ...r.value, switch: sw && sw.value } : null;
    });
  } finally {
    await browser.close();
  }
}

const results = cases.map(() => []);
try {
  await (which === 'chromium' ? chromium : webkit)(async (open) => {
    for (let i = 0; i < cases.length; i++) {
      await open(i); // seeding, not counted
      fs.copyFileSync(path.join(dirs[i], 'probe.html'), path.join(dirs[i], 'index.html'));
    }
    // Each round in another order, a pause between launches: the last program's processes may
    // still be ending.
    for (let k = 0; k < runs; k++) {
      for (let j = 0; j < cases.length; j++) {
        const i = (j + k) % cases.length;
        await new Promise((r) => setTimeout(r, 2000));
        results[i].push(await open(i));
      }
    }
  });
} finally {
  await Promise.all(standins.map((s) => s.close()));
  for (const d of dirs) fs.rmSync(d, { recursive: true, force: true });
}

console.log(`chat list with many chats, ${which === 'chromium' ? 'Chromium' : 'WebKitGTK (the real program under Xvfb)'}, median of ${runs} runs`);
const base = median(results[0].map((r) => r.ms));
const few = median(results[1].map((r) => r.ms));
for (let i = 0; i < cases.length; i++) {
  const r = results[i];
  const ms = median(r.map((x) => x.ms));
  let line = `${cases[i][0].padEnd(14)} start-up ${ms.toFixed(0).padStart(5)} ms (${(ms / base).toFixed(2)} x empty, ${(ms / few).toFixed(2)} x ${FEW} chats; runs ${r.map((x) => x.ms.toFixed(0)).join(' ')}), rows drawn at once ${median(r.map((x) => x.rows))}`;
  if (cases[i][1]) {
    const sw = r.map((x) => x.switch);
    const f = (k) => median(sw.map((s) => s[k])).toFixed(1);
    line += `; switch ${f('whole')} ms, of it list and storage ${f('list')} ms; list redrawn after a rename ${f('redraw')} ms (script ${f('redrawJs')} ms) (${median(sw.map((s) => s.rows))} rows)`;
  }
  console.log(line);
}
// The load of a shared machine drifts over a run; the launches of one round are close in time, so
// their ratio is steadier than the ratio of the medians.
const paired = results[2].map((r, k) => r.ms / results[0][k].ms);
console.log(`${MANY} chats / empty within each round: median ${median(paired).toFixed(2)} x (${Math.min(...paired).toFixed(2)}-${Math.max(...paired).toFixed(2)})`);
console.log('goals: start-up with 2000 chats <= 1.10 x empty; list work of a switch < 16 ms');
