// Full pages in the main column in place of the conversation (Projects, one project, Plugins,
// Artifacts) and the search dialog over the window. Project names, chat titles, message text and
// anything the assistant made go in with textContent; markup here is our own.
import { MODES, ago, baseName, changes, chatProject, confirmBox, cutText, desk, el, errText, host, isDesk, on, pickProjectFolder, projects, relTo } from './desk.js';
import { activityTitle, openActivity } from './ai-activity.js';
import { activitySources } from './md.js';
import * as layout from './layout.js';

export const ARTIFACTS_MAX = 300;
export const SEARCH_ROWS_MAX = 60;
export const NAME_MAX = 60;
export const INSTRUCTIONS_MAX = 6000;
const INSTRUCTIONS_PAUSE = 400;
const FOLDER_SHOWN = 48;

// ---- pure logic ----------------------------------------------------------------------------

const hasMessages = (c) => !!(c && Array.isArray(c.messages) && c.messages.length);
const timeOf = (c) => Number(c && c.updatedAt) || 0;
const chatTitle = (c) => String((c && c.title) || 'new chat');

// Chats with at least one message, most recently updated first.
export function liveChats(chats) {
  return (Array.isArray(chats) ? chats : []).filter(hasMessages).sort((a, b) => timeOf(b) - timeOf(a));
}

export function projectChats(chats, projectId) {
  return liveChats(chats).filter((c) => c.projectId === projectId);
}

export function chatCountText(n) {
  return n + (n === 1 ? ' chat' : ' chats');
}

// A long path keeps its end, which names the folder.
export function cutStart(text, max = FOLDER_SHOWN) {
  const s = String(text);
  return s.length > max ? '…' + s.slice(s.length - max + 1) : s;
}

// The name a rename gives, or null when the typed text leaves the name as it is.
export function renamed(typed, name) {
  const t = String(typed ?? '')
    .trim()
    .slice(0, NAME_MAX);
  return t && t !== name ? t : null;
}


// What the assistant made across all chats, newest first: activities and pictures of its replies
// (timed by their chat) and the files it changed (timed by the newest change of each path).
export function collectArtifacts(chats, changesFor, projectOf = chatProject, max = ARTIFACTS_MAX) {
  const items = [];
  for (const chat of Array.isArray(chats) ? chats : []) {
    if (!chat || typeof chat !== 'object') continue;
    const at = timeOf(chat);
    for (const m of Array.isArray(chat.messages) ? chat.messages : []) {
      if (!m || m.role !== 'assistant') continue;
      for (const src of activitySources(m.content)) items.push({ kind: 'activity', at, title: activityTitle(src), chat, src });
      for (const pic of Array.isArray(m.images) ? m.images : []) {
        if (!pic) continue;
        const prompt = cutText(pic.prompt ?? '', 80);
        items.push({ kind: 'picture', at, title: prompt || 'Picture', chat });
      }
    }
    const recs = (changesFor(chat.id) || []).filter((r) => r && r.path != null);
    const project = projectOf(chat);
    const seen = new Set();
    for (const r of recs.slice().sort((a, b) => (Number(b.at) || 0) - (Number(a.at) || 0))) {
      const path = String(r.path);
      if (seen.has(path)) continue;
      seen.add(path);
      // A project without a folder has nothing to be relative to.
      const title = project && project.folder ? relTo(project.folder, path) : baseName(path);
      items.push({ kind: 'file', at: Number(r.at) || 0, title, chat, path });
    }
  }
  items.sort((a, b) => b.at - a.at);
  return items.slice(0, max);
}

// The message text around a match: 30 characters before it to 70 after its start, one blank for
// every run of white space, and "…" when the text does not start at the beginning.
export function snippet(text, at) {
  const s = String(text);
  const from = Math.max(0, at - 30);
  const part = s.slice(from, at + 70).replace(/\s+/g, ' ');
  return (from > 0 ? '…' : '') + part;
}

// The search dialog's rows for a query: matching projects, then matching chats (by title, else by
// the first message that holds the query), until the list holds more than the cap.
export function searchRows(query, projectList, chats, { projectOf = () => null, now = Date.now() } = {}) {
  const q = String(query ?? '')
    .trim()
    .toLowerCase();
  const rows = [];
  for (const p of Array.isArray(projectList) ? projectList : []) {
    if (!p) continue;
    if (q && !String(p.name ?? '').toLowerCase().includes(q)) continue;
    rows.push({ icon: 'folder', title: String(p.name ?? ''), sub: 'Project', kind: 'project', id: p.id });
  }
  for (const chat of liveChats(chats)) {
    if (rows.length > SEARCH_ROWS_MAX) break;
    let snip = null;
    if (q && !chatTitle(chat).toLowerCase().includes(q)) {
      for (const m of chat.messages) {
        if (!m || typeof m !== 'object') continue;
        const text = String(m.content ?? '');
        const at = text.toLowerCase().indexOf(q);
        if (at >= 0) {
          snip = snippet(text, at);
          break;
        }
      }
      if (snip === null) continue;
    }
    const p = projectOf(chat);
    const sub = snip !== null ? snip : (p ? String(p.name ?? '') + ' · ' : '') + ago(timeOf(chat), now);
    rows.push({ icon: 'chat_bubble', title: chatTitle(chat), sub, kind: 'chat', id: chat.id });
  }
  return rows;
}

// ---- small builders --------------------------------------------------------------------------

function node(tag, cls, text) {
  const e = el(tag, cls);
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

const icon = (name) => node('span', 'ms', name);

function button(label, cls, iconName, onClick) {
  const b = el('button', cls ? 'btn ' + cls : 'btn');
  b.type = 'button';
  if (iconName) b.append(icon(iconName));
  if (label) b.append(node('span', null, label));
  if (onClick) b.addEventListener('click', onClick);
  return b;
}


function toast(text) {
  if (host.toast) host.toast(text);
}

const chats = () => (host.chats ? host.chats() : []);

function setTitle(text) {
  const t = document.getElementById('title');
  if (t) t.textContent = text;
}

function empty(iconName, text) {
  const box = el('div', 'page-empty');
  box.append(icon(iconName), node('p', null, text));
  return box;
}

// ---- showing and closing -------------------------------------------------------------------

const page = { name: null, cleanup: null, seq: 0 };

function runCleanup() {
  const fn = page.cleanup;
  page.cleanup = null;
  if (!fn) return;
  try {
    fn();
  } catch {
    // A page that fails to tidy up must not keep the next one from showing.
  }
}

export function pageOpen() {
  return page.name;
}

export function showPage(name, id) {
  runCleanup();
  page.name = name;
  const seq = ++page.seq;
  const area = document.getElementById('page');
  document.body.classList.add('on-page');
  area.hidden = false;
  area.replaceChildren();
  area.scrollTop = 0;
  // Pages draw into a child: a centred page on the scroller itself would not shrink with it.
  const root = el('div');
  area.append(root);
  for (const b of document.querySelectorAll('.nav-page')) b.classList.toggle('active', b.dataset.page === name);

  if (name === 'projects') {
    const p = id ? projects.get(id) : null;
    page.cleanup = p ? drawProject(root, p) : drawProjects(root);
    setTitle(id ? (p ? String(p.name) : 'Project') : 'Projects');
  } else if (name === 'plugins') {
    setTitle('Plugins');
    // Loaded on first use: the web build has no plugins, and a broken plugins module must not
    // take the other pages and the search with it.
    import('./plugins.js')
      .then((m) => {
        if (seq !== page.seq) return;
        const fn = m.renderPage(root);
        if (seq === page.seq) page.cleanup = typeof fn === 'function' ? fn : null;
        else if (typeof fn === 'function') fn();
      })
      .catch((e) => {
        if (seq === page.seq) root.replaceChildren(empty('error', 'Plugins are not available: ' + errText(e)));
      });
  } else {
    drawArtifacts(root);
    setTitle(name ? name[0].toUpperCase() + name.slice(1) : '');
  }
}

export function closePage() {
  if (!page.name) return;
  runCleanup();
  page.name = null;
  page.seq++;
  const area = document.getElementById('page');
  area.hidden = true;
  area.replaceChildren();
  document.body.classList.remove('on-page');
  for (const b of document.querySelectorAll('.nav-page')) b.classList.remove('active');
}

// ---- Projects list ---------------------------------------------------------------------------

function drawProjects(root) {
  root.classList.add('projects-page');
  const head = el('div', 'page-head');
  head.append(node('h1', 'page-title', 'Projects'), button('New project', 'primary', 'add', newProject));
  const grid = el('div', 'proj-grid');
  root.append(
    head,
    node('p', 'page-intro', 'A project is a folder on this computer plus instructions. Chats in a project can read and edit its files, run commands in it, and follow its instructions.'),
    grid,
  );

  const fill = () => {
    grid.replaceChildren();
    const list = projects.list();
    if (!list.length) {
      grid.append(empty('folder_special', 'No projects yet.'));
      return;
    }
    const all = chats();
    for (const p of list) {
      const card = el('button', 'proj-card');
      card.type = 'button';
      card.dataset.id = p.id;
      const folder = node('span', 'proj-card-folder', p.folder ? cutStart(p.folder) : 'No folder');
      if (p.folder) folder.title = p.folder;
      card.append(icon('folder'), node('span', 'proj-card-name', p.name), folder, node('span', 'proj-card-count', chatCountText(projectChats(all, p.id).length)));
      card.addEventListener('click', () => showPage('projects', p.id));
      grid.append(card);
    }
  };
  fill();
  return on('projects', fill);
}

async function newProject() {
  try {
    const p = await pickProjectFolder();
    if (p) showPage('projects', p.id);
  } catch (e) {
    toast(errText(e));
  }
}

// ---- one project's page ------------------------------------------------------------------------

function section(title) {
  const s = el('section', 'proj-section');
  s.append(node('h2', null, title));
  return s;
}

function drawProject(root, p) {
  root.classList.add('project-page');
  const head = el('div', 'page-head');
  const back = el('button', 'icon-btn');
  back.type = 'button';
  back.title = 'All projects';
  back.append(icon('arrow_back'));
  back.addEventListener('click', () => showPage('projects'));
  const name = node('h1', 'page-title proj-title', p.name);
  name.contentEditable = 'plaintext-only';
  name.spellcheck = false;
  name.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      name.blur();
    }
  });
  name.addEventListener('blur', () => {
    const next = renamed(name.textContent, p.name);
    if (next) {
      projects.update(p.id, { name: next });
      if (host.renderList) host.renderList();
      if (page.name === 'projects') setTitle(next);
    }
    name.textContent = p.name;
  });
  head.append(back, name, button('New chat', 'primary', 'edit_square', () => host.newChat && host.newChat(p.id)));

  const cols = el('div', 'proj-cols');
  const main = el('div', 'proj-main');
  const side = el('div', 'proj-side');
  cols.append(main, side);
  root.append(head, cols);

  // Chats, drawn once.
  const chatsSec = section('Chats');
  const list = projectChats(chats(), p.id);
  if (!list.length) chatsSec.append(node('p', 'page-intro', 'No chats in this project yet.'));
  for (const c of list) {
    const row = el('button', 'proj-chat');
    row.type = 'button';
    row.append(node('span', 'proj-chat-title', chatTitle(c)), node('span', 'proj-chat-when', ago(timeOf(c))));
    row.addEventListener('click', () => host.openChat && host.openChat(c.id));
    chatsSec.append(row);
  }
  main.append(chatsSec);

  // Folder.
  const folderSec = section('Folder');
  const where = el('div', 'proj-folder');
  const folderText = node('span', null, p.folder || 'none');
  where.append(icon('folder'), folderText);
  const acts = el('div', 'proj-actions');
  acts.append(
    button('Show files', null, 'folder_open', () => {
      if (host.newChat) host.newChat(p.id);
      layout.open('files');
    }),
    button('Terminal here', null, 'terminal', () => layout.open('terminal', { cwd: p.folder })),
    button('Change', null, 'drive_file_move', async () => {
      if (!isDesk) return;
      try {
        const folder = await desk.fs.pickFolder();
        if (!folder) return;
        projects.update(p.id, { folder: String(folder) });
        folderText.textContent = p.folder || 'none';
      } catch (e) {
        toast(errText(e));
      }
    }),
  );
  folderSec.append(where, acts);

  // Instructions, saved once typing pauses, and at once when the page closes or the window
  // unloads: a message sent right after typing uses them, and a reload keeps them.
  const instSec = section('Instructions');
  const area = el('textarea', 'proj-instructions');
  area.placeholder = 'How vesk AI should work in this project: the stack, conventions, what to avoid, how to test…';
  area.spellcheck = false;
  area.value = String(p.instructions ?? '');
  let timer = null;
  const saveNow = () => {
    timer = null;
    // A project removed meanwhile stays removed.
    if (projects.get(p.id)) projects.update(p.id, { instructions: cutText(area.value, INSTRUCTIONS_MAX) });
  };
  const flush = () => {
    if (timer === null) return;
    clearTimeout(timer);
    saveNow();
  };
  area.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(saveNow, INSTRUCTIONS_PAUSE);
  });
  window.addEventListener('pagehide', flush);
  instSec.append(area);

  // Permissions.
  const permSec = section('Permissions');
  const pick = el('select', 'pick proj-mode');
  for (const m of MODES) {
    const o = node('option', null, m.label);
    o.value = m.id;
    pick.append(o);
  }
  pick.value = MODES.some((m) => m.id === p.mode) ? p.mode : 'ask';
  pick.addEventListener('change', () => projects.update(p.id, { mode: pick.value }));
  permSec.append(pick);

  side.append(folderSec, instSec, permSec, button('Remove project', 'danger', 'delete', () => removeProject(p)));
  return () => {
    flush();
    window.removeEventListener('pagehide', flush);
  };
}

async function removeProject(p) {
  const ok = await confirmBox('Remove ' + p.name + '?', 'Its chats stay (outside any project). No files are deleted.', 'Remove', true);
  if (!ok) return;
  for (const c of chats()) if (c && c.projectId === p.id) delete c.projectId;
  projects.remove(p.id);
  if (host.save) host.save();
  if (host.renderList) host.renderList();
  showPage('projects');
}

// ---- Artifacts -------------------------------------------------------------------------------

const KIND = {
  activity: { icon: 'interactive_space', label: 'Activity · ' },
  picture: { icon: 'image', label: 'Picture · ' },
  file: { icon: 'description', label: 'File · ' },
};

function openArtifact(item) {
  if (item.kind === 'activity') {
    openActivity(item.src);
    return;
  }
  if (host.openChat) host.openChat(item.chat.id);
  if (item.kind === 'file') layout.open('files', { path: item.path });
}

function drawArtifacts(root) {
  root.classList.add('artifacts-page');
  root.append(node('h1', 'page-title', 'Artifacts'), node('p', 'page-intro', 'Things vesk AI made for you: files it created or edited, interactive activities, and pictures.'));
  const items = collectArtifacts(chats(), changes.forChat);
  if (!items.length) {
    root.append(empty('auto_awesome', 'Nothing yet. Ask vesk AI for a quiz, a picture or a change to your files.'));
    return;
  }
  const list = el('div', 'art-list');
  for (const item of items) {
    const k = KIND[item.kind];
    const row = el('button', 'art-row');
    row.type = 'button';
    row.dataset.kind = item.kind;
    const text = el('span', 'art-text');
    text.append(node('span', 'art-title', item.title), node('span', 'art-sub', k.label + String(item.chat.title || 'chat')));
    row.append(icon(k.icon), text, node('span', 'art-when', ago(item.at)));
    row.addEventListener('click', () => openArtifact(item));
    list.append(row);
  }
  root.append(list);
}

// ---- search dialog ---------------------------------------------------------------------------

export function openSearch() {
  if (document.querySelector('.search-dialog')) return;
  const dlg = el('div', 'search-dialog');
  dlg.setAttribute('role', 'dialog');
  dlg.setAttribute('aria-label', 'Search');
  const box = el('div', 'search-box');
  const bar = el('div', 'search-bar');
  const field = el('input', 'search-field');
  field.type = 'text';
  field.placeholder = 'Search chats and projects';
  field.spellcheck = false;
  field.setAttribute('autocomplete', 'off');
  bar.append(icon('search'), field);
  const list = el('div', 'search-list');
  list.setAttribute('role', 'listbox');
  box.append(bar, list, node('div', 'search-foot', '↑↓ to move · Enter to open · Esc to close'));
  dlg.append(box);

  let rows = [];
  let hi = 0;
  const close = () => dlg.remove();
  const choose = (row) => {
    close();
    if (!row) return;
    if (row.kind === 'project') showPage('projects', row.id);
    else if (host.openChat) host.openChat(row.id);
  };
  const mark = () => {
    [...list.children].forEach((b, i) => {
      const on = i === hi;
      b.classList.toggle('on', on);
      b.setAttribute('aria-selected', on ? 'true' : 'false');
      if (on && b.scrollIntoView) b.scrollIntoView({ block: 'nearest' });
    });
  };
  const fill = () => {
    rows = searchRows(field.value, projects.list(), chats(), { projectOf: chatProject });
    hi = 0;
    list.replaceChildren();
    if (!rows.length) {
      list.append(node('div', 'search-none', 'Nothing found.'));
      return;
    }
    for (const row of rows) {
      const b = el('button', 'search-row');
      b.type = 'button';
      b.setAttribute('role', 'option');
      const text = el('span', 'search-text');
      text.append(node('span', 'search-title', row.title), node('span', 'search-sub', row.sub));
      b.append(icon(row.icon), text);
      b.addEventListener('click', () => choose(row));
      list.append(b);
    }
    mark();
  };

  field.addEventListener('input', fill);
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      // Only the search closes; a dialog under it stays.
      e.preventDefault();
      e.stopPropagation();
      close();
    } else if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && rows.length) {
      e.preventDefault();
      hi = (hi + (e.key === 'ArrowDown' ? 1 : -1) + rows.length) % rows.length;
      mark();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      choose(rows[hi]);
    }
  });
  dlg.addEventListener('mousedown', (e) => {
    if (e.target === dlg) close();
  });

  fill();
  document.body.append(dlg);
  field.focus();
}
