// Fenced code blocks: a small language-agnostic highlighter, the block's markup with its copy
// button, and the page's clipboard operation. Touches no DOM at import.
import { escText } from './desk.js';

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

// One pass, leftmost match; at one position the earlier alternative wins. "--[[" comes before "--"
// so a multi-line block comment is not cut at its first line.
const TOKEN = new RegExp(
  [
    '(' +
      [
        '\\/\\/[^\\n]*',
        '--\\[\\[[\\s\\S]*?\\]\\]',
        '--[^\\n]*',
        '#[^\\n]*',
        '\\/\\*[\\s\\S]*?\\*\\/',
        '"""[\\s\\S]*?"""',
        "'''[\\s\\S]*?'''",
        '"(?:\\\\[^\\n]|[^"\\\\\\n])*"',
        "'(?:\\\\[^\\n]|[^'\\\\\\n])*'",
        '`(?:\\\\[\\s\\S]|[^`\\\\])*`',
      ].join('|') +
      ')',
    '(\\b\\d+(?:\\.\\d+)?(?:[eE][+-]?\\d+)?\\b)',
    '([A-Za-z_]\\w*)(\\s*\\()?',
  ].join('|'),
  'g',
);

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

export function highlightCode(code) {
  const text = code == null ? '' : String(code);
  let out = '';
  let last = 0;
  TOKEN.lastIndex = 0;
  for (let m; (m = TOKEN.exec(text)); ) {
    out += escText(text.slice(last, m.index));
    if (m[1] !== undefined) out += commentOrString(m[1]);
    else if (m[2] !== undefined) out += `<span class="tok-number">${m[2]}</span>`;
    else {
      const name = m[3];
      const call = m[4] || '';
      if (KEYWORDS.has(name)) out += `<span class="tok-keyword">${name}</span>${escText(call)}`;
      else if (call) out += `<span class="tok-function">${name}</span>${escText(call)}`;
      else out += name;
    }
    last = TOKEN.lastIndex;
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
