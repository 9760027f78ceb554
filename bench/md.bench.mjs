// Reply rendering speed, as ratios against reference runs in the same process:
//  - a streamed answer redrawn on every repaint, with maths from the cache vs typeset each time;
//  - tables and long lines growing twice as long should take about twice as long (linear).
// Run: node bench/md.bench.mjs
import katex from 'katex';
import 'katex/contrib/mhchem';
import { parseAiMarkdown } from '../app/md.js';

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
const t1 = time(() => parseAiMarkdown(table(2000)));
const t2 = time(() => parseAiMarkdown(table(4000)));
console.log(`table 2000 rows ${t1.toFixed(1)} ms, 4000 rows ${t2.toFixed(1)} ms, ratio ${(t2 / t1).toFixed(2)} (2.0 is linear)`);

const line = (n) => ('*a _b ~~c https://x.example/' + '$'.repeat(3) + ' ').repeat(n);
const l1 = time(() => parseAiMarkdown(line(2000)));
const l2 = time(() => parseAiMarkdown(line(4000)));
console.log(`long line ${line(2000).length} chars ${l1.toFixed(1)} ms, twice as long ${l2.toFixed(1)} ms, ratio ${(l2 / l1).toFixed(2)} (2.0 is linear)`);
