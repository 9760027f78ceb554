// Reply rendering speed, as ratios against reference runs in the same process:
//  - a streamed answer redrawn on every repaint, with maths from the cache vs typeset each time;
//  - tables and long lines growing twice as long should take about twice as long (linear).
// and, in milliseconds, the worst single parse over hostile inputs of 1 MB (replies, code blocks,
// folding activities out of the history).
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
for (const [label, set, render] of [
  ['replies', REPLIES, parseAiMarkdown],
  ['replies cut into pieces (each repaint while streaming)', REPLIES, splitBlocks],
  ['code blocks', CODE, highlightCode],
  ['history folding', HISTORY, foldActivities],
]) {
  const times = Object.entries(set).map(([name, make]) => {
    const text = make();
    return [name, time(() => render(text), 3)];
  });
  times.sort((a, b) => b[1] - a[1]);
  const all = times.map(([name, ms]) => `${name} ${ms.toFixed(0)}`).join(', ');
  console.log(`${label} at 1 MB, ${times.length} hostile inputs: worst single parse "${times[0][0]}" ${times[0][1].toFixed(1)} ms`);
  console.log(`  each, ms: ${all}`);
}

// A formula just under the length limit, typeset by KaTeX (each formula once: repaints take it
// from the cache).
globalThis.katex = katex;
const formula = run('x_{1}^{2}+', MAX_FORMULA - 1);
let n = 0;
const typeset = time(() => parseAiMarkdown(`$$${formula}${n++}$$`), 3);
console.log(`one formula of ${MAX_FORMULA} characters typeset by KaTeX: ${typeset.toFixed(1)} ms (longer ones show as code)`);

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
  const session = await h.open({ path: '/__fixtures/md.html', bridge: 'none' });
  try {
    // Each input made, timed (best of 5: WebKit's collector and compilers settle more slowly) and
    // dropped in the page: only figures cross over.
    const timeIn = (set, name) =>
      session.page.evaluate(
        async ([set, name]) => {
          const [md, blocks, code, activity, fx] = await Promise.all(
            ['/__vesk/md.js', '/__vesk/md-blocks.js', '/__vesk/code-block.js', '/__vesk/ai-activity.js', '/__bench/md-hostile.mjs'].map((u) => import(u)),
          );
          const render = { replies: md.parseAiMarkdown, pieces: blocks.splitBlocks, code: code.highlightCode, history: activity.foldActivities }[set];
          const make = set === 'ref' ? null : { replies: fx.REPLIES, pieces: fx.REPLIES, code: fx.CODE, history: fx.HISTORY }[set][name];
          const text = make ? make() : fx.run('ab\n');
          const katex = window.katex;
          window.katex = undefined;
          let best = Infinity;
          for (let r = 0; r < 5; r++) {
            const t = performance.now();
            if (make) render(text);
            else text.split('\n').map((l) => l.toUpperCase()).join('\n').length;
            best = Math.min(best, performance.now() - t);
          }
          window.katex = katex;
          return best;
        },
        [set, name],
      );
    const engineName = engineArg === 'webkit' ? 'WebKitGTK' : 'Chromium';
    console.log(`\nin ${engineName}: machine reference (the same split, map and join): ${(await timeIn('ref', '')).toFixed(1)} ms`);
    for (const [label, set, inputs] of [
      ['replies', 'replies', REPLIES],
      ['replies cut into pieces', 'pieces', REPLIES],
      ['code blocks', 'code', CODE],
      ['history folding', 'history', HISTORY],
    ]) {
      const times = [];
      for (const name of Object.keys(inputs)) times.push([name, await timeIn(set, name)]);
      times.sort((a, b) => b[1] - a[1]);
      console.log(`in ${engineName}: ${label} at 1 MB, ${times.length} hostile inputs: worst single parse "${times[0][0]}" ${times[0][1].toFixed(1)} ms`);
      console.log(`  each, ms: ${times.map(([name, ms]) => `${name} ${ms.toFixed(0)}`).join(', ')}`);
    }
  } finally {
    await session.close();
    await h.close();
  }
}
