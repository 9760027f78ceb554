// What the desktop features of the main page share: the handle on the page bridge, the event bus,
// the `host` through which the main module lends its chats and dialogs, path helpers, the project
// store with its permission modes, the confirmation box and two display formats.
// Nothing here touches the page when the module loads, so node can import it.
import { failText } from './fail-text.js';

import { allTexts, deleteTexts, hasTextStore, putTexts } from './change-texts.js';

const g = typeof window !== 'undefined' ? window : globalThis;

// The page bridge; absent outside the desktop windows.
export const desk = g.veskDesktop || null;
// Desktop features (projects, tools, panes, plugins) exist only when the bridge has the file commands.
export const isDesk = !!(desk && desk.fs);

// ---- storage ---------------------------------------------------------------------------------

function storage() {
  try {
    return g.localStorage || null;
  } catch {
    return null;
  }
}

// The raw text under a key, or null.
export function readText(key) {
  try {
    const s = storage();
    return s ? s.getItem(key) : null;
  } catch {
    return null;
  }
}

// Writes a text; a write the webview refuses is ignored (the page keeps working from memory).
export function writeText(key, value) {
  return storeText(key, value).ok;
}

const isQuotaError = (e) => !!e && (e.name === 'QuotaExceededError' || e.code === 22 || e.code === 1014 || /quota/i.test(String(e.message || '')));

// Writes a text and tells whether storage refused it for want of room (`quota`) or otherwise.
export function storeText(key, value) {
  try {
    const s = storage();
    if (s) s.setItem(key, value);
    return { ok: true, quota: false };
  } catch (e) {
    return { ok: false, quota: isQuotaError(e) };
  }
}

// Stores the person's own data (chats, projects, plugins, ...) under a key. When storage is full,
// undo copies of file edits give way first, and the write is tried again; a write that still
// fails is told to the person once, until a later write of that key succeeds. Answers whether
// the value was stored.
const toldFailing = new Set();

export function saveStore(key, value, what) {
  const text = typeof value === 'string' ? value : JSON.stringify(value);
  let r = storeText(key, text);
  while (!r.ok && r.quota) {
    const freed = shedChanges();
    if (freed === null) break;
    saveChanges();
    emit('changes', freed);
    r = storeText(key, text);
  }
  if (r.ok) {
    toldFailing.delete(key);
    return true;
  }
  if (!toldFailing.has(key)) {
    toldFailing.add(key);
    const why = r.quota ? ": its storage for vesk AI is full" : '';
    if (host.toast) host.toast(what + ' could not be saved on this computer' + why + '. They stay only until vesk AI closes.', 8000);
  }
  return false;
}

// The parsed JSON under a key; `fallback` when it is missing or unreadable.
export function readJson(key, fallback) {
  const raw = readText(key);
  if (raw == null) return fallback;
  try {
    return JSON.parse(raw);
  } catch {
    return fallback;
  }
}

export function writeJson(key, value) {
  return writeText(key, JSON.stringify(value));
}

// The first `n` UTF-16 code units of `text`, one fewer when the cut would split a surrogate pair,
// so a cut never leaves half an emoji behind.
export function cutText(text, n) {
  const s = String(text);
  if (s.length <= n) return s;
  const c = s.charCodeAt(n - 1);
  return s.slice(0, c >= 0xd800 && c <= 0xdbff ? n - 1 : n);
}

// ---- ids, escaping, elements ----------------------------------------------------------------

// prefix + creation time in base 36 + up to `n` random base-36 characters.
export function makeId(prefix, n, now = Date.now(), rand = Math.random()) {
  return prefix + now.toString(36) + rand.toString(36).slice(2, 2 + n);
}

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Safe in element text and attribute values alike.
export function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

// For element text only. Quotes stay as written: the reply renderer escapes a reply before its
// Markdown rules run, and the link rules still look for them.
export function escText(value) {
  if (value === null || value === undefined) return '';
  let s = String(value);
  // A plain pass per character, and none for text without it. Split and join: a global replace
  // slows down sharply once a long reply holds hundreds of thousands of them.
  if (s.includes('&')) s = s.split('&').join('&amp;');
  if (s.includes('<')) s = s.split('<').join('&lt;');
  if (s.includes('>')) s = s.split('>').join('&gt;');
  return s;
}

// Where `needle` (a string, or a global regex) next occurs in `text` at or after `from`, -1 when
// nowhere, as a function of `from`. A left-to-right rule asks with `from` never decreasing, so the
// last answer stands until it is passed: a run of openers with no closer after them costs one
// search, not one search each (which would be quadratic in the run).
export function nextFinder(text, needle) {
  let asked = -1;
  let at = -1;
  return (from) => {
    if (asked < 0 || from < asked || (at >= 0 && at < from)) {
      if (typeof needle === 'string') at = text.indexOf(needle, from);
      else {
        needle.lastIndex = from;
        const m = needle.exec(text);
        at = m ? m.index : -1;
      }
      asked = from;
    }
    return at;
  };
}

// A new element; `html` must be our own markup (outside text goes through esc or textContent).
export function el(tag, cls, html) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (html !== undefined && html !== null) e.innerHTML = html;
  return e;
}

// A Material Symbols glyph.
export function icon(name) {
  return el('span', 'ms', esc(name));
}

// A small button showing only a glyph, named by its tooltip.
export function iconButton(name, title) {
  const b = el('button', 'icon-btn small');
  b.title = title;
  b.append(icon(name));
  return b;
}

// The text to show for a thrown error or rejection, whatever was thrown: ours, never the engine's.
export function errText(e, fallback) {
  return failText(e, fallback);
}

// ---- event bus and host ---------------------------------------------------------------------

const listeners = new Map();

export function emit(name, detail) {
  for (const fn of [...(listeners.get(name) || [])]) {
    try {
      fn(detail);
    } catch (e) {
      // One broken listener must not keep the others from hearing the event.
      console.error(e);
    }
  }
}

export function on(name, fn) {
  if (!listeners.has(name)) listeners.set(name, []);
  listeners.get(name).push(fn);
  return () => {
    const list = listeners.get(name) || [];
    const i = list.indexOf(fn);
    if (i >= 0) list.splice(i, 1);
  };
}

// Filled by the main module at start.
export const host = {};

// ---- paths ----------------------------------------------------------------------------------

export function sepOf(p) {
  return String(p).includes('\\') ? '\\' : '/';
}

export function baseName(p) {
  const parts = String(p).split(/[\\/]/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : String(p);
}

function trimSeps(p) {
  return String(p).replace(/[\\/]+$/, '');
}

export function dirName(p) {
  const t = trimSeps(p);
  const i = Math.max(t.lastIndexOf('/'), t.lastIndexOf('\\'));
  return i > 0 ? t.slice(0, i) : t;
}

export function isAbs(p) {
  const s = String(p);
  return /^[A-Za-z]:[\\/]/.test(s) || s.startsWith('\\\\') || s.startsWith('/');
}

export function join(base, rel) {
  const r = rel === undefined || rel === null ? '' : String(rel);
  if (r === '' || r === '.' || r === './') return base;
  if (isAbs(r)) return r;
  const segs = r
    .replace(/^\.[\\/]/, '')
    .split(/[\\/]+/)
    .filter((s) => s && s !== '.');
  const sep = sepOf(base);
  return [trimSeps(base), ...segs].join(sep);
}

// `p` with "." and ".." segments resolved, by its text alone.
export function normPath(p) {
  const s = String(p);
  const sep = sepOf(s);
  const abs = isAbs(s);
  const out = [];
  for (const seg of s.split(/[\\/]+/)) {
    if (seg === '' || seg === '.') continue;
    if (seg === '..') {
      if (out.length > (abs && /^[A-Za-z]:$/.test(out[0] || '') ? 1 : 0)) out.pop();
      continue;
    }
    out.push(seg);
  }
  const head = s.startsWith('\\\\') ? '\\\\' : s.startsWith('/') ? '/' : '';
  return head + out.join(sep);
}

// True when `p` is `root` or lies below it.
export function isInside(root, p) {
  if (!root) return false;
  const q = normPath(p);
  const rel = relTo(normPath(root), q);
  return rel === '.' || rel !== q;
}

// A path with a drive letter or a network share: Windows, whose folder names ignore letter case.
// Everywhere else /home/u/Notes and /home/u/notes are two folders.
export function isWindowsPath(p) {
  const s = String(p);
  return /^[A-Za-z]:[\\/]/.test(s) || s.startsWith('\\\\');
}

// The form two folder paths are compared in.
const foldCase = (p) => (isWindowsPath(p) ? String(p).toLowerCase() : String(p));

export function relTo(root, p) {
  const r = trimSeps(root);
  const path = String(p);
  const fold = isWindowsPath(root) ? (s) => s.toLowerCase() : (s) => s;
  if (fold(path) === fold(r)) return '.';
  const head = fold(path.slice(0, r.length + 1));
  if (head.length === r.length + 1 && head.slice(0, r.length) === fold(r) && /[\\/]/.test(head[r.length])) {
    return path.slice(r.length + 1).replace(/\\/g, '/');
  }
  return path;
}

// ---- projects and permission modes ----------------------------------------------------------

export const MODES = [
  { id: 'ask', label: 'Ask before edits and commands' },
  { id: 'edits', label: 'Accept edits, ask before commands' },
  { id: 'all', label: 'Allow everything' },
];

const PROJECTS_KEY = 'vesk-projects';

function loadProjects() {
  const v = readJson(PROJECTS_KEY, []);
  return Array.isArray(v) ? v : [];
}

const projectList = loadProjects();

export const projects = {
  list: () => projectList,
  get: (id) => projectList.find((p) => p.id === id) || null,
  add({ name, folder, instructions } = {}) {
    const f = folder ? String(folder) : '';
    const p = {
      id: makeId('p', 4),
      // A folder such as "/" has no last segment: baseName answers it whole, which names nothing.
      name: name ? String(name) : (f && f.split(/[\\/]/).some(Boolean) && baseName(f)) || 'Project',
      folder: f,
      instructions: instructions ? String(instructions) : '',
      mode: 'ask',
      createdAt: Date.now(),
    };
    projectList.unshift(p);
    projects.save();
    return p;
  },
  update(id, fields) {
    const p = projects.get(id);
    if (!p) return null;
    Object.assign(p, fields);
    projects.save();
    return p;
  },
  remove(id) {
    const i = projectList.findIndex((p) => p.id === id);
    if (i >= 0) projectList.splice(i, 1);
    projects.save();
  },
  byFolder(folder) {
    const f = foldCase(trimSeps(folder));
    return projectList.find((p) => p.folder && foldCase(trimSeps(p.folder)) === f) || null;
  },
  save() {
    saveStore(PROJECTS_KEY, projectList, 'Your projects');
    emit('projects');
  },
};

export function chatProject(chat) {
  return chat && chat.projectId ? projects.get(chat.projectId) : null;
}

export function curProject() {
  return chatProject(host.cur ? host.cur() : null);
}

// The mode of a chat's project; a chat without one asks first.
export function projectMode(chat) {
  const p = chatProject(chat);
  return (p && p.mode) || 'ask';
}

export async function pickProjectFolder() {
  if (!isDesk) return null;
  const folder = await desk.fs.pickFolder();
  if (!folder) return null;
  return projects.byFolder(folder) || projects.add({ folder });
}

// ---- confirmation box and formats -----------------------------------------------------------

export function confirmBox(title, text, okLabel = 'OK', danger = false) {
  return new Promise((resolve) => {
    let answered = false;
    const answer = (v) => {
      if (answered) return;
      answered = true;
      resolve(v);
    };
    const { root, close } = host.dialog(
      `<h2>${esc(title)}</h2>` +
        (text ? `<p class="dlg-text">${esc(text)}</p>` : '') +
        `<div class="dlg-actions"><button class="btn" data-act="cancel">Cancel</button>` +
        `<button class="btn ${danger ? 'danger' : 'primary'}" data-act="ok">${esc(okLabel || 'OK')}</button></div>`,
      { onClose: () => answer(false) },
    );
    root.querySelector('[data-act="cancel"]').addEventListener('click', () => {
      answer(false);
      close();
    });
    root.querySelector('[data-act="ok"]').addEventListener('click', () => {
      answer(true);
      close();
    });
  });
}

export function sizeText(n) {
  if (n < 1024) return n + ' B';
  if (n < 1048576) return (n / 1024).toFixed(1) + ' KB';
  return (n / 1048576).toFixed(1) + ' MB';
}

export function ago(t, now = Date.now()) {
  const m = Math.round((now - t) / 60000);
  if (m < 1) return 'just now';
  if (m < 60) return m + ' min ago';
  if (m < 1440) return Math.round(m / 60) + ' h ago';
  return Math.round(m / 1440) + ' d ago';
}

// ---- line diff --------------------------------------------------------------------------------

// Beyond this many line pairs the common-subsequence table would be too big to fill.
const LCS_MAX = 4000000;

export function lineDiff(a, b, context = 3) {
  const A = String(a ?? '').split('\n');
  const B = String(b ?? '').split('\n');
  let s = 0;
  while (s < A.length && s < B.length && A[s] === B[s]) s++;
  let e = 0;
  while (e < A.length - s && e < B.length - s && A[A.length - 1 - e] === B[B.length - 1 - e]) e++;
  const am = A.slice(s, A.length - e);
  const bm = B.slice(s, B.length - e);
  const mid = [];
  const n = am.length;
  const m = bm.length;
  if (n * m > LCS_MAX) {
    for (const l of am) mid.push(['-', l]);
    for (const l of bm) mid.push(['+', l]);
  } else {
    const w = m + 1;
    const L = new Uint32Array((n + 1) * w);
    for (let i = n - 1; i >= 0; i--) {
      for (let j = m - 1; j >= 0; j--) {
        L[i * w + j] = am[i] === bm[j] ? L[(i + 1) * w + j + 1] + 1 : Math.max(L[(i + 1) * w + j], L[i * w + j + 1]);
      }
    }
    let i = 0;
    let j = 0;
    while (i < n && j < m) {
      if (am[i] === bm[j]) {
        mid.push([' ', am[i]]);
        i++;
        j++;
      } else if (L[(i + 1) * w + j] >= L[i * w + j + 1]) mid.push(['-', am[i++]]);
      else mid.push(['+', bm[j++]]);
    }
    while (i < n) mid.push(['-', am[i++]]);
    while (j < m) mid.push(['+', bm[j++]]);
  }
  const from = Math.max(0, s - context);
  const ops = [];
  for (let k = from; k < s; k++) ops.push([' ', A[k]]);
  let adds = 0;
  let dels = 0;
  for (const op of mid) {
    if (op[0] === '+') adds++;
    else if (op[0] === '-') dels++;
    ops.push(op);
  }
  const after = A.length - e;
  for (let k = after; k < Math.min(A.length, after + context); k++) ops.push([' ', A[k]]);
  return { ops, firstLine: from + 1, adds, dels };
}

// The diff view; every line of text is escaped, so file contents never become markup.
// Characters that change how text is drawn without being seen (direction overrides and
// isolates, zero-width and other format characters, controls but tab and line feed), each
// written out as [U+XXXX], so what a person approves reads as what will run or be written.
const INVISIBLE = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\p{Cf}\u2028\u2029\u115f\u1160\u3164\uffa0]/gu;
export function visibleText(value) {
  return String(value).replace(INVISIBLE, (c) => '[U+' + c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0') + ']');
}

export function diffHtml(diff, limit = 600) {
  const rows = [];
  let line = diff.firstLine;
  const ops = diff.ops || [];
  for (const [kind, text] of ops.slice(0, limit)) {
    const num = kind === '+' ? '' : String(line++);
    const cls = kind === '+' ? 'dl add' : kind === '-' ? 'dl del' : 'dl';
    rows.push(
      `<div class="${cls}"><span class="dn">${num}</span><span class="dk">${kind === ' ' ? '' : kind}</span>` +
        `<span class="dt">${text === '' ? ' ' : esc(visibleText(text))}</span></div>`,
    );
  }
  if (ops.length > limit) rows.push(`<div class="dl more">… ${ops.length - limit} more lines</div>`);
  return `<div class="diff">${rows.join('')}</div>`;
}

// ---- change log -------------------------------------------------------------------------------

const CHANGES_KEY = 'vesk-changes';
const CHANGES_PER_CHAT = 120;
const CHANGE_TEXT_MAX = 400000;
// All texts of the log together: the text store would hold any amount, and the page reads all
// of it when it loads.
const CHANGE_TEXTS_BUDGET = 40000000;

// A record with `kept` set has its texts in the text store (change-texts.js); local storage holds
// the rest of it, and the texts join the record in memory once the store has answered. A record
// without `kept` holds its texts itself: records written by earlier builds (moved out when the
// log loads), and records the text store refused.
function loadChanges() {
  const v = readJson(CHANGES_KEY, {});
  return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

let changeLog = loadChanges();

function forgetTexts(recs) {
  const ids = recs.filter((r) => r && r.kept).map((r) => r.id);
  for (const r of recs) if (r) delete r.kept;
  if (ids.length && hasTextStore()) deleteTexts(ids).catch((e) => console.warn('change texts not deleted', e));
}

function dropTexts(rec) {
  forgetTexts([rec]);
  rec.before = null;
  rec.after = null;
  rec.big = true;
}

// Whether a record's texts are here to show and undo (not while the text store is being read).
export const hasTexts = (rec) => !!rec && !rec.big && typeof rec.after === 'string';

const latestAt = (list) => (Array.isArray(list) && list.length ? Math.max(...list.map((r) => Number(r.at) || 0)) : 0);
// Texts that take room in local storage.
const holdsText = (list) => Array.isArray(list) && list.some((r) => r && !r.kept && (r.before != null || r.after != null));
const byAge = () => Object.keys(changeLog).sort((x, y) => latestAt(changeLog[x]) - latestAt(changeLog[y]));

// The log as local storage holds it: kept records without their texts.
function storedLog() {
  const out = {};
  for (const [id, list] of Object.entries(changeLog)) {
    out[id] = Array.isArray(list) ? list.map((r) => (r && r.kept ? { ...r, before: undefined, after: undefined } : r)) : list;
  }
  return out;
}

// Gives up local storage room, oldest chat first: the texts it holds there, else its whole list
// of records. Answers the chat that gave something up, or null when the log is empty.
function shedChanges() {
  const ids = byAge();
  const victim = ids.find((id) => holdsText(changeLog[id]));
  if (victim !== undefined) {
    for (const r of changeLog[victim]) if (r && !r.kept) dropTexts(r);
    return victim;
  }
  const oldest = ids[0];
  if (oldest === undefined) return null;
  forgetTexts(Array.isArray(changeLog[oldest]) ? changeLog[oldest] : []);
  delete changeLog[oldest];
  return oldest;
}

// Writes the log; when storage is full the oldest chats give up their texts first, then their
// records. Frees room only when storage is full: any other refusal (storage switched off, a
// security error) keeps the whole log in memory rather than emptying it. `write` answers
// storeText's record, or a plain false for a full storage.
export function saveChanges(write = (k, v) => storeText(k, JSON.stringify(v))) {
  for (;;) {
    const r = write(CHANGES_KEY, storedLog());
    if (r === true || (r && r.ok)) return;
    if (r && r.quota === false) return;
    // Nothing left to give up: the empty log was the last write.
    if (shedChanges() === null) return;
  }
}

// Moves the texts of records into the text store. Local storage drops them at the next save;
// should the page end before the store has them, the records load without texts, like records
// that were too big: never an undo with a wrong text.
function keepOut(recs) {
  if (!hasTextStore()) return;
  const list = recs.filter((r) => r && !r.big && !r.kept && typeof r.after === 'string');
  if (!list.length) return;
  for (const r of list) r.kept = true;
  putTexts(list).catch((e) => {
    console.warn('change texts not stored apart', e);
    for (const r of list) delete r.kept;
    saveChanges();
  });
}

// Fills kept records with their texts, drops texts no record names any more, and moves the
// texts that records of earlier builds hold out of local storage.
async function bringTexts() {
  let stored = null;
  try {
    stored = await allTexts();
  } catch (e) {
    console.warn('change texts not read', e);
  }
  const byId = new Map((stored || []).map((t) => [t.id, t]));
  const named = new Set();
  const touched = new Set();
  const old = [];
  for (const [chatId, list] of Object.entries(changeLog)) {
    for (const r of Array.isArray(list) ? list : []) {
      if (!r) continue;
      if (r.kept) named.add(r.id);
      if (r.kept && r.after === undefined) {
        const t = byId.get(r.id);
        if (t && typeof t.after === 'string') {
          r.before = typeof t.before === 'string' ? t.before : null;
          r.after = t.after;
        } else dropTexts(r);
        touched.add(chatId);
      } else if (!r.kept && !r.big && typeof r.after === 'string') old.push(r);
    }
  }
  const orphans = (stored || []).map((t) => t.id).filter((id) => !named.has(id));
  if (orphans.length) deleteTexts(orphans).catch(() => {});
  keepOut(old);
  if (touched.size || old.length) saveChanges();
  for (const id of touched) emit('changes', id);
}

// Drops the texts of the oldest records until the log is within its budget.
function trimTexts() {
  const all = [];
  let total = 0;
  for (const list of Object.values(changeLog)) {
    for (const r of Array.isArray(list) ? list : []) {
      if (!hasTexts(r)) continue;
      all.push(r);
      total += r.after.length + (typeof r.before === 'string' ? r.before.length : 0);
    }
  }
  if (total <= CHANGE_TEXTS_BUDGET) return;
  all.sort((a, b) => (Number(a.at) || 0) - (Number(b.at) || 0));
  for (const r of all) {
    if (total <= CHANGE_TEXTS_BUDGET) break;
    total -= r.after.length + (typeof r.before === 'string' ? r.before.length : 0);
    dropTexts(r);
  }
}

// Settles once kept records have their texts (at once where there is no text store).
const textsReady = hasTextStore() ? bringTexts().catch((e) => console.warn(e)) : Promise.resolve();

export const changes = {
  forChat: (chatId) => (Array.isArray(changeLog[chatId]) ? changeLog[chatId] : []),
  ready: () => textsReady,
  add(chatId, { path, before, after, tool }) {
    const rec = {
      id: makeId('x', 3),
      at: Date.now(),
      path: String(path),
      before: before == null ? null : String(before),
      after: String(after ?? ''),
      tool: String(tool),
      big: false,
      undone: false,
    };
    if ((rec.before != null && rec.before.length > CHANGE_TEXT_MAX) || rec.after.length > CHANGE_TEXT_MAX) dropTexts(rec);
    const list = Array.isArray(changeLog[chatId]) ? changeLog[chatId] : (changeLog[chatId] = []);
    list.push(rec);
    if (list.length > CHANGES_PER_CHAT) forgetTexts(list.splice(0, list.length - CHANGES_PER_CHAT));
    trimTexts();
    keepOut([rec]);
    saveChanges();
    emit('changes', chatId);
    return rec;
  },
  update(chatId, id, fields) {
    const rec = changes.forChat(chatId).find((r) => r && r.id === id);
    if (!rec) return;
    Object.assign(rec, fields);
    if (rec.big) dropTexts(rec);
    saveChanges();
    emit('changes', chatId);
  },
  // A deleted chat takes its records, and their copies of whole files, with it.
  forget(chatId) {
    if (!Object.prototype.hasOwnProperty.call(changeLog, chatId)) return;
    forgetTexts(Array.isArray(changeLog[chatId]) ? changeLog[chatId] : []);
    delete changeLog[chatId];
    saveChanges();
    emit('changes', chatId);
  },
  // For tests: the whole log, or a fresh one.
  all: () => changeLog,
  reset(v = {}) {
    changeLog = v;
  },
};

// ---- command log ------------------------------------------------------------------------------

export const runs = [];

export function addRun(rec) {
  runs.unshift(rec);
  if (runs.length > 60) runs.length = 60;
  emit('runs');
  return rec;
}

// ---- undo -------------------------------------------------------------------------------------

export async function undoChange(chatId, rec) {
  await textsReady;
  if (!hasTexts(rec) || rec.undone || !isDesk) return false;
  // Anything but the recorded text, whole, counts as changed: a file that is binary now, or too
  // big to read whole, or unreadable, is asked about. Only a file that is gone has nothing to lose.
  let same = false;
  let gone = false;
  try {
    const r = await desk.fs.read(rec.path, 4000000);
    same = !!r && !r.binary && !r.truncated && r.text === rec.after;
  } catch (e) {
    gone = /\(os error 2\)/.test(String((e && e.message) || e));
  }
  if (!same && !gone) {
    const ok = await confirmBox(
      'The file changed since',
      rec.path + " was changed after vesk AI's edit. Undo anyway and lose those changes?",
      'Undo anyway',
      true,
    );
    if (!ok) return false;
  }
  try {
    if (rec.before == null) await desk.fs.remove(rec.path);
    else await desk.fs.write(rec.path, rec.before);
  } catch (e) {
    if (host.toast) host.toast(errText(e, "Couldn't undo that change."));
    return false;
  }
  changes.update(chatId, rec.id, { undone: true });
  emit('fileChanged', rec.path);
  return true;
}
