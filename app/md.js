// The assistant's reply text as HTML: a fixed, line-based Markdown subset with maths, plus the split
// of a raw reply into its thinking and its answer. Nothing from the reply becomes live markup: the
// text is escaped before any rule runs, and every element is built from our own strings.
// Touches no DOM at import.
import { codeBlockHtml } from './code-block.js';
import { diagramPlaceholder, isDiagramKind } from './ai-diagrams.js';
import { activityBuilding, activityCard, isActivityKind } from './ai-activity.js';
import { escText, nextFinder } from './desk.js';

// The escaping the renderer gives reply text.
export { escText as escHtml };

const QUOTE = /"/g;
const attr = (s) => (s.includes('"') ? s.replace(QUOTE, '&quot;') : s);

const EMOJI = {
  smile: '😄',
  laugh: '😂',
  wink: '😉',
  heart: '❤️',
  fire: '🔥',
  thumbsup: '👍',
  thumbsdown: '👎',
  clap: '👏',
  wave: '👋',
  thinking: '🤔',
  eyes: '👀',
  tada: '🎉',
  rocket: '🚀',
  check: '✅',
  x: '❌',
  star: '⭐',
  warning: '⚠️',
  100: '💯',
};

const EMOJI_RE = /:([a-z0-9_+-]+):/g;

// --- Reply images ---

// An image address written by the model could carry chat or file text out in its query, so an
// image from any host but the page's own loads only when the person clicks its placeholder.
// Addresses loaded that way stay loaded for the page's life, also across repaints.
const shownImages = new Set();
let imageClicks = false;

const unescText = (s) => s.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');

function ownAddress(url) {
  try {
    const here = globalThis.location && globalThis.location.origin;
    return !!here && here !== 'null' && new URL(url).origin === here;
  } catch {
    return false;
  }
}

function hostOf(url) {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

function listenForImageClicks() {
  if (imageClicks || typeof document === 'undefined') return;
  imageClicks = true;
  document.addEventListener('click', (e) => {
    const held = e.target && e.target.closest && e.target.closest('.md-img-held');
    if (!held) return;
    const url = held.getAttribute('data-src') || '';
    shownImages.add(url);
    const img = document.createElement('img');
    img.className = 'md-img';
    img.alt = held.getAttribute('data-alt') || '';
    img.src = url;
    held.replaceWith(img);
  });
}

// `u` and `alt` are escaped text.
function imageHtml(u, alt) {
  const url = unescText(u);
  if (ownAddress(url) || shownImages.has(url)) return `<img class="md-img" src="${attr(u)}" alt="${attr(alt)}" loading="lazy">`;
  listenForImageClicks();
  return (
    `<button type="button" class="md-img-held" data-src="${attr(u)}" data-alt="${attr(alt)}" title="Load this image">` +
    `<span class="material-symbols-rounded">image</span>Image from ${escText(hostOf(url))} · click to load</button>`
  );
}

// --- Maths ---

const mathCache = new Map();

// Longer formulas are shown as their source in code type: typesetting costs KaTeX time and output
// in step with the length (about 100 characters of markup per character written), and no formula a
// person reads is this long.
export const MAX_FORMULA = 2000;

// The escaped source with its delimiters.
function mathSource(expr, display) {
  return escText(display ? '$$' + expr + '$$' : '$' + expr + '$');
}

function renderMath(expr, display) {
  const katex = globalThis.katex;
  if (!katex || typeof katex.renderToString !== 'function') return mathSource(expr, display);
  // An expression holding an earlier fragment (inline code, other maths) cannot be typeset, and
  // KaTeX could echo the placeholder into an attribute of its error markup.
  if (expr.includes('\0')) return mathSource(expr, display);
  if (expr.length > MAX_FORMULA) return `<code>${mathSource(expr, display)}</code>`;
  const key = (display ? 'd' : 'i') + expr;
  const hit = mathCache.get(key);
  if (hit !== undefined) return hit;
  let html;
  try {
    html = katex.renderToString(expr.trim(), {
      throwOnError: false,
      displayMode: display,
      output: 'htmlAndMathml',
      maxSize: 20,
      maxExpand: 500,
      trust: false,
    });
  } catch {
    html = mathSource(expr, display);
  }
  if (mathCache.size > 300) mathCache.clear();
  mathCache.set(key, html);
  return html;
}

const AMOUNT = /^\d[\d.,]*\s/;
const COMMANDS = /\\[A-Za-z]+/g;
const WORD = /\p{L}+/gu;
const NEXT_WORD = /\s+\p{L}{2}/uy;

// "$5 and $10": a number, then somewhere a word of three letters or more, white space and a word
// of two or more. Each word is found once, by a search that takes it whole: a pattern tried at each
// letter of a long word, or looking behind, costs WebKit most of a second on a 1 MB formula.
export function looksLikeMoney(content) {
  const c = content.charCodeAt(0);
  if (!(c >= 48 && c <= 57) || !AMOUNT.test(content)) return false;
  const t = content.replace(COMMANDS, '');
  WORD.lastIndex = 0;
  for (let m; (m = WORD.exec(t)); ) {
    if (m[0].length < 6 && [...m[0]].length < 3) continue;
    NEXT_WORD.lastIndex = WORD.lastIndex;
    if (NEXT_WORD.test(t)) return true;
  }
  return false;
}

export const ENVIRONMENTS =
  'align\\*?|alignat\\*?|aligned|gather\\*?|gathered|equation\\*?|eqnarray\\*?|multline\\*?|split|pmatrix|bmatrix|Bmatrix|vmatrix|Vmatrix|matrix|smallmatrix|cases|array';
const ENV_OPEN = new RegExp(`\\\\begin\\{(${ENVIRONMENTS})\\}`, 'g');
// Braces nesting at most two levels inside \boxed{...}, on one line.
const BOXED_RE = /\\boxed\{(?:[^{}\n]|\{(?:[^{}\n]|\{[^{}\n]*\})*\})*\}/g;
// Inline maths between single dollars, as the pattern
//   /(?<![\p{L}\p{N}\\])\$(?!\s)((?:\\[^\n]|[^$\\\n])+?)(?<!\s)\$(?!\d)/gu
// matches it: an opening "$" after no letter, digit or backslash and before no white space; then
// one or more characters, a backslash taking the character after it along; then the first "$"
// that is not escaped that way, after no white space and before no digit. Read by hand: WebKit
// runs that pattern a step at a time, most of a second on a 1 MB formula.
const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;

function opensMaths(text, p) {
  if (p > 0) {
    let c = text.charCodeAt(p - 1);
    if (c === 92) return false;
    if (c >= 0xdc00 && c <= 0xdfff && p > 1) {
      const hi = text.charCodeAt(p - 2);
      if (hi >= 0xd800 && hi <= 0xdbff) c = (hi - 0xd800) * 0x400 + (c - 0xdc00) + 0x10000;
    }
    if (c < 128 ? (c >= 48 && c <= 57) || ((c | 32) >= 97 && (c | 32) <= 122) : LETTER_OR_DIGIT.test(String.fromCodePoint(c))) return false;
  }
  return p + 1 < text.length && !isSpace(text.charCodeAt(p + 1));
}

// The next formula at or after `from`: [start, end) of the whole, "$" to "$"; null when none.
export function nextDollarMaths(text, from) {
  for (let p = text.indexOf('$', from); p >= 0; p = text.indexOf('$', p + 1)) {
    if (!opensMaths(text, p)) continue;
    let k = p + 1;
    for (;;) {
      const c = text.charCodeAt(k);
      if (k >= text.length || c === 10) break;
      if (c === 92) {
        if (k + 1 >= text.length || text.charCodeAt(k + 1) === 10) break;
        k += 2;
        continue;
      }
      if (c === 36) {
        if (k > p + 1 && !isSpace(text.charCodeAt(k - 1)) && !(text.charCodeAt(k + 1) >= 48 && text.charCodeAt(k + 1) <= 57)) return [p, k + 1];
        break;
      }
      k++;
    }
  }
  return null;
}

// Long output put together in pieces. Appending to one string makes a chain of every small piece,
// which lives until the end; a reply of many small parts then costs more in garbage collection
// than in its rules. Small pieces are joined a few hundred at a time; a long piece is appended as
// it is, as copying it at every level of nesting would cost more.
export class Out {
  done = '';
  parts = [];

  add(piece) {
    if (piece.length > 256) {
      this.flush();
      this.done += piece;
      return;
    }
    this.parts.push(piece);
    if (this.parts.length >= 256) this.flush();
  }

  flush() {
    if (!this.parts.length) return;
    this.done += this.parts.length === 1 ? this.parts[0] : this.parts.join('');
    this.parts.length = 0;
  }

  text() {
    this.flush();
    return this.done;
  }
}

// As text.replace(re, (...m) => fn(m)) for a global `re` whose matches are never empty, taking the
// matches one at a time: a replace with a callback first gathers every match of the text, and a
// reply made of many small fragments then holds them all at once.
function replaceEach(text, re, fn) {
  let out = null;
  let last = 0;
  re.lastIndex = 0;
  for (let m; (m = re.exec(text)); ) {
    out ||= new Out();
    out.add(text.slice(last, m.index));
    out.add(fn(m));
    last = re.lastIndex;
  }
  if (!out) return text;
  out.add(text.slice(last));
  return out.text();
}

// Replaces each inline formula between single dollars with fn(whole, content).
function replaceDollarMaths(text, fn) {
  let out = null;
  let last = 0;
  for (let m; (m = nextDollarMaths(text, last)); ) {
    out ||= new Out();
    out.add(text.slice(last, m[0]));
    out.add(fn(text.slice(m[0], m[1]), text.slice(m[0] + 1, m[1] - 1)));
    last = m[1];
  }
  if (!out) return text;
  out.add(text.slice(last));
  return out.text();
}

// Replaces each `open`, at least one character, `close` (the first after it), as
// text.replace(/open([\s\S]+?)close/g, fn) would; on one line only, as with [^\n]+?, when
// `oneLine`.
function replacePairs(text, open, close, oneLine, fn) {
  const nextClose = nextFinder(text, close);
  const nextBreak = oneLine ? nextFinder(text, '\n') : () => -1;
  let out = null;
  let last = 0;
  for (let p = text.indexOf(open); p >= 0; p = text.indexOf(open, p)) {
    const from = p + open.length;
    const end = nextClose(from + 1);
    // No closer after this opener, so none after any later one either.
    if (end < 0) break;
    const br = nextBreak(from);
    if (br >= 0 && br < end) {
      p++;
      continue;
    }
    out ||= new Out();
    out.add(text.slice(last, p));
    out.add(fn(text.slice(p, end + close.length), text.slice(from, end)));
    last = p = end + close.length;
  }
  if (!out) return text;
  out.add(text.slice(last));
  return out.text();
}

// Each \begin{env}…\end{env} of a known environment, the first \end of the same name closing it.
function replaceEnvironments(text, fn) {
  const closers = new Map();
  let out = null;
  let last = 0;
  ENV_OPEN.lastIndex = 0;
  for (let m; (m = ENV_OPEN.exec(text)); ) {
    const close = `\\end{${m[1]}}`;
    if (!closers.has(close)) closers.set(close, nextFinder(text, close));
    const end = closers.get(close)(ENV_OPEN.lastIndex);
    if (end < 0) {
      ENV_OPEN.lastIndex = m.index + 1;
      continue;
    }
    out ||= new Out();
    out.add(text.slice(last, m.index));
    out.add(fn(text.slice(m.index, end + close.length)));
    last = ENV_OPEN.lastIndex = end + close.length;
  }
  if (!out) return text;
  out.add(text.slice(last));
  return out.text();
}

// --- Inline rules ---

// Addresses never hold white space, a double quote, "<" (our own tags) or U+0000 (a placeholder),
// so nothing from the reply or an earlier fragment can reach an attribute.
const LINK_ATTRS = 'target="_blank" rel="noopener"';
// A bare address, tried where "http" starts after no quote or ">" (an attribute of ours); on a long
// line at most 2,000 characters long.
const BARE_URL = /https?:\/\/[^\s<"\0]*[^\s<"\0.,:;!?')\]]/y;
const BARE_URL_LONG = /https?:\/\/[^\s<"\0]{0,2000}[^\s<"\0.,:;!?')\]]/y;
const ANGLE_URL = /&lt;(https?:\/\/[^\s<>&"\0]+)&gt;/g;

// Replaces each bare address with fn(match), as a global pattern looking behind for the quote
// would; WebKit runs such a pattern several times slower than a search for "http".
function replaceUrls(text, re, fn) {
  let out = null;
  let last = 0;
  for (let p = text.indexOf('http'); p >= 0; p = text.indexOf('http', p + 1)) {
    const b = p > 0 ? text.charCodeAt(p - 1) : 0;
    if (b === 34 || b === 39 || b === 62) continue;
    re.lastIndex = p;
    const m = re.exec(text);
    if (!m) continue;
    out ||= new Out();
    out.add(text.slice(last, p));
    out.add(fn(m));
    last = re.lastIndex;
    p = last - 1;
  }
  if (!out) return text;
  out.add(text.slice(last));
  return out.text();
}

function link(href, text) {
  return `<a href="${attr(href)}" ${LINK_ATTRS}>${text}</a>`;
}

// True when every placeholder in `text` stands for inline code.
function onlyCode(text, stash) {
  if (!text.includes('\0')) return true;
  for (const p of text.matchAll(/\0(\d+)\0/g)) if (!String(stash.items[Number(p[1])] || '').startsWith('<code>')) return false;
  return true;
}

// As nextFinder(text, re) for a global pattern `re` that matches one character at a time, without
// making a match object for each search.
function charFinder(text, re) {
  let asked = -1;
  let at = -1;
  return (from) => {
    if (asked < 0 || from < asked || (at >= 0 && at < from)) {
      re.lastIndex = from;
      at = re.test(text) ? re.lastIndex - 1 : -1;
      asked = from;
    }
    return at;
  };
}

// Replaces each `open` label `close` address ")", as text.replace would with
// /open([^labelStops]+)close(https?:\/\/[^urlStops]+)\)/g (the label may be empty when
// `minLabel` is 0). Label and address each run to their first stop character, so the outcome at an
// opener is fixed by the next stops, and those are looked up once for a whole run of openers.
function replaceLinks(text, open, labelStops, minLabel, close, urlStops, fn) {
  if (!text.includes(open)) return text;
  const labelEnd = charFinder(text, labelStops);
  const urlEnd = charFinder(text, urlStops);
  let out = null;
  let last = 0;
  for (let p = text.indexOf(open); p >= 0; p = text.indexOf(open, p)) {
    const from = p + open.length;
    const end = labelEnd(from);
    if (end < 0) break;
    const at = end + close.length;
    const scheme = text.startsWith('https://', at) ? 8 : text.startsWith('http://', at) ? 7 : 0;
    const stop = end - from >= minLabel && scheme && text.startsWith(close, end) ? urlEnd(at + scheme) : -1;
    if (stop <= at + scheme || text.charCodeAt(stop) !== 41) {
      p++;
      continue;
    }
    out ||= new Out();
    out.add(text.slice(last, p));
    out.add(fn(text.slice(p, stop + 1), text.slice(from, end), text.slice(at, stop)));
    last = p = stop + 1;
  }
  if (!out) return text;
  out.add(text.slice(last));
  return out.text();
}

// The characters the inline rules need ("&" for "&lt;", ":" for "://"), one bit each. A short
// text is read once for all of them, and skips every rule whose character it lacks: such as most
// table cells, which then stay as they are. No rule adds one of these characters.
const AMP = 1;
const STAR = 2;
const UNDER = 4;
const TILDE = 8;
const BRACKET = 16;
const COLON = 32;
const ALL_MARKS = 63;
const MARK_BITS = new Uint8Array(128);
for (const [ch, bit] of [['&', AMP], ['*', STAR], ['_', UNDER], ['~', TILDE], ['[', BRACKET], [':', COLON]]) MARK_BITS[ch.charCodeAt(0)] = bit;

function inlineMarks(text) {
  if (text.length > 256) return ALL_MARKS;
  let marks = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 128) marks |= MARK_BITS[c];
  }
  return marks;
}

const selfLink = (u) => link(u, u);

// The inline patterns, made once: a pattern written in a function is a new object at every call,
// and inline() runs once per paragraph, heading, list item and table cell.
const STRONG_EM = /\*\*\*([^\n]+?)\*\*\*/g;
const STRONG_STARS = /\*\*([\s\S]+?)\*\*/g;
// Here and below, the character before the opening marker is matched and put back rather than
// looked behind at: WebKit runs a pattern that looks behind several times slower.
const EM_STAR = /(^|[^*])\*([^*\n]+)\*(?!\*)/g;
const STRONG_UNDERS = /(^|[^_])__([\s\S]+?)__(?!_)/g;
const EM_UNDER = /(^|\W)_([^_\n]+)_(?!\w)/g;
const STRIKE = /~~([\s\S]+?)~~/g;
const IMAGE_ALT_STOPS = /[\]\0<]/g;
const IMAGE_URL_STOPS = /[\s)"<\0]/g;
const BUTTON_LABEL_STOPS = /[\]\0]/g;
const LINK_LABEL_STOPS = /]/g;
const LINK_URL_STOPS = /[)"<\0]/g;

function inline(text, stash) {
  const marks = inlineMarks(text);
  if (!marks) return text;
  // Links and images go into the stash at once, so no later rule can see into their attributes.
  if (text.length > 8000) return replaceUrls(text, BARE_URL_LONG, ([u]) => stash.keepMade(stash.links, u, selfLink));
  // Each rule needs its marker character, so text without it skips the rule: list items and table
  // cells are mostly plain words.
  let s = text;
  if (marks & AMP && s.includes('&lt;')) s = replaceEach(s, ANGLE_URL, ([, u]) => stash.keepMade(stash.links, u, selfLink));
  if (marks & STAR) {
    if (s.includes('**')) s = s.replace(STRONG_EM, '<strong><em>$1</em></strong>').replace(STRONG_STARS, '<strong>$1</strong>');
    s = s.replace(EM_STAR, '$1<em>$2</em>');
  }
  if (marks & UNDER) {
    if (s.includes('__')) s = s.replace(STRONG_UNDERS, '$1<strong>$2</strong>');
    s = s.replace(EM_UNDER, '$1<em>$2</em>');
  }
  if (marks & TILDE && s.includes('~~')) s = s.replace(STRIKE, '<del>$1</del>');
  if (marks & BRACKET) {
    s = replaceLinks(s, '![', IMAGE_ALT_STOPS, 0, '](', IMAGE_URL_STOPS, (_, alt, u) => stash.keep(imageHtml(u, alt)));
    s = replaceLinks(s, '[[', BUTTON_LABEL_STOPS, 1, ']](', LINK_URL_STOPS, (_, label, u) =>
      stash.keep(
        `<a class="md-btn" href="${attr(u)}" ${LINK_ATTRS}><span class="material-symbols-rounded">arrow_forward</span>${label}</a>`,
      ),
    );
    // A label may hold inline code (common in replies), but no other fragment such as a link.
    s = replaceLinks(s, '[', LINK_LABEL_STOPS, 1, '](', LINK_URL_STOPS, (m, label, u) => (onlyCode(label, stash) ? stash.keep(link(u, label)) : m));
  }
  return marks & COLON && s.includes('://') ? replaceUrls(s, BARE_URL, ([u]) => stash.keepMade(stash.links, u, selfLink)) : s;
}

// --- Blocks ---

const LONE_PH = /^\s*\0\d+\0\s*$/;
// A list item: spaces or tabs, a bullet (- * +) or a number with "." or ")", at least one space or
// tab, then the item's text. Read by hand, not by a pattern: a list of many short items would
// otherwise make a match and its strings per line.

// Where the text of the item on `line` starts, or -1 when `line` is no item.
export function itemStart(line) {
  return itemStartIn(line, 0, line.length);
}

// The same for the line text.slice(from, to), read in place; the place is in `text`.
function itemStartIn(text, from, to) {
  const code = (k) => (k < to ? text.charCodeAt(k) : -1);
  let k = from;
  let c = code(k);
  while (c === 32 || c === 9) c = code(++k);
  if (c === 45 || c === 42 || c === 43) c = code(++k);
  else {
    const digits = k;
    while (c >= 48 && c <= 57) c = code(++k);
    if (k === digits || (c !== 46 && c !== 41)) return -1;
    c = code(++k);
  }
  if (c !== 32 && c !== 9) return -1;
  while (c === 32 || c === 9) c = code(++k);
  // An item's text is one line; these would have ended it.
  for (let j = k; j < to; j++) {
    const b = text.charCodeAt(j);
    if (b === 10 || b === 13 || b === 0x2028 || b === 0x2029) return -1;
  }
  return k;
}
const TABLE_SEP = /^\|[ \t]*:?-{2,}:?[ \t]*(?:\|[ \t]*:?-{2,}:?[ \t]*)*\|?$/;

// First characters that begin no block of their own: printable ASCII but for the markers of
// headings (#), quotes (&gt;), lists (- * + digits), rules (- * _) and tables (|). A line starting
// with one is paragraph text, known without trying every block pattern on it: most lines are.
const PLAIN = new Uint8Array(128);
for (let c = 33; c < 127; c++) PLAIN[c] = 1;
for (const ch of '#&-*+_|0123456789') PLAIN[ch.charCodeAt(0)] = 0;
const PIPE = 124;

function plainCode(c) {
  return c >= 0 && c < 128 && PLAIN[c] === 1;
}

// Whether text.slice(a, b) is white space alone, as /^\s*$/ has it; most lines fail at their
// first character.
function blankIn(text, a, b) {
  while (a < b && isSpace(text.charCodeAt(a))) a++;
  return a === b;
}

// Whether line i ends the paragraph above it. Table lines do not: a table must begin a block. Read
// in place: a paragraph of many short lines then makes no string per line.
function endsParagraph(lines, i) {
  const c = lines.first(i);
  if (plainCode(c) || c === PIPE) return false;
  const { text } = lines;
  const a = lines.from[i];
  const b = lines.to[i];
  return (
    blankIn(text, a, b) ||
    lonePlaceholder(lines, i) ||
    (c === 35 && headingStartIn(text, a, b)) ||
    quoteMarkerIn(text, a, b) >= 0 ||
    itemStartIn(text, a, b) >= 0 ||
    ruleIn(text, a, b)
  );
}

// One to six "#" and a space or tab, as /^#{1,6}[ \t]/ has it.
function headingStartIn(text, a, b) {
  let k = a;
  while (k < b && text.charCodeAt(k) === 35) k++;
  const c = k < b ? text.charCodeAt(k) : -1;
  return k > a && k - a <= 6 && (c === 32 || c === 9);
}

// The length of the quote marker that begins the line text.slice(from, to) (spaces or tabs,
// "&gt;", then an optional space or tab), or -1 when there is none. Read in place.
function quoteMarkerIn(text, from, to) {
  let k = from;
  for (let c = text.charCodeAt(k); k < to && (c === 32 || c === 9); c = text.charCodeAt(++k));
  if (k + 4 > to || !text.startsWith('&gt;', k)) return -1;
  const c = k + 4 < to ? text.charCodeAt(k + 4) : -1;
  return (c === 32 || c === 9 ? k + 5 : k + 4) - from;
}

// The lines of a text, read in place: where each starts and ends in the text, and each line's
// string made only when a rule asks for it. A reply of many short lines is then not held as many
// strings at once, and a paragraph's lines are one slice of the text. A quote's inner lines are a
// view of the same text, each start moved past its marker.
class Lines {
  constructor(text, from, to) {
    this.text = text;
    this.from = from;
    this.to = to;
    this.length = from.length;
  }

  static of(text) {
    // Read a character at a time: a search per line costs more on a text of many short lines.
    const len = text.length;
    let n = 1;
    for (let p = 0; p < len; p++) if (text.charCodeAt(p) === 10) n++;
    const from = new Int32Array(n);
    const to = new Int32Array(n);
    let i = 0;
    for (let p = 0; p < len; p++) {
      if (text.charCodeAt(p) !== 10) continue;
      to[i] = p;
      from[++i] = p + 1;
    }
    to[i] = len;
    return new Lines(text, from, to);
  }

  at(i) {
    return this.text.slice(this.from[i], this.to[i]);
  }

  blank(i) {
    return blankIn(this.text, this.from[i], this.to[i]);
  }

  // The first character code of line i, -1 when the line is empty. Never NaN: a number that is
  // sometimes not a whole number makes WebKit drop its fast code for the loops that read it.
  first(i) {
    return this.from[i] < this.to[i] ? this.text.charCodeAt(this.from[i]) : -1;
  }

  // Lines i to j - 1 joined by line breaks: one slice when they lie in the text that way.
  join(i, j) {
    let whole = true;
    for (let k = i + 1; k < j && whole; k++) whole = this.from[k] === this.to[k - 1] + 1;
    if (whole) return this.text.slice(this.from[i], this.to[j - 1]);
    let out = this.at(i);
    for (let k = i + 1; k < j; k++) out += '\n' + this.at(k);
    return out;
  }

  // Lines i to j - 1 as a quote's inner lines: each without the quote marker it begins with.
  unquoted(i, j) {
    const from = this.from.slice(i, j);
    const to = this.to.slice(i, j);
    for (let k = 0; k < from.length; k++) {
      const q = quoteMarkerIn(this.text, from[k], to[k]);
      if (q >= 0) from[k] += q;
    }
    return new Lines(this.text, from, to);
  }
}

// The white space String.prototype.trim takes off, as character codes.
function isSpace(c) {
  if (c < 128) return c === 32 || (c >= 9 && c <= 13);
  return c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

// Where `line` from `a` to `b` starts once trimmed, and where it ends.
function trimStart(line, a, b) {
  while (a < b && isSpace(line.charCodeAt(a))) a++;
  return a;
}

function trimEnd(line, a, b) {
  while (b > a && isSpace(line.charCodeAt(b - 1))) b--;
  return b;
}

// Whether the line text.slice(a, b), trimmed, begins and ends with "|".
function isRow(text, a, b) {
  a = trimStart(text, a, b);
  b = trimEnd(text, a, b);
  return b - a >= 2 && text.charCodeAt(a) === PIPE && text.charCodeAt(b - 1) === PIPE;
}

// Writes a row of the line text.slice(a, b): its trimmed cells, between one leading and one
// trailing "|", each between `open` and `close`. Read in place: a table of many short rows would
// otherwise make an array and its strings per row. A body row with nothing between its bars (one
// empty cell) is dropped.
function writeRow(text, a, b, open, close, body, stash, out) {
  a = trimStart(text, a, b);
  b = trimEnd(text, a, b);
  if (a < b && text.charCodeAt(a) === PIPE) a++;
  if (b > a && text.charCodeAt(b - 1) === PIPE) b--;
  if (body && trimStart(text, a, b) === b) {
    const bar = text.indexOf('|', a);
    if (bar < 0 || bar >= b) return;
  }
  out.add('<tr>');
  for (;;) {
    let bar = text.indexOf('|', a);
    if (bar < 0 || bar > b) bar = b;
    const from = trimStart(text, a, bar);
    out.add(open);
    out.add(inline(text.slice(from, trimEnd(text, from, bar)), stash));
    out.add(close);
    if (bar === b) break;
    a = bar + 1;
  }
  out.add('</tr>');
}

// A table: header row, separator, then body rows, written to `out`. Answers the index of the line
// after it, or -1 (writing nothing) when the lines do not make one.
function readTable(lines, i, stash, out) {
  let end = i;
  while (end < lines.length && lines.first(end) === PIPE) end++;
  const { text, from, to } = lines;
  if (end - i < 2 || !isRow(text, from[i], to[i]) || !TABLE_SEP.test(lines.at(i + 1).trim())) return -1;
  let j = i + 2;
  while (j < end && isRow(text, from[j], to[j])) j++;
  out.add('<table class="md-table"><thead>');
  writeRow(text, from[i], to[i], '<th>', '</th>', false, stash, out);
  out.add('</thead><tbody>');
  for (let k = i + 2; k < j; k++) writeRow(text, from[k], to[k], '<td>', '</td>', true, stash, out);
  out.add('</tbody></table>');
  return j;
}

// Where an item's text text.slice(a, b) starts once a task's box is taken off: "[ ]", "[x]" or "[X]",
// then spaces or tabs. Answers `a` when there is none.
function taskTextIn(text, a, b) {
  if (b - a < 4 || text.charCodeAt(a) !== 91 || text.charCodeAt(a + 2) !== 93) return a;
  const mark = text.charCodeAt(a + 1);
  if (mark !== 32 && mark !== 120 && mark !== 88) return a;
  let k = a + 3;
  while (k < b && (text.charCodeAt(k) === 32 || text.charCodeAt(k) === 9)) k++;
  return k === a + 3 ? a : k;
}

const TASK_BOX = '<input type="checkbox" class="md-task-checkbox" disabled> ';
const TASK_DONE = '<input type="checkbox" class="md-task-checkbox" disabled checked> ';

// A list drawn as its items are read, one at a time: consecutive items of one indentation and one
// kind make a level, and a deeper item opens a level inside the item before it. A long list is then
// never held as one record per item.
class ListOut {
  // The open levels, innermost last: each one's indentation and whether it is numbered.
  indents = [];
  kinds = [];

  constructor(stash, out) {
    this.stash = stash;
    this.out = out;
  }

  // The item text.slice(from, to), its text starting at `start`.
  item(text, from, to, start) {
    let indent = 0;
    let k = from;
    for (let c = text.charCodeAt(k); c === 32 || c === 9; c = text.charCodeAt(++k)) indent += c === 9 ? 2 : 1;
    // Capped, so that at most a bounded number of indentations nest.
    indent = Math.min(indent, MAX_DEPTH * 2);
    // A number always comes with its "." or ")"; a bullet is one character.
    const c = text.charCodeAt(k);
    const ordered = c >= 48 && c <= 57;
    let num = 0;
    if (ordered) {
      let end = k;
      while (text.charCodeAt(end) >= 48 && text.charCodeAt(end) <= 57) end++;
      num = parseInt(text.slice(k, end), 10);
    }
    const { out, indents, kinds } = this;
    for (;;) {
      const d = indents.length - 1;
      if (d < 0 || indent > indents[d]) {
        const first = num === 0 ? 1 : num;
        out.add(ordered ? (first !== 1 ? `<ol start="${first}">` : '<ol>') : '<ul>');
        indents.push(indent);
        kinds.push(ordered);
        break;
      }
      out.add('</li>');
      if (indent === indents[d] && ordered === kinds[d]) break;
      out.add(kinds[d] ? '</ol>' : '</ul>');
      indents.pop();
      kinds.pop();
    }
    out.add('<li>');
    const at = taskTextIn(text, start, to);
    if (at > start) out.add(text.charCodeAt(start + 1) === 32 ? TASK_BOX : TASK_DONE);
    out.add(inline(text.slice(at, to), this.stash));
  }

  close() {
    for (let d = this.indents.length - 1; d >= 0; d--) this.out.add(this.kinds[d] ? '</li></ol>' : '</li></ul>');
  }
}

// A rule: three or more of one of - * _, with only spaces and tabs around and between them, as
// /^[ \t]*(?:-[ \t]*-[ \t]*-[ \t-]*|…)$/ has it for each marker. Read in place.
function ruleIn(text, a, b) {
  let k = a;
  for (let c = text.charCodeAt(k); k < b && (c === 32 || c === 9); c = text.charCodeAt(++k));
  const mark = k < b ? text.charCodeAt(k) : -1;
  if (mark !== 45 && mark !== 42 && mark !== 95) return false;
  let marks = 0;
  for (; k < b; k++) {
    const c = text.charCodeAt(k);
    if (c === mark) marks++;
    else if (c !== 32 && c !== 9) return false;
  }
  return marks >= 3;
}

// Line i is one fragment alone, as LONE_PH matches it; most lines begin otherwise.
function lonePlaceholder(lines, i) {
  const c = lines.first(i);
  return (c === 0 || isSpace(c)) && LONE_PH.test(lines.at(i));
}

// A heading: one to six "#", at least one space or tab, then its text (at least one character, and
// no line break of any kind), on the line text.slice(a, b). Answers its level, 0 when the line is
// none. Read by hand, as a pattern costs WebKit most of a long list of headings.
function headingLevelIn(text, a, b) {
  let k = a;
  while (k < b && text.charCodeAt(k) === 35) k++;
  const n = k - a;
  if (n < 1 || n > 6) return 0;
  for (let c = text.charCodeAt(k); k < b && (c === 32 || c === 9); c = text.charCodeAt(++k));
  // Spaces only: the last of them is the text, as the pattern would have it.
  if (k === a + n || (k === b && k - a - n < 2)) return 0;
  for (let j = k; j < b; j++) {
    const c = text.charCodeAt(j);
    if (c === 13 || c === 0x2028 || c === 0x2029) return 0;
  }
  return n;
}

// Where the text of a heading of level n on text.slice(a, b) starts.
function headingTextIn(text, a, b, n) {
  let k = a + n;
  for (let c = text.charCodeAt(k); k < b && (c === 32 || c === 9); c = text.charCodeAt(++k));
  return k === b ? k - 1 : k;
}

// Quotes and lists nest at most this deep; deeper markers are shown as text, so a reply can never
// exhaust the stack.
const MAX_DEPTH = 24;

const HEADING_OPEN = ['', '<h1>', '<h2>', '<h3>', '<h4>', '<h5>', '<h6>'];
const HEADING_CLOSE = ['', '</h1>', '</h2>', '</h3>', '</h4>', '</h5>', '</h6>'];

// A paragraph's text, its line breaks kept as <br>.
function paragraph(text, stash, out) {
  const html = inline(text, stash);
  out.add('<p>');
  out.add(html.includes('\n') ? html.split('\n').join('<br>') : html);
  out.add('</p>');
}

// The block that starts at lines[i], when it is not a paragraph: written to `out`, answering the
// index of the line after it; -1 (and nothing written) for a paragraph. Lines are read in place,
// and a line's string made only for its text: a reply of many short blocks makes few strings.
function readBlock(lines, i, stash, depth, out) {
  const { text, from, to } = lines;
  const a = from[i];
  const b = to[i];
  if (lonePlaceholder(lines, i)) {
    out.add(lines.at(i).trim());
    return i + 1;
  }
  const n = headingLevelIn(text, a, b);
  if (n) {
    out.add(HEADING_OPEN[n]);
    out.add(inline(text.slice(headingTextIn(text, a, b, n), b), stash));
    out.add(HEADING_CLOSE[n]);
    return i + 1;
  }
  if (ruleIn(text, a, b)) {
    out.add('<hr>');
    return i + 1;
  }
  if (quoteMarkerIn(text, a, b) >= 0) {
    let j = i + 1;
    while (j < lines.length && !lines.blank(j)) j++;
    const inner = lines.unquoted(i, j);
    out.add('<blockquote>');
    if (depth < MAX_DEPTH) parseBlocks(inner, stash, depth + 1, out);
    else paragraph(inner.join(0, inner.length), stash, out);
    out.add('</blockquote>');
    return j;
  }
  if (lines.first(i) === PIPE) {
    const next = readTable(lines, i, stash, out);
    if (next >= 0) return next;
  }
  const first = itemStartIn(text, a, b);
  if (first < 0) return -1;
  const list = new ListOut(stash, out);
  list.item(text, a, b, first);
  // Further items, blank lines between them allowed.
  let next = i + 1;
  for (;;) {
    let j = next;
    while (j < lines.length && lines.blank(j)) j++;
    const at = j < lines.length && !plainCode(lines.first(j)) ? itemStartIn(text, from[j], to[j]) : -1;
    if (at < 0) break;
    list.item(text, from[j], to[j], at);
    next = j + 1;
  }
  list.close();
  return next;
}

// The blocks of `lines`, written to `out`.
function parseBlocks(lines, stash, depth, out) {
  let i = 0;
  while (i < lines.length) {
    if (!plainCode(lines.first(i))) {
      if (lines.blank(i)) {
        i++;
        continue;
      }
      const next = readBlock(lines, i, stash, depth, out);
      if (next >= 0) {
        i = next;
        continue;
      }
    }
    const start = i++;
    while (i < lines.length && !endsParagraph(lines, i)) i++;
    paragraph(lines.join(start, i), stash, out);
  }
}

// --- The whole text ---

// U+0000 marks our placeholders, so the reply may not carry one of its own.
const cleanText = (text) =>
  String(text == null ? '' : text)
    .replace(/\0/g, '')
    .replace(/\r\n/g, '\n');

// Finished code blocks by language and body. A streamed answer is drawn again on every repaint,
// with every finished block in it, and highlighting is the costliest step for a long block; a
// block written many times over is highlighted once. Emptied when it would hold more than this
// many characters.
const codeCache = new Map();
const CODE_CACHE_CHARS = 2_000_000;
let codeCacheChars = 0;

function codeBlock(lang, code) {
  const key = lang + '\n' + code;
  let html = codeCache.get(key);
  if (html === undefined) {
    html = codeBlockHtml(lang, code);
    const size = key.length + html.length;
    if (codeCacheChars + size > CODE_CACHE_CHARS) {
      codeCache.clear();
      codeCacheChars = 0;
    }
    if (size <= CODE_CACHE_CHARS) {
      codeCache.set(key, html);
      codeCacheChars += size;
    }
  }
  return html;
}

// A finished fenced block: its language word and body. The word is taken whole: were shorter
// words tried, a fence left open would be scanned to the end once per letter.
export const FENCE = /```(\w*)(?!\w)\n?([\s\S]*?)```/g;

// Each inline code span, as /`([^`\n]+)`/g matches them: one or more characters, no line break,
// between backticks. Calls fn(start, end) for each, in order. Found by searching for backticks: a
// reply of many short spans would otherwise make a match and its strings for each.
export function eachInlineCode(text, fn) {
  const nextBreak = nextFinder(text, '\n');
  for (let p = text.indexOf('`'); p >= 0; ) {
    const q = text.indexOf('`', p + 1);
    if (q < 0) return;
    const br = nextBreak(p + 1);
    // No span opens here, nor anywhere before the next backtick.
    if (q === p + 1 || (br >= 0 && br < q)) {
      p = q;
      continue;
    }
    fn(p, q + 1);
    p = text.indexOf('`', q + 1);
  }
}

// The sources of the finished activities in a reply, found exactly as the renderer finds the
// blocks it shows as activity cards.
export function activitySources(text) {
  const out = [];
  for (const m of cleanText(text).matchAll(FENCE)) if (isActivityKind(m[1]) && m[2].trim()) out.push(m[2]);
  return out;
}

// The finished fragments of one parse, each behind its placeholder. Equal small fragments share
// one entry and one placeholder, so a reply that repeats itself (a model caught in a loop) costs
// one entry, not one per repeat; a large fragment (typeset maths) is not worth comparing.
const SHARED_FRAGMENT = 1000;

class Stash {
  items = [];
  placeholders = new Map();
  // Addresses shown as their own links, by address.
  links = new Map();

  keep(html) {
    if (html.length > SHARED_FRAGMENT) return '\0' + (this.items.push(html) - 1) + '\0';
    let ph = this.placeholders.get(html);
    if (ph === undefined) {
      ph = '\0' + (this.items.push(html) - 1) + '\0';
      this.placeholders.set(html, ph);
    }
    return ph;
  }

  // The placeholder of make(source), made once per source in `made`: a reply that repeats a small
  // fragment is not made and compared again for every repeat. A large fragment still gets a
  // placeholder of its own each time, as keep() gives it, so the text around it is as long.
  keepMade(made, source, make) {
    if (source.length > SHARED_FRAGMENT) return this.keep(make(source));
    let got = made.get(source);
    if (got === undefined) {
      const html = make(source);
      got = html.length > SHARED_FRAGMENT ? { html } : this.keep(html);
      made.set(source, got);
    }
    return typeof got === 'string' ? got : this.keep(got.html);
  }
}

const codeHtml = (code) => `<code>${escText(code)}</code>`;
const inlineMath = (e) => `<span class="math-inline">${renderMath(e, false)}</span>`;
const displayMath = (e) => `<div class="math-block">${renderMath(e, true)}</div>`;

export function parseAiMarkdown(text) {
  const stash = new Stash();
  const keep = (html) => stash.keep(html);
  let s = cleanText(text);

  // Each pass needs its marker, and most replies lack most markers: a text without one skips
  // the pass instead of having a pattern tried at each of its characters.
  if (s.includes('```')) {
    const blocks = new Map();
    s = replaceEach(s, FENCE, ([, lang, body]) => {
      if (isActivityKind(lang) && body.trim()) return keep(activityCard(body));
      const code = body.replace(/\n$/, '');
      if (isDiagramKind(lang) && body.trim()) return keep(diagramPlaceholder(lang.toLowerCase(), code));
      return stash.keepMade(blocks, lang + '\n' + code, () => codeBlock(lang, code));
    });
    s = s.replace(/```activity[^\n]*\n?([\s\S]*)$/i, (_, body) => keep(activityBuilding(body)));
  }
  const codes = new Map();
  const inlines = new Map();
  const displays = new Map();
  if (s.includes('`')) {
    const src = s;
    const out = new Out();
    let last = 0;
    eachInlineCode(src, (a, b) => {
      out.add(src.slice(last, a));
      out.add(stash.keepMade(codes, src.slice(a + 1, b - 1), codeHtml));
      last = b;
    });
    if (last) {
      out.add(src.slice(last));
      s = out.text();
    }
  }
  s = replacePairs(s, '$$', '$$', false, (_, e) => stash.keepMade(displays, e, displayMath));
  s = replacePairs(s, '\\[', '\\]', false, (_, e) => stash.keepMade(displays, e, displayMath));
  s = replacePairs(s, '\\(', '\\)', true, (_, e) => stash.keepMade(inlines, e, inlineMath));
  if (s.includes('$')) {
    s = replaceDollarMaths(s, (m, e) => (looksLikeMoney(e) ? m : stash.keepMade(inlines, e, inlineMath)));
  }
  if (s.includes('\\begin{')) s = replaceEnvironments(s, (m) => stash.keepMade(displays, m, displayMath));
  if (s.includes('\\boxed{')) s = replaceEach(s, BOXED_RE, ([m]) => stash.keepMade(inlines, m, inlineMath));

  s = escText(s);
  if (s.includes(':')) s = replaceEach(s, EMOJI_RE, ([m, name]) => (Object.hasOwn(EMOJI, name) ? EMOJI[name] : m));

  const out = new Out();
  parseBlocks(Lines.of(s), stash, 0, out);
  const html = out.text();
  // The reply's own U+0000 were removed, so without fragments there is no placeholder to look for.
  return stash.items.length ? expand(html, stash.items.length, stash) : html;
}

// `text` with every placeholder below `below` replaced by its fragment (others by nothing). A
// fragment may hold placeholders made before it (a maths fallback around inline code, a link
// inside a table cell); those always point to earlier entries, so this ends. Placeholders are
// found by plain searches, and most fragments hold none: a reply of many small fragments is put
// together in one pass.
function expand(text, below, stash) {
  let out = null;
  let last = 0;
  for (let p = text.indexOf('\0'); p >= 0; p = text.indexOf('\0', p + 1)) {
    let q = p + 1;
    let k = 0;
    for (let c; (c = text.charCodeAt(q)) >= 48 && c <= 57; q++) k = k * 10 + c - 48;
    if (q === p + 1 || text.charCodeAt(q) !== 0) continue;
    out ||= new Out();
    out.add(text.slice(last, p));
    if (k < below) out.add(expand(stash.items[k], k, stash));
    last = q + 1;
    p = q;
  }
  if (!out) return text;
  out.add(text.slice(last));
  return out.text();
}

// --- Thinking and answer ---

const OPEN = '<think>';
const CLOSE = '</think>';
const UNFINISHED = "(Didn't quite finish that thought — mind trying again?)";

// Drops a line that repeats the one kept just before it, a glitch of some models' final text.
// Lines inside fenced blocks, display maths and tables are content and always stay.
export function dropRepeatedLines(text) {
  const out = [];
  let lastKept = null;
  let inFence = false;
  let inMath = false;
  for (const line of text.split('\n')) {
    const fences = (line.match(/```/g) || []).length;
    const maths = (line.replace(/```/g, '').match(/\$\$/g) || []).length;
    const content = inFence || inMath || fences > 0 || maths > 0 || line.trimStart().startsWith('|');
    if (fences % 2) inFence = !inFence;
    else if (!inFence && maths % 2) inMath = !inMath;
    const t = line.trim();
    if (!content && t && lastKept !== null && t === lastKept) continue;
    out.push(line);
    lastKept = t;
  }
  return out.join('\n');
}

// Only a block that opens the content is the model's reasoning; a "<think>" further on is part of
// what the answer says (a reply about these tags, say) and stays in it, as do stray tags.
export function splitThinking(reasoning, content, done) {
  const r = reasoning == null ? '' : String(reasoning);
  const c = content == null ? '' : String(content);
  const head = c.trimStart();
  const lead = c.length - head.length;
  // While streaming, the first characters of the tag are not shown as answer text.
  if (!done && head && !head.startsWith(OPEN) && OPEN.startsWith(head)) return { thinking: r, answer: '', stillThinking: true };
  const open = head.startsWith(OPEN) ? lead : -1;
  const close = open < 0 ? -1 : c.indexOf(CLOSE, open + OPEN.length);
  if (r) {
    if (open < 0) return { thinking: r, answer: c, stillThinking: !c };
    if (close < 0) return { thinking: r, answer: '', stillThinking: true };
    const answer = c.slice(close + CLOSE.length).trim();
    return { thinking: r, answer, stillThinking: !answer };
  }
  if (open < 0) {
    const answer = c.trim();
    return { thinking: '', answer: done ? dropRepeatedLines(answer) : answer, stillThinking: false };
  }
  if (close < 0) {
    if (done) return { thinking: c.slice(open + OPEN.length).trim(), answer: UNFINISHED, stillThinking: false };
    return { thinking: c.slice(open + OPEN.length), answer: '', stillThinking: true };
  }
  const answer = c.slice(close + CLOSE.length).trim();
  return {
    thinking: c.slice(open + OPEN.length, close).trim(),
    answer: done ? dropRepeatedLines(answer) : answer,
    stillThinking: false,
  };
}
