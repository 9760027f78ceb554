// Activities: interactive pages the model writes in a fenced "activity" block. The answer shows a
// card; "Open" runs the page in a sandboxed frame (opaque origin, no network) inside an overlay.
// Touches no DOM at import.
import { encodeSource } from './ai-diagrams.js';
import { cutText, esc, escText, nextFinder } from './desk.js';

export const ACTIVITY_PROMPT =
  'Activities: when the person asks for a quiz, flashcards, a practice set, a drill, a game, a simulation, a calculator, a converter, a planner, a timer, a checklist or anything they would click through rather than read (or says "make an activity"), build it as ONE interactive page in a fenced code block whose language tag is exactly activity (write ```activity, never ```html: only that tag makes the page playable in the chat). The block holds a complete HTML document (<!doctype html>, a short <title>, one <style>, one <script> at the end of <body>) with no external files, fonts, images, libraries or links: the page runs in a sandbox with no network, no popups and no LaTeX renderer, so write maths as plain Unicode text (x², √, ×, −, π, ½), never $...$ or backslash commands. Quality bar. (1) It must work the first time: every id you use exists, every control is wired with addEventListener, no undefined functions, no placeholder text or TODO, no alert/confirm/prompt. (2) Real content: a quiz or flashcard set has 8-12 items unless the person asked otherwise, the answer options shuffled in code (Fisher-Yates) every time a question is shown so the right one is never always first, a one-line explanation for each; a game has a start, a score, a game over and play-again; a calculator rejects empty or invalid input with a clear message and shows units; a simulation has labelled sliders that update every readout from the input event AND once on load. (3) Get every fact and every number right: compute results in code from the same data you display, never type a result twice. (4) Design: tap targets of 44px or more, text 16px or larger, no sideways scrolling from 320px wide, light and dark through prefers-color-scheme with real contrast, a visible focus ring, keyboard works where natural, a progress indicator, a final score and a restart button. (5) Keep state in plain variables, not localStorage. Write one short sentence before the block, nothing after it, and do not repeat its content as text. Use an activity only for interactive things; normal answers stay normal text.';

export const ACTIVITY_CSP =
  "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob:; media-src data: blob:; font-src data:; form-action 'none'; base-uri 'none'";

const SANDBOX = 'allow-scripts allow-modals';
// The frame's own page, beside this module: a document the chat page writes (srcdoc, blob:) would
// take the chat page's security policy, under which no activity script could run.
const FRAME_URL = new URL('activity-frame.html', import.meta.url).href;
const ICON = '<span class="ai-activity-ico" aria-hidden="true"><span class="material-symbols-rounded">touch_app</span></span>';

export function isActivityKind(lang) {
  return /^activity$/i.test(String(lang == null ? '' : lang));
}

const ENTITIES = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'" };

// The text of the first <tag ...>text</tag> (any case) whose opening tag `open` finds, as
// /<tag(?:\s[^>]*)?>([\s\S]*?)<\/tag\s*>/i would, or null. The ">" ending each opening tag and the
// closing tag are looked up once for a whole run of openers, so openers left without either do
// not each search to the end of the page.
function firstElementText(s, open, closeOf) {
  const nextGt = nextFinder(s, '>');
  const closers = new Map();
  open.lastIndex = 0;
  for (let m; (m = open.exec(s)); open.lastIndex = m.index + 1) {
    const after = m.index + m[0].length;
    if (s[after] !== '>' && !/\s/.test(s[after] || '')) continue;
    const gt = nextGt(after);
    if (gt < 0) return null;
    const close = closeOf(m);
    if (!closers.has(close)) closers.set(close, nextFinder(s, new RegExp(close, 'gi')));
    const end = closers.get(close)(gt + 1);
    if (end >= 0) return s.slice(gt + 1, end);
  }
  return null;
}

export function activityTitle(src) {
  const s = String(src == null ? '' : src);
  const text = firstElementText(s, /<title/gi, () => '<\\/title\\s*>') ?? firstElementText(s, /<h([1-3])/gi, (m) => `<\\/h${m[1]}\\s*>`);
  let title = '';
  if (text !== null) {
    // Tags are dropped up to the last ">": a "<" after it closes nothing, and searching on from
    // each of them would be quadratic.
    const gt = text.lastIndexOf('>') + 1;
    title = (text.slice(0, gt).replace(/<[^>]*>/g, '') + text.slice(gt))
      .replace(/&(?:amp|lt|gt|quot|#39);/g, (e) => ENTITIES[e])
      .replace(/\s+/g, ' ')
      .trim();
  }
  return cutText(title || 'Activity', 80);
}

export function activityCard(src) {
  setUp();
  return (
    `<div class="ai-activity" data-src="${esc(encodeSource(src))}">${ICON}` +
    `<span class="ai-activity-text"><b>${escText(activityTitle(src))}</b><small>Interactive activity</small></span>` +
    '<button type="button" class="ai-activity-open" data-act="open">Open</button></div>'
  );
}

export function buildingLines(src) {
  const s = String(src == null ? '' : src).replace(/\n$/, '');
  return s ? s.split('\n').length : 0;
}

export function activityBuilding(src) {
  setUp();
  const n = buildingLines(src);
  return (
    `<div class="ai-activity building">${ICON}` +
    `<span class="ai-activity-text"><b>Building an activity…</b><small>${n}${n === 1 ? ' line' : ' lines'} so far</small></span>` +
    '<span class="ai-activity-spin"></span></div>'
  );
}

export function historyNote(title) {
  return `[you made an interactive activity here: "${title}" (its code is not repeated)]`;
}

const ACTIVITY_OPEN = /```activity/gi;

// Each block: the opener, the rest of its line, a line break, then the body up to the next fence or
// the end. Found with plain searches, each starting where the last one ended: a pattern would read
// to the end of the line again from every opener on a line without a break.
export function foldActivities(text) {
  if (typeof text !== 'string' || !/```activity/i.test(text)) return text;
  let out = '';
  let last = 0;
  ACTIVITY_OPEN.lastIndex = 0;
  for (let m; (m = ACTIVITY_OPEN.exec(text)); ) {
    const br = text.indexOf('\n', m.index + m[0].length);
    // No break after this opener, so none after any later one either.
    if (br < 0) break;
    const fence = text.indexOf('```', br + 1);
    const end = fence < 0 ? text.length : fence;
    out += text.slice(last, m.index) + historyNote(activityTitle(text.slice(br + 1, end)));
    last = ACTIVITY_OPEN.lastIndex = fence < 0 ? text.length : fence + 3;
  }
  return out + text.slice(last);
}

export function activityFileName(title) {
  return (
    String(title)
      .replace(/[\\/:*?"<>|]+/g, ' ')
      .trim()
      .slice(0, 60) + '.html'
  );
}

// --- The sandbox document ---

const ESCAPE_SCRIPT = `addEventListener('keydown',function(e){if(e.key==='Escape'){try{parent.postMessage({veskActivity:'close'},'*')}catch(_){}}},true);`;

const STORAGE_SCRIPT = `(function(){['localStorage','sessionStorage'].forEach(function(n){try{try{window[n].getItem('__probe');return}catch(_){}var m=new Map();var s={getItem:function(k){k=String(k);return m.has(k)?m.get(k):null},setItem:function(k,v){m.set(String(k),String(v))},removeItem:function(k){m.delete(String(k))},clear:function(){m.clear()},key:function(i){var a=Array.from(m.keys());i=Number(i);return i>=0&&i<a.length?a[i]:null}};Object.defineProperty(s,'length',{get:function(){return m.size}});Object.defineProperty(window,n,{configurable:true,enumerable:true,get:function(){return s}})}catch(_){}})})();`;

const BANNER_STYLE =
  'position:fixed;left:8px;right:8px;bottom:8px;z-index:2147483647;padding:10px 12px;border-radius:10px;background:#7a1f1f;color:#fff;font:14px/1.4 system-ui,sans-serif;box-shadow:0 4px 16px rgba(0,0,0,.4)';

const ERROR_SCRIPT = `(function(){var shown=false;function report(m){m=m==null?'':String(m);if(!m)m='script error';m=m.slice(0,160);try{parent.postMessage({veskActivity:'error',message:m},'*')}catch(_){}if(shown)return;shown=true;try{var d=document.createElement('div');d.setAttribute('role','alert');d.setAttribute('style',${JSON.stringify(BANNER_STYLE)});d.textContent='Something in this activity broke ('+m+'). Try Start again, or ask vesk AI to fix it.';var add=function(){(document.body||document.documentElement).appendChild(d)};if(document.body)add();else document.addEventListener('DOMContentLoaded',add)}catch(_){}}addEventListener('error',function(e){var m=e&&e.message;if(String(m||'').indexOf('ResizeObserver')>=0)return;report(m)});addEventListener('unhandledrejection',function(e){var r=e&&e.reason;report(r&&r.message?r.message:r)})})();`;

// The sandbox has no maths typesetter: "$…$" left in the page's text becomes plain Unicode.
const MATHS_SCRIPT = `(function(){var SUP={'0':'⁰','1':'¹','2':'²','3':'³','4':'⁴','5':'⁵','6':'⁶','7':'⁷','8':'⁸','9':'⁹','+':'⁺','-':'⁻','n':'ⁿ'};var RE=/\\$([^\\s$](?:[^$\\n]*[^\\s$])?)\\$(?!\\d)/g;function conv(s){s=s.replace(/\\\\cdot\\b/g,'·').replace(/\\\\times\\b/g,'×').replace(/\\\\pm\\b/g,'±').replace(/\\\\leq?\\b/g,'≤').replace(/\\\\geq?\\b/g,'≥').replace(/\\\\pi\\b/g,'π').replace(/\\\\theta\\b/g,'θ').replace(/\\\\sqrt\\{([^{}]*)\\}/g,'√($1)');s=s.replace(/\\\\(?:left|right|text|mathrm)(?![A-Za-z])/g,'').replace(/[{}\\\\]/g,'');s=s.replace(/\\^\\{?([0-9+\\-n]+)\\}?/g,function(_,d){return d.split('').map(function(c){return SUP[c]}).join('')});return s.replace(/ - /g,' − ').replace(/(^|[(=])-(?=[0-9a-z(])/g,'$1−')}function run(){try{var b=document.body;if(!b)return;var w=document.createTreeWalker(b,5,{acceptNode:function(n){if(n.nodeType===1){var t=n.nodeName;return t==='SCRIPT'||t==='STYLE'||t==='TEXTAREA'?2:3}return 1}});var n,list=[];while((n=w.nextNode()))list.push(n);list.forEach(function(n){var v=n.nodeValue;if(v.indexOf('$')<0)return;var r=v.replace(RE,function(_,c){return conv(c)});if(r!==v)n.nodeValue=r})}catch(_){}}var due=false;function soon(){if(due)return;due=true;setTimeout(function(){due=false;run()},50)}function watch(){try{if(!document.body)return false;new MutationObserver(soon).observe(document.body,{childList:true,subtree:true,characterData:true})}catch(_){}return true}setTimeout(run,30);setTimeout(run,400);addEventListener('load',run);if(!watch())document.addEventListener('DOMContentLoaded',watch)})();`;

export const ACTIVITY_PREAMBLE =
  `<meta http-equiv="Content-Security-Policy" content="${ACTIVITY_CSP}">` +
  '<meta name="viewport" content="width=device-width,initial-scale=1">' +
  '<meta name="color-scheme" content="light dark">' +
  [ESCAPE_SCRIPT, STORAGE_SCRIPT, ERROR_SCRIPT, MATHS_SCRIPT].map((s) => `<script>${s}</script>`).join('');

// A start tag whose attributes are plain (no "<" or ">" inside quotes), so its end is certain.
const ATTRS = `(?:\\s+[^\\s"'<>/=]+(?:\\s*=\\s*(?:"[^"<>]*"|'[^'<>]*'|[^\\s"'<>=\`]+))?)*\\s*`;
// The document's very start: white space, an optional doctype, then <html ...>, then maybe <head ...>.
const PROLOG = new RegExp(`^\\ufeff?\\s*(?:<!doctype[^<>]*>\\s*)?<html${ATTRS}>(\\s*<head${ATTRS}>)?`, 'i');

export function sandboxDocument(src) {
  let doc = String(src == null ? '' : src);
  if (!/<html[\s>]/i.test(doc)) {
    doc =
      '<!doctype html><html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1"></head><body>' +
      doc +
      '</body></html>';
  }
  // The policy must be parsed before any of the page's own markup. Where the document's start is
  // plain, the preamble goes first into its head; anything else (a script or comment before
  // <html>, "<head" inside a comment, odd attribute quoting) gets a head of ours in front of
  // everything, and the parser folds the page's own doctype, <html> and <head> into it.
  const m = PROLOG.exec(doc);
  if (m && m[1]) return doc.slice(0, m[0].length) + ACTIVITY_PREAMBLE + doc.slice(m[0].length);
  if (m && !/<head[\s>]/i.test(doc.slice(m[0].length))) {
    return doc.slice(0, m[0].length) + '<head>' + ACTIVITY_PREAMBLE + '</head>' + doc.slice(m[0].length);
  }
  return '<!doctype html><html><head>' + ACTIVITY_PREAMBLE + doc;
}

// --- Cards, overlay and the one-time set-up ---

let ready = false;
let current = null; // { overlay, frame, src, title }

const STYLES = `
.ai-activity{display:flex;align-items:center;gap:12px;margin:12px 0;padding:12px 12px 12px 14px;border-radius:18px;border:1px solid var(--outline-variant,rgba(128,128,128,.35));background:var(--surface-container,rgba(128,128,128,.08));max-width:520px;white-space:normal}
.ai-activity-ico{flex:none;display:flex;align-items:center;justify-content:center;width:40px;height:40px;border-radius:12px;background:var(--primary-container,rgba(128,128,128,.18));color:var(--on-primary-container,inherit)}
.ai-activity-text{flex:1;min-width:0;display:flex;flex-direction:column}
.ai-activity-text b{font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.ai-activity-text small{opacity:.7;font-size:12.5px}
.ai-activity-open{flex:none;border:none;border-radius:999px;padding:9px 18px;font:inherit;font-weight:600;background:var(--primary,#444);color:var(--on-primary,#fff);cursor:pointer;transition:filter .15s,transform .1s}
.ai-activity-open:hover{filter:brightness(1.12)}
.ai-activity-open:active{transform:scale(.96)}
.ai-activity-spin{flex:none;width:20px;height:20px;box-sizing:border-box;border-radius:50%;border:2.5px solid currentColor;border-right-color:transparent;opacity:.6;animation:ai-activity-spin .8s linear infinite}
@keyframes ai-activity-spin{to{transform:rotate(360deg)}}
.ai-activity-overlay{position:fixed;inset:0;z-index:2147483000;display:flex;align-items:center;justify-content:center;padding:16px;background:rgba(0,0,0,.55);opacity:0;transition:opacity .18s}
.ai-activity-overlay.open{opacity:1}
.ai-activity-panel{display:flex;flex-direction:column;width:min(980px,100%);height:min(860px,100%);border-radius:22px;overflow:hidden;background:var(--surface,#1c1c1c);color:var(--on-surface,#eee);box-shadow:0 24px 80px rgba(0,0,0,.5);transform:translateY(12px) scale(.98);transition:transform .22s}
.ai-activity-overlay.open .ai-activity-panel{transform:none}
.ai-activity-bar{display:flex;align-items:center;gap:4px;padding:8px 8px 8px 18px;border-bottom:1px solid var(--outline-variant,rgba(128,128,128,.35))}
.ai-activity-bar b{flex:1;min-width:0;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.ai-activity-bar button{flex:none;width:40px;height:40px;border-radius:50%;border:none;background:none;color:inherit;cursor:pointer;display:flex;align-items:center;justify-content:center}
.ai-activity-bar button:hover{background:rgba(128,128,128,.2)}
.ai-activity-panel iframe{flex:1;width:100%;border:0;background:#fff}
@media (prefers-color-scheme:dark){.ai-activity-panel iframe{background:#121212}}
@media (max-width:640px){.ai-activity-overlay{padding:0}.ai-activity-panel{width:100%;height:100%;border-radius:0}}
@media (prefers-reduced-motion:reduce){.ai-activity-overlay,.ai-activity-panel,.ai-activity-open{transition:none}.ai-activity-spin{animation:none}}
`;

function decodeSource(card) {
  try {
    return decodeURIComponent(card.getAttribute('data-src') || '');
  } catch {
    return '';
  }
}

function setUp() {
  if (ready || typeof document === 'undefined') return;
  ready = true;
  const style = document.createElement('style');
  style.id = 'ai-activity-styles';
  style.textContent = STYLES;
  (document.head || document.documentElement).appendChild(style);
  document.addEventListener('click', (e) => {
    const btn = e.target && e.target.closest ? e.target.closest('.ai-activity-open') : null;
    const card = btn && btn.closest('.ai-activity');
    if (!card) return;
    const src = decodeSource(card);
    if (src) openActivity(src);
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && current) closeActivity();
  });
  // Only the open overlay's own frame may close it; any other window's message is ignored. The
  // frame's first "ready" gets the activity's document, once per load of the frame.
  window.addEventListener('message', (e) => {
    if (!current || e.source !== current.frame.contentWindow) return;
    if (e.data && e.data.veskActivity === 'close') closeActivity();
    if (e.data && e.data.veskActivity === 'ready' && !current.sent) {
      current.sent = true;
      e.source.postMessage({ veskActivityDocument: sandboxDocument(current.src) }, '*');
    }
  });
}

function iconButton(act, label, icon) {
  const b = document.createElement('button');
  b.type = 'button';
  b.setAttribute('data-act', act);
  b.title = label;
  b.setAttribute('aria-label', label);
  const i = document.createElement('span');
  i.className = 'material-symbols-rounded';
  i.textContent = icon;
  b.appendChild(i);
  return b;
}

function saveActivity(src, title) {
  const url = URL.createObjectURL(new Blob([sandboxDocument(src)], { type: 'text/html' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = activityFileName(title);
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 4000);
}

export function openActivity(src) {
  if (typeof document === 'undefined') return;
  setUp();
  closeActivity();
  const source = String(src == null ? '' : src);
  const title = activityTitle(source);

  const overlay = document.createElement('div');
  overlay.className = 'ai-activity-overlay';
  overlay.setAttribute('role', 'dialog');
  overlay.setAttribute('aria-modal', 'true');
  overlay.setAttribute('aria-label', title);
  const panel = document.createElement('div');
  panel.className = 'ai-activity-panel';
  const bar = document.createElement('div');
  bar.className = 'ai-activity-bar';
  const name = document.createElement('b');
  name.textContent = title;
  bar.append(name, iconButton('restart', 'Start again', 'restart_alt'), iconButton('save', 'Save as a file', 'download'), iconButton('close', 'Close (Esc)', 'close'));
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', SANDBOX);
  frame.referrerPolicy = 'no-referrer';
  frame.title = title;
  frame.addEventListener('load', () => {
    try {
      frame.focus();
      if (frame.contentWindow) frame.contentWindow.focus();
    } catch {
      // Focus is a convenience only.
    }
  });
  frame.src = FRAME_URL;
  panel.append(bar, frame);
  overlay.appendChild(panel);

  overlay.addEventListener('click', (e) => {
    if (e.target === overlay) return closeActivity();
    const btn = e.target && e.target.closest ? e.target.closest('[data-act]') : null;
    if (!btn || !bar.contains(btn)) return;
    const act = btn.getAttribute('data-act');
    if (act === 'close') closeActivity();
    else if (act === 'restart') {
      current.sent = false;
      frame.src = FRAME_URL;
    }
    else if (act === 'save') saveActivity(source, title);
  });

  current = { overlay, frame, src: source, title, sent: false };
  document.body.appendChild(overlay);
  requestAnimationFrame(() => overlay.classList.add('open'));
  frame.focus();
}

export function closeActivity() {
  if (!current) return;
  const { overlay } = current;
  current = null;
  overlay.remove();
}
