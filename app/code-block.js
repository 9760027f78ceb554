// Fenced code blocks: a small language-agnostic highlighter, the block's markup with its copy
// button, and the page's clipboard operation. Touches no DOM at import.
import { escText, nextFinder } from './desk.js';

const KEYWORDS = new Set(
  (
    'function return if else elif elseif for while do until repeat switch case default break continue ' +
    'class extends implements interface import from export const let var new delete typeof instanceof in of ' +
    'try catch finally throw async await def lambda pass yield with as global nonlocal raise except public ' +
    'private protected static void int float double char bool string local true false null none nil ' +
    'undefined self this super struct enum namespace package module fn mut impl trait match use pub func ' +
    'defer go chan select and or not end then type goto'
  ).split(' '),
);

// Tried in this order on a block comment's inner text.
const NOTES = [
  { kind: 'danger', re: /^\s*(?:danger|caution)\b/i, icon: 'report' },
  { kind: 'warning', re: /^\s*warning\b/i, icon: 'warning' },
  { kind: 'tip', re: /^\s*tip\b/i, icon: 'lightbulb' },
  { kind: 'info', re: /^\s*(?:note|info)\b/i, icon: 'info' },
];

// A quoted string's body up to where it stops: its closing quote, or where it cannot go on (a line
// break outside backticks, a backslash at the end). The two alternatives never match the same
// character, so a body is read once, without backtracking.
const BODY = {
  '"': /(?:\\[^\n]|[^"\\\n])*/y,
  "'": /(?:\\[^\n]|[^'\\\n])*/y,
  '`': /(?:\\[\s\S]|[^`\\])*/y,
};
const NUMBER = /\b\d+(?:\.\d+)?(?:[eE][+-]?\d+)?\b/y;
const NAME = /([A-Za-z_]\w*)(\s*\()?/y;
// Only these characters can begin a token (a digit a number, another word character a name); the
// rest is plain text.
const TOKEN_START = /(\d)|(\w)|[/#"'`-]/g;

// The end of the comment or string starting at `p`, or -1 when none does. Where several fit, the
// first of these wins: line comments (//, --, #), block comments (/* */, and --[[ ]] before --, so
// a multi-line one is not cut at its first line), triple-quoted strings, quoted strings.
function commentOrStringEnd(text, p, state) {
  const c = text[p];
  const lineEnd = () => {
    const e = text.indexOf('\n', p);
    return e < 0 ? text.length : e;
  };
  if (c === '/') {
    if (text[p + 1] === '/') return lineEnd();
    const e = text[p + 1] === '*' ? state.closer('*/')(p + 2) : -1;
    return e < 0 ? -1 : e + 2;
  }
  if (c === '-') {
    if (text[p + 1] !== '-') return -1;
    const e = text.startsWith('[[', p + 2) ? state.closer(']]')(p + 4) : -1;
    return e < 0 ? lineEnd() : e + 2;
  }
  if (c === '#') return lineEnd();
  if (c !== '`' && text[p + 1] === c && text[p + 2] === c) {
    const e = state.closer(c + c + c)(p + 3);
    if (e >= 0) return e + 3;
  }
  // A quote inside a string that ran out unclosed was escaped there, so the string it would open
  // reads the same characters and runs out at the same place.
  if (p < state.unclosed[c]) return -1;
  const body = BODY[c];
  body.lastIndex = p + 1;
  body.test(text);
  if (text[body.lastIndex] === c) return body.lastIndex + 1;
  state.unclosed[c] = body.lastIndex;
  return -1;
}

function commentOrString(tok) {
  const isComment = /^(?:\/\/|--|#|\/\*)/.test(tok);
  if (!isComment) return `<span class="tok-string">${escText(tok)}</span>`;
  let inner = null;
  if (tok.startsWith('/*')) inner = tok.slice(2, -2);
  else if (tok.startsWith('--[[')) inner = tok.slice(4, -2);
  if (inner !== null) {
    const note = NOTES.find((n) => n.re.test(inner));
    if (note) {
      return (
        `<span class="tok-note tok-note-${note.kind}">` +
        `<span class="material-symbols-rounded tok-note-icon">${note.icon}</span>${escText(tok)}</span>`
      );
    }
  }
  return `<span class="tok-comment">${escText(tok)}</span>`;
}

// Only this much of a block is highlighted; the rest is shown as plain text. Pasted logs and
// generated data can run to megabytes, and their tokens would cost the page seconds to build and
// hundreds of thousands of elements to hold.
export const HIGHLIGHT_MAX = 100_000;

export function highlightCode(code) {
  const text = code == null ? '' : String(code);
  if (text.length > HIGHLIGHT_MAX) {
    // Cut at a line end near the limit, so no line is half coloured, and never inside a pair.
    let cut = text.lastIndexOf('\n', HIGHLIGHT_MAX);
    if (cut < HIGHLIGHT_MAX / 2) cut = HIGHLIGHT_MAX - (/[\uD800-\uDBFF]/.test(text[HIGHLIGHT_MAX - 1]) ? 1 : 0);
    return highlightCode(text.slice(0, cut)) + escText(text.slice(cut));
  }
  const closers = new Map();
  const state = {
    closer: (s) => closers.get(s) || closers.set(s, nextFinder(text, s)).get(s),
    unclosed: { '"': 0, "'": 0, '`': 0 },
  };
  let out = '';
  let last = 0;
  TOKEN_START.lastIndex = 0;
  for (let m; (m = TOKEN_START.exec(text)); ) {
    const p = m.index;
    let end = -1;
    let html = '';
    if (m[1] || m[2]) {
      const re = m[1] ? NUMBER : NAME;
      re.lastIndex = p;
      const t = re.exec(text);
      if (t) {
        end = re.lastIndex;
        const call = t[2] || '';
        if (m[1]) html = `<span class="tok-number">${t[0]}</span>`;
        else if (KEYWORDS.has(t[1])) html = `<span class="tok-keyword">${t[1]}</span>${escText(call)}`;
        else if (call) html = `<span class="tok-function">${t[1]}</span>${escText(call)}`;
        else html = t[1];
      }
    } else {
      end = commentOrStringEnd(text, p, state);
      if (end >= 0) html = commentOrString(text.slice(p, end));
    }
    if (end < 0) {
      TOKEN_START.lastIndex = p + 1;
      continue;
    }
    out += escText(text.slice(last, p)) + html;
    last = TOKEN_START.lastIndex = end;
  }
  return out + escText(text.slice(last));
}

export function codeBlockHtml(lang, code) {
  const label = lang ? escText(lang) : 'text';
  return (
    '<div class="code-block-wrap"><div class="code-block-header">' +
    `<span class="code-block-lang">${label}</span>` +
    '<button type="button" class="code-block-copy-btn" data-copy-code>' +
    '<span class="material-symbols-rounded">content_copy</span><span>copy</span></button></div>' +
    `<pre class="code-block"><code>${highlightCode(code)}</code></pre></div>`
  );
}

// What a person is told when neither way of copying worked.
export const COPY_FAILED = 'Could not copy: select the text and copy it by hand.';

export async function copyToClipboard(text) {
  const value = text == null ? '' : String(text);
  try {
    await navigator.clipboard.writeText(value);
    return true;
  } catch {
    // Refused (no focus, no permission): fall back to the copy command below.
  }
  let area = null;
  try {
    area = document.createElement('textarea');
    area.value = value;
    area.setAttribute('readonly', '');
    area.setAttribute('aria-hidden', 'true');
    area.style.cssText = 'position:fixed;left:-9999px;top:0;width:1px;height:1px;opacity:0';
    document.body.appendChild(area);
    area.select();
    return !!document.execCommand('copy');
  } catch {
    return false;
  } finally {
    if (area) area.remove();
  }
}

const wired = new WeakSet();
// Button -> { html, timer } while it shows the copy result, so a second click within the
// feedback time still restores the original label.
const feedback = new WeakMap();

export function wireCodeBlockCopy(container) {
  if (!container || wired.has(container)) return;
  wired.add(container);
  container.addEventListener('click', async (e) => {
    const btn = e.target && e.target.closest ? e.target.closest('[data-copy-code]') : null;
    if (!btn || !container.contains(btn)) return;
    const wrap = btn.closest('.code-block-wrap');
    if (!wrap) return;
    const code = wrap.querySelector('code');
    const ok = await copyToClipboard(code ? code.textContent : '');
    const prev = feedback.get(btn);
    if (prev) clearTimeout(prev.timer);
    const html = prev ? prev.html : btn.innerHTML;
    btn.innerHTML = ok
      ? '<span class="material-symbols-rounded">check</span><span>copied</span>'
      : '<span class="material-symbols-rounded">error</span><span>couldn\'t copy</span>';
    const timer = setTimeout(() => {
      feedback.delete(btn);
      btn.innerHTML = html;
    }, 1500);
    feedback.set(btn, { html, timer });
  });
}

const MONO = "ui-monospace, 'Cascadia Code', 'Source Code Pro', Menlo, Consolas, monospace";

const STYLES = `
.code-block-wrap{white-space:normal;background:rgba(0,0,0,0.32);border-radius:8px;margin:8px 0;overflow:hidden}
.code-block-header{display:flex;justify-content:space-between;align-items:center;gap:8px;padding:6px 8px 6px 14px;background:rgba(0,0,0,0.22);font:12px ${MONO}}
.code-block-lang{opacity:0.6;text-transform:lowercase}
.code-block-copy-btn{display:inline-flex;align-items:center;gap:4px;border:none;background:none;color:inherit;font:inherit;font-size:12px;opacity:0.7;padding:4px 8px;border-radius:6px;cursor:pointer}
.code-block-copy-btn:hover{opacity:1;background:rgba(127,127,127,0.2)}
.code-block-copy-btn .material-symbols-rounded{font-size:15px}
pre.code-block{padding:12px 14px;margin:0;overflow-x:auto;font-size:13px;line-height:1.5;font-family:${MONO};tab-size:2;-moz-tab-size:2}
pre.code-block code{font:inherit;background:none;padding:0;border-radius:0}
.tok-keyword{color:#c586c0}
.tok-string{color:#ce9178}
.tok-comment{color:#6a9955;font-style:italic}
.tok-number{color:#b5cea8}
.tok-function{color:#dcdcaa}
.tok-note{display:flex;gap:8px;margin:2px 0 8px;padding:8px 12px;border-radius:6px;border-left:3px solid #7f848e;background:rgba(255,255,255,0.05);font-style:normal;white-space:pre-wrap;color:#abb2bf}
.tok-note-icon{font-size:16px}
.tok-note-warning{border-left-color:#e5c07b;background:rgba(229,192,123,0.1);color:#e5c07b}
.tok-note-danger{border-left-color:#e06c75;background:rgba(224,108,117,0.1);color:#e06c75}
.tok-note-info{border-left-color:#61afef;background:rgba(97,175,239,0.1);color:#61afef}
.tok-note-tip{border-left-color:#98c379;background:rgba(152,195,121,0.1);color:#98c379}
`;

export function injectCodeBlockStyles() {
  if (typeof document === 'undefined' || document.getElementById('code-block-styles')) return;
  const style = document.createElement('style');
  style.id = 'code-block-styles';
  style.textContent = STYLES;
  (document.head || document.documentElement).appendChild(style);
}
