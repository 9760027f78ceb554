// The conversation view under load, in the real program (WebKitGTK under Xvfb), or in Chromium
// with --chromium:
//  - opening a stored chat of 300 long messages: click to the next frame, beside a chat of two
//    messages, and how long until every message is drawn;
//  - a 20,000-character reply streamed in 10-character pieces: the page's main-thread time and its
//    longest frame, beside the same stream shown as plain text (the renderer unset) in the same run.
// Run: node bench/conversation.bench.mjs [--chromium] [--app DIR] [--runs N]
//   --app DIR  the front end to measure (default app/), for a figure of another version
// Main-thread time: in WebKitGTK the CPU time of the web processes' main threads, in Chromium the
// renderer's task time; frames are timed in the page between animation frames.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStandin } from '../service/standin.mjs';
import { delta, defaultReply } from '../service/routes/chat.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const chromium = args.includes('--chromium');
const appDir = path.resolve(opt('--app', path.join(here, '..', 'app')));
const runs = Number(opt('--runs', 2));

// ---- content --------------------------------------------------------------------------------

// One section of a reply: prose with a little inline maths, a list, and in turn display maths, a
// code block or a table.
function section(i) {
  const prose =
    'A series adds up the terms of a sequence one after another, and the question is whether the ' +
    'partial sums settle on a value. When the terms shrink fast enough the sum converges; when they ' +
    'do not, it grows without bound or keeps swinging. ';
  let s =
    `## Part ${i}: sums and series\n\n` +
    prose +
    `Here the term is $a_{${i}} = \\frac{1}{${i}^2}$, so **the sum converges**; see [the notes](https://example.com/notes/${i}).\n\n` +
    prose.repeat(2) +
    '\n\n' +
    `- first, look at the size of the terms\n- then bound the *tail* of part ${i}\n- finally add \`term(${i})\` to the total\n\n`;
  if (i % 3 === 0) s += `$$\\int_0^{${i}} x^2\\,dx = \\frac{${i}^3}{3}$$\n\n`;
  else if (i % 3 === 1) s += '```python\n' + `def term(n):\n    return 1 / n ** 2  # part ${i}\n` + '```\n\n';
  else s += `| n | term |\n|---|---|\n| ${i} | ${(1 / i / i).toFixed(4)} |\n| ${i + 1} | ${(1 / (i + 1) / (i + 1)).toFixed(4)} |\n\n`;
  return s;
}

function replyText(first, chars) {
  let s = '';
  for (let i = first; s.length < chars; i++) s += section(i);
  return s.slice(0, chars);
}

const question = (i) => `Question ${i}: ` + 'how do these series behave, and why does the bound hold? '.repeat(10);
const longChat = {
  id: 'bench-long',
  title: 'Long chat',
  updatedAt: Date.now() - 1000,
  messages: Array.from({ length: 300 }, (_, i) =>
    i % 2 ? { role: 'assistant', content: replyText(i * 20, 6000) } : { role: 'user', content: question(i) },
  ),
};
const shortChat = {
  id: 'bench-short',
  title: 'Short chat',
  updatedAt: Date.now(),
  messages: [
    { role: 'user', content: 'Hello' },
    { role: 'assistant', content: 'Hi! **How** can I help?' },
  ],
};

const warmChat = {
  id: 'bench-warm',
  title: 'Warm chat',
  updatedAt: Date.now() - 2000,
  messages: [
    { role: 'user', content: 'Some maths?' },
    { role: 'assistant', content: replyText(90000, 3000) },
  ],
};

const streamed = replyText(5000, 20000);
const pieces = [];
for (let i = 0; i < streamed.length; i += 10) pieces.push(streamed.slice(i, i + 10));

// ---- the page -------------------------------------------------------------------------------

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-bench-conversation-'));
for (const name of fs.readdirSync(appDir)) if (name !== 'index.html') fs.symlinkSync(path.join(appDir, name), path.join(dir, name));
fs.copyFileSync(path.join(here, 'conversation-page', 'probe.js'), path.join(dir, 'bench-probe.js'));
fs.writeFileSync(
  path.join(dir, 'index.html'),
  fs.readFileSync(path.join(appDir, 'index.html'), 'utf8').replace('</body>', '<script type="module" src="bench-probe.js"></script>\n</body>'),
);
fs.writeFileSync(path.join(dir, 'bench-chats.json'), JSON.stringify([shortChat, warmChat, longChat]));
const plan = [];
for (let i = 0; i < runs; i++) plan.push('plain', 'md');
fs.writeFileSync(path.join(dir, 'bench-plan.json'), JSON.stringify(plan));

const standin = await startStandin({ port: 0, appDir: dir, fixtures: true });
standin.script.chat = (body) =>
  body && body.quiet ? defaultReply(body) : { lines: [...pieces.map((p) => delta(p)), 'data: [DONE]'], delayMs: 5 };

// ---- main-thread time -----------------------------------------------------------------------

const TICK = 100; // clock ticks a second on Linux
function descendants(pid) {
  const kids = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(name));
    } catch {
      /* ended meanwhile */
    }
  }
  const out = [];
  const walk = (p) => {
    for (const c of kids.get(p) || []) {
      out.push(c);
      walk(c);
    }
  };
  walk(pid);
  return out;
}

// Seconds of CPU that the main threads of the program's web processes have used.
function webMainThreads(pid) {
  let ticks = 0;
  for (const p of descendants(pid)) {
    try {
      if (!fs.readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      const stat = fs.readFileSync(`/proc/${p}/task/${p}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(f[11]) + Number(f[12]);
    } catch {
      /* ended meanwhile */
    }
  }
  return ticks / TICK;
}

let closeAll;
let mainThread;
let engine;
if (chromium) {
  const { startBrowser } = await import('../tests/pages/harness.mjs');
  const browser = await startBrowser();
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  mainThread = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  await page.goto(standin.origin + '/__vesk/index.html');
  closeAll = () => browser.close();
  engine = 'Chromium';
} else {
  const { startDesktop } = await import('../tests/e2e/desktop.mjs');
  const desktop = await startDesktop();
  const run = desktop.launch({ origin: standin.origin });
  mainThread = async () => webMainThreads(run.proc.pid);
  closeAll = () => desktop.close();
  engine = 'WebKitGTK';
}

const waitReport = async (what) => {
  const r = await standin.waitFor((x) => x.what === what || x.what === 'error', 900000);
  if (r.what === 'error') throw new Error(r.value);
  return r.value;
};

try {
  const by = { md: [], plain: [] };
  for (let n = 0; n < plan.length; n++) {
    await waitReport('start-' + n);
    const before = await mainThread();
    const end = await waitReport('end-' + n);
    by[end.kind].push({ ...end, busy: (await mainThread()) - before });
  }
  const sum = (xs) => ({
    busy: xs.reduce((a, x) => a + x.busy, 0) / xs.length,
    longest: Math.max(...xs.map((x) => x.longest)),
    over50: Math.max(...xs.map((x) => x.over50)),
  });
  if (plan.length) {
    const [md, plain] = [sum(by.md), sum(by.plain)];
    console.log(
      `streaming a ${streamed.length}-character reply in 10-character pieces (${engine}, ${runs} runs each): ` +
        `main-thread time markdown ${md.busy.toFixed(2)} s, plain text ${plain.busy.toFixed(2)} s, ratio ${(md.busy / plain.busy).toFixed(2)}x (goal <= 1.5x); ` +
        `longest frame markdown ${md.longest.toFixed(0)} ms (${md.over50} over 50 ms), plain text ${plain.longest.toFixed(0)} ms (${plain.over50} over 50 ms) (goal: none over 50 ms)`,
    );
  }
  const o = await waitReport('open');
  console.log(
    `opening a stored chat of ${o.total} long messages (${engine}): click to next frame ${o.long.toFixed(0)} ms ` +
      `(${o.longSync.toFixed(0)} ms until drawn, ${o.longDrawn} messages; writing the chat list, as any save does, takes ${o.saving.toFixed(0)} ms), a chat of 2 messages ${o.short.toFixed(0)} ms, ` +
      `ratio ${(o.long / o.short).toFixed(1)}x (goal: within 200 ms); every message drawn after ${o.all.toFixed(0)} ms (${o.idle ? 'with' : 'without'} idle callbacks)`,
  );
  await waitReport('done');
} finally {
  await closeAll();
  await standin.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
