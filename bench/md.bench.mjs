// Reply rendering speed, as ratios against reference runs in the same process:
//  - a streamed answer redrawn on every repaint, with maths from the cache vs typeset each time;
//  - tables and long lines growing twice as long should take about twice as long (linear).
// and, in milliseconds, the worst single parse over hostile inputs of 1 MB (replies, code blocks,
// folding activities out of the history).
// Each hostile figure comes with the page faults counted during that parse, and the machine's cost
// of one, as on a virtual machine that cost can be most of the figure.
// Run: node bench/md.bench.mjs [webkit|chromium]: with an engine named, the hostile sets are timed
// in a page of that engine (WebKitGTK through its WebDriver, as the page tests run it) after the
// figures of node.
import katex from 'katex';
import 'katex/contrib/mhchem';
import { foldActivities } from '../app/ai-activity.js';
import { highlightCode } from '../app/code-block.js';
import { MAX_FORMULA, parseAiMarkdown } from '../app/md.js';
import { splitBlocks } from '../app/md-blocks.js';
import { CODE, HISTORY, REPLIES, run } from '../tests/fixtures/md-hostile.mjs';
import { processesOf, statFields } from '../tests/e2e/desktop.mjs';

function time(fn, rounds = 5) {
  let best = Infinity;
  for (let r = 0; r < rounds; r++) {
    const t = process.hrtime.bigint();
    fn();
    best = Math.min(best, Number(process.hrtime.bigint() - t) / 1e6);
  }
  return best;
}

const para = (i) => `Step ${i}: with $x_${i}^2 + \\frac{${i}}{2}$ and **bold** text, see https://example.com/${i}.\n\n`;
const answer = Array.from({ length: 60 }, (_, i) => para(i)).join('');
// A streamed answer: one repaint per 40 characters received.
const repaints = [];
for (let n = 40; n <= answer.length; n += 40) repaints.push(answer.slice(0, n));

globalThis.katex = katex;
parseAiMarkdown(answer); // warm the cache and the JIT
const cached = time(() => repaints.forEach((t) => parseAiMarkdown(t)), 3);
let miss = 0;
const uncached = time(() => {
  // Every expression new: what each repaint would cost without the cache.
  repaints.forEach((t) => parseAiMarkdown(t.replace(/x_/g, `y${miss++}_`)));
}, 1);
console.log(`streaming ${repaints.length} repaints: cached ${cached.toFixed(1)} ms, uncached ${uncached.toFixed(1)} ms, ratio ${(uncached / cached).toFixed(1)}x`);

const table = (rows) => '| a | b | c |\n|---|---|---|\n' + Array.from({ length: rows }, (_, i) => `| ${i} | *${i}* | x |`).join('\n');
// Sizes that take tens of milliseconds: at a few milliseconds the ratio is mostly noise.
const t1 = time(() => parseAiMarkdown(table(20000)));
const t2 = time(() => parseAiMarkdown(table(40000)));
console.log(`table 20,000 rows ${t1.toFixed(1)} ms, 40,000 rows ${t2.toFixed(1)} ms, ratio ${(t2 / t1).toFixed(2)} (2.0 is linear)`);

const line = (n) => ('*a _b ~~c https://x.example/' + '$'.repeat(3) + ' ').repeat(n);
const l1 = time(() => parseAiMarkdown(line(20000)));
const l2 = time(() => parseAiMarkdown(line(40000)));
console.log(`long line ${line(20000).length} chars ${l1.toFixed(1)} ms, twice as long ${l2.toFixed(1)} ms, ratio ${(l2 / l1).toFixed(2)} (2.0 is linear)`);

// Hostile shapes at 1 MB (tests/fixtures/md-hostile.mjs): the worst single parse over each set is
// the figure to watch (goal: at most 100 ms), and every input's own figure follows it. The
// renderer's own rules are timed: KaTeX is unset here, so maths shows its source (typesetting a
// formula costs KaTeX the same whichever renderer found it; its own line below). A reference
// figure for the machine comes first: on a loaded machine every figure grows with it.
delete globalThis.katex;
const ref = time(() => {
  const L = run('ab\n').split('\n');
  return L.map((l) => l.toUpperCase()).join('\n').length;
}, 3);
console.log(`machine reference (split 1 MB into 333,334 lines, map and join): ${ref.toFixed(1)} ms`);
const cost = pageFaultCost();
console.log(`this machine: faulting in a fresh 4 KB page costs ${cost.toFixed(2)} µs`);
// This process's page faults so far.
const ownFaults = () => Number(statFields('self')[7]);
// The best of 3 parses, and the page faults during that parse.
const bestOf3 = (fn) => {
  let best = { ms: Infinity, faults: 0 };
  for (let r = 0; r < 3; r++) {
    const before = ownFaults();
    const ms = time(fn, 1);
    if (ms < best.ms) best = { ms, faults: ownFaults() - before };
  }
  return best;
};
for (const [label, set, render] of [
  ['replies', REPLIES, parseAiMarkdown],
  ['replies cut into pieces (each repaint while streaming)', REPLIES, splitBlocks],
  ['code blocks', CODE, highlightCode],
  ['history folding', HISTORY, foldActivities],
]) {
  const times = Object.entries(set).map(([name, make]) => {
    const text = make();
    return [name, bestOf3(() => render(text))];
  });
  times.sort((a, b) => b[1].ms - a[1].ms);
  const [worstName, worst] = times[0];
  const all = times.map(([name, t]) => `${name} ${t.ms.toFixed(0)} (${t.faults} faults)`).join(', ');
  const paid = `; its ${worst.faults} page faults cost about ${((worst.faults * cost) / 1000).toFixed(0)} ms of it here`;
  console.log(`${label} at 1 MB, ${times.length} hostile inputs: worst single parse "${worstName}" ${worst.ms.toFixed(1)} ms${paid}`);
  console.log(`  each, ms: ${all}`);
}

// A formula just under the length limit, typeset by KaTeX (each formula once: repaints take it
// from the cache).
globalThis.katex = katex;
const formula = run('x_{1}^{2}+', MAX_FORMULA - 1);
let n = 0;
const typeset = time(() => parseAiMarkdown(`$$${formula}${n++}$$`), 3);
console.log(`one formula of ${MAX_FORMULA} characters typeset by KaTeX: ${typeset.toFixed(1)} ms (longer ones show as code)`);

// What this machine charges for fresh memory: the first write to each 4 KB page faults it in. On
// some virtual machines that costs tens of times what it does on bare metal (well under a
// microsecond), and an engine that hands freed memory back to the system pays it again and again.
function pageFaultCost() {
  const size = 64 * 1024 * 1024;
  let best = Infinity;
  for (let r = 0; r < 3; r++) {
    const t0 = process.hrtime.bigint();
    const b = Buffer.allocUnsafeSlow(size).fill(1);
    const t1 = process.hrtime.bigint();
    b.fill(2);
    const t2 = process.hrtime.bigint();
    best = Math.min(best, Number(t1 - t0 - (t2 - t1)) / 1e3 / (size / 4096));
  }
  return best;
}

// The same hostile sets and the same reference in a page of the engine people run.
const engineArg = process.argv[2];
if (engineArg === 'webkit' || engineArg === 'chromium') {
  if (engineArg === 'webkit') process.env.VESK_ENGINE = 'webkitgtk';
  const fs = await import('node:fs');
  const { startHarness } = await import('../tests/pages/harness.mjs');
  const fixtures = new URL('../tests/fixtures/md-hostile.mjs', import.meta.url);
  const h = await startHarness();
  h.standin.use((req, res, url, p) => {
    if (p !== '/__bench/md-hostile.mjs') return false;
    res.writeHead(200, { 'Content-Type': 'text/javascript', 'Cache-Control': 'no-store' });
    res.end(fs.readFileSync(fixtures));
    return true;
  });
  // Page faults of WebKit's web processes of this run (those with the harness's own home), read
  // between parses: a parse that grows the engine's heap pays for each fresh page.
  const home = engineArg === 'webkit' ? h.browser.desktop.home : null;
  let pages = [];
  const faults = () => pages.reduce((n, pid) => n + Number((statFields(pid) || [])[7] || 0), 0);
  const session = await h.open({ path: '/__fixtures/md.html', bridge: 'none' });
  try {
    await session.page.evaluate(async () => {
      const [md, blocks, code, activity, fx] = await Promise.all(
        ['/__vesk/md.js', '/__vesk/md-blocks.js', '/__vesk/code-block.js', '/__vesk/ai-activity.js', '/__bench/md-hostile.mjs'].map((u) => import(u)),
      );
      window.__bench = {
        render: { replies: md.parseAiMarkdown, pieces: blocks.splitBlocks, code: code.highlightCode, history: activity.foldActivities },
        inputs: { replies: fx.REPLIES, pieces: fx.REPLIES, code: fx.CODE, history: fx.HISTORY },
        run: fx.run,
      };
      // Maths shows its source, as in node above.
      window.katex = undefined;
    });
    if (home) pages = processesOf(home, (cmdline) => cmdline.includes('WebKitWebProcess'));
    // Each input made once in the page, then parsed in turn, one timed parse per call, so that the
    // page faults of each parse can be read; the best of 7 (WebKit's heap grows over the first
    // few) and the faults during that parse. Only figures cross over.
    const timeIn = async (set, name) => {
      await session.page.evaluate(
        ([set, name]) => {
          const b = window.__bench;
          b.text = set === 'ref' ? b.run('ab\n') : b.inputs[set][name]();
          b.fn = set === 'ref' ? (t) => t.split('\n').map((l) => l.toUpperCase()).join('\n').length : b.render[set];
        },
        [set, name],
      );
      let best = { ms: Infinity, faults: 0 };
      for (let r = 0; r < 7; r++) {
        const before = faults();
        const ms = await session.page.evaluate(() => {
          const b = window.__bench;
          const t = performance.now();
          b.fn(b.text);
          return performance.now() - t;
        });
        if (ms < best.ms) best = { ms, faults: faults() - before };
      }
      await session.page.evaluate(() => (window.__bench.text = null));
      return best;
    };
    const engineName = engineArg === 'webkit' ? 'WebKitGTK' : 'Chromium';
    const shown = ({ ms, faults: n }) => (home ? `${ms.toFixed(0)} (${n} faults)` : ms.toFixed(0));
    console.log(`\nin ${engineName}: machine reference (the same split, map and join): ${shown(await timeIn('ref', ''))} ms`);
    for (const [label, set, inputs] of [
      ['replies', 'replies', REPLIES],
      ['replies cut into pieces', 'pieces', REPLIES],
      ['code blocks', 'code', CODE],
      ['history folding', 'history', HISTORY],
    ]) {
      const times = [];
      for (const name of Object.keys(inputs)) times.push([name, await timeIn(set, name)]);
      times.sort((a, b) => b[1].ms - a[1].ms);
      const [worstName, worst] = times[0];
      const paid = home ? `; its ${worst.faults} page faults cost about ${((worst.faults * cost) / 1000).toFixed(0)} ms of it here` : '';
      console.log(`in ${engineName}: ${label} at 1 MB, ${times.length} hostile inputs: worst single parse "${worstName}" ${worst.ms.toFixed(1)} ms${paid}`);
      console.log(`  each, ms: ${times.map(([name, t]) => `${name} ${shown(t)}`).join(', ')}`);
    }
  } finally {
    await session.close();
    await h.close();
  }
}
