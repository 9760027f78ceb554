// The chat list in the sidebar: its rows by pins, projects and days, the notebooks above it, each
// chat's menu, and the operations on whole chats: new, open and delete.
import { changes, el, isDesk, projects } from './desk.js';
import { makeChat, mods, save, saveCurrent, state, stopReply } from './chat-store.js';
import { $, focusInput, icon, iconButton } from './ui-kit.js';
import { closePage, renderChat } from './chat-view.js';

// ---- chat list ------------------------------------------------------------------------------

const DAY_MS = 86400000;

function midnight(now, daysBack) {
  const d = new Date(now);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() - daysBack).getTime();
}

// The local midnights that part the day groups: today's, yesterday's and the one seven days back.
function dayBounds(now) {
  return [midnight(now, 0), midnight(now, 1), midnight(now, 7)];
}

function groupIn(t, [today, yesterday, week]) {
  const time = Number(t) || 0;
  if (time >= today) return 'Today';
  if (time >= yesterday) return 'Yesterday';
  if (time >= week) return 'Previous 7 days';
  return 'Older';
}

// The day heading of a chat updated at `t`, against local midnights.
export function dayGroup(t, now = Date.now()) {
  return groupIn(t, dayBounds(now));
}

// The chat list as rows to draw:
//   { type: 'filter', notebook } | { type: 'empty', text } | { type: 'head', text }
//   { type: 'project', project } | { type: 'chat', chat, pinned } | { type: 'more', project, count }
// `filter` is the notebook shown as the list's filter (null when none or when it names no notebook).
export function layoutChatList({ chats = [], pinned = [], notebooks = [], filterId = null, projectList = [], desktop = false, now = Date.now() } = {}) {
  const filter = (filterId && notebooks.find((n) => n.id === filterId)) || null;
  const rows = [];
  if (filter) rows.push({ type: 'filter', notebook: filter });
  const pins = new Set(pinned);
  const inFilter = filter ? new Set(filter.chats || []) : null;
  const kept = chats.filter((c) => c.messages && c.messages.length > 0 && (!inFilter || inFilter.has(c.id)));
  // New chats go first, so a stored list is often in order already; one pass to see that costs
  // start-up with thousands of chats far less than the sort.
  const shown = inOrder(kept, pins)
    ? kept
    : kept
        .map((c, i) => ({ c, i, pin: pins.has(c.id), t: Number(c.updatedAt) || 0 }))
        .sort((a, b) => b.pin - a.pin || b.t - a.t || a.i - b.i)
        .map((x) => x.c);
  if (!shown.length) {
    rows.push({ type: 'empty', text: filter ? "Open a chat's menu and choose Add to notebook." : 'Your chats show up here.' });
    return { filter, rows };
  }
  const pinnedChats = shown.filter((c) => pins.has(c.id));
  let rest = shown.filter((c) => !pins.has(c.id));
  if (pinnedChats.length) {
    rows.push({ type: 'head', text: 'Pinned' });
    for (const chat of pinnedChats) rows.push({ type: 'chat', chat, pinned: true });
  }
  if (!filter && desktop) {
    const known = new Set(projectList.map((p) => p.id));
    let headed = false;
    for (const project of projectList) {
      const mine = rest.filter((c) => c.projectId === project.id);
      if (!mine.length) continue;
      if (!headed) rows.push({ type: 'head', text: 'Projects' });
      headed = true;
      rows.push({ type: 'project', project });
      for (const chat of mine.slice(0, 5)) rows.push({ type: 'chat', chat, pinned: false });
      if (mine.length > 5) rows.push({ type: 'more', project, count: mine.length - 5 });
    }
    rest = rest.filter((c) => !c.projectId || !known.has(c.projectId));
  }
  let group = null;
  const bounds = dayBounds(now);
  for (const chat of rest) {
    const g = groupIn(chat.updatedAt, bounds);
    if (g !== group) rows.push({ type: 'head', text: g });
    group = g;
    rows.push({ type: 'chat', chat, pinned: false });
  }
  return { filter, rows };
}

// Whether the chats are already pinned first, then newest first: the order the sort gives.
function inOrder(chats, pins) {
  let pin = true;
  let t = Infinity;
  for (const c of chats) {
    const p = pins.has(c.id);
    const u = Number(c.updatedAt) || 0;
    if (p && !pin) return false;
    if (p !== pin) t = Infinity;
    if (u > t) return false;
    pin = p;
    t = u;
  }
  return true;
}

function shelfRecord() {
  return (mods.shelf && mods.shelf.shelf) || { pinned: [], notebooks: [], shares: {} };
}

function renderNotebooks() {
  const list = $('notebookList');
  list.replaceChildren();
  const { notebooks } = shelfRecord();
  if (state.filter && !notebooks.some((n) => n.id === state.filter)) state.filter = null;
  for (const nb of notebooks) {
    const item = el('div', 'nb-item' + (state.filter === nb.id ? ' active' : ''));
    const name = el('span', 'nb-name');
    name.textContent = nb.name;
    const count = el('span', 'nb-count');
    count.textContent = String((nb.chats || []).length);
    const more = iconButton('more_horiz', 'More', (e) => {
      e.stopPropagation();
      notebookMenu(nb, more);
    }, 'icon-btn small more');
    item.append(icon('menu_book'), name, count, more);
    item.addEventListener('click', () => {
      state.filter = state.filter === nb.id ? null : nb.id;
      renderList();
    });
    item.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      notebookMenu(nb, { x: e.clientX, y: e.clientY });
    });
    list.append(item);
  }
}

function notebookMenu(nb, anchor) {
  if (!mods.shelf) return;
  mods.shelf.openNotebookMenu(nb.id, anchor, () => {
    if (state.filter === nb.id) state.filter = null;
    renderList();
  });
}

// The rows on screen, kept between redraws so that a switch or a rename touches only the rows
// that changed: `keys` of the latest layout with its `rows`, the element of each row drawn so far
// by key, what each chat row shows, and how many rows from the top are in the list. A long list
// gets its first screen at once and the rest when the page is idle or the person scrolls to it.
const drawn = { list: null, rows: [], keys: [], nodes: new Map(), shows: new Map(), count: 0, later: null };
// Rows drawn at once: more than the sidebar shows, as no row is under 30 pixels high. Each row
// drawn beyond that costs start-up its style and layout for nothing; the rest follow when idle.
const firstRows = () => Math.ceil((window.innerHeight || 1200) / 30) + 12;
const LATER_ROWS = 100;

function rowKey(row) {
  switch (row.type) {
    case 'chat':
      return 'c:' + row.chat.id;
    case 'filter':
      return 'f:' + row.notebook.id + ':' + row.notebook.name;
    case 'project':
      return 'p:' + row.project.id + ':' + row.project.name;
    case 'more':
      return 'm:' + row.project.id + ':' + row.count;
    default:
      return row.type + ':' + row.text;
  }
}

// What a chat row shows; the other rows show what their key says.
function chatShows(row) {
  return (row.pinned ? '*' : '-') + (row.chat.id === state.currentId ? '!' : '-') + (row.chat.title || 'new chat');
}

function chatList() {
  const list = $('chatList');
  if (drawn.list !== list) {
    drawn.list = list;
    drawn.nodes.clear();
    drawn.shows.clear();
    drawn.count = 0;
    list.replaceChildren();
    wireChatList(list);
  }
  return list;
}

export function renderList() {
  renderNotebooks();
  const list = chatList();
  const shelf = shelfRecord();
  const { filter, rows } = layoutChatList({
    chats: state.chats,
    pinned: shelf.pinned,
    notebooks: shelf.notebooks,
    filterId: state.filter,
    projectList: projects.list(),
    desktop: isDesk,
  });
  if (!filter) state.filter = null;
  drawn.rows = rows;
  drawn.keys = rows.map(rowKey);
  const n = Math.min(rows.length, Math.max(firstRows(), drawn.count));
  const keep = new Set(drawn.keys.slice(0, n));
  for (const [key, node] of drawn.nodes) {
    if (keep.has(key)) continue;
    node.remove();
    drawn.nodes.delete(key);
    drawn.shows.delete(key);
  }
  // Rows that stay are updated in place and moved only when out of order.
  let ref = list.firstChild;
  for (let i = 0; i < n; i++) {
    const node = rowNode(rows[i], drawn.keys[i]);
    if (node === ref) ref = ref.nextSibling;
    else list.insertBefore(node, ref);
  }
  while (ref) {
    const next = ref.nextSibling;
    ref.remove();
    ref = next;
  }
  drawn.count = n;
  if (n < rows.length) drawLater();
}

// Moves the open chat's mark from one drawn row to another; answers false when the list has not
// been drawn yet, so the caller draws it whole.
function moveMark(from, to) {
  if (!drawn.list || drawn.list !== $('chatList')) return false;
  for (const id of [from, to]) {
    const key = 'c:' + id;
    const node = drawn.nodes.get(key);
    if (!node) continue;
    const shows = drawn.shows.get(key);
    const active = id === state.currentId;
    node.classList.toggle('active', active);
    drawn.shows.set(key, shows.slice(0, 1) + (active ? '!' : '-') + shows.slice(2));
  }
  return true;
}

// The element of a row, made or brought up to date.
function rowNode(row, key) {
  let node = drawn.nodes.get(key);
  if (row.type !== 'chat') {
    if (!node) drawn.nodes.set(key, (node = otherRow(row)));
    return node;
  }
  const shows = chatShows(row);
  if (!node) {
    node = chatItem(row.chat, row.pinned);
    drawn.nodes.set(key, node);
  } else if (drawn.shows.get(key) !== shows) {
    updateChatItem(node, row.chat, row.pinned);
  }
  drawn.shows.set(key, shows);
  return node;
}

// Appends the next rows of the latest layout; answers whether rows are left.
function drawMore(max) {
  const list = drawn.list;
  const end = Math.min(drawn.rows.length, drawn.count + max);
  for (let i = drawn.count; i < end; i++) list.append(rowNode(drawn.rows[i], drawn.keys[i]));
  drawn.count = end;
  return end < drawn.rows.length;
}

function drawLater() {
  if (drawn.later) return;
  const step = (deadline) => {
    drawn.later = null;
    let more = drawMore(LATER_ROWS);
    while (more && deadline && deadline.timeRemaining() > 4) more = drawMore(LATER_ROWS);
    if (more) drawLater();
  };
  drawn.later = window.requestIdleCallback ? { idle: requestIdleCallback(step, { timeout: 300 }) } : { timer: setTimeout(step, 30) };
}

// Scrolling or tabbing near the end of what is drawn draws the rest at once.
function scrolledNear() {
  const box = drawn.list.parentElement;
  if (drawn.count < drawn.rows.length && box.scrollTop + box.clientHeight * 2 >= box.scrollHeight) drawMore(drawn.rows.length);
}

function focusedNear(e) {
  if (drawn.count >= drawn.rows.length) return;
  let row = e.target.closest('#chatList > *');
  for (let i = 0; row && i < 10; i++) row = row.nextElementSibling;
  if (!row) drawMore(drawn.rows.length);
}

// One set of handlers for every chat row; the chat is looked up when it is used, so a row never
// acts on a copy that a cloud merge has replaced.
function wireChatList(list) {
  const rowChat = (e) => {
    const item = e.target.closest('.chat-item');
    const chat = item && state.chats.find((c) => c.id === item.dataset.id);
    return chat ? { item, chat } : null;
  };
  list.addEventListener('click', (e) => {
    const hit = rowChat(e);
    if (!hit) return;
    const more = e.target.closest('.more');
    if (more) {
      chatMenu(hit.chat, more);
      return;
    }
    openChatById(hit.chat.id);
    if (window.innerWidth < 760) document.body.classList.add('side-closed');
  });
  list.addEventListener('contextmenu', (e) => {
    const hit = rowChat(e);
    if (!hit) return;
    e.preventDefault();
    chatMenu(hit.chat, { x: e.clientX, y: e.clientY });
  });
  list.parentElement.addEventListener('scroll', scrolledNear, { passive: true });
  list.addEventListener('focusin', focusedNear);
}

function otherRow(row) {
  if (row.type === 'filter') {
    const bar = el('div', 'filter-bar');
    const label = el('span');
    label.textContent = 'In ' + row.notebook.name;
    bar.append(label, iconButton('close', 'Show all chats', () => {
      state.filter = null;
      renderList();
    }, 'icon-btn small'));
    return bar;
  }
  if (row.type === 'empty') {
    const p = el('p', 'list-empty');
    p.textContent = row.text;
    return p;
  }
  if (row.type === 'head') {
    const h = el('div', 'list-head');
    h.textContent = row.text;
    return h;
  }
  if (row.type === 'project') {
    const p = row.project;
    const head = el('div', 'proj-head');
    const name = el('span', 'proj-name');
    name.textContent = p.name;
    head.append(icon('folder'), name, iconButton('add', 'New chat in ' + p.name, (e) => {
      e.stopPropagation();
      newChat(p.id);
    }, 'icon-btn small'));
    head.addEventListener('click', () => showPage('projects', p.id));
    return head;
  }
  const m = el('button', 'more-item');
  m.textContent = row.count + ' more…';
  m.addEventListener('click', () => showPage('projects', row.project.id));
  return m;
}

function pinIcon() {
  const pin = icon('push_pin');
  pin.classList.add('pin');
  pin.title = 'Pinned';
  return pin;
}

// A chat row; its clicks are handled by the list (wireChatList).
function chatItem(chat, pinned) {
  const item = el('div', 'chat-item' + (chat.id === state.currentId ? ' active' : ''));
  item.dataset.id = chat.id;
  const title = el('span', 'chat-title');
  title.textContent = chat.title || 'new chat';
  item.append(title);
  if (pinned) item.append(pinIcon());
  const more = el('button', 'icon-btn small more');
  more.append(icon('more_horiz'));
  more.title = 'More';
  more.setAttribute('aria-label', 'More');
  item.append(more);
  return item;
}

function updateChatItem(item, chat, pinned) {
  item.classList.toggle('active', chat.id === state.currentId);
  const title = item.firstChild;
  const text = chat.title || 'new chat';
  if (title.textContent !== text) title.textContent = text;
  const pin = item.querySelector(':scope > .pin');
  if (pinned && !pin) title.after(pinIcon());
  else if (!pinned && pin) pin.remove();
}

export function chatMenu(chat, anchor) {
  const shelf = mods.shelf;
  if (!shelf) return;
  const pinned = shelf.shelf.pinned.includes(chat.id);
  shelf.showMenu(anchor, chat.title || 'new chat', [
    { icon: 'ios_share', label: 'Share conversation', fn: () => shelf.openShare && shelf.openShare(chat) },
    {
      icon: 'push_pin',
      label: pinned ? 'Unpin' : 'Pin',
      fn: () => {
        const list = shelf.shelf.pinned;
        const i = list.indexOf(chat.id);
        if (i >= 0) list.splice(i, 1);
        else list.push(chat.id);
        shelf.saveShelf();
        renderList();
      },
    },
    { icon: 'menu_book', label: 'Add to notebook', keepOpen: true, fn: () => shelf.openNotebookPicker(chat, anchor) },
    {
      icon: 'edit',
      label: 'Rename',
      fn: async () => {
        if (await shelf.renameChat(chat)) {
          save();
          renderChat(true);
          renderList();
        }
      },
    },
    { icon: 'delete', label: 'Delete', danger: true, fn: () => deleteChat(chat.id) },
  ]);
}

export function showPage(name, id) {
  if (mods.pages && mods.pages.showPage) mods.pages.showPage(name, id);
}

// ---- chat operations ------------------------------------------------------------------------

export function newChat(projectId) {
  stopReply();
  closePage();
  let chat = state.chats[0];
  if (!chat || chat.messages.length) {
    chat = makeChat();
    state.chats.unshift(chat);
  }
  state.currentId = chat.id;
  if (typeof projectId === 'string' && projects.get(projectId)) chat.projectId = projectId;
  else delete chat.projectId;
  save();
  renderChat();
  renderList();
  focusInput();
  return chat;
}

export function openChatById(id) {
  if (!state.chats.some((c) => c.id === id)) return;
  if (state.reply.abort && id !== state.currentId) stopReply();
  closePage();
  const was = state.currentId;
  state.currentId = id;
  saveCurrent();
  renderChat();
  // Opening a chat changes which row is marked and nothing else in the list.
  if (!moveMark(was, id)) renderList();
}

export function deleteChat(id) {
  if (mods.shelf && mods.shelf.forgetChat) mods.shelf.forgetChat(id);
  changes.forget(id);
  // A reply still streaming into a deleted chat would draw into whatever chat is shown next.
  if (state.reply.abort && state.reply.chatId === id) stopReply();
  const i = state.chats.findIndex((c) => c.id === id);
  const gone = i >= 0 ? state.chats.splice(i, 1)[0] : null;
  // Remembered, so that the copy other devices still hold does not bring it back; never earlier
  // than the chat's own time, which another device's clock may have set ahead.
  state.deleted = { ...state.deleted, [id]: Math.max(Date.now(), Number(gone && gone.updatedAt) || 0) };
  if (state.currentId === id) state.currentId = state.chats.length ? state.chats[0].id : '';
  save();
  renderChat();
  renderList();
}
