// The side panel to the right of the chat: a registry of pane types, their tabs, the resize grip,
// the maximized state, and the panel state remembered across reloads.
import { el, emit, icon as iconEl, readJson, writeJson } from './desk.js';
import { failText } from './fail-text.js';

const KEY = 'vesk-panes';
export const DEFAULT_WIDTH = 480;
const MIN_WIDTH = 300;
// The chat column keeps at least this much of the window.
const CHAT_MIN = 380;

const types = [];
const live = new Map();
let state = { open: [], active: null, width: DEFAULT_WIDTH, max: false };
let els = null;
let mounted = false;

// ---- pure rules ----------------------------------------------------------------------------

// The stored state over the defaults, cleaned of ids no registered type has.
export function readState(stored, known) {
  const s = { open: [], active: null, width: DEFAULT_WIDTH, max: false };
  if (stored && typeof stored === 'object' && !Array.isArray(stored)) Object.assign(s, stored);
  const ids = new Set(known);
  s.open = (Array.isArray(s.open) ? s.open : []).filter((id, i, a) => ids.has(id) && a.indexOf(id) === i);
  if (!s.open.includes(s.active)) s.active = s.open.length ? s.open[0] : null;
  s.width = Number.isFinite(Number(s.width)) ? Number(s.width) : DEFAULT_WIDTH;
  s.max = !!s.max && s.open.length > 0;
  return s;
}

// The panel width for a pointer at x in a window w wide.
export function dragWidth(windowWidth, x) {
  return Math.round(Math.max(MIN_WIDTH, Math.min(windowWidth - CHAT_MIN, windowWidth - x)));
}

// The open list and the pane in front after closing `id`.
export function afterClose(open, active, id) {
  const i = open.indexOf(id);
  if (i < 0) return { open: open.slice(), active };
  const rest = open.filter((x) => x !== id);
  let next = active;
  if (active === id) next = rest.length ? rest[Math.min(i, rest.length - 1)] : null;
  return { open: rest, active: next };
}

// ---- registry ------------------------------------------------------------------------------

export function register(type) {
  if (!type || !type.id || types.some((t) => t.id === type.id)) return;
  types.push(type);
  if (mounted) {
    addToolButton(type);
    draw();
  }
}

const typeOf = (id) => types.find((t) => t.id === id) || null;

export function api(id) {
  const p = live.get(id);
  return p ? p.api : null;
}

export function isShowing(id) {
  return !!els && !els.panes.hidden && state.active === id && state.open.includes(id);
}

// ---- the "layout" event, at most once a frame ----------------------------------------------

let framePending = false;
export function layoutChanged() {
  if (framePending) return;
  framePending = true;
  const fire = () => {
    framePending = false;
    revealActive();
    emit('layout');
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(fire);
  else setTimeout(fire, 16);
}

function store() {
  writeJson(KEY, state);
}

// ---- panes ---------------------------------------------------------------------------------

function safe(fn, ...args) {
  try {
    const r = fn && fn(...args);
    if (r && typeof r.catch === 'function') r.catch(() => {});
  } catch {
    // A pane's own failure must not stop the panel.
  }
}

function create(id) {
  if (live.has(id)) return live.get(id);
  const type = typeOf(id);
  const box = el('div', 'pane');
  box.dataset.pane = id;
  box.hidden = true;
  els.body.append(box);
  const entry = { el: box, api: null, shown: false };
  live.set(id, entry);
  try {
    entry.api = type.create(box) || null;
  } catch (e) {
    box.replaceChildren();
    const msg = el('div', 'pane-failed');
    msg.textContent = 'This pane failed to load: ' + failText(e, 'something in it broke.');
    box.append(msg);
    entry.api = null;
  }
  return entry;
}

function destroy(id) {
  const entry = live.get(id);
  if (!entry) return;
  live.delete(id);
  if (entry.api) safe(entry.api.destroy && entry.api.destroy.bind(entry.api));
  entry.el.remove();
}

// ---- drawing -------------------------------------------------------------------------------

function addToolButton(type) {
  if (!type.toolbar) return;
  const b = el('button', 'icon-btn pane-btn');
  b.dataset.pane = type.id;
  b.title = type.title + (type.keys ? ' (' + type.keys + ')' : '');
  b.setAttribute('aria-label', type.title);
  b.append(iconEl(type.icon));
  b.addEventListener('click', () => toggle(type.id));
  els.bar.insertBefore(b, els.more);
}

function tabEl(id) {
  const type = typeOf(id);
  const t = el('div', 'pane-tab' + (id === state.active ? ' on' : ''));
  t.dataset.pane = id;
  // A narrow panel shows only the icons of the tabs behind the front one: the tooltip names them.
  t.title = type.title;
  t.append(iconEl(type.icon), el('span', 'pane-tab-title'));
  t.lastChild.textContent = type.title;
  const x = el('button', 'pane-tab-close');
  x.title = 'Close';
  x.append(iconEl('close'));
  t.append(x);
  t.addEventListener('click', (e) => {
    if (x.contains(e.target)) close(id);
    else activate(id);
  });
  t.addEventListener('auxclick', (e) => {
    if (e.button === 1) close(id);
  });
  return t;
}

// Scrolls the tab strip just enough that the tab in front shows whole.
function revealActive() {
  if (!els) return;
  const tab = els.tabs.querySelector('.pane-tab.on');
  if (!tab) return;
  const strip = els.tabs.getBoundingClientRect();
  const box = tab.getBoundingClientRect();
  if (box.left < strip.left) els.tabs.scrollLeft -= strip.left - box.left;
  else if (box.right > strip.right) els.tabs.scrollLeft += Math.min(box.right - strip.right, box.left - strip.left);
}

function draw() {
  if (!els) return;
  const any = state.open.length > 0;
  if (!any) state.max = false;
  const body = document.body.classList;
  els.panes.hidden = !any;
  body.toggle('panes-open', any);
  els.grip.hidden = !any || state.max;
  body.toggle('panes-max', any && state.max);
  els.panes.classList.toggle('max', any && state.max);
  els.panes.style.width = state.max ? '' : state.width + 'px';
  els.tabs.replaceChildren(...state.open.map(tabEl));
  for (const [id, entry] of live) {
    const show = id === state.active;
    entry.el.hidden = !show;
    if (show !== entry.shown) {
      entry.shown = show;
      if (entry.api) safe(show ? entry.api.show && entry.api.show.bind(entry.api) : entry.api.hide && entry.api.hide.bind(entry.api));
    }
  }
  // The toolbar sits in the panel head while a pane is open, in the top bar otherwise.
  if (any && els.bar.parentNode !== els.head) els.head.insertBefore(els.bar, els.maxBtn);
  else if (!any && els.bar.parentNode !== els.top) els.top.append(els.bar);
  for (const b of els.bar.querySelectorAll('.pane-btn')) b.classList.toggle('on', state.open.includes(b.dataset.pane) && state.active === b.dataset.pane);
  els.maxBtn.firstChild.textContent = state.max ? 'close_fullscreen' : 'open_in_full';
  els.maxBtn.title = state.max ? 'Restore' : 'Maximize';
  store();
  revealActive();
  layoutChanged();
}

// ---- operations ----------------------------------------------------------------------------

export function open(id, opts) {
  if (!typeOf(id) || !els) return null;
  if (!state.open.includes(id)) state.open.push(id);
  state.active = id;
  const entry = create(id);
  draw();
  if (opts !== undefined && entry.api && entry.api.focus) {
    try {
      const r = entry.api.focus(opts);
      if (r && typeof r.catch === 'function') r.catch((e) => console.warn(e));
    } catch (e) {
      console.warn(e);
    }
  }
  return entry.api;
}

export function activate(id) {
  if (!state.open.includes(id)) return;
  state.active = id;
  create(id);
  draw();
}

export async function close(id) {
  if (!state.open.includes(id)) return;
  // A pane holding unsaved work may ask first and keep its tab; one whose question fails still closes.
  const entry = live.get(id);
  if (entry && entry.api && entry.api.canClose) {
    const ok = await Promise.resolve()
      .then(() => entry.api.canClose())
      .catch(() => true);
    if (!ok || !state.open.includes(id)) return;
  }
  const next = afterClose(state.open, state.active, id);
  state.open = next.open;
  state.active = next.active;
  destroy(id);
  if (state.active) create(state.active);
  draw();
}

export function toggle(id) {
  if (state.open.includes(id) && state.active === id) close(id);
  else open(id);
}

export function setMax(on) {
  state.max = !!on && state.open.length > 0;
  draw();
}

function closeAll() {
  for (const id of state.open.slice()) close(id);
}

function moreMenu() {
  import('./shelf.js')
    .then((shelf) => {
      const items = types
        .filter((t) => !t.toolbar)
        .map((t) => ({ icon: t.icon, label: t.title, fn: () => open(t.id) }));
      items.push(
        state.max
          ? { icon: 'close_fullscreen', label: 'Restore the panel', fn: () => setMax(false) }
          : { icon: 'open_in_full', label: 'Maximize the panel', fn: () => setMax(true) },
        { icon: 'right_panel_close', label: 'Close all panes', fn: closeAll },
      );
      shelf.showMenu(els.more, null, items);
    })
    .catch((e) => console.warn(e));
}

function wireGrip() {
  const grip = els.grip;
  let dragging = false;
  grip.addEventListener('pointerdown', (e) => {
    dragging = true;
    try {
      grip.setPointerCapture(e.pointerId);
    } catch {
      // Synthetic pointers cannot be captured; the drag still works.
    }
    document.body.classList.add('resizing');
    e.preventDefault();
  });
  grip.addEventListener('pointermove', (e) => {
    if (!dragging) return;
    state.width = dragWidth(window.innerWidth, e.clientX);
    els.panes.style.width = state.width + 'px';
    layoutChanged();
  });
  const end = () => {
    if (!dragging) return;
    dragging = false;
    document.body.classList.remove('resizing');
    store();
    layoutChanged();
  };
  grip.addEventListener('pointerup', end);
  grip.addEventListener('pointercancel', end);
  grip.addEventListener('dblclick', () => {
    state.width = DEFAULT_WIDTH;
    els.panes.style.width = state.width + 'px';
    store();
    layoutChanged();
  });
}

export function mount() {
  if (mounted) return;
  const $ = (id) => document.getElementById(id);
  els = {
    panes: $('panes'),
    tabs: $('paneTabs'),
    body: $('paneBody'),
    grip: $('paneGrip'),
    bar: $('paneBar'),
    maxBtn: $('paneMax'),
    closeBtn: $('paneClose'),
    top: $('top'),
  };
  if (!els.panes || !els.body || !els.bar) {
    els = null;
    return;
  }
  els.head = els.panes.querySelector('.pane-head');
  mounted = true;
  els.more = el('button', 'icon-btn pane-more');
  els.more.title = 'More';
  els.more.append(iconEl('more_horiz'));
  els.more.addEventListener('click', moreMenu);
  els.bar.replaceChildren(els.more);
  for (const t of types) addToolButton(t);
  els.maxBtn.addEventListener('click', () => setMax(!state.max));
  els.closeBtn.addEventListener('click', () => state.active && close(state.active));
  wireGrip();
  window.addEventListener('resize', layoutChanged);
  if (typeof ResizeObserver === 'function') new ResizeObserver(layoutChanged).observe(els.body);
  state = readState(readJson(KEY, null), types.map((t) => t.id));
  if (state.active) create(state.active);
  draw();
}
