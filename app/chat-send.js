// The send loop: what the composer holds becomes the person's message, then one reply streams
// from the AI service with up to MAX_ROUNDS rounds of client tools, under a stall watchdog, with
// the service's memory events and pictures. Also the quick-entry hand-over, which takes the
// composer over from a send still being prepared.
import { chatProject, cutText, desk as bridge, el, emit, makeId } from './desk.js';
import { cur, endReply, ensureChat, makeChat, mods, save, shots, startReply, state, stopReply, takeEdit } from './chat-store.js';
import { $, copyText, dialog, focusInput, iconButton, toast } from './ui-kit.js';
import { PicStore, picNode } from './chat-pictures.js';
import { closePage, follow, handOverLive, jumpToEnd, renderAnswer, renderChat, splitReply, titleFrom, toolCardEl } from './chat-view.js';
import { failText } from './fail-text.js';
import { deleteChat, newChat, renderList } from './chat-list.js';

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
  const plain = String(text ?? '')
    .replace(/[*_`#>]+/g, '')
    .replace(/\s+/g, ' ')
    .trim();
  return cutText(plain, 140);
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

export function renderAttachments() {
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
      toast('That command could not be read: ' + failText(e, 'something went wrong.'));
      settle(seq);
      return;
    }
    if (seq !== sendSeq) return;
    if (expanded) doc = { title: text.split(/\s+/)[0] + ' command', text: cutText(expanded, 36000) };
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
      toast('Could not upload the image: ' + failText(e, 'something went wrong.'));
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
  const cut = takeEdit(chat);
  if (cut >= 0) chat.messages.splice(cut);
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
  const out = { icon: String(c.icon || 'build'), label: cutText(c.label || '', 160), ok: c.ok !== false };
  if (c.detail) out.detail = cutText(c.detail, 120);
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

// Learning counts as off until the account's memory document has been read: the copy held before
// that is no account's, and a section applied to it would replace the stored file.
function memoryState() {
  const m = state.memory || {};
  return {
    facts: Array.isArray(m.facts) ? m.facts : [],
    profile: typeof m.profile === 'string' ? m.profile : '',
    learn: m.learn !== false && m.loaded === true,
  };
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
        prompt: cutText(v.prompt ?? '', 400),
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
    if (compacted.timedOut) toast(prompt.SUMMARY_LATE, 6000);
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
    // The answer so far, as streamed: a reasoning block that never closed is no answer.
    const so = round ? splitReply(round.reasoning, round.content, false).answer.trim() : '';
    if (!bubble.isConnected) bubble = newBubble(view);
    bubble.classList.remove('thinking');
    if (timedOut) {
      bubble.textContent = so || STALLED_TEXT;
      bubble.classList.add('error');
    } else if (ac.signal.aborted) {
      if (so) renderAnswer(bubble, '', so, true);
      else bubble.textContent = STOPPED_TEXT;
    } else {
      bubble.textContent = so || 'Could not reach vesk AI: ' + failText(e, 'something went wrong.');
      bubble.classList.add('error');
    }
    if (round && !round.recorded && so) steps.push({ t: 'text', text: so });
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
  // A failed or stopped reply keeps what had arrived, marked, so it survives a redraw or a switch
  // to another chat; Try again replaces it.
  let kept = false;
  if (final || images.length || usedTools) {
    kept = true;
    const rec = { role: 'assistant', content: final };
    if (failed) rec.stopped = true;
    if (images.length) rec.images = images;
    if (usedTools) rec.steps = steps;
    if (answered && (answered.fellBack || (state.defaultModel != null && answered.key !== state.defaultModel))) {
      rec.model = { label: cutText(answered.label || answered.key || '', 40), fellBack: !!answered.fellBack };
    }
    chat.messages.push(rec);
    chat.updatedAt = Date.now();
    save();
    // A plain answer stays where it was drawn while it streamed.
    if (!failed && !usedTools && !images.length && bubble === view.bubble) handOverLive(rec, view);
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
  if (failed) view.col.append(failedActions(chat, kept));
  renderList();
}

// The actions under a reply that failed or was stopped: Copy for what it kept, and Try again, which
// asks again in place of it (or of nothing, when nothing was kept).
function failedActions(chat, kept) {
  const acts = el('div', 'actions');
  const last = chat.messages[chat.messages.length - 1];
  if (kept && last && last.content) {
    acts.append(
      iconButton('content_copy', 'Copy', async () => {
        await copyText(last.content);
        toast('Copied');
      }),
    );
  }
  acts.append(iconButton('refresh', 'Try again', () => state.currentId === chat.id && retry(chat.messages.length - 1)));
  return acts;
}

// Try again: a new reply in place of the reply at `index`, or after the person's message at
// `index` when it is the last of the chat and still unanswered.
export function retry(index) {
  if (state.reply.abort || state.sending) return;
  const chat = cur();
  const msg = chat && chat.messages[index];
  if (!msg) return;
  if (msg.role === 'assistant') chat.messages = chat.messages.slice(0, index);
  else if (msg.role !== 'user' || index !== chat.messages.length - 1) return;
  save();
  renderChat();
  sendToModel(chat);
}

// ---- the quick-entry hand-over --------------------------------------------------------------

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
