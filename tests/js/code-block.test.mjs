// The highlighter and the code block's markup (the copy button runs in the page tests).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { HIGHLIGHT_MAX, codeBlockHtml, highlightCode } from '../../app/code-block.js';
import { callInWorker } from './in-worker.mjs';

const span = (cls, text) => `<span class="${cls}">${text}</span>`;

test('highlighting: keywords, functions, comments, strings, numbers', () => {
  const cases = [
    ['def f(x):\n  return print(x) # text', `${span('tok-keyword', 'def')} ${span('tok-function', 'f')}(x):\n  ${span('tok-keyword', 'return')} ${span('tok-function', 'print')}(x) ${span('tok-comment', '# text')}`],
    ['if (a) call  (1.5e-3, 0x1)', `${span('tok-keyword', 'if')} (a) ${span('tok-function', 'call')}  (${span('tok-number', '1.5e-3')}, 0x1)`],
    ['x = "a\\"b" + \'c\' + `d\ne`', `x = ${span('tok-string', '"a\\"b"')} + ${span('tok-string', "'c'")} + ${span('tok-string', '`d\ne`')}`],
    ['s = "open', 's = "open'],
    ['"""doc\n"str"""', span('tok-string', '"""doc\n"str"""')],
    ['a // b "c"\n/* d\n e */ f', `a ${span('tok-comment', '// b "c"')}\n${span('tok-comment', '/* d\n e */')} f`],
    ['--[[ a\nb ]] x -- y', `${span('tok-comment', '--[[ a\nb ]]')} x ${span('tok-comment', '-- y')}`],
    ['#include <vector> & x', span('tok-comment', '#include &lt;vector&gt; &amp; x')],
    ['Return If value', 'Return If value'],
    ['a1 9b 12', `a1 9b ${span('tok-number', '12')}`],
    ['<script>', '&lt;script&gt;'],
  ];
  for (const [code, want] of cases) assert.equal(highlightCode(code), want, JSON.stringify(code));
});

test('block comments that start with a note word become notes', () => {
  const note = (kind, icon, text) =>
    `<span class="tok-note tok-note-${kind}"><span class="material-symbols-rounded tok-note-icon">${icon}</span>${text}</span>`;
  const cases = [
    ['/* Warning: hot */', note('warning', 'warning', '/* Warning: hot */')],
    ['/*  caution */', note('danger', 'report', '/*  caution */')],
    ['--[[ TIP use x ]]', note('tip', 'lightbulb', '--[[ TIP use x ]]')],
    ['/* note <b> */', note('info', 'info', '/* note &lt;b&gt; */')],
    ['/* Warnings */', span('tok-comment', '/* Warnings */')],
    ['// warning: line comments stay comments', span('tok-comment', '// warning: line comments stay comments')],
  ];
  for (const [code, want] of cases) assert.equal(highlightCode(code), want, code);
});

// Openers left unclosed, each run about 1 MB: searching again from every opener would take many
// minutes, so a regression fails by the timeout, never by a measured time. Highlighted in a worker,
// which the timeout can stop. Each row: how the output must start, and what must be nowhere in it.
const run = (unit, n = 1e6) => unit.repeat(Math.ceil(n / unit.length)).slice(0, n);
const HUGE = [
  ['/* left open', () => run('/* '), /^\/\* \/\* /, 'tok-comment'],
  ['--[[ left open on every line', () => run('--[[ \n'), /^<span class="tok-comment">--\[\[ <\/span>\n<span/, ' \n--'],
  ['escaped double quotes', () => run('"\\'), /^"\\"\\/, 'tok-string'],
  ['escaped single quotes', () => run("'\\"), /^'\\'\\/, 'tok-string'],
  ['escaped backticks', () => run('`\\'), /^`\\`\\/, 'tok-string'],
  ['one line of code', () => run('x = f(1, "s") + y; '), /^x = <span class="tok-function">f<\/span>\(<span class="tok-number">1<\/span>/, 'tok-comment'],
];

for (const [name, make, head, absent] of HUGE) {
  test(`in bounded time: ${name}`, { timeout: 30_000 }, async (t) => {
    const html = await callInWorker(t, new URL('../../app/code-block.js', import.meta.url), 'highlightCode', make());
    assert.match(html, head);
    // Past the highlighted part the text is plain, where the absent markup may well appear.
    assert.ok(!html.slice(0, HIGHLIGHT_MAX).includes(absent), absent);
  });
}

test('past the highlighted length the rest is plain text, and no character is lost', () => {
  const unescape = (html) => html.replace(/<[^>]*>/g, '').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
  const line = 'if (a < b) f("x"); // c\n';
  const code = run(line, HIGHLIGHT_MAX + 5 * line.length);
  const html = highlightCode(code);
  assert.equal(unescape(html), code);
  const tail = html.slice(html.lastIndexOf('</span>') + 7);
  assert.ok(tail.length > 3 * line.length && tail.length < 7 * line.length, 'the last lines are plain');
  assert.match(tail, /^\nif \(a &lt; b\) f\("x"\); \/\/ c\n/, 'cut at a line end');
  // A comment line with no end: cut at the limit, never between the halves of an emoji (the
  // comment's markup would split the pair).
  for (const code of ['// ' + run('\u{1F600}', HIGHLIGHT_MAX), '//' + run('\u{1F600}', HIGHLIGHT_MAX)]) {
    const html = highlightCode(code);
    assert.equal(unescape(html), code);
    assert.ok(!/[\uD800-\uDBFF]</.test(html), 'a pair split by markup');
  }
});

test('code block markup: label, one copy button, highlighted code', () => {
  const html = codeBlockHtml('', 'x');
  assert.match(html, /<span class="code-block-lang">text<\/span>/);
  assert.equal((html.match(/<button/g) || []).length, 1);
  assert.match(html, /<button type="button" class="code-block-copy-btn" data-copy-code>.*content_copy.*copy<\/span><\/button>/);
  assert.match(codeBlockHtml('py<x>', 'def'), /code-block-lang">py&lt;x&gt;<.*<pre class="code-block"><code><span class="tok-keyword">def<\/span><\/code><\/pre><\/div>$/);
});
