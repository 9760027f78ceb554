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

import { ENVIRONMENTS, FENCE, INLINE_CODE, itemStart, looksLikeMoney, nextDollarMaths } from './md.js';

const BUILDING = /```activity[^\n]*\n?([\s\S]*)$/i;
const ENV_OPEN = new RegExp(`\\\\begin\\{(${ENVIRONMENTS})\\}`, 'g');
const BLANK = /^\s*$/;

// Stands in for a placeholder: no white space, no line end, no character any rule looks for.
const FILL = '\x01';

// `text` with each [from, to) of `spans` (in order, apart) blanked out.
function blank(text, spans) {
  if (!spans.length) return text;
  let out = '';
  let last = 0;
  for (const [a, b] of spans) {
    out += text.slice(last, a) + FILL.repeat(b - a);
    last = b;
  }
  return out + text.slice(last);
}

function matches(text, re, keep = () => true) {
  const spans = [];
  re.lastIndex = 0;
  for (const m of text.matchAll(re)) if (keep(m)) spans.push([m.index, m.index + m[0].length]);
  return spans;
}

// Each `open`, at least one character, then the first `close` after it, as md.js pairs them.
function pairs(text, open, close, oneLine) {
  const spans = [];
  for (let p = text.indexOf(open); p >= 0; p = text.indexOf(open, p)) {
    const from = p + open.length;
    const end = text.indexOf(close, from + 1);
    if (end < 0) break;
    if (oneLine) {
      const br = text.indexOf('\n', from);
      if (br >= 0 && br < end) {
        p++;
        continue;
      }
    }
    spans.push([p, end + close.length]);
    p = end + close.length;
  }
  return spans;
}

function environments(text) {
  const spans = [];
  ENV_OPEN.lastIndex = 0;
  for (let m; (m = ENV_OPEN.exec(text)); ) {
    const close = `\\end{${m[1]}}`;
    const end = text.indexOf(close, ENV_OPEN.lastIndex);
    if (end < 0) {
      ENV_OPEN.lastIndex = m.index + 1;
      continue;
    }
    spans.push([m.index, end + close.length]);
    ENV_OPEN.lastIndex = end + close.length;
  }
  return spans;
}

// The text as the renderer's block reader sees it, placeholders blanked out.
function lineView(text) {
  let t = blank(text, matches(text, FENCE));
  const building = BUILDING.exec(t);
  if (building) t = t.slice(0, building.index) + FILL.repeat(t.length - building.index);
  t = blank(t, matches(t, INLINE_CODE));
  t = blank(t, pairs(t, '$$', '$$', false));
  t = blank(t, pairs(t, '\\[', '\\]', false));
  t = blank(t, pairs(t, '\\(', '\\)', true));
  const dollars = [];
  for (let m, at = 0; (m = nextDollarMaths(t, at)); at = m[1]) if (!looksLikeMoney(t.slice(m[0] + 1, m[1] - 1))) dollars.push(m);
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
