// The main page's module: the chat store and list, the conversation view, the pickers, settings and
// theme, the update check, the bridge handlers and the start sequence that ends with ui_ready.
// The pure parts are exported and touch no page, so node's test runner can import this module; the
// page itself is set up by boot(), which runs only in a document.
import { MODES, chatProject, desk as bridge, el, emit, host, isDesk, on, pickProjectFolder, projects, readText, writeText } from './desk.js';
import { cur, ensureChat, makeChat, mods, save, saveSettings, state, stopReply } from './chat-store.js';
import { $, closeOpenDialog, copyText, dialog, focusInput, toast } from './ui-kit.js';
import { PicStore } from './chat-pictures.js';
import { renderChat, renderChips, setViewActions, wireScroll } from './chat-view.js';
import { newChat, openChatById, renderList, showPage } from './chat-list.js';
import { autosize, onQuick, renderAttachments, send } from './chat-send.js';
import { editMessage, rate, readAloud, regenerate, shareAnswer } from './message-actions.js';

export {
  CHATS_BACKUP_KEY, CHATS_KEY, CURRENT_KEY, DEFAULT_SETTINGS, SETTINGS_KEY, cur, endReply,
  ensureChat, loadChats, makeChat, mergeSettings, mods, parseChatList, save, saveSettings, shots,
  startReply, state, stopReply,
} from './chat-store.js';
export { dialog, toast } from './ui-kit.js';
export { PICTURE_LIMIT, PicStore, picNode, pictureName } from './chat-pictures.js';
export { SUGGESTIONS, follow, jumpToEnd, renderAnswer, renderChat, splitDocBlock, titleFrom } from './chat-view.js';
export { chatMenu, dayGroup, deleteChat, layoutChatList, newChat, openChatById, renderList } from './chat-list.js';
export {
  LOOKING_TEXT, MAX_ROUNDS, PICTURE_DATA_MAX, SCREEN_ASK, STALLED_TEXT, STALL_MS, STOPPED_TEXT,
  STOP_LINE, STOP_STEP, TOOL_ASK_MAX, TOOL_RESULT_MAX, TURN_MAX, WATCH_MS, autosize, docBlock,
  isPuzzle, notificationBody, onQuick, repaintGap, replyView, roundMessages, screenAskSoFar, send,
  sendToModel, setSending, trimTurn,
} from './chat-send.js';
export { editMessage, rate, readAloud, regenerate, speechText } from './message-actions.js';

setViewActions({ send, editMessage, rate, readAloud, shareAnswer, regenerate });

// ---- constants ------------------------------------------------------------------------------

export const SKIP_KEY = 'vesk-update-skip';

// Where the app is offered on systems that get no installer of their own (a setting).
export const CATALOGUE_PAGE = '/apps/vesk-ai';

// Conversation styles of the mode picker, in order.
export const STYLES = [
  ['', 'Straight talk'],
  ['gentle', 'Gentle'],
  ['roast', 'Roast me'],
  ['brief', 'Brief'],
  ['study', 'Study (tutor)'],
];

// ---- pure helpers ---------------------------------------------------------------------------

function versionParts(v) {
  const parts = String(v).split('.');
  return [0, 1, 2].map((i) => {
    const n = Number(parts[i]);
    return parts[i] === undefined || !Number.isFinite(n) ? 0 : n;
  });
}

// Whether version `a` is newer than `b`, by their first three numbers.
export function isNewer(a, b) {
  const x = versionParts(a);
  const y = versionParts(b);
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] > y[i];
  return false;
}

export function downloadPath(platform) {
  if (platform === 'darwin') return '/download/vesk-ai-mac.dmg';
  if (platform === 'win32') return '/download/vesk-ai-windows.exe';
  return CATALOGUE_PAGE;
}

// What the model picker shows for an answer of the model list and the stored choice.
export function modelView(answer, chosen) {
  const models = answer && Array.isArray(answer.models) ? answer.models.filter((m) => m && m.key != null) : [];
  if (!models.length) return { models: [], def: null, selected: null, hidden: true, tip: 'Model' };
  const def = answer.default || models[0].key;
  const selected = models.some((m) => m.key === chosen) ? chosen : def;
  const pick = models.find((m) => m.key === selected);
  return { models, def, selected, hidden: models.length < 2, tip: (pick && pick.note) || 'Model' };
}

export function quickShortcut(platform) {
  return platform === 'darwin' ? '⌘⇧Space' : 'Ctrl+Shift+Space';
}

// ---- model and mode pickers -----------------------------------------------------------------

async function fetchModels() {
  if (mods.api && mods.api.models) return mods.api.models();
  try {
    const r = await fetch('/api/models');
    return r.ok ? await r.json() : null;
  } catch {
    return null;
  }
}

export async function loadModels() {
  const pick = $('modelPick');
  const v = modelView(await fetchModels(), state.settings.model);
  if (v.def !== null) state.defaultModel = v.def;
  pick.replaceChildren();
  for (const m of v.models) {
    const o = document.createElement('option');
    o.value = String(m.key);
    o.textContent = String(m.label ?? m.key);
    pick.append(o);
  }
  if (v.selected !== null) pick.value = String(v.selected);
  pick.hidden = v.hidden;
  pick.title = v.tip;
}

function wirePickers() {
  const modelPick = $('modelPick');
  modelPick.addEventListener('change', () => {
    const key = modelPick.value;
    state.settings.model = key === String(state.defaultModel) ? '' : key;
    saveSettings();
    loadModels();
  });
  const modePick = $('modePick');
  for (const [value, label] of STYLES) {
    const o = document.createElement('option');
    o.value = value;
    o.textContent = label;
    modePick.append(o);
  }
  modePick.value = STYLES.some(([v]) => v === state.settings.mode) ? state.settings.mode : '';
  modePick.addEventListener('change', () => {
    state.settings.mode = modePick.value;
    saveSettings();
  });
}

// ---- theme and settings ---------------------------------------------------------------------

function systemDark() {
  return !!(window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches);
}

export function applyTheme() {
  const t = state.settings.theme;
  const dark = t === 'dark' || (t !== 'light' && systemDark());
  document.documentElement.setAttribute('data-theme', dark ? 'dark' : 'light');
  if (bridge) bridge.setTheme(t);
  requestAnimationFrame(() => {
    const cs = getComputedStyle(document.documentElement);
    if (bridge) bridge.chromeColors(cs.getPropertyValue('--bg').trim(), cs.getPropertyValue('--text').trim());
    emit('theme');
  });
}

function choiceRow(title, desc, options, value, onChange) {
  const row = settingRow(title, desc);
  const sel = document.createElement('select');
  sel.className = 'pick';
  for (const [v, label] of options) {
    const o = document.createElement('option');
    o.value = v;
    o.textContent = label;
    sel.append(o);
  }
  sel.value = value;
  sel.addEventListener('change', () => onChange(sel.value));
  row.append(sel);
  return row;
}

function settingRow(title, desc) {
  const row = el('div', 'set-row');
  const text = el('div', 'set-text');
  const t = el('div', 'set-title');
  t.textContent = title;
  text.append(t);
  const d = el('div', 'set-desc');
  if (desc) d.textContent = desc;
  text.append(d);
  row.append(text);
  return row;
}

function switchButton(on, onFlip) {
  const b = el('button', 'switch');
  b.setAttribute('role', 'switch');
  b.setAttribute('aria-checked', on ? 'true' : 'false');
  b.addEventListener('click', () => {
    const next = b.getAttribute('aria-checked') !== 'true';
    b.setAttribute('aria-checked', next ? 'true' : 'false');
    onFlip(next);
  });
  return b;
}

async function refreshGoogle(desc, btn) {
  const user = mods.acct && mods.acct.getUser ? mods.acct.getUser() : null;
  if (!user) {
    desc.textContent = 'Sign in to connect.';
    btn.textContent = 'Connect';
    btn.disabled = true;
    return;
  }
  try {
    const s = await mods.api.googleStatus();
    if (!s.configured) {
      desc.textContent = 'Not set up yet.';
      btn.disabled = true;
    } else if (s.connected) {
      desc.textContent =
        'Connected' + (s.googleEmail ? ' as ' + s.googleEmail : '') + '. vesk AI can create Docs and Sheets, and read or add to ones you paste the link of.';
      btn.textContent = 'Disconnect';
      btn.dataset.connected = '1';
      btn.disabled = false;
    } else {
      desc.textContent = "Lets vesk AI create Google Docs and Sheets, and read or add to ones you paste the link of. It can't browse the rest of your Drive.";
      btn.textContent = 'Connect';
      delete btn.dataset.connected;
      btn.disabled = false;
    }
  } catch (e) {
    desc.textContent = String((e && e.message) || e);
  }
}

export async function openSettings() {
  let login = false;
  try {
    login = bridge ? !!(await bridge.getLogin()) : false;
  } catch {
    login = false;
  }
  const s = state.settings;
  let onFocus = null;
  const { root, close } = dialog('<h2>Settings</h2><p class="set-version"></p><div class="set-rows"></div><div class="dlg-actions"><button class="btn primary" data-close>Done</button></div>', {
    onClose: () => onFocus && window.removeEventListener('focus', onFocus),
  });
  root.classList.add('settings');
  root.querySelector('.set-version').textContent = 'vesk AI ' + state.info.version;
  const rows = root.querySelector('.set-rows');
  rows.append(
    choiceRow('Appearance', '', [['system', 'Match system'], ['dark', 'Dark'], ['light', 'Light']], s.theme, (v) => {
      s.theme = v;
      saveSettings();
      applyTheme();
    }),
    choiceRow(
      'Looking at your screen',
      'When a message points at something vesk AI can\'t see ("this error", "that window"), it can ask to look at your screen. Screenshots are sent once and never stored.',
      [['ask', 'Ask me first'], ['auto', 'Look automatically'], ['off', 'Never']],
      s.screen,
      (v) => {
        s.screen = v;
        saveSettings();
      },
    ),
  );
  const notifyRow = settingRow('Notify me when an answer is ready', "Only when vesk AI isn't the window you're looking at.");
  notifyRow.append(
    switchButton(s.notify !== false, (on) => {
      s.notify = on;
      saveSettings();
      if (on && 'Notification' in window && Notification.permission === 'default') Notification.requestPermission();
    }),
  );
  const loginRow = settingRow('Start vesk AI when I sign in to my computer', '');
  loginRow.append(switchButton(login, (on) => bridge && bridge.setLogin(on)));
  const googleRow = settingRow('Google Docs and Sheets', 'Sign in to connect.');
  const gDesc = googleRow.querySelector('.set-desc');
  const gBtn = el('button', 'btn', 'Connect');
  gBtn.disabled = true;
  gBtn.addEventListener('click', async () => {
    gBtn.disabled = true;
    try {
      if (gBtn.dataset.connected) await mods.api.googleDisconnect();
      else {
        const url = await mods.api.googleConnectUrl();
        if (bridge) bridge.openExternal(url);
      }
    } catch (e) {
      gDesc.textContent = String((e && e.message) || e);
    }
    refreshGoogle(gDesc, gBtn);
  });
  googleRow.append(gBtn);
  const quickRow = settingRow(
    'Quick entry',
    'Press ' + quickShortcut(state.info.platform) + ' anywhere to ask without opening the app. In the box, the screen button adds a screenshot.',
  );
  const helpRow = settingRow('Help', '');
  const fb = el('button', 'btn', 'Send feedback');
  fb.addEventListener('click', () => bridge && bridge.openExternal(location.origin + '/feedback'));
  helpRow.append(fb);
  rows.append(notifyRow, loginRow, googleRow, quickRow, helpRow);
  onFocus = () => refreshGoogle(gDesc, gBtn);
  window.addEventListener('focus', onFocus);
  refreshGoogle(gDesc, gBtn);
  return { root, close };
}

// ---- update check ---------------------------------------------------------------------------

function showUpdateBar(version) {
  const bar = el('div', 'update-bar');
  bar.setAttribute('role', 'status');
  const text = el('span');
  text.textContent = 'vesk AI ' + version + ' is out.';
  const get = el('button', 'btn primary', 'Download');
  get.addEventListener('click', () => {
    if (bridge) bridge.openExternal(location.origin + downloadPath(state.info.platform));
    bar.remove();
  });
  const later = el('button', 'btn', 'Not now');
  later.addEventListener('click', () => {
    writeText(SKIP_KEY, version);
    bar.remove();
  });
  bar.append(text, get, later);
  document.body.append(bar);
}

export async function checkForUpdate() {
  try {
    if (!state.info.version || document.querySelector('.update-bar')) return;
    const r = await fetch('/download/vesk-ai-desktop.json?t=' + Date.now(), { cache: 'no-store' });
    if (!r.ok) return;
    const a = await r.json();
    const v = a && typeof a.version === 'string' ? a.version : null;
    if (!v || !isNewer(v, state.info.version) || v === readText(SKIP_KEY)) return;
    if (document.querySelector('.update-bar')) return;
    showUpdateBar(v);
  } catch {
    // Silent: the next check runs in six hours.
  }
}

// ---- projects in the composer ---------------------------------------------------------------

export function attachProject(id) {
  const chat = ensureChat();
  if (id) chat.projectId = id;
  else delete chat.projectId;
  save();
  renderChips();
  renderList();
  emit('chat');
}

function folderMenu() {
  const chat = cur();
  const p = chatProject(chat);
  const items = projects
    .list()
    .slice(0, 8)
    .map((q) => ({ icon: p && p.id === q.id ? 'check' : 'folder', label: q.name, fn: () => attachProject(q.id) }));
  items.push({
    icon: 'create_new_folder',
    label: 'Open a folder…',
    fn: async () => {
      const q = await pickProjectFolder();
      if (q) attachProject(q.id);
    },
  });
  if (p) {
    items.push({ icon: 'folder_off', label: 'No folder', fn: () => attachProject(null) });
    items.push({ icon: 'tune', label: 'Project settings', fn: () => showPage('projects', p.id) });
  }
  mods.shelf.showMenu($('folderChip'), 'Folder for this chat', items);
}

function modeMenu() {
  const p = chatProject(cur());
  if (!p) return;
  const current = p.mode || 'ask';
  mods.shelf.showMenu(
    $('modeChip'),
    'What vesk AI may do without asking',
    MODES.map((m) => ({
      icon: m.id === current ? 'check' : m.id === 'all' ? 'warning' : 'shield',
      label: m.label,
      fn: () => {
        projects.update(p.id, { mode: m.id });
        renderChips();
      },
    })),
  );
}

// ---- bridge handlers ------------------------------------------------------------------------

function toggleSidebar() {
  document.body.classList.toggle('side-closed');
}

export function onMenu(name) {
  if (name === 'new-chat') newChat();
  else if (name === 'settings') openSettings();
  else if (name === 'sidebar') toggleSidebar();
  else if (name === 'search' && mods.pages && mods.pages.openSearch) mods.pages.openSearch();
}

// ---- start ----------------------------------------------------------------------------------

async function optional(path) {
  try {
    return await import(path);
  } catch (e) {
    console.warn('feature module not loaded: ' + path, e);
    return null;
  }
}

function fillHost() {
  Object.assign(host, {
    cur,
    chats: () => state.chats,
    save,
    toast,
    dialog,
    user: () => state.user,
    call: (method, path, body) => mods.api.call(method, path, body),
    openChat: openChatById,
    newChat,
    renderList,
    attachProject,
    focusInput,
    attachScreen(dataUrl) {
      state.pending.screen = dataUrl;
      renderAttachments();
    },
    sendText(text) {
      const input = $('input');
      input.value = String(text);
      autosize();
      send();
    },
    insertText(text) {
      const input = $('input');
      if (input.value && !/\s$/.test(input.value)) input.value += ' ';
      input.value += text;
      autosize();
      input.focus();
    },
    attention() {
      if (document.hasFocus()) return;
      try {
        const n = new Notification('vesk AI needs your OK', { body: 'It wants to change a file or run a command.' });
        n.onclick = () => bridge && bridge.focus();
      } catch {
        // No notification: the card in the chat still waits.
      }
    },
  });
}

function wirePage() {
  const input = $('input');
  input.addEventListener('input', autosize);
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      if (!state.reply.abort && !state.sending) send();
    }
  });
  $('sendBtn').addEventListener('click', () => {
    if (state.reply.abort) stopReply();
    else send();
  });
  $('newChat').addEventListener('click', () => newChat());
  $('sideToggle').addEventListener('click', toggleSidebar);
  $('settingsBtn').addEventListener('click', () => openSettings());
  $('navSearch').addEventListener('click', () => mods.pages && mods.pages.openSearch && mods.pages.openSearch());
  for (const b of document.querySelectorAll('.nav-page')) {
    b.addEventListener('click', () => {
      if (!mods.pages) return;
      if (mods.pages.pageOpen() === b.dataset.page) {
        mods.pages.closePage();
        renderChat(true);
      } else {
        mods.pages.showPage(b.dataset.page);
      }
    });
  }
  $('newNotebook').addEventListener('click', () => mods.shelf && mods.shelf.newNotebook());
  $('acct').addEventListener('click', () => mods.acct && mods.acct.openAccount && mods.acct.openAccount());
  $('attachBtn').addEventListener('click', () => $('fileInput').click());
  $('fileInput').addEventListener('change', (e) => {
    const f = e.target.files && e.target.files[0];
    if (f && mods.files && mods.files.attachFile) mods.files.attachFile(f);
    e.target.value = '';
  });
  $('screenBtn').addEventListener('click', () => mods.prompt && mods.prompt.lookAtScreen && mods.prompt.lookAtScreen());
  if (isDesk) {
    $('folderChip').addEventListener('click', () => mods.shelf && folderMenu());
    $('modeChip').addEventListener('click', () => mods.shelf && modeMenu());
  }
  const overlay = $('overlay');
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay && closeOpenDialog) closeOpenDialog();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && closeOpenDialog) closeOpenDialog();
    if (e.key === '`' && (e.ctrlKey || e.metaKey) && isDesk && mods.layout && mods.layout.toggle) {
      e.preventDefault();
      mods.layout.toggle('terminal');
    }
  });
  wireScroll();
  wirePickers();
}

// The side panes register with the layout as they load; loading them one by one keeps their
// toolbar buttons in this order.
const PANES = ['./pane-tasks.js', './pane-terminal.js', './pane-changes.js', './pane-browser.js', './pane-files.js'];

async function loadPanes(layout) {
  if (layout) for (const p of PANES) await optional(p);
  return layout;
}

export async function boot() {
  const [md, code, diagrams, api, shelf, acct, inbox, layout, pages, plugins, prompt, files, agent, slash, research, memory] = await Promise.all([
    optional('./md.js'),
    optional('./code-block.js'),
    optional('./ai-diagrams.js'),
    optional('./api.js'),
    optional('./shelf.js'),
    optional('./acct.js'),
    optional('./ai-inbox.js'),
    isDesk ? optional('./layout.js').then(loadPanes) : null,
    optional('./pages.js'),
    isDesk ? optional('./plugins.js') : null,
    optional('./prompt.js'),
    optional('./ai-files.js'),
    isDesk ? optional('./agent.js') : null,
    optional('./ai-slash.js'),
    optional('./ai-research.js'),
    optional('./ai-memory.js'),
  ]);
  Object.assign(mods, { md, code, diagrams, api, shelf, acct, inbox, layout, pages, plugins, prompt, files, agent, slash, research, memory });
  if (api && acct && acct.idToken) api.setTokenSource(() => acct.idToken());

  if (shelf && shelf.setHost) {
    shelf.setHost({
      dialog,
      toast,
      user: () => state.user,
      picGet: (id) => PicStore.get(id),
      copy: copyText,
      openExternal: (url) => bridge && bridge.openExternal(url),
      onChange: renderList,
    });
  }
  fillHost();
  if (window.matchMedia) {
    window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
      if (state.settings.theme === 'system') applyTheme();
    });
  }
  const cls = document.body.classList;
  const platform = bridge ? bridge.platform : '';
  cls.add(platform === 'darwin' ? 'mac' : platform === 'win32' ? 'win' : 'other');
  if (!isDesk) cls.add('no-desk');
  if (window.innerWidth < 760) cls.add('side-closed');
  if (code && code.injectCodeBlockStyles) code.injectCodeBlockStyles();
  if (code && code.wireCodeBlockCopy) code.wireCodeBlockCopy($('messages'));
  wirePage();
  on('projects', () => {
    renderChips();
    renderList();
  });
  if (acct && acct.mountAccount) acct.mountAccount();
  if (inbox && inbox.mountInbox && api) {
    inbox.mountInbox($('inboxBtn'), $('inboxBadge'), api.call, () => state.user, acct && acct.onUser, md && md.parseAiMarkdown, diagrams && diagrams.hydrateDiagrams);
  }
  if (bridge) {
    bridge.onMenu(onMenu);
    bridge.onQuick(onQuick);
  }

  // The start sequence.
  if (bridge) {
    try {
      const info = await bridge.info();
      if (info && typeof info === 'object' && Object.keys(info).length) state.info = { ...state.info, ...info };
    } catch (e) {
      console.warn('no app information', e);
    }
  }
  applyTheme();
  if (!state.chats.length) state.chats.unshift(makeChat());
  if (!cur()) state.currentId = state.chats[0].id;
  if (isDesk) {
    if (layout && layout.mount) layout.mount();
    if (plugins && plugins.startServers) plugins.startServers();
  }
  renderChat();
  renderList();
  if (!acct) loadModels();
  if (state.settings.notify && 'Notification' in window && Notification.permission === 'default') Notification.requestPermission();
  if (bridge) bridge.ready();
  focusInput();
  setTimeout(checkForUpdate, 8000);
  setInterval(checkForUpdate, 6 * 3600 * 1000);
}

if (typeof document !== 'undefined' && document.getElementById('app')) boot();
