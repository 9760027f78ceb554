// The chat store and the page's shared state: the stored chats and settings, the chat shown, the
// running reply and the feature modules loaded at boot. The other parts of the main page share
// their state through this module. It touches no page, so node's test runner can import it.
import { desk as bridge, makeId, readJson, readText, saveStore, writeText } from './desk.js';

// ---- constants ------------------------------------------------------------------------------

export const CHATS_KEY = 'kx-ai-chats';
export const CURRENT_KEY = 'kx-ai-current-chat';
export const CHATS_BACKUP_KEY = 'kx-ai-chats-unreadable';
// Chats deleted here or on another device: id -> time of deletion, so that a merge does not bring
// them back. Kept for DELETED_KEEP_MS.
export const DELETED_KEY = 'kx-ai-chats-deleted';
export const DELETED_KEEP_MS = 180 * 24 * 3600 * 1000;
export const SETTINGS_KEY = 'vesk-desktop-settings';

export const DEFAULT_SETTINGS = { screen: 'ask', theme: 'system', notify: true, model: '', mode: '' };

// ---- pure helpers ---------------------------------------------------------------------------

export function makeChat(now = Date.now()) {
  return { id: makeId('c', 6, now), title: 'new chat', messages: [], updatedAt: now };
}

// The stored chat list. `bad` is set when the stored text held something that cannot be used
// as it is, so the caller keeps a copy before the next save overwrites it.
export function parseChatList(raw) {
  if (raw === null || raw === undefined) return { chats: [], bad: false };
  let v;
  try {
    v = JSON.parse(raw);
  } catch {
    return { chats: [], bad: true };
  }
  if (!Array.isArray(v)) return { chats: [], bad: true };
  let bad = false;
  const chats = [];
  for (const c of v) {
    if (!c || typeof c !== 'object' || typeof c.id !== 'string') {
      bad = true;
      continue;
    }
    if (!Array.isArray(c.messages)) {
      if (c.messages !== undefined) bad = true;
      c.messages = [];
    }
    chats.push(c);
  }
  return { chats, bad };
}

// Reads the chat list; an unreadable value is first copied to a backup key that no save touches.
export function loadChats() {
  const raw = readText(CHATS_KEY);
  const { chats, bad } = parseChatList(raw);
  if (bad) {
    const old = readText(CHATS_BACKUP_KEY);
    const key = old === null || old === raw ? CHATS_BACKUP_KEY : CHATS_BACKUP_KEY + '-' + Date.now();
    writeText(key, raw);
    console.warn('stored chats could not all be read; the stored text is kept under ' + key);
  }
  return chats;
}

// Two maps of deleted chats as one: the later time of each id, none older than DELETED_KEEP_MS,
// anything that is not a finite time left out.
export function mergeDeleted(a, b, now = Date.now()) {
  const out = {};
  for (const m of [a, b]) {
    if (!m || typeof m !== 'object' || Array.isArray(m)) continue;
    for (const [id, t] of Object.entries(m)) {
      if (typeof t !== 'number' || !Number.isFinite(t) || now - t > DELETED_KEEP_MS) continue;
      if (!(out[id] >= t)) out[id] = t;
    }
  }
  return out;
}

// Whether a chat was deleted and has not changed since.
export function isDeleted(chat, deleted) {
  const t = chat && deleted ? deleted[chat.id] : undefined;
  return typeof t === 'number' && t >= (Number(chat.updatedAt) || 0);
}

export function mergeSettings(stored) {
  const s = { ...DEFAULT_SETTINGS };
  if (stored && typeof stored === 'object' && !Array.isArray(stored)) Object.assign(s, stored);
  return s;
}

// ---- state ----------------------------------------------------------------------------------

// The stored chats are read at their first use, which the start sequence places where the page
// waits for the program anyway: with thousands of chats the parse is most of start-up's extra.
let chats = null;

export const state = {
  get chats() {
    if (chats === null) chats = loadChats();
    return chats;
  },
  set chats(list) {
    chats = list;
  },
  deleted: mergeDeleted(readJson(DELETED_KEY, null), null),
  currentId: readText(CURRENT_KEY) || '',
  shownId: undefined,
  settings: mergeSettings(readJson(SETTINGS_KEY, null)),
  info: { version: '', platform: (bridge && bridge.platform) || '' },
  following: true,
  filter: null,
  defaultModel: null,
  // The running reply: at most one in the page, under one abort controller.
  reply: { abort: null, chatId: null },
  pending: { image: null, doc: null, screen: null },
  // A person's message being edited in the composer: { chatId, msg, index, was }. The chat is cut
  // there only when the edited text is sent.
  editing: null,
  sending: false,
  user: null,
  // What the account tells the assistant about the signed-in person, and their memory copy.
  selfContext: '',
  memory: { facts: [], times: {}, profile: '', learn: true, loaded: false },
  applyingCloud: false,
};

// Screenshots that went with a message, kept only while the page lives.
export const shots = new Map();

// Modules of other features, loaded at boot; any that is missing leaves its feature out.
export const mods = {};

export function cur() {
  return state.chats.find((c) => c.id === state.currentId) || null;
}

export function ensureChat() {
  const c = cur();
  if (c) return c;
  const first = state.chats[0];
  if (first && !first.messages.length) {
    state.currentId = first.id;
    return first;
  }
  const chat = makeChat();
  state.chats.unshift(chat);
  state.currentId = chat.id;
  return chat;
}

export function save() {
  saveStore(CHATS_KEY, state.chats, 'Your chats');
  writeText(CURRENT_KEY, state.currentId || '');
  saveStore(DELETED_KEY, state.deleted, 'Your chats');
  if (!state.applyingCloud && mods.acct && mods.acct.pushChats) mods.acct.pushChats(state.chats);
}

// Only the open chat's id: what opening a chat changes. Writing and uploading the whole list of
// unchanged chats again would cost a long list most of a switch.
export function saveCurrent() {
  writeText(CURRENT_KEY, state.currentId || '');
}

export function saveSettings() {
  saveStore(SETTINGS_KEY, state.settings, 'Your settings');
}

// Where the chat is cut for the edit being sent in it: the edited message's place, or -1 when there
// is no edit for this chat or the message is gone. Ends the edit.
export function takeEdit(chat) {
  const e = state.editing;
  state.editing = null;
  if (!e || !chat || e.chatId !== chat.id) return -1;
  const i = chat.messages.indexOf(e.msg);
  if (i >= 0) return i;
  // A cloud merge may have replaced the chat's objects with equal copies.
  const same = chat.messages[e.index];
  return same && JSON.stringify(same) === e.was ? e.index : -1;
}

// Registers the running reply of a chat; stopReply() or a new reply aborts it.
export function startReply(chatId) {
  stopReply();
  const ac = new AbortController();
  state.reply = { abort: ac, chatId };
  return ac;
}

export function endReply(ac) {
  if (state.reply.abort === ac) state.reply = { abort: null, chatId: null };
}

export function stopReply() {
  const ac = state.reply.abort;
  state.reply = { abort: null, chatId: null };
  if (ac) ac.abort();
}
