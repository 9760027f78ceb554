// The reply renderer: one case table per rule family, maths with and without KaTeX, the thinking
// split, and hostile replies whose HTML is parsed by a real HTML parser and searched for anything
// live.
import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { parseFragment } from 'parse5';
import katex from 'katex';
import 'katex/contrib/mhchem';
import { MAX_FORMULA, eachInlineCode, escHtml, itemStart, looksLikeMoney, nextDollarMaths, parseAiMarkdown as md, splitThinking } from '../../app/md.js';
import { callInWorker } from './in-worker.mjs';

function table(cases) {
  for (const [input, want] of cases) {
    const got = md(input);
    if (want instanceof RegExp) assert.match(got, want, `for ${JSON.stringify(input)}`);
    else assert.equal(got, want, `for ${JSON.stringify(input)}`);
  }
}

test('escHtml escapes &, < and > and leaves quotes', () => {
  assert.equal(escHtml('a & <b> "c" \'d\''), 'a &amp; &lt;b&gt; "c" \'d\'');
  assert.equal(escHtml('&lt;'), '&amp;lt;');
  assert.equal(escHtml(5), '5');
  assert.equal(escHtml(null), '');
  assert.equal(md(undefined), '');
});

test('blocks: headings, rules, quotes, paragraphs', () => {
  table([
    ['# One\n###### Six', '<h1>One</h1><h6>Six</h6>'],
    ['####### seven', '<p>####### seven</p>'],
    ['#', '<p>#</p>'],
    ['# ', '<p># </p>'],
    ['#tag', '<p>#tag</p>'],
    ['a\nb\n\nc', '<p>a<br>b</p><p>c</p>'],
    ['line\r\nnext', '<p>line<br>next</p>'],
    ['---\n* * *\n  ___', '<hr><hr><hr>'],
    ['text\n---', '<p>text</p><hr>'],
    ['Title\n===', '<p>Title<br>===</p>'],
    ['> a\n> > b\nlazy\n\nafter', '<blockquote><p>a</p><blockquote><p>b<br>lazy</p></blockquote></blockquote><p>after</p>'],
    ['para\n# head\n> q', '<p>para</p><h1>head</h1><blockquote><p>q</p></blockquote>'],
    ['<b>raw</b> &amp;', '<p>&lt;b&gt;raw&lt;/b&gt; &amp;amp;</p>'],
    ['    indented code', '<p>    indented code</p>'],
    ['a \\*b\\*', '<p>a \\<em>b\\</em></p>'],
  ]);
});

test('nesting past the limit is shown as text, never exhausting the stack', () => {
  const cases = [
    ['one line of quote markers', '>'.repeat(100000) + ' end'],
    ['ever deeper quote lines', Array.from({ length: 400 }, (_, i) => '>'.repeat(i + 1) + ' line').join('\n')],
    ['ever deeper list items', Array.from({ length: 5000 }, (_, i) => ' '.repeat(i) + '- item').join('\n')],
  ];
  for (const [name, text] of cases) {
    const html = md(text);
    const deepest = (tag) => {
      let depth = 0;
      let most = 0;
      for (const m of html.matchAll(new RegExp('<(/?)' + tag + '[ >]', 'g'))) most = Math.max(most, (depth += m[1] ? -1 : 1));
      return most;
    };
    assert.ok(deepest('blockquote') <= 25 && deepest('ul') <= 50, name);
  }
});

test('lists: kinds, numbering, loose lists, tasks, nesting', () => {
  table([
    ['- a\n* b\n+ c', '<ul><li>a</li><li>b</li><li>c</li></ul>'],
    ['1. a\n\n2. b', '<ol><li>a</li><li>b</li></ol>'],
    ['3. a\n4. b', '<ol start="3"><li>a</li><li>b</li></ol>'],
    ['0. a', '<ol><li>a</li></ol>'],
    ['1) a\n7) b', '<ol><li>a</li><li>b</li></ol>'],
    ['- [x] done\n- [ ] todo\n- [X] Done', '<ul><li><input type="checkbox" class="md-task-checkbox" disabled checked> done</li><li><input type="checkbox" class="md-task-checkbox" disabled> todo</li><li><input type="checkbox" class="md-task-checkbox" disabled checked> Done</li></ul>'],
    ['- a\n  - b\n    - c\n- d', '<ul><li>a<ul><li>b<ul><li>c</li></ul></li></ul></li><li>d</li></ul>'],
    ['- a\n\t- tab', '<ul><li>a<ul><li>tab</li></ul></li></ul>'],
    ['- a\n1. x', '<ul><li>a</li></ul><ol><li>x</li></ol>'],
    ['- a\n  1. n\n  - b', '<ul><li>a<ol><li>n</li></ol><ul><li>b</li></ul></li></ul>'],
    ['  - deep\n- shallow', '<ul><li>deep</li></ul><ul><li>shallow</li></ul>'],
    // An item between two depths is kept, nested under the item above it.
    ['- a\n    - four\n  - two', '<ul><li>a<ul><li>four</li></ul><ul><li>two</li></ul></li></ul>'],
    ['- a\ntext', '<ul><li>a</li></ul><p>text</p>'],
    ['- a\n\ntext', '<ul><li>a</li></ul><p>text</p>'],
    ['para\n- item', '<p>para</p><ul><li>item</li></ul>'],
    ['- **b** item', '<ul><li><strong>b</strong> item</li></ul>'],
  ]);
});

test('tables: header, separator, body; where a table may start and stop', () => {
  table([
    ['| a | b |\n|---|:--:|\n| 1 | *2* |', '<table class="md-table"><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td><em>2</em></td></tr></tbody></table>'],
    ['| a |\n|---|', '<table class="md-table"><thead><tr><th>a</th></tr></thead><tbody></tbody></table>'],
    ['| a | b |\n| -- | -- \n| 1 |  |\n|  |\n| 3 | 4 | 5 |', '<table class="md-table"><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td></td></tr><tr><td>3</td><td>4</td><td>5</td></tr></tbody></table>'],
    ['| a | b |\n|---|---|\n| 1 | 2 |\nprose', /<\/table><p>prose<\/p>$/],
    ['prose\n| a | b |\n|---|---|', '<p>prose<br>| a | b |<br>|---|---|</p>'],
    ['| not | a table', '<p>| not | a table</p>'],
    ['| a |\n| b |', '<p>| a |<br>| b |</p>'],
    ['| a |\n|-|', '<p>| a |<br>|-|</p>'],
    ['| a |\n|---|\n| 1 |\n| open', /<\/table><p>\| open<\/p>$/],
  ]);
});

test('inline rules', () => {
  table([
    ['***bi*** **b** *i* __s__ _e_ ~~d~~', '<p><strong><em>bi</em></strong> <strong>b</strong> <em>i</em> <strong>s</strong> <em>e</em> <del>d</del></p>'],
    ['snake_case_name and 2*3*4', '<p>snake_case_name and 2<em>3</em>4</p>'],
    ['see <https://a.com/y>', '<p>see <a href="https://a.com/y" target="_blank" rel="noopener">https://a.com/y</a></p>'],
    // An image of another host waits for a click, its address kept out of any src.
    [
      '![a cat](https://img.example/c.png?q=a&b=<x>)',
      '<p><button type="button" class="md-img-held" data-src="https://img.example/c.png?q=a&amp;b=&lt;x&gt;" data-alt="a cat" title="Load this image"><span class="material-symbols-rounded">image</span>Image from img.example · click to load</button></p>',
    ],
    ['[[Go on]](https://b.example/x)', '<p><a class="md-btn" href="https://b.example/x" target="_blank" rel="noopener"><span class="material-symbols-rounded">arrow_forward</span>Go on</a></p>'],
    ['[the **docs**](http://c.example/d?a=1&b=2)', '<p><a href="http://c.example/d?a=1&amp;b=2" target="_blank" rel="noopener">the <strong>docs</strong></a></p>'],
    ['see https://d.example/x. or (https://e.example/y)', '<p>see <a href="https://d.example/x" target="_blank" rel="noopener">https://d.example/x</a>. or (<a href="https://e.example/y" target="_blank" rel="noopener">https://e.example/y</a>)</p>'],
    ['example.com and ftp://x.example and [x](mailto:a@b.c)', '<p>example.com and ftp://x.example and [x](mailto:a@b.c)</p>'],
    ['[ref][1]\n\n[1]: https://f.example', /^<p>\[ref\]\[1\]<\/p><p>\[1\]: <a href="https:\/\/f\.example"/],
    ['"https://quoted.example"', '<p>"https://quoted.example"</p>'],
    ['**https://bold.example**', '<p><strong>https://bold.example</strong></p>'],
    // A label may hold inline code, but never another link.
    ['install [`npm`](https://npmjs.example) first', '<p>install <a href="https://npmjs.example" target="_blank" rel="noopener"><code>npm</code></a> first</p>'],
    ['[<https://a.example>](https://b.example)', /^<p>\[<a href="https:\/\/a\.example"[^>]*>https:\/\/a\.example<\/a>\]\(/],
  ]);
});

// Rules read by hand for speed, against the patterns they stand for, over many short random strings
// of the characters each rule turns on (letters from outside the basic plane, lone surrogates, line
// breaks of every kind): the pattern is the oracle.
test('rules read by hand agree with the patterns they stand for', () => {
  // xorshift32: an integer generator, whose strings do not fall into a short cycle.
  let seed = 7;
  const pick = (xs) => {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    return xs[(seed >>> 0) % xs.length];
  };
  const strings = (alphabet, n = 40000) =>
    Array.from({ length: n }, () => Array.from({ length: pick([0, 1, 2, 3, 4, 6, 9]) }, () => pick(alphabet)).join(''));
  const dollar = /(?<![\p{L}\p{N}\\])\$(?!\s)((?:\\[^\n]|[^$\\\n])+?)(?<!\s)\$(?!\d)/gu;
  for (const t of strings(['$', '$', 'a', '1', ' ', '\n', '\\', 'é', '𝐀', '𝟏', '\ud835', '\u00a0', '\t', '\u2028'])) {
    const got = [];
    for (let m, at = 0; (m = nextDollarMaths(t, at)); at = m[1]) got.push(m);
    assert.deepEqual(got, [...t.matchAll(dollar)].map((m) => [m.index, m.index + m[0].length]), JSON.stringify(t));
  }
  for (const t of strings(['`', '`', '`', 'a', '\n', ' ', '𝐀'])) {
    const got = [];
    eachInlineCode(t, (a, b) => got.push([a, b]));
    assert.deepEqual(got, [...t.matchAll(/`([^`\n]+)`/g)].map((m) => [m.index, m.index + m[0].length]), JSON.stringify(t));
  }
  const money = (c) => /^\d[\d.,]*\s/.test(c) && /(?<!\p{L})\p{L}{3,}\s+\p{L}{2,}/u.test(c.replace(/\\[A-Za-z]+/g, ''));
  for (const t of strings(['1 ', '5', '.', ' ', '\t', 'a', 'ab', 'abc', 'é', '𝐀', '\ud835', '\\frac', '\u00a0'])) {
    assert.equal(looksLikeMoney(t), money(t), JSON.stringify(t));
  }
  const item = /^([ \t]*)([-*+]|\d+[.)])[ \t]+(.*)$/;
  for (const t of strings([' ', '\t', '-', '*', '+', '1', '.', ')', 'a', '\r', '\u2028', '\u2029'])) {
    const m = item.exec(t);
    assert.equal(itemStart(t), m ? t.length - m[3].length : -1, JSON.stringify(t));
  }
  const heading = /^(#{1,6})[ \t]+(.+)$/;
  for (const t of strings(['#', '#', ' ', '\t', 'a', '\r', '\u2028', '#######'], 20000)) {
    const m = heading.exec(t);
    assert.equal(md(t).startsWith('<h'), !!m, JSON.stringify(t));
    if (m) assert.equal(md(t), `<h${m[1].length}>${escHtml(m[2])}</h${m[1].length}>`, JSON.stringify(t));
  }
  const rule = /^[ \t]*(?:-[ \t]*-[ \t]*-[ \t-]*|\*[ \t]*\*[ \t]*\*[ \t*]*|_[ \t]*_[ \t]*_[ \t_]*)$/;
  for (const t of strings(['-', '*', '_', '-', ' ', '\t', 'a', '\r', '\u00a0'], 20000)) {
    // Alone, and ending a paragraph.
    assert.equal(md(t) === '<hr>', rule.test(t), JSON.stringify(t));
    assert.equal(md('a\n' + t).endsWith('<hr>'), rule.test(t), JSON.stringify(t));
  }
  // Strong underscores, matched without looking behind: as the pattern that looks behind has them.
  const strong = /(?<!_)__([\s\S]+?)__(?!_)/g;
  const em = /(^|\W)_([^_\n]+)_(?!\w)/g;
  for (const t of strings(['_', '__', '_', 'a', 'é', ' ', '`c`'], 20000).map((t) => 'a' + t)) {
    // Inline code is a placeholder while the rule runs, as the markup is here: \W at both ends.
    const text = t.replace(/`c`/g, '<code>c</code>');
    assert.equal(md(t), `<p>${text.replace(strong, '<strong>$1</strong>').replace(em, '$1<em>$2</em>')}</p>`, JSON.stringify(t));
  }
});

test('a line over 8,000 characters gets only the bare-address rule', () => {
  const long = '**not bold** ' + 'x'.repeat(8000) + ' https://g.example/' + 'y'.repeat(2500);
  const out = md(long);
  assert.ok(out.includes('**not bold**'));
  const href = /href="([^"]*)"/.exec(out)[1];
  assert.equal(href.length, 'https://'.length + 2001);
  // Pathological runs stay fast enough to finish at all.
  md(('http://' + '.'.repeat(50) + ' ').repeat(400) + '*'.repeat(9000) + '_'.repeat(9000));
});

// Hostile shapes, each large enough that a rule searching again from every opener would take many
// minutes (where a line break every 8,000 characters already capped that cost, several MB): a
// regression fails by the timeout, never by a measured time. Rendered in a worker, which the
// timeout can stop. Each row: how the output must start, and what must be nowhere in it.
const run = (unit, n = 1e6) => unit.repeat(Math.ceil(n / unit.length)).slice(0, n);
const paras = (unit, n) => run(run(unit, 7900) + '\n\n', n);
const HUGE = [
  ['\\( left open', () => run('\\(x<'), /^<p>\\\(x&lt;\\\(x&lt;/, 'math-inline'],
  ['\\[ left open, one per line', () => run('\\[ a\n'), /^<p>\\\[ a<br>\\\[ a<br>/, 'math-block'],
  ['$$ left open', () => '$$' + run('a $ '), /^<p>\$\$a \$ a/, 'math-block'],
  ['\\begin{align} left open', () => run('\\begin{align}', 3e6), /^<p>\\begin\{align\}\\begin/, 'math-block'],
  ['a formula of one long word', () => '$1 ' + run('a') + '$', /^<span class="math-inline">\$1 aaa/, '<p>'],
  ['fence word left open', () => '```' + run('a'), /^<p>```aaa/, 'code-block'],
  ['fence left open', () => '```js\n' + run('x = 1\n'), /^<p>```js<br>x = 1<br>/, 'code-block'],
  ['[ paragraphs', () => paras('[', 8e6), /^<p>\[\[\[/, '<a '],
  ['![ paragraphs', () => paras('![', 16e6), /^<p>!\[!\[/, '<img'],
  ['[[ paragraphs', () => paras('[[', 8e6), /^<p>\[\[\[\[/, '<a '],
  ['* and _ lines', () => run('*') + '\n' + run('_'), /^<hr><hr>$/, '<p>'],
  ['> on one line', () => run('>'), /^(<blockquote>){25}<p>&gt;/, '<br>'],
  ['table 1,000 columns', () => ['|' + ' a |'.repeat(1000), '|' + '---|'.repeat(1000)].join('\n') + run('\n|' + ' 1 |'.repeat(1000)), /^<table class="md-table"><thead><tr><th>a<\/th>/, '<p>'],
  ['activity titles left open', () => '```activity\n' + run('<title ') + '\n```', /^<div class="ai-activity" data-src="[^"]*">.*<b>Activity<\/b>/, 'ai-diagram'],
];

describe('hostile shapes render in bounded time', () => {
  const url = new URL('../../app/md.js', import.meta.url);
  for (const [name, make, head, absent] of HUGE) {
    test(name, { timeout: 30_000 }, async (t) => {
      const html = await callInWorker(t, url, 'parseAiMarkdown', make());
      assert.match(html, head);
      assert.ok(!html.includes(absent), absent);
    });
  }
});

test('emoji shortcodes: only the known lower-case names', () => {
  table([
    [':fire: :Fire: :100: :x: :unknown: :thumbsup:', '<p>🔥 :Fire: 💯 ❌ :unknown: 👍</p>'],
    ['at 12:30:45', '<p>at 12:30:45</p>'],
    ['a `:fire:`', '<p>a <code>:fire:</code></p>'],
  ]);
});

test('fenced blocks: code, diagrams, activities, and fences still open', () => {
  table([
    ['```python\ndef f(): pass\n```', /^<div class="code-block-wrap">.*<span class="code-block-lang">python<\/span>.*<span class="tok-keyword">def<\/span>/s],
    ['```\nplain\n```', /<span class="code-block-lang">text<\/span>.*<code>plain<\/code>/s],
    ['```js x = 1```', /<code> x = <span class="tok-number">1<\/span><\/code>/],
    ['```mermaid\ngraph TD\nA-->B\n```', '<div class="ai-diagram" data-kind="mermaid" data-src="graph%20TD%0AA--%3EB"><div class="ai-diagram-wait">Drawing…</div></div>'],
    ['```Chart\n{"type":"pie"}\n```', /^<div class="ai-diagram" data-kind="chart" data-src="%7B%22type%22%3A%22pie%22%7D">/],
    ['```mermaid\n  \n```', /code-block-lang">mermaid</],
    ['```ACTIVITY\n<h2>Quiz</h2>\n```', /^<div class="ai-activity" data-src="[^"]*">.*<b>Quiz<\/b>/s],
    ['```activity\n\n```', /code-block-lang">activity</],
    ['Here:\n```activity\n<title>T</title>\n<p>', /^<p>Here:<\/p><div class="ai-activity building">.*<small>2 lines so far<\/small>/s],
    ['```activity\n<p>', /<small>1 line so far<\/small>/],
    ['```python\nstill *open*', '<p>```python<br>still <em>open</em></p>'],
    ['a `x` b\n```\n<script>\n```', /^<p>a <code>x<\/code> b<\/p><div class="code-block-wrap">.*<code>&lt;script&gt;<\/code>/s],
  ]);
});

describe('maths', () => {
  const calls = [];
  const fake = {
    renderToString(expr, opts) {
      calls.push({ expr, opts });
      if (expr === 'boom') throw new Error('bad');
      return `<K${opts.displayMode ? 'd' : 'i'}>${expr}</K>`;
    },
  };
  afterEach(() => {
    delete globalThis.katex;
    calls.length = 0;
  });

  test('without KaTeX maths shows its escaped source with delimiters', () => {
    table([
      // A line that is one fragment alone gets no paragraph around it.
      ['$x<1$', '<span class="math-inline">$x&lt;1$</span>'],
      ['$$a\nb$$', '<div class="math-block">$$a\nb$$</div>'],
      ['\\[ y \\]\nand \\(z\\)', '<div class="math-block">$$ y $$</div><p>and <span class="math-inline">$z$</span></p>'],
    ]);
  });

  test('delimiters, environments, boxed and the money heuristic', () => {
    globalThis.katex = fake;
    table([
      ['so $x^2$', '<p>so <span class="math-inline"><Ki>x^2</K></span></p>'],
      ['Costs $5 and $10', '<p>Costs $5 and $10</p>'],
      ['$1.00 more ($1.10)', '<p>$1.00 more ($1.10)</p>'],
      ['Pay $5 per month or x$ later', '<p>Pay $5 per month or x$ later</p>'],
      ['is $5x + 3$', '<p>is <span class="math-inline"><Ki>5x + 3</K></span></p>'],
      ['is $1,000 \\text{dollars}$', '<p>is <span class="math-inline"><Ki>1,000 \\text{dollars}</K></span></p>'],
      ['`$x$` code', '<p><code>$x$</code> code</p>'],
      ['a$b$ \\$c$ $ d$ $e $ $f$1', '<p>a$b$ \\$c$ $ d$ $e $ $f$1</p>'],
      ['is $\\$5$', '<p>is <span class="math-inline"><Ki>\\$5</K></span></p>'],
      ['$$\n\\int_0^1 x\\,dx\n$$', '<div class="math-block"><Kd>\\int_0^1 x\\,dx</K></div>'],
      ['\\begin{pmatrix}1&2\\end{pmatrix}', '<div class="math-block"><Kd>\\begin{pmatrix}1&2\\end{pmatrix}</K></div>'],
      ['\\begin{align*}a\\end{align}', '<p>\\begin{align*}a\\end{align}</p>'],
      ['so \\boxed{x^{2}} done', '<p>so <span class="math-inline"><Ki>\\boxed{x^{2}}</K></span> done</p>'],
      ['\\(a\nb\\)', '<p>\\(a<br>b\\)</p>'],
    ]);
    assert.deepEqual(
      { ...calls.find((c) => c.expr === 'x^2').opts },
      { throwOnError: false, displayMode: false, output: 'htmlAndMathml', maxSize: 20, maxExpand: 500, trust: false },
    );
  });

  test('each expression is typeset once, and the cache never grows past 301', () => {
    globalThis.katex = fake;
    md('$q_1$ and $q_1$');
    md('$q_1$');
    assert.equal(calls.filter((c) => c.expr === 'q_1').length, 1);
    md('$$q_1$$');
    assert.equal(calls.filter((c) => c.expr === 'q_1').length, 2, 'display and inline are cached apart');
    for (let i = 0; i < 302; i++) md(`$w_{${i}}$`);
    calls.length = 0;
    md('$q_1$');
    assert.equal(calls.length, 1, 'the cache was emptied once it passed 300 entries');
  });

  test('typesetting that throws falls back to the source; nested fragments are not typeset', () => {
    globalThis.katex = fake;
    assert.equal(md('$boom$'), '<span class="math-inline">$boom$</span>');
    assert.equal(md('$$ `code` $$'), '<div class="math-block">$$ <code>code</code> $$</div>');
    assert.ok(!calls.some((c) => c.expr.includes('\0')));
  });

  test('a formula over the length limit shows as code, never typeset', () => {
    globalThis.katex = fake;
    const at = 'x'.repeat(MAX_FORMULA);
    const over = 'y'.repeat(MAX_FORMULA + 1);
    table([
      [`$$${at}$$`, `<div class="math-block"><Kd>${at}</K></div>`],
      [`$$${over}$$`, `<div class="math-block"><code>$$${over}$$</code></div>`],
      [`so $${over}<$`, `<p>so <span class="math-inline"><code>$${over}&lt;$</code></span></p>`],
      [`\\[${over}\\]`, `<div class="math-block"><code>$$${over}$$</code></div>`],
    ]);
    assert.ok(!calls.some((c) => c.expr.length > MAX_FORMULA));
  });

  test('real KaTeX with mhchem typesets, and reports errors as text', () => {
    globalThis.katex = katex;
    assert.match(md('$\\ce{H2O}$'), /class="katex"/);
    assert.match(md('$\\frac{1}{$'), /katex-error/);
  });
});

test('thinking splits', () => {
  const U = "(Didn't quite finish that thought — mind trying again?)";
  const cases = [
    // [reasoning, content, done] => [thinking, answer, stillThinking]
    [['r', '', false], ['r', '', true]],
    [['r', 'ans', false], ['r', 'ans', false]],
    [['r', ' <think>x', false], ['r', '', true]],
    [['r', '<think>x</think> b ', true], ['r', 'b', false]],
    [['r', '<think>x</think>', true], ['r', '', true]],
    [['', '<think>plan', false], ['plan', '', true]],
    [['', '\n <think> plan ', true], ['plan', U, false]],
    [['', '<thi', false], ['', '', true]],
    [['', '<think> t </think>y<think>z</think>', true], ['t', 'y<think>z</think>', false]],
    // A reply that only mentions the tags is answer text, kept whole.
    [['', 'pre<think> plan ', true], ['', 'pre<think> plan', false]],
    [['', ' a</think>b ', false], ['', 'a</think>b', false]],
    [['', 'Wrap it in `<think>` and `</think>`.', true], ['', 'Wrap it in `<think>` and `</think>`.', false]],
    [['r', 'a<think>x', true], ['r', 'a<think>x', false]],
    [['r', 'a<think>x</think> b ', true], ['r', 'a<think>x</think> b ', false]],
    [['', 'same\nsame\n\nsame', true], ['', 'same\n\nsame', false]],
    [['', 'same\nsame', false], ['', 'same\nsame', false]],
    [['', 'a\n  a  \nb\na', true], ['', 'a\nb\na', false]],
    [[null, null, false], ['', '', false]],
  ];
  for (const [[r, c, d], [thinking, answer, stillThinking]] of cases) {
    assert.deepEqual(splitThinking(r, c, d), { thinking, answer, stillThinking }, JSON.stringify([r, c, d]));
  }
});

test('a finished answer keeps repeated lines inside code, maths and tables', () => {
  const text = [
    'Intro',
    'Intro',
    '```js',
    '  }',
    '  }',
    '```',
    '$$',
    'x = 1',
    'x = 1',
    '$$',
    '| 1 | 1 |',
    '| 1 | 1 |',
    '```activity',
    '<br>',
    '<br>',
    '```',
    'End',
  ].join('\n');
  const { answer } = splitThinking('', text, true);
  assert.equal(answer, text.replace('Intro\nIntro', 'Intro'));
});

// --- Hostile replies ---

const HOSTILE = [
  '<script>alert(1)</script>',
  '<img src=x onerror=alert(1)>',
  '[x](javascript:alert(1))',
  '[x](JAVASCRIPT:alert(1)) ![y](data:text/html,<script>alert(1)</script>)',
  '[x](https://a.example/" onmouseover="alert(1))',
  '![a" onerror="alert(1)](https://a.example/i.png)',
  '![alt](https://a.example/i.png" onerror="alert(1))',
  '![see https://a.example/onerror=alert(1)//](https://a.example/i.png)',
  '[[b" onclick="x]](https://a.example/)',
  '<https://a.example/"onmouseover="alert(1)>',
  'https://a.example/"onmouseover=alert(1)//',
  '[`" onclick=alert(1) x="`](https://a.example/)',
  '![`" onerror=alert(1) x="`](https://a.example/i.png)',
  '[a](https://a.example/`" onclick=alert(1) x="`)',
  '![a](https://a.example/$x" onerror=alert(1)$)',
  '\u00000\u0000 [x](https://a.example/\u00000\u0000)',
  '```js\n" onclick=alert(1)\n```[x](https://a.example/\u00000\u0000)',
  'https://a.example/**x" onclick="y**',
  '[**a**](https://a.example/_b_)',
  '| <script> | [x](javascript:1) |\n|---|---|\n| ![a"b](https://a.example/"x) | `"` |',
  '- [x] <img onerror=1>\n> <iframe src=javascript:1>',
  '```mermaid\n"><script>alert(1)</script>\n```',
  '```activity\n<script>alert(parent.document.cookie)</script>"\' onload=x\n```',
  '```activity\n<img src=x onerror=alert(1)>',
  '$$ `" onmouseover=alert(1) x="` $$',
  '$\\href{javascript:alert(1)}{click}$ $\\url{javascript:alert(1)}$',
  '$\\htmlClass{x" onclick="y}{z}$ $\\includegraphics{https://a.example/i.png}$',
  '$\\text{<img src=x onerror=1>}$ $$\\begin{array}{c}<script>\\end{array}$$',
  '\\boxed{<svg onload=alert(1)>}',
  ':fire:" onclick=x :x:',
  'http://a.example/<script>',
  '&lt;script&gt; &#60;script&#62; &quot; onclick=x',
];

const URL_ATTRS = new Set(['href', 'src', 'action', 'formaction', 'xlink:href', 'srcset', 'poster', 'background']);

function* elements(node) {
  for (const child of node.childNodes || []) {
    if (child.tagName) {
      yield child;
      yield* elements(child.content || child);
    }
  }
}

function liveParts(html) {
  const found = [];
  for (const el of elements(parseFragment(html))) {
    if (['script', 'iframe', 'object', 'embed', 'base', 'form', 'meta', 'link', 'style', 'svg', 'frame'].includes(el.tagName)) {
      found.push('element ' + el.tagName);
    }
    for (const { name, value } of el.attrs) {
      if (/^on/i.test(name)) found.push(`${el.tagName} ${name}`);
      if (URL_ATTRS.has(name) && !/^https?:\/\//.test(value)) found.push(`${el.tagName} ${name}=${value}`);
      if (/javascript:/i.test(value)) found.push(`${el.tagName} ${name}=${value}`);
    }
    if (el.tagName === 'input' && el.attrs.some((a) => a.name === 'type' && a.value !== 'checkbox')) found.push('input');
  }
  return found;
}

test('hostile replies never produce script, handlers or non-http(s) addresses', () => {
  for (const withKatex of [false, true]) {
    if (withKatex) globalThis.katex = katex;
    for (const input of HOSTILE) {
      const html = md(input);
      assert.deepEqual(liveParts(html), [], `${withKatex ? 'KaTeX' : 'plain'}: ${JSON.stringify(input)}\n=> ${html}`);
      assert.ok(!html.includes('\0'), 'no placeholder survives');
    }
    delete globalThis.katex;
  }
});

test('the hostile checker itself sees live markup', () => {
  assert.notDeepEqual(liveParts('<a href="javascript:x">x</a>'), []);
  assert.notDeepEqual(liveParts('<img alt="" onerror="x">'), []);
  assert.notDeepEqual(liveParts('<p><script>x</script></p>'), []);
});
