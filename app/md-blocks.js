// A reply cut into the pieces that the renderer draws independently: rendering the pieces one by
// one and joining the results gives exactly what rendering the whole text gives. A growing reply
// then keeps what it has drawn and redraws only from the first piece that changed, and a reply
// drawn again takes its finished pieces from a cache.
//
// The renderer (md.js) first swaps fences, inline code and maths for placeholders, over the whole
// text, and then reads blocks line by line; a blank line ends every block except a list, whose
// items may stand apart. So a cut is safe at a blank line that no fence, display maths or
// environment spans, unless an item follows an item. The spans are found here by the renderer's
// own rules (its patterns, imported), in its order, each pass over the text with the earlier
// spans blanked out (the same length, so places stay places in the reply). The table of streamed
// replies in the page tests holds these rules to the renderer's.
// Touches no DOM.

import { nextFinder } from './desk.js';
import { ENVIRONMENTS, FENCE, Out, eachInlineCode, itemStart, looksLikeMoney, nextDollarMaths } from './md.js';

const BUILDING = /```activity[^\n]*\n?([\s\S]*)$/i;
const ENV_OPEN = new RegExp(`\\\\begin\\{(${ENVIRONMENTS})\\}`, 'g');
const BLANK = /^\s*$/;

// Stands in for a placeholder: no white space, no line end, no character any rule looks for.
const FILL = '\x01';

// `text` with each [from, to) of `spans` (in order, apart) blanked out, put together in chunks as
// the renderer puts its output together: a reply of many small spans is otherwise mostly garbage.
// Spans are kept flat, from and to one after the other, so a list of them is one object.
const fills = [];
const fill = (n) => (n < 64 ? (fills[n] ??= FILL.repeat(n)) : FILL.repeat(n));

function blank(text, spans) {
  if (!spans.length) return text;
  const out = new Out();
  let last = 0;
  for (let i = 0; i < spans.length; i += 2) {
    out.add(text.slice(last, spans[i]));
    out.add(fill(spans[i + 1] - spans[i]));
    last = spans[i + 1];
  }
  out.add(text.slice(last));
  return out.text();
}

function matches(text, re, keep = () => true) {
  const spans = [];
  re.lastIndex = 0;
  for (const m of text.matchAll(re)) if (keep(m)) spans.push(m.index, m.index + m[0].length);
  return spans;
}

// Each `open`, at least one character, then the first `close` after it, as md.js pairs them.
// The closer and the line end after each opener come from one search each, kept until passed: a
// line of many openers would otherwise be searched to its end once per opener.
function pairs(text, open, close, oneLine) {
  const spans = [];
  const nextClose = nextFinder(text, close);
  const nextBreak = oneLine ? nextFinder(text, '\n') : () => -1;
  for (let p = text.indexOf(open); p >= 0; p = text.indexOf(open, p)) {
    const from = p + open.length;
    const end = nextClose(from + 1);
    if (end < 0) break;
    const br = nextBreak(from);
    if (br >= 0 && br < end) {
      p++;
      continue;
    }
    spans.push(p, end + close.length);
    p = end + close.length;
  }
  return spans;
}

// The closer of each opener is looked up through one search per closer name, as md.js does: a run
// of openers with no closer would otherwise search to the end once per opener.
function environments(text) {
  const spans = [];
  const closers = new Map();
  ENV_OPEN.lastIndex = 0;
  for (let m; (m = ENV_OPEN.exec(text)); ) {
    const close = `\\end{${m[1]}}`;
    if (!closers.has(close)) closers.set(close, nextFinder(text, close));
    const end = closers.get(close)(ENV_OPEN.lastIndex);
    if (end < 0) {
      ENV_OPEN.lastIndex = m.index + 1;
      continue;
    }
    spans.push(m.index, end + close.length);
    ENV_OPEN.lastIndex = end + close.length;
  }
  return spans;
}

// The text as the renderer's block reader sees it, placeholders blanked out.
function lineView(text) {
  let t = blank(text, matches(text, FENCE));
  const building = BUILDING.exec(t);
  if (building) t = t.slice(0, building.index) + FILL.repeat(t.length - building.index);
  const code = [];
  eachInlineCode(t, (a, b) => code.push(a, b));
  t = blank(t, code);
  t = blank(t, pairs(t, '$$', '$$', false));
  t = blank(t, pairs(t, '\\[', '\\]', false));
  t = blank(t, pairs(t, '\\(', '\\)', true));
  const dollars = [];
  for (let m, at = 0; (m = nextDollarMaths(t, at)); at = m[1]) if (!looksLikeMoney(t.slice(m[0] + 1, m[1] - 1))) dollars.push(m[0], m[1]);
  t = blank(t, dollars);
  return blank(t, environments(t));
}

// The reply's pieces, in order; joined they are the reply as the renderer reads it (U+0000
// removed, CR LF as LF).
export function splitBlocks(text) {
  const src = String(text == null ? '' : text)
    .replace(/\0/g, '')
    .replace(/\r\n/g, '\n');
  const t = lineView(src);
  const out = [];
  let start = 0;
  let seen = false;
  let afterBlank = false;
  let lastItem = false;
  for (let pos = 0; pos <= t.length; ) {
    let nl = t.indexOf('\n', pos);
    if (nl < 0) nl = t.length;
    const line = t.slice(pos, nl);
    if (BLANK.test(line)) {
      afterBlank = seen;
    } else {
      const item = itemStart(line) >= 0;
      if (afterBlank && !(item && lastItem)) {
        out.push(src.slice(start, pos));
        start = pos;
      }
      afterBlank = false;
      lastItem = item;
      seen = true;
    }
    pos = nl + 1;
  }
  out.push(src.slice(start));
  return out;
}
