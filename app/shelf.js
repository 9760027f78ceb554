// The shelf: pins, notebooks and share links of this computer, sharing itself, the page's pop-up
// menu and its one-line question and confirmation dialogs.
import { confirmBox, esc, el, makeId, on, readJson, saveStore } from './desk.js';
import { workerCall, stripThinking } from './api.js';
import { factKey } from './ai-memory.js';
import { failText } from './fail-text.js';

const SHELF_KEY = 'kx-ai-shelf';

export function readShelf(v) {
  const s = v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  return {
    ...s,
    pinned: Array.isArray(s.pinned) ? s.pinned : [],
    notebooks: Array.isArray(s.notebooks) ? s.notebooks : [],
    shares: s.shares && typeof s.shares === 'object' && !Array.isArray(s.shares) ? s.shares : {},
    answers: readAnswerLinks(s.answers),
    // Deleted chats whose links still wait to be withdrawn.
    withdraw: Array.isArray(s.withdraw) ? s.withdraw.filter((id) => typeof id === 'string') : [],
  };
}

// Links of single answers: chat id to a list of { id: share id, reply: key of the answer's text }.
function readAnswerLinks(v) {
  const out = {};
  if (!v || typeof v !== 'object' || Array.isArray(v)) return out;
  for (const [chatId, list] of Object.entries(v)) {
    if (!Array.isArray(list)) continue;
    const links = list.filter((a) => a && typeof a.id === 'string' && a.id && typeof a.reply === 'string');
    if (links.length) out[chatId] = links;
  }
  return out;
}

// Which answer a link shows: its text, so the same reply finds its link wherever it stands.
export function replyKey(msg) {
  return factKey(String((msg && msg.content) ?? ''));
}

export function answerLink(chatId, reply) {
  const a = (shelf.answers[chatId] || []).find((x) => x.reply === reply);
  return a ? a.id : null;
}

function keepAnswerLink(chatId, reply, id) {
  const list = (shelf.answers[chatId] || []).filter((x) => x.reply !== reply && x.id !== id);
  list.push({ id, reply });
  shelf.answers[chatId] = list;
  saveShelf();
}

function dropAnswerLink(chatId, id) {
  const list = (shelf.answers[chatId] || []).filter((x) => x.id !== id);
  if (list.length) shelf.answers[chatId] = list;
  else delete shelf.answers[chatId];
  saveShelf();
}

// Every link of a chat: the whole chat's and its answers'.
function linksOf(chatId) {
  const out = [];
  if (shelf.shares[chatId]) out.push(shelf.shares[chatId]);
  for (const a of shelf.answers[chatId] || []) out.push(a.id);
  return out;
}

export const shelf = readShelf(readJson(SHELF_KEY, null));

// The main module's dialog, toast, signed-in person, copy, external opener and list redraw.
let host = {};
export function setHost(h) {
  host = h || {};
}

export function saveShelf() {
  saveStore(SHELF_KEY, shelf, 'Your pins and notebooks');
}

const changed = () => host.onChange && host.onChange();

// A deleted chat's links (its own and its answers') stay listed until the service has withdrawn
// them: dropping them sooner would leave them public with nothing here to withdraw them by.
export function forgetChat(id) {
  shelf.pinned = shelf.pinned.filter((c) => c !== id);
  for (const nb of shelf.notebooks) if (Array.isArray(nb.chats)) nb.chats = nb.chats.filter((c) => c !== id);
  if (linksOf(id).length && !shelf.withdraw.includes(id)) shelf.withdraw.push(id);
  saveShelf();
  withdrawLinks();
}

let withdrawing = false;

// Withdraws the links of deleted chats while someone is signed in. A link the service no longer
// knows counts as withdrawn; any other failure keeps it for the next sign-in.
export async function withdrawLinks() {
  if (withdrawing) return;
  withdrawing = true;
  const tried = new Set();
  try {
    for (;;) {
      const id = shelf.withdraw.find((c) => !tried.has(c));
      if (!id || !(host.user && host.user())) return;
      tried.add(id);
      let left = 0;
      for (const shareId of linksOf(id)) {
        try {
          await workerCall('DELETE', '/api/share/' + encodeURIComponent(shareId));
        } catch (e) {
          if (!e || e.status !== 404) {
            left++;
            continue;
          }
        }
        if (shelf.shares[id] === shareId) delete shelf.shares[id];
        else dropAnswerLink(id, shareId);
      }
      if (!left) shelf.withdraw = shelf.withdraw.filter((c) => c !== id);
      saveShelf();
    }
  } finally {
    withdrawing = false;
  }
}

// Every account change, the first one at start included, is a chance to withdraw what is left.
if (typeof document !== 'undefined') on('account', () => withdrawLinks());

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

export function askConfirm(title, text, label, danger = true) {
  return confirmBox(title, text, label, danger);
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

// ---- sharing --------------------------------------------------------------------------------

const here = typeof location !== 'undefined' && /^https?:$/.test(location.protocol) ? location.origin : '';
export const SHARE_BASE = here + '/share?c=';
export const SHARE_PICTURES_MAX = 6;
const SHRINK_FROM = 300000;

// The person's text without an attached document's block.
function ownText(content) {
  const s = String(content ?? '');
  const m = /(?:\r?\n)*<<one:([^<>\n]*)>>([\s\S]*)<<\/one>>\s*$/.exec(s);
  return (m ? s.slice(0, m.index) : s).trim();
}

// The shared form of messages[from, to): text only, thinking left out, at most six pictures that
// `picture(note)` finds (null skips one). Messages with nothing to show are left out.
export async function shareMessages(messages, from, to, picture) {
  const out = [];
  let pics = 0;
  for (const m of (Array.isArray(messages) ? messages : []).slice(from, to)) {
    if (!m || typeof m !== 'object') continue;
    const user = m.role === 'user';
    const rec = { role: user ? 'user' : 'assistant', text: user ? ownText(m.content) : stripThinking(m.content) };
    if (!user && Array.isArray(m.images)) {
      const images = [];
      for (const note of m.images) {
        if (pics >= SHARE_PICTURES_MAX) break;
        const p = note && (await picture(note));
        if (!p) continue;
        images.push(p);
        pics++;
      }
      if (images.length) rec.images = images;
    }
    if (rec.text || rec.images) out.push(rec);
  }
  return out;
}

export function shareTitle(chat, messages, from, to, whole) {
  if (whole) return chat.title || '';
  const first = messages.slice(from, to).find((m) => m && m.role === 'user');
  return (first ? ownText(first.content).slice(0, 80) : '') || chat.title || '';
}

export function scaleFor(w, h) {
  const s = Math.min(1, 1024 / Math.max(w, h));
  return { w: Math.round(w * s), h: Math.round(h * s) };
}

async function shrink(rec) {
  if (!rec || typeof rec.data !== 'string' || !rec.data) return null;
  const mime = rec.mime || 'image/jpeg';
  if (rec.data.length < SHRINK_FROM) return { mime, data: rec.data };
  try {
    const img = new Image();
    img.src = 'data:' + mime + ';base64,' + rec.data;
    await img.decode();
    const { w, h } = scaleFor(img.naturalWidth, img.naturalHeight);
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    g.fillStyle = '#fff';
    g.fillRect(0, 0, w, h);
    g.drawImage(img, 0, 0, w, h);
    return { mime: 'image/jpeg', data: c.toDataURL('image/jpeg', 0.8).split(',')[1] };
  } catch {
    return null;
  }
}

async function pictureOf(note) {
  const rec = host.picGet ? await host.picGet(note.id) : null;
  const p = await shrink(rec);
  return p && { mime: p.mime, data: p.data, w: note.w, h: note.h, prompt: note.prompt };
}

const HINTS = {
  whole:
    'Anyone with the link can read this conversation as it is now (including pictures), but not change it. Messages you send later stay private until you update the link.',
  upTo: 'Anyone with the link can read the conversation up to and including this answer, but not change it.',
  answer: 'Anyone with the link can read this answer and the question before it, but not change it.',
};

export async function openShare(chat, start, end) {
  const user = host.user ? host.user() : null;
  if (!user) {
    host.toast('Sign in to share a conversation. The link belongs to your account, so you can switch it off again later.', 5000);
    return;
  }
  const messages = Array.isArray(chat.messages) ? chat.messages : [];
  if (!messages.length) {
    host.toast('Send a message first, then there is something to share.');
    return;
  }
  const whole = start === undefined || start === null;
  const from = whole ? 0 : Math.max(0, start);
  const to = whole ? messages.length : end;
  const reply = whole ? null : replyKey(messages[to - 1]);
  let shareId = whole ? shelf.shares[chat.id] || null : answerLink(chat.id, reply);
  let withPrevious = false;

  const { root, close } = host.dialog(
    `<h2>${whole ? 'Share conversation' : 'Share this answer'}</h2><p class="dlg-text share-hint"></p>` +
      (!whole && from > 0 ? `<label class="share-prev"><input type="checkbox"> <span>Include previous messages</span></label>` : '') +
      `<div class="share-body"></div><div class="dlg-actions"><button class="btn" data-close>Close</button></div>`,
  );
  const hint = root.querySelector('.share-hint');
  const body = root.querySelector('.share-body');
  const setHint = () => (hint.textContent = whole ? HINTS.whole : withPrevious ? HINTS.upTo : HINTS.answer);
  setHint();

  const showLink = (note) => {
    const box = el('input', 'share-link');
    box.type = 'text';
    box.readOnly = true;
    box.value = SHARE_BASE + shareId;
    const row = el('div', 'share-actions');
    const button = (label, fn, cls = 'btn') => {
      const b = el('button', cls);
      b.textContent = label;
      b.addEventListener('click', fn);
      row.append(b);
    };
    const line = el('p', 'share-note');
    line.textContent = note;
    button('Copy link', async () => {
      const ok = host.copy ? await host.copy(box.value) : false;
      line.textContent = ok ? 'Link copied.' : 'Could not copy: select the link and copy it by hand.';
    });
    button('Open', () => host.openExternal && host.openExternal(box.value));
    if (whole) button('Update with new messages', () => make(true));
    button('Stop sharing', () => stop(close), 'btn danger');
    body.replaceChildren(box, row, line);
  };

  async function make(update) {
    body.replaceChildren(el('p', 'share-wait'));
    body.firstChild.textContent = update ? 'Updating the link…' : 'Making the link…';
    try {
      const first = whole || withPrevious ? 0 : from;
      const req = {};
      if (update && shareId) req.id = shareId;
      req.title = shareTitle(chat, messages, first, to, whole);
      req.messages = await shareMessages(messages, first, to, pictureOf);
      req.app = 'desktop';
      const a = await workerCall('POST', '/api/share', req);
      if (!a || typeof a.id !== 'string' || !a.id) throw new Error('Could not make the link.');
      shareId = a.id;
      if (whole) {
        shelf.shares[chat.id] = shareId;
        saveShelf();
      } else {
        keepAnswerLink(chat.id, reply, shareId);
      }
      showLink(update ? (whole ? 'The link now shows the conversation as it is.' : 'The link is updated.') : 'Copy it and send it to anyone.');
    } catch (e) {
      const err = el('p', 'share-error');
      err.textContent = failText(e, 'Could not make the link.');
      const again = el('button', 'btn');
      again.textContent = 'Try again';
      again.addEventListener('click', () => make(update));
      body.replaceChildren(err, again);
    }
  }

  async function stop(closeDialog) {
    const id = shareId;
    closeDialog();
    if (!(await askConfirm('Stop sharing?', 'The link will stop working for everyone who has it.', 'Stop sharing'))) return;
    try {
      await workerCall('DELETE', '/api/share/' + encodeURIComponent(id));
    } catch (e) {
      if (e && e.status !== 404) {
        host.toast(failText(e, 'Could not stop sharing right now.'));
        return;
      }
    }
    if (whole && shelf.shares[chat.id] === id) {
      delete shelf.shares[chat.id];
      saveShelf();
    } else if (!whole) {
      dropAnswerLink(chat.id, id);
    }
    host.toast('Sharing stopped.');
  }

  const prev = root.querySelector('.share-prev input');
  if (prev) {
    prev.addEventListener('change', () => {
      withPrevious = prev.checked;
      setHint();
      make(!!shareId);
    });
  }
  if (shareId && whole) showLink('This conversation is already shared. Update the link if you want it to show your newer messages.');
  else if (shareId) showLink('This answer is already shared.');
  else make(false);
  return { root, close };
}
