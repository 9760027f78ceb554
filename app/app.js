// The main page's module: the chat store and list, the conversation view, the pickers, settings and
// theme, the update check, the bridge handlers and the start sequence that ends with ui_ready.
// The pure parts are exported and touch no page, so node's test runner can import this module; the
// page itself is set up by boot(), which runs only in a document.
import { MODES, chatProject, cutText, desk as bridge, el, emit, host, isDesk, makeId, on, pickProjectFolder, projects, readText, writeText } from './desk.js';
import { cur, endReply, ensureChat, makeChat, mods, save, saveSettings, shots, startReply, state, stopReply } from './chat-store.js';
import { $, closeOpenDialog, copyText, dialog, focusInput, toast } from './ui-kit.js';
import { PicStore, picNode } from './chat-pictures.js';
import {
  closePage, follow, jumpToEnd, renderAnswer, renderChat, renderChips, setViewActions,
  splitDocBlock, splitReply, titleFrom, toolCardEl, wireScroll,
} from './chat-view.js';
import { deleteChat, newChat, openChatById, renderList, showPage } from './chat-list.js';

export {
  CHATS_BACKUP_KEY, CHATS_KEY, CURRENT_KEY, DEFAULT_SETTINGS, SETTINGS_KEY, cur, endReply,
  ensureChat, loadChats, makeChat, mergeSettings, mods, parseChatList, save, saveSettings, shots,
  startReply, state, stopReply,
} from './chat-store.js';
export { dialog, toast } from './ui-kit.js';
export { PICTURE_LIMIT, PicStore, picNode, pictureName } from './chat-pictures.js';
export { SUGGESTIONS, follow, jumpToEnd, renderAnswer, renderChat, splitDocBlock, titleFrom } from './chat-view.js';
export { chatMenu, dayGroup, deleteChat, layoutChatList, newChat, openChatById, renderList } from './chat-list.js';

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

// A reply made plain for the speech voice.
export function speechText(text) {
  return String(text ?? '')
    .replace(/```[\s\S]*?```/g, ' ')
    .replace(/<think>[\s\S]*?<\/think>/g, ' ')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/[*_`#>|]/g, '')
    .replace(/\s+/g, ' ')
    .trim();
}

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

// ---- chat operations ------------------------------------------------------------------------

export function editMessage(index) {
  if (state.reply.abort || state.sending) return;
  const chat = cur();
  const msg = chat && chat.messages[index];
  if (!msg) return;
  const input = $('input');
  input.value = splitDocBlock(msg.content).text;
  autosize();
  chat.messages = chat.messages.slice(0, index);
  chat.updatedAt = Date.now();
  save();
  renderChat();
  renderList();
  focusInput();
}

export function regenerate(index) {
  if (state.reply.abort || state.sending) return;
  const chat = cur();
  const msg = chat && chat.messages[index];
  if (!msg || msg.role !== 'assistant') return;
  chat.messages = chat.messages.slice(0, index);
  save();
  renderChat();
  sendToModel(chat);
}

export function readAloud(text) {
  const synth = window.speechSynthesis;
  if (!synth || typeof SpeechSynthesisUtterance === 'undefined') {
    toast('This computer has no speech voice.');
    return;
  }
  if (synth.speaking) {
    synth.cancel();
    return;
  }
  const plain = speechText(text);
  if (!plain) return;
  const u = new SpeechSynthesisUtterance(plain.slice(0, 4000));
  u.lang = navigator.language || 'en-US';
  synth.speak(u);
}

async function sendRating(version) {
  if (mods.api && mods.api.sendRating) return mods.api.sendRating(version);
  try {
    await fetch('/api/feedback', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ kind: 'rating', message: '👍 Helpful answer', app: 'desktop', version: version || '' }),
    });
  } catch {
    // A lost rating is not worth a word to the person.
  }
}

export function rate(msg, value) {
  msg.rating = msg.rating === value ? 0 : value;
  const chat = cur();
  if (chat) chat.updatedAt = Date.now();
  save();
  renderChat(true);
  if (msg.rating === 1) sendRating(state.info.version);
}

function shareAnswer(index) {
  const chat = cur();
  if (!chat || !mods.shelf || !mods.shelf.openShare) return;
  const prev = chat.messages[index - 1];
  mods.shelf.openShare(chat, prev && prev.role === 'user' ? index - 1 : index, index + 1);
}

// ---- sending --------------------------------------------------------------------------------

export const STALL_MS = 45000;
export const WATCH_MS = 5000;
export const MAX_ROUNDS = 40;
export const TOOL_RESULT_MAX = 23800;
export const TOOL_ASK_MAX = 3900;
export const TURN_MAX = 150;
export const PICTURE_DATA_MAX = 1500000;
export const STOP_STEP = '*I stopped here: that was a lot of steps for one message. Say "go on" to let me continue.*';
export const STOP_LINE = 'Stopped after many steps. Say "go on" to continue.';
export const STALLED_TEXT = 'The connection stalled and never responded. Try again.';
export const STOPPED_TEXT = '(stopped)';
export const LOOKING_TEXT = 'Looking at your screen…';
export const SCREEN_ASK = '<<screen>>';

const PUZZLE = [
  /\b(?:solve|crack|decode|decrypt|decipher|finish|complete|beat|figure out)\b[\s\S]{0,60}?\bcicada\s*3301\b/i,
  /\bcicada\s*3301\b[\s\S]{0,60}?\b(?:solve|crack|decode|decrypt|decipher|solution|answer)\b/i,
];

export function isPuzzle(text) {
  return PUZZLE.some((re) => re.test(String(text ?? '')));
}

// An attached document travels at the end of the message text.
export function docBlock(title, text) {
  return '\n\n<<one:' + String(title ?? '').replace(/[<>\r\n]/g, ' ') + '>>\n' + String(text ?? '') + '\n<</one>>';
}

// The gap between two repaints of a growing answer, in milliseconds.
export function repaintGap(chars) {
  return Math.min(600, 100 + Math.floor(chars / 150));
}

export function notificationBody(text) {
  return String(text ?? '')
    .replace(/[*_`#>]+/g, '')
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, 140);
}

// Whether the answer so far could still become the assistant's request to see the screen.
export function screenAskSoFar(text) {
  const t = String(text ?? '').trim();
  return t.length > 0 && (SCREEN_ASK.startsWith(t) || t.startsWith(SCREEN_ASK));
}

// The service's own messages of one tool round, then the page's results, each within the caps.
export function roundMessages(handoff, results) {
  const a = (handoff && handoff.assistant) || {};
  const out = [{ role: 'assistant', content: cutText(String(a.content ?? ''), TOOL_ASK_MAX), tool_calls: a.tool_calls }];
  for (const r of Array.isArray(handoff && handoff.results) ? handoff.results : []) {
    out.push({ ...r, content: cutText(String((r && r.content) ?? ''), TOOL_RESULT_MAX) });
  }
  return out.concat(results);
}

// Drops the oldest tool rounds of this turn while the request would hold too many messages.
export function trimTurn(wireCount, turn) {
  let t = turn;
  while (wireCount + t.length > TURN_MAX) {
    let seen = 0;
    const second = t.findIndex((m) => m.role === 'assistant' && ++seen === 2);
    if (second < 0) break;
    t = t.slice(second);
  }
  return t;
}

export function autosize() {
  const i = $('input');
  i.style.height = 'auto';
  i.style.height = Math.min(i.scrollHeight, 200) + 'px';
}

export function setSending(on) {
  state.sending = on;
  const b = $('sendBtn');
  const running = on || !!state.reply.abort;
  b.title = running ? 'Stop' : 'Send';
  b.firstChild.textContent = running ? 'stop' : 'arrow_upward';
  b.classList.toggle('stop', running);
}

// Leaves the sending look unless another send or reply owns it by now.
function settle(seq) {
  if (seq === sendSeq && !state.reply.abort) setSending(false);
}

let sendSeq = 0;

function renderAttachments() {
  if (mods.files && mods.files.renderAttachments) mods.files.renderAttachments();
}

function hideSlash() {
  if (mods.slash && mods.slash.hideSlash) mods.slash.hideSlash();
  else $('slashPop').hidden = true;
}

// Sends what the composer holds: the person's message joins the open chat, then the reply is
// asked for.
export async function send() {
  if (state.reply.abort || state.sending) return;
  const input = $('input');
  const typed = input.value;
  let text = typed.trim();
  const p = state.pending;
  if (!text && !p.image && !p.doc && !p.screen) return;
  // The composer is held from here on: a second press while a command expands starts nothing.
  const seq = ++sendSeq;
  setSending(true);
  let doc = p.doc;
  let research = null;
  if (bridge && text.startsWith('/') && !doc && mods.plugins && mods.plugins.expandCommand) {
    let expanded = null;
    try {
      const project = chatProject(cur());
      expanded = await mods.plugins.expandCommand(text, (project && project.folder) || null);
    } catch (e) {
      if (seq !== sendSeq) return;
      toast('That command could not be read: ' + ((e && e.message) || e));
      settle(seq);
      return;
    }
    if (seq !== sendSeq) return;
    if (expanded) doc = { title: text.split(/\s+/)[0] + ' command', text: String(expanded).slice(0, 36000) };
  }
  if (doc === p.doc && mods.slash && mods.slash.slashExpand) {
    const r = mods.slash.slashExpand(text);
    if (r && r.kind === 'local') {
      input.value = '';
      autosize();
      hideSlash();
      const d = dialog('<h2>Commands</h2><p class="dlg-text"></p><div class="dlg-actions"><button class="btn primary" data-close>OK</button></div>');
      d.root.querySelector('.dlg-text').textContent = String(r.message ?? '');
      settle(seq);
      return;
    }
    if (r && r.kind === 'research') {
      research = String(r.topic ?? '');
      text = '/research ' + research;
    } else if (r && r.kind === 'send') {
      text = String(r.text ?? '');
    }
  }
  hideSlash();
  const taken = { image: p.image, doc: p.doc, screen: p.screen };
  const { image, screen } = taken;
  if (!image && !doc && !screen && isPuzzle(text)) return puzzle(seq, text);
  if (doc) text = (text || 'Summarize this document.') + docBlock(doc.title, doc.text);
  closePage();
  if (screen && !text) text = 'What is on my screen?';
  state.pending = { image: null, doc: null, screen: null };
  renderAttachments();
  input.value = '';
  autosize();
  const chat = ensureChat();
  const msg = { role: 'user', content: text };
  if (image) {
    try {
      msg.imageUrl = await mods.api.uploadImage(image);
    } catch (e) {
      if (seq !== sendSeq) return;
      toast('Could not upload the image: ' + ((e && e.message) || e));
      // Nothing was sent, so the person gets back what they typed and attached.
      if (!input.value) {
        input.value = typed;
        autosize();
      }
      const now = state.pending;
      state.pending = { image: now.image || taken.image, doc: now.doc || taken.doc, screen: now.screen || taken.screen };
      renderAttachments();
      settle(seq);
      return;
    }
    if (seq !== sendSeq) return;
  }
  if (screen) {
    msg.screen = true;
    shots.set(msg, screen);
  }
  chat.messages.push(msg);
  if (chat.title === 'new chat' && text) chat.title = titleFrom(text);
  chat.updatedAt = Date.now();
  save();
  renderChat();
  renderList();
  try {
    if (research !== null && mods.research && mods.research.sendResearch) await mods.research.sendResearch(chat, research);
    else await sendToModel(chat);
  } finally {
    // A quick-entry hand-over may have started another send meanwhile; that one owns the state.
    settle(seq);
  }
}

// The hidden answer to one famous puzzle: the question shows with a thinking bubble that never
// answers, and nothing is saved or sent.
async function puzzle(seq, text) {
  closePage();
  const input = $('input');
  input.value = '';
  autosize();
  const chat = ensureChat();
  const wasEmpty = !chat.messages.length;
  chat.messages.push({ role: 'user', content: text });
  renderChat();
  chat.messages.pop();
  const view = replyView();
  $('messages').append(view.row);
  jumpToEnd();
  await new Promise((r) => setTimeout(r, 10000));
  if (seq !== sendSeq) return;
  setSending(false);
  if (wasEmpty && !chat.messages.length) {
    deleteChat(chat.id);
    newChat();
  } else if (!state.reply.abort) {
    renderChat();
  }
}

// A live reply element: the assistant's mark, a status line and a bubble that is still thinking.
export function replyView() {
  const row = el('div', 'msg ai live');
  row.append(el('div', 'ai-mark'));
  const col = el('div', 'ai-col');
  const status = el('div', 'status-line');
  col.append(status, el('div', 'bubble ai-bubble thinking'));
  row.append(col);
  return { row, col, status, bubble: col.lastChild };
}

function newBubble(view) {
  const b = el('div', 'bubble ai-bubble thinking');
  view.col.append(b);
  return b;
}

// Runs one tool call without the agent module: the model hears that the tool is not here.
async function runWithoutAgent(call) {
  return {
    content: 'The tool ' + String(call && call.name) + ' is not available in this app.',
    card: { icon: 'build', label: String((call && call.name) || 'tool'), ok: false },
  };
}

function runningStep(call) {
  const s = el('div', 'tool-card running');
  s.append(el('span', 'ms spin', 'progress_activity'), el('span'));
  const label = mods.agent && mods.agent.pendingLabel ? mods.agent.pendingLabel(call) : 'Using ' + ((call && call.name) || 'a tool') + '…';
  s.lastChild.textContent = String(label);
  return s;
}

function storedCard(card) {
  if (mods.agent && mods.agent.storedCard) return mods.agent.storedCard(card);
  const c = card || {};
  const out = { icon: String(c.icon || 'build'), label: String(c.label || '').slice(0, 160), ok: c.ok !== false };
  if (c.detail) out.detail = String(c.detail).slice(0, 120);
  if (c.open) out.open = c.open;
  if (c.output) out.output = String(c.output).slice(-2000);
  return out;
}

async function lastPictureOf(msgs) {
  try {
    const last = [...msgs].reverse().find((m) => m && m.role === 'assistant');
    const notes = last && Array.isArray(last.images) ? last.images : [];
    if (!notes.length) return null;
    const rec = await PicStore.get(notes[notes.length - 1].id);
    if (!rec || typeof rec.data !== 'string' || !rec.data || rec.data.length >= PICTURE_DATA_MAX) return null;
    return 'data:' + (rec.mime || 'image/jpeg') + ';base64,' + rec.data;
  } catch {
    return null;
  }
}

function memoryState() {
  const m = state.memory || {};
  return { facts: Array.isArray(m.facts) ? m.facts : [], profile: typeof m.profile === 'string' ? m.profile : '', learn: m.learn !== false };
}

// The service's memory and account events; their failures never stop the reply.
function memoryEvent(kind, ev) {
  const acct = mods.acct || {};
  const learn = memoryState().learn;
  const quiet = (p) => Promise.resolve(p).catch((e) => console.warn('memory event not applied', e));
  try {
    if (kind === 'profile' && learn && mods.memory && mods.memory.applySection) {
      const v = ev.profile || {};
      const before = memoryState().profile;
      const next = mods.memory.applySection(before, v.section, v.text);
      if (next !== before) {
        state.memory = { ...state.memory, profile: next };
        if (acct.saveProfile) quiet(acct.saveProfile(next));
        emit('memory');
      }
    } else if (kind === 'remember' && learn && acct.rememberFact) quiet(acct.rememberFact(String(ev.remember)));
    else if (kind === 'updateMemory' && learn && acct.updateFact) quiet(acct.updateFact(String(ev.updateMemory.old ?? ''), String(ev.updateMemory.new ?? '')));
    else if (kind === 'forget' && acct.forgetFact) quiet(acct.forgetFact(String(ev.forget)));
    else if (kind === 'setFollow' && acct.setFollow && mods.shelf && state.user) {
      // Following notifies the other person, so the person at the keyboard agrees first.
      const who = state.user;
      const handle = String(ev.setFollow.handle ?? '').trim().replace(/^@/, '');
      const follow = !!ev.setFollow.follow;
      const word = follow ? 'Follow' : 'Unfollow';
      const text = follow ? 'They will be told that you follow them.' : '';
      if (handle) quiet(mods.shelf.askConfirm(`${word} @${handle}?`, text, word, !follow).then((ok) => ok && state.user === who && acct.setFollow(handle, follow)));
    }
  } catch (e) {
    console.warn('memory event not applied', e);
  }
}

// Waits for the compaction, bounded by a stop of the reply: a summary that never comes must not
// hold the reply forever.
function untilAborted(promise, signal) {
  if (signal.aborted) return Promise.reject(new DOMException('stopped', 'AbortError'));
  return new Promise((resolve, reject) => {
    const off = () => reject(new DOMException('stopped', 'AbortError'));
    signal.addEventListener('abort', off, { once: true });
    promise.then(resolve, reject).finally(() => signal.removeEventListener('abort', off));
  });
}

// One reply to the chat from the AI service, with up to MAX_ROUNDS rounds of client tools.
export async function sendToModel(chat, { retried = false } = {}) {
  const api = mods.api;
  const prompt = mods.prompt;
  const seq = sendSeq;
  const ac = startReply(chat.id);
  setSending(true);
  state.following = true;
  const msgs = chat.messages;
  const lastUser = [...msgs].reverse().find((m) => m && m.role === 'user');
  const canLook = state.settings.screen !== 'off' && !retried && !!lastUser && !shots.has(lastUser) && !lastUser.imageUrl;
  const view = replyView();
  $('messages').append(view.row);
  jumpToEnd();
  let bubble = view.bubble;
  const setStatus = (t) => {
    view.status.textContent = t;
  };

  // The stall watchdog. Time spent preparing the request or running tools is no stall.
  let lastActivity = Date.now();
  let busy = false;
  let timedOut = false;
  const dog = setInterval(() => {
    if (busy) lastActivity = Date.now();
    else if (Date.now() - lastActivity > STALL_MS) {
      timedOut = true;
      ac.abort();
    }
  }, WATCH_MS);

  const steps = [];
  const images = [];
  let usedTools = false;
  let answered = null;
  let rounds = 0;
  let round = null;
  let failed = false;
  let streamedText = false;
  let paintTimer = null;
  let lastPaint = 0;
  const cancelPaint = () => {
    clearTimeout(paintTimer);
    paintTimer = null;
  };
  const paint = () => {
    paintTimer = null;
    lastPaint = performance.now();
    if (canLook && screenAskSoFar(splitReply(round.reasoning, round.content, false).answer)) {
      setStatus(LOOKING_TEXT);
      return;
    }
    renderAnswer(bubble, round.reasoning, round.content, false);
    follow();
  };
  const onDelta = (content, reasoning) => {
    round.content = content;
    round.reasoning = reasoning;
    streamedText = true;
    if (!round.shown) {
      round.shown = true;
      bubble.classList.remove('thinking');
      setStatus('');
    }
    const gap = repaintGap(content.length + reasoning.length);
    const since = performance.now() - lastPaint;
    if (since >= gap) {
      cancelPaint();
      paint();
    } else if (!paintTimer) paintTimer = setTimeout(paint, gap - since);
  };
  const onEvent = (ev) => {
    const kind = api.eventKind(ev);
    if (kind === 'clientCalls') round.handoff = ev.clientCalls;
    else if (kind === 'status') {
      if (!round.shown) setStatus(String(ev.status));
    } else if (kind === 'model') answered = ev.model;
    else if (kind === 'image') {
      const v = ev.image;
      const note = {
        id: makeId('pic_', 4),
        w: Number(v.w) || 0,
        h: Number(v.h) || 0,
        best: !!v.best,
        prompt: String(v.prompt ?? '').slice(0, 400),
      };
      const rec = { id: note.id, mime: v.mime, data: v.data, w: note.w, h: note.h, best: note.best, prompt: v.prompt };
      round.shown = true;
      bubble.classList.remove('thinking');
      setStatus('');
      images.push(note);
      view.col.append(picNode(note, rec));
      PicStore.put(rec);
      follow();
    } else if (kind) memoryEvent(kind, ev);
  };

  try {
    busy = true;
    const tools = bridge && mods.agent && mods.agent.toolsFor ? mods.agent.toolsFor(chat) || [] : [];
    const compacted = await untilAborted(prompt.compactChat(chat, save), ac.signal).catch((e) => {
      if (ac.signal.aborted) throw e;
      return { msgs: chat.messages, summary: chat.summary || '' };
    });
    const mem = memoryState();
    const extra = prompt.extraInstructions({
      platform: state.info.platform,
      canLook,
      agent: tools.length && mods.agent && mods.agent.agentPrompt ? mods.agent.agentPrompt(chat) : '',
    });
    const wire = await prompt.toWireMessages(compacted.msgs, {
      summary: compacted.summary,
      selfContext: state.selfContext || '',
      memoryFacts: mem.facts,
      memoryProfile: mem.profile,
      memoryLearn: mem.learn,
      extra,
      shots,
      chats: state.chats,
      curId: chat.id,
    });
    const lastPicture = await lastPictureOf(compacted.msgs);
    busy = false;
    lastActivity = Date.now();
    let turn = [];
    for (;;) {
      round = { handoff: null, content: '', reasoning: '', shown: false, recorded: false };
      const res = await api.streamChat({
        messages: wire.concat(turn),
        signal: ac.signal,
        model: state.settings.model,
        mode: state.settings.mode,
        clientTools: tools,
        lastPicture,
        onDelta,
        onEvent,
        onActivity: () => {
          lastActivity = Date.now();
        },
      });
      round.content = res.content;
      round.reasoning = res.reasoning;
      cancelPaint();
      bubble.classList.remove('thinking');
      const { thinking, answer } = splitReply(res.reasoning, res.content, true);
      round.answer = answer;
      const asking = canLook && rounds === 0 && !round.handoff && answer.trim().startsWith(SCREEN_ASK);
      if (!asking) {
        setStatus('');
        if (thinking || answer) renderAnswer(bubble, res.reasoning, res.content, true);
        else bubble.remove();
        if (answer.trim()) {
          steps.push({ t: 'text', text: answer });
          round.recorded = true;
        }
      }
      const calls = round.handoff && Array.isArray(round.handoff.calls) ? round.handoff.calls : [];
      if (!calls.length) break;
      rounds++;
      if (rounds > MAX_ROUNDS) {
        steps.push({ t: 'text', text: STOP_STEP });
        const b = el('div', 'bubble ai-bubble');
        b.append(el('em', null));
        b.firstChild.textContent = STOP_LINE;
        view.col.append(b);
        break;
      }
      busy = true;
      const results = [];
      for (const call of calls) {
        if (ac.signal.aborted) break;
        const step = runningStep(call);
        view.col.append(step);
        follow();
        const run = mods.agent && mods.agent.run ? mods.agent.run : runWithoutAgent;
        const r = (await run(call, chat, { place: (node) => step.before(node) }, ac.signal)) || {};
        step.replaceWith(toolCardEl(r.card));
        steps.push({ t: 'tool', card: storedCard(r.card) });
        usedTools = true;
        results.push({ role: 'tool', tool_call_id: call.id, name: call.name, content: cutText(String(r.content ?? ''), TOOL_RESULT_MAX) });
      }
      busy = false;
      lastActivity = Date.now();
      if (ac.signal.aborted) throw new DOMException('stopped', 'AbortError');
      turn = trimTurn(wire.length, turn.concat(roundMessages(round.handoff, results)));
      bubble = newBubble(view);
      round = { handoff: null, content: '', reasoning: '', shown: false, recorded: true };
      follow();
    }
  } catch (e) {
    failed = true;
    busy = false;
    cancelPaint();
    setStatus('');
    const so = round ? splitReply(round.reasoning, round.content, true).answer : '';
    if (!bubble.isConnected) bubble = newBubble(view);
    bubble.classList.remove('thinking');
    if (timedOut) {
      bubble.textContent = so || STALLED_TEXT;
      bubble.classList.add('error');
    } else if (ac.signal.aborted) {
      if (so) renderAnswer(bubble, '', so, true);
      else bubble.textContent = STOPPED_TEXT;
    } else {
      bubble.textContent = so || 'Could not reach vesk AI: ' + ((e && e.message) || e);
      bubble.classList.add('error');
    }
    if (usedTools && round && !round.recorded && so.trim()) steps.push({ t: 'text', text: so });
  } finally {
    clearInterval(dog);
    endReply(ac);
    settle(seq);
  }

  if (!failed && canLook && rounds === 0 && round && String(round.answer || '').trim().startsWith(SCREEN_ASK)) {
    prompt.screenFlow(chat, view, state.settings.screen, { save, renderChat, sendToModel, shots });
    return;
  }
  const final = steps
    .filter((s) => s.t === 'text')
    .map((s) => s.text)
    .join('\n\n')
    .trim();
  if ((final || images.length || usedTools) && (!failed || usedTools)) {
    const rec = { role: 'assistant', content: final };
    if (images.length) rec.images = images;
    if (usedTools) rec.steps = steps;
    if (answered && (answered.fellBack || (state.defaultModel != null && answered.key !== state.defaultModel))) {
      rec.model = { label: String(answered.label || answered.key || '').slice(0, 40), fellBack: !!answered.fellBack };
    }
    chat.messages.push(rec);
    chat.updatedAt = Date.now();
    save();
    if (!failed && state.currentId === chat.id) renderChat(true);
    if (!failed && final && state.settings.notify !== false && !document.hasFocus()) {
      try {
        const n = new Notification('vesk AI replied', { body: notificationBody(final) });
        n.onclick = () => bridge && bridge.focus();
      } catch {
        // No notification: the reply is in the chat.
      }
    }
  } else if (!failed && !final && streamedText) {
    view.row.remove();
  }
  renderList();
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

function screenProblem(code) {
  if (mods.prompt && mods.prompt.screenProblem) return mods.prompt.screenProblem(code);
  toast('Could not capture the screen' + (!code || code === 'empty' ? '.' : ': ' + code));
}

export function onQuick(payload) {
  const p = payload || {};
  stopReply();
  // The hand-over takes the composer over from a send still being prepared.
  sendSeq++;
  setSending(false);
  const chat = makeChat();
  state.chats.unshift(chat);
  state.currentId = chat.id;
  save();
  renderChat();
  renderList();
  if (p.screenError) screenProblem(p.screenError);
  if (p.screen) state.pending.screen = p.screen;
  if (mods.files && mods.files.renderAttachments) mods.files.renderAttachments();
  const input = $('input');
  input.value = typeof p.text === 'string' ? p.text : '';
  autosize();
  if (input.value.trim() || state.pending.screen) send();
  else focusInput();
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
