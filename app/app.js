// The main page's module: it loads the feature modules, lends the host its chats and dialogs,
// wires the page, answers the bridge's menu and runs the start sequence that ends with ui_ready.
// Its parts live in modules of their own (chat-store.js, chat-view.js, chat-list.js, chat-send.js
// and others) and are re-exported here, where the feature modules and the tests import them. No
// part touches a page when it loads, so node's test runner can import this module; the page
// itself is set up by boot(), which runs only in a document.
import { desk as bridge, host, isDesk, on } from './desk.js';
import { cur, makeChat, mods, save, state, stopReply } from './chat-store.js';
import { $, closeOpenDialog, copyText, dialog, focusInput, toast } from './ui-kit.js';
import { PicStore } from './chat-pictures.js';
import { renderChat, renderChips, setViewActions, wireScroll } from './chat-view.js';
import { newChat, openChatById, renderList } from './chat-list.js';
import { autosize, onQuick, renderAttachments, send } from './chat-send.js';
import { editMessage, rate, readAloud, regenerate, shareAnswer } from './message-actions.js';
import { attachProject, folderMenu, modeMenu } from './composer-project.js';
import { loadModels, wirePickers } from './model-pickers.js';
import { applyTheme, openSettings } from './settings.js';
import { checkForUpdate } from './update-check.js';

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
export { attachProject } from './composer-project.js';
export { STYLES, loadModels, modelView } from './model-pickers.js';
export { applyTheme, openSettings, quickShortcut } from './settings.js';
export { CATALOGUE_PAGE, SKIP_KEY, checkForUpdate, downloadPath, isNewer } from './update-check.js';

setViewActions({ send, editMessage, rate, readAloud, shareAnswer, regenerate });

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
  if (diagrams && diagrams.redrawDiagrams) on('theme', () => diagrams.redrawDiagrams(document.body));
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
      const asked = bridge.info();
      // The chats are read while the program answers.
      void state.chats;
      const info = await asked;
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
  // The point start-up is measured to (bench/startup.mjs), in the program and in a bare webview.
  if (typeof performance !== 'undefined' && performance.mark) performance.mark('ui_ready');
  if (bridge) bridge.ready();
  focusInput();
  // The program reloads the page this way when an open activity stopped answering and held the
  // whole page up.
  const query = new URLSearchParams(location.search);
  if (query.get('activity') === 'stopped') {
    history.replaceState(null, '', location.pathname);
    toast('An activity stopped responding, so vesk AI closed it.', 6000);
  }
  setTimeout(checkForUpdate, 8000);
  setInterval(checkForUpdate, 6 * 3600 * 1000);
}

if (typeof document !== 'undefined' && document.getElementById('app')) boot();
