// The shelf: pins and notebooks of this computer, the page's pop-up menu and its one-line question
// and confirmation dialogs. Sharing is not here yet.
import { esc, el, makeId, readJson, writeJson } from './desk.js';

const SHELF_KEY = 'kx-ai-shelf';

export function readShelf(v) {
  const s = v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  return {
    ...s,
    pinned: Array.isArray(s.pinned) ? s.pinned : [],
    notebooks: Array.isArray(s.notebooks) ? s.notebooks : [],
    shares: s.shares && typeof s.shares === 'object' && !Array.isArray(s.shares) ? s.shares : {},
  };
}

export const shelf = readShelf(readJson(SHELF_KEY, null));

// The main module's dialog, toast, signed-in person, copy, external opener and list redraw.
let host = {};
export function setHost(h) {
  host = h || {};
}

export function saveShelf() {
  writeJson(SHELF_KEY, shelf);
}

const changed = () => host.onChange && host.onChange();

export function forgetChat(id) {
  const shareId = shelf.shares[id];
  if (shareId && host.user && host.user()) {
    import('./api.js')
      .then((api) => api.workerCall('DELETE', '/api/share/' + encodeURIComponent(shareId)))
      .catch(() => {});
  }
  shelf.pinned = shelf.pinned.filter((c) => c !== id);
  for (const nb of shelf.notebooks) if (Array.isArray(nb.chats)) nb.chats = nb.chats.filter((c) => c !== id);
  delete shelf.shares[id];
  saveShelf();
}

// ---- pop-up menu ----------------------------------------------------------------------------

let openMenu = null;

export function closeMenu() {
  if (!openMenu) return;
  openMenu.remove();
  openMenu = null;
}

// Where a w×h menu goes for an anchor rectangle in a W×H window.
export function placeMenu(rect, w, h, W, H) {
  let x = rect.right - w;
  if (x < 8) x = Math.min(rect.left, W - w - 8);
  x = Math.max(8, Math.min(x, W - w - 8));
  let y = rect.bottom + 4;
  if (y + h > H - 8) y = rect.top - h - 4;
  y = Math.max(8, Math.min(y, H - h - 8));
  return { x, y };
}

function anchorRect(anchor) {
  if (anchor && typeof anchor.getBoundingClientRect === 'function') return anchor.getBoundingClientRect();
  const x = (anchor && anchor.x) || 0;
  const y = (anchor && anchor.y) || 0;
  return { left: x, right: x, top: y, bottom: y };
}

export function showMenu(anchor, title, items) {
  closeMenu();
  const menu = el('div', 'menu');
  menu.setAttribute('role', 'menu');
  if (title) {
    const t = el('div', 'menu-title');
    t.textContent = title;
    menu.append(t);
  }
  for (const item of items) {
    const b = el('button', 'menu-item' + (item.danger ? ' danger' : ''));
    b.setAttribute('role', 'menuitem');
    b.append(el('span', 'ms', esc(item.icon)), el('span', 'menu-label'));
    b.lastChild.textContent = item.label;
    b.addEventListener('click', () => {
      if (!item.keepOpen) closeMenu();
      item.fn();
    });
    menu.append(b);
  }
  document.body.append(menu);
  const r = menu.getBoundingClientRect();
  const { x, y } = placeMenu(anchorRect(anchor), r.width, r.height, window.innerWidth, window.innerHeight);
  menu.style.left = x + 'px';
  menu.style.top = y + 'px';
  openMenu = menu;
  return menu;
}

if (typeof document !== 'undefined') {
  document.addEventListener(
    'pointerdown',
    (e) => {
      if (openMenu && !openMenu.contains(e.target)) closeMenu();
    },
    true,
  );
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') closeMenu();
  });
}

// ---- one-line question and confirmation -----------------------------------------------------

export function askText(title, { defaultValue = '', placeholder = '', maxLength = 60, ok = 'Save' } = {}) {
  return new Promise((resolve) => {
    let done = false;
    const answer = (v) => {
      if (done) return;
      done = true;
      resolve(v);
    };
    const { root, close } = host.dialog(
      `<h2>${esc(title)}</h2><input class="ask-input" type="text" autocomplete="off" spellcheck="false">` +
        `<div class="dlg-actions"><button class="btn" data-act="cancel">Cancel</button><button class="btn primary" data-act="ok">${esc(ok)}</button></div>`,
      { onClose: () => answer(null) },
    );
    const input = root.querySelector('input');
    input.maxLength = maxLength;
    input.placeholder = placeholder;
    input.value = defaultValue;
    const give = () => {
      answer(input.value);
      close();
    };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.isComposing) {
        e.preventDefault();
        give();
      }
    });
    root.querySelector('[data-act="ok"]').addEventListener('click', give);
    root.querySelector('[data-act="cancel"]').addEventListener('click', () => {
      answer(null);
      close();
    });
    input.focus();
    input.select();
  });
}

export function askConfirm(title, text, label) {
  return new Promise((resolve) => {
    let done = false;
    const answer = (v) => {
      if (done) return;
      done = true;
      resolve(v);
    };
    const { root, close } = host.dialog(
      `<h2>${esc(title)}</h2><p class="dlg-text">${esc(text)}</p>` +
        `<div class="dlg-actions"><button class="btn" data-act="cancel">Cancel</button><button class="btn danger" data-act="ok">${esc(label)}</button></div>`,
      { onClose: () => answer(false) },
    );
    root.querySelector('[data-act="ok"]').addEventListener('click', () => {
      answer(true);
      close();
    });
    root.querySelector('[data-act="cancel"]').addEventListener('click', () => {
      answer(false);
      close();
    });
  });
}

// ---- notebooks and renaming -----------------------------------------------------------------

export async function newNotebook(chatId) {
  const name = await askText('Name your notebook', { placeholder: 'Untitled notebook', maxLength: 40, ok: 'Create' });
  if (name === null) return null;
  const nb = { id: makeId('n', 0), name: name.trim().slice(0, 40) || 'Untitled notebook', chats: chatId ? [chatId] : [] };
  shelf.notebooks.push(nb);
  saveShelf();
  changed();
  return nb;
}

export function openNotebookPicker(chat, anchor) {
  const items = shelf.notebooks.map((nb) => ({
    icon: (nb.chats || []).includes(chat.id) ? 'check_box' : 'check_box_outline_blank',
    label: nb.name,
    keepOpen: true,
    fn: () => {
      const list = Array.isArray(nb.chats) ? nb.chats : (nb.chats = []);
      const i = list.indexOf(chat.id);
      if (i >= 0) list.splice(i, 1);
      else list.push(chat.id);
      saveShelf();
      changed();
      openNotebookPicker(chat, anchor);
    },
  }));
  items.push({ icon: 'add', label: 'New notebook', fn: () => newNotebook(chat.id) });
  return showMenu(anchor, 'Add to notebook', items);
}

export function openNotebookMenu(id, anchor, onDelete) {
  const nb = shelf.notebooks.find((n) => n.id === id);
  if (!nb) return null;
  return showMenu(anchor, nb.name, [
    {
      icon: 'edit',
      label: 'Rename',
      fn: async () => {
        const name = await askText('Rename this notebook', { defaultValue: nb.name, maxLength: 40 });
        if (name === null || !name.trim()) return;
        nb.name = name.trim().slice(0, 40);
        saveShelf();
        changed();
      },
    },
    {
      icon: 'delete',
      label: 'Delete notebook (keeps the chats)',
      danger: true,
      fn: () => {
        shelf.notebooks = shelf.notebooks.filter((n) => n.id !== id);
        saveShelf();
        if (onDelete) onDelete();
        changed();
      },
    },
  ]);
}

export async function renameChat(chat) {
  const name = await askText('Rename this chat', { defaultValue: chat.title || '', maxLength: 60 });
  if (name === null || !name.trim()) return false;
  chat.title = name.trim().slice(0, 60);
  chat.updatedAt = Date.now();
  return true;
}
