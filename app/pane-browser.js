// The Browser pane: the address row and the frame over which the native side lays its browser view.
import { desk, el, icon, iconButton as button, on } from './desk.js';
import { isShowing, register } from './layout.js';
import { failText } from './fail-text.js';

// A native view always draws above the page, so it steps aside while any of these is up.
const BLOCKERS = '.menu, .viewer, .pic-view, .lightbox, .ai-activity-overlay, .search-dialog';

export function isBlocked(doc = document) {
  const overlay = doc.getElementById('overlay');
  if (overlay && !overlay.hidden) return true;
  if (doc.body.classList.contains('resizing')) return true;
  for (const c of doc.body.children) if (c.matches(BLOCKERS)) return true;
  return false;
}

// What goes to the native side for a rectangle and a wish to show, or null when nothing changed.
export function boundsUpdate(last, rect, shown) {
  const r = { x: Math.round(rect.x), y: Math.round(rect.y), w: Math.round(rect.w), h: Math.round(rect.h) };
  const key = [r.x, r.y, r.w, r.h, !!shown].join(',');
  if (last === key) return null;
  return { key, rect: r, visible: !!shown && r.w > 2 && r.h > 2 };
}

// The native view is one for the whole window: the latest open owns it, whichever pane asked.
let lastOpen = 0;

function createBrowserPane(root) {
  root.classList.add('browser-pane');
  const state = { url: '', title: '', loading: false, opened: false };
  const tools = el('div', 'pane-tools');
  const back = button('arrow_back', 'Back');
  const fwd = button('arrow_forward', 'Forward');
  const reload = button('refresh', 'Reload');
  const field = el('input', 'browser-url');
  field.type = 'text';
  field.placeholder = 'Search or type a web address';
  field.spellcheck = false;
  field.autocomplete = 'off';
  field.setAttribute('autocorrect', 'off');
  field.setAttribute('autocapitalize', 'off');
  const ext = button('open_in_new', 'Open in your browser');
  tools.append(back, fwd, reload, field, ext);
  const view = el('div', 'browser-view');
  root.append(tools, view);

  const showEmpty = (iconName, text) => {
    const box = el('div', 'pane-empty');
    box.append(icon(iconName), el('span'));
    box.lastChild.textContent = text;
    view.replaceChildren(box);
  };
  showEmpty('language', 'Type an address above, or ask vesk AI to look something up here.');

  let last = null;
  let gone = false;
  const rect = () => {
    const b = view.getBoundingClientRect();
    return { x: b.left, y: b.top, w: b.width, h: b.height };
  };
  const sync = () => {
    if (!state.opened) return;
    const shown = isShowing('browser') && view.offsetParent !== null && !isBlocked();
    const u = boundsUpdate(last, rect(), shown);
    if (!u) return;
    last = u.key;
    desk.browser.bounds(u.rect, u.visible);
  };

  const go = async (text) => {
    view.replaceChildren();
    const mine = ++lastOpen;
    try {
      const url = await desk.browser.open(text, rect());
      if (gone) {
        // The tab closed while the page was opening: no hidden view may keep running it.
        if (mine === lastOpen) desk.browser.close();
        return;
      }
      state.url = String(url ?? '');
      field.value = state.url;
      state.opened = true;
      last = null;
      sync();
    } catch (e) {
      if (gone) return;
      field.value = text;
      showEmpty('error', failText(e, "Couldn't open that page."));
    }
  };

  field.addEventListener('focus', () => field.select());
  field.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing) return;
    const text = field.value.trim();
    if (!text) return;
    e.preventDefault();
    field.blur();
    go(text);
  });
  back.addEventListener('click', () => desk.browser.go('back'));
  fwd.addEventListener('click', () => desk.browser.go('forward'));
  reload.addEventListener('click', () => desk.browser.go(state.loading ? 'stop' : 'reload'));
  ext.addEventListener('click', () => {
    if (state.url) desk.openExternal(state.url);
  });

  const offChange = desk.browser.onChange((info) => {
    if (!info || typeof info !== 'object') return;
    if (typeof info.url === 'string') {
      state.url = info.url;
      if (document.activeElement !== field) field.value = info.url;
    }
    if (typeof info.loading === 'boolean') {
      state.loading = info.loading;
      reload.firstChild.textContent = info.loading ? 'close' : 'refresh';
    }
    if (typeof info.title === 'string') state.title = info.title;
  });
  const offLayout = on('layout', sync);
  const bodyWatch = new MutationObserver(sync);
  bodyWatch.observe(document.body, { childList: true, attributes: true, attributeFilter: ['class'] });
  const overlay = document.getElementById('overlay');
  const overlayWatch = new MutationObserver(sync);
  if (overlay) overlayWatch.observe(overlay, { attributes: true, attributeFilter: ['class', 'hidden'] });
  const sizeWatch = typeof ResizeObserver === 'function' ? new ResizeObserver(sync) : null;
  if (sizeWatch) sizeWatch.observe(view);

  return {
    state,
    show() {
      last = null;
      sync();
    },
    hide() {
      if (!state.opened) return;
      last = null;
      desk.browser.bounds(rect(), false);
    },
    focus(opts) {
      if (opts && opts.url) return go(String(opts.url));
    },
    open: (url) => go(String(url)),
    destroy() {
      gone = true;
      offChange();
      offLayout();
      bodyWatch.disconnect();
      overlayWatch.disconnect();
      if (sizeWatch) sizeWatch.disconnect();
      if (state.opened) {
        desk.browser.close();
        state.opened = false;
        state.url = '';
      }
    },
  };
}

register({ id: 'browser', icon: 'language', title: 'Browser', toolbar: true, create: createBrowserPane });
