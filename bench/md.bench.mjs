// Reply rendering speed, as ratios against reference runs in the same process:
//  - a streamed answer redrawn on every repaint, with maths from the cache vs typeset each time;
//  - tables and long lines growing twice as long should take about twice as long (linear).
// and, in milliseconds, the worst single parse over hostile inputs of 1 MB (replies, code blocks).
// Run: node bench/md.bench.mjs
import katex from 'katex';
import 'katex/contrib/mhchem';
import { highlightCode } from '../app/code-block.js';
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

// Hostile shapes at 1 MB: runs of openers left unclosed (which once made rules search again from
// every opener), deep nesting, huge tables, long fences and lines. The worst single parse over the
// set is the figure to watch (goal: under 100 ms). The renderer's own rules are timed: KaTeX is
// unset here, so maths shows its source (typesetting a formula costs KaTeX the same whichever
// renderer found it). A line over 8,000 characters gets only the address rule, so inline markers
// also come in paragraphs just under that length.
const MB = 1_000_000;
const run = (unit, n = MB) => unit.repeat(Math.ceil(n / unit.length)).slice(0, n);
const lines = (line) => run(line + '\n');
const paras = (unit) => run(run(unit, 7900) + '\n\n');
const deepening = (line) => {
  let s = '';
  for (let i = 0; s.length < MB; i++) s += line(i % 200) + '\n';
  return s;
};
const wideRow = '|' + ' a |'.repeat(1000);
const REPLIES = {
  '\\( runs': () => run('\\('),
  '\\[ runs': () => run('\\['),
  '\\[ lines': () => lines('\\[ a'),
  '$ runs': () => run('$'),
  '$$a runs': () => run('$$a'),
  '$ and a long word': () => '$1 ' + run('a') + '$',
  '\\begin{align} runs': () => run('\\begin{align}'),
  'mixed \\begin runs': () => run('\\begin{align}\\begin{cases}\\begin{matrix}'),
  '\\boxed{ runs': () => run('\\boxed{'),
  '` runs': () => run('`'),
  '`` runs': () => run('`` '),
  'fence word left open': () => '```' + run('a'),
  'fence left open': () => '```js\n' + lines('x = 1'),
  '``` lines': () => lines('```'),
  '* runs': () => run('*'),
  '* paragraphs': () => paras('*'),
  '** paragraphs': () => paras('**a'),
  '_ paragraphs': () => paras('_'),
  '~~ paragraphs': () => paras('~~a'),
  '[ paragraphs': () => paras('['),
  '![ paragraphs': () => paras('!['),
  '[[ paragraphs': () => paras('[['),
  ']( paragraphs': () => paras(']('),
  'unclosed link addresses': () => paras('[a](http://x '),
  'unclosed image addresses': () => paras('![a](http://x'),
  '< runs': () => run('<'),
  '<http:// paragraphs': () => paras('<http://a'),
  '| runs': () => run('|'),
  'table 1,000 columns': () => wideRow + '\n|' + '---|'.repeat(1000) + '\n' + lines(wideRow),
  'table of short rows': () => '| a | b |\n|---|---|\n' + lines('| 1 | *2* |'),
  '> one line': () => run('>'),
  '> deepening lines': () => deepening((d) => '>'.repeat(d) + ' x'),
  'list deepening': () => deepening((d) => ' '.repeat(d) + '- x'),
  'flat list': () => lines('- x'),
  'one line of words': () => run('word '),
  'blank lines': () => run('\n'),
  'HTML-ish text': () => run('<div class="a">&amp;</div> '),
  'activity titles left open': () => '```activity\n' + run('<title ') + '\n```',
  'ordinary prose': () => run('Some *text* with `code`, $x^2$ and [a link](https://a.example/x).\n\n'),
};
const CODE = {
  '/* runs': () => run('/*'),
  '/* runs with spaces': () => run('/* '),
  '--[[ runs': () => run('--[[ '),
  '""" runs': () => run('"""a'),
  "''' runs": () => run("'''a"),
  '" runs': () => run('"'),
  "' runs": () => run("'"),
  '` runs': () => run('`'),
  '"\\ runs': () => run('"\\'),
  "'\\ runs": () => run("'\\"),
  '`\\ runs': () => run('`\\'),
  '// runs': () => run('//'),
  '\\ runs': () => run('\\'),
  '1. runs': () => run('1.'),
  'one long line': () => run('x = foo(1, "s") + y; '),
  'code lines': () => lines('function f(x) { return x * 2; } // done'),
};

delete globalThis.katex;
for (const [label, set, render] of [
  ['replies', REPLIES, parseAiMarkdown],
  ['code blocks', CODE, highlightCode],
]) {
  const times = Object.entries(set).map(([name, make]) => {
    const text = make();
    return [name, time(() => render(text), 2)];
  });
  times.sort((a, b) => b[1] - a[1]);
  const slowest = times.slice(0, 5).map(([name, ms]) => `${name} ${ms.toFixed(0)}`).join(', ');
  console.log(`${label} at 1 MB, ${times.length} hostile inputs: worst single parse "${times[0][0]}" ${times[0][1].toFixed(1)} ms (slowest: ${slowest})`);
}
