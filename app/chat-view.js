// The conversation view: the shown chat's messages or the greeting, answers drawn as markdown with
// their thinking, following the end while a reply grows, and the composer's folder and mode chips
// of the shown chat.
import { chatProject, cutText, el, emit, isDesk } from './desk.js';
import { cur, mods, shots, state } from './chat-store.js';
import { $, copyAndTell, icon, iconButton } from './ui-kit.js';
import { picSlot, showViewer } from './chat-pictures.js';
import { splitBlocks } from './md-blocks.js';

export const SUGGESTIONS = [
  { label: 'Explain something simply', send: 'Explain something simply: how do vaccines work?' },
  { label: 'Help me write something', send: 'Help me write a short, friendly email asking my teacher for an extension.' },
  { label: 'What is on my screen?', screen: 'What is on my screen right now?' },
  { label: 'Plan my day', send: 'Give me a plan for a productive day.' },
];

// A person's message may end with an attached document's block; shown, copied and edited without it.
export function splitDocBlock(text) {
  const s = String(text ?? '');
  const m = /(?:\r?\n)*<<one:([^<>\n]*)>>([\s\S]*)<<\/one>>\s*$/.exec(s);
  if (!m) return { text: s, title: null };
  return { text: s.slice(0, m.index).trim(), title: m[1] };
}

// The title a chat gets from its first message.
export function titleFrom(text) {
  const plain = splitDocBlock(text).text || String(text);
  return plain.length > 40 ? cutText(plain, 40) + '…' : plain;
}

// What the conversation's buttons start (sending, editing, rating, reading aloud, sharing, trying
// again) lives in modules that draw through this one; app.js hands it over as it loads, so this
// module imports none of them.
let send, editMessage, rate, readAloud, shareAnswer, regenerate;

export function setViewActions(actions) {
  ({ send, editMessage, rate, readAloud, shareAnswer, regenerate } = actions);
}

// ---- following the end of the conversation --------------------------------------------------

// Where our own last scroll put the view, until its scroll event comes: that event is ours and
// says nothing of what the person wants. Known by the place, not by a time window: on a busy
// machine the event can come long after the scroll.
let ownTop = null;
let easing = false;

// Answers whether the view moved.
function scrollOwn(top) {
  const s = $('scroll');
  const before = s.scrollTop;
  s.scrollTop = top;
  if (s.scrollTop === before) return false;
  ownTop = s.scrollTop;
  return true;
}

function distanceToEnd() {
  const s = $('scroll');
  return s.scrollHeight - s.clientHeight - s.scrollTop;
}

export function follow() {
  if (!state.following || easing) return;
  easing = true;
  const step = () => {
    const d = distanceToEnd();
    if (d < 1 || !state.following) {
      easing = false;
      return;
    }
    // Whole pixels: WebKit keeps no fractions of one, so a smaller step would never arrive. A step
    // that moves nothing ends the easing, which a later change of size starts again.
    if (!scrollOwn($('scroll').scrollTop + Math.max(1, Math.ceil(d * 0.16)))) {
      easing = false;
      return;
    }
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

export function jumpToEnd() {
  state.following = true;
  scrollOwn($('scroll').scrollHeight);
}

export function wireScroll() {
  const s = $('scroll');
  // Rows change height after they are drawn (fonts, maths, pictures arrive late): a view that
  // follows the end keeps following it.
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => follow()).observe($('messages'));
  s.addEventListener('scroll', () => {
    const ours = ownTop !== null && Math.abs(s.scrollTop - ownTop) < 1;
    ownTop = null;
    if (!ours) state.following = distanceToEnd() < 90;
    revealOnScroll();
  });
  s.addEventListener(
    'wheel',
    (e) => {
      if (e.deltaY < 0) state.following = false;
    },
    { passive: true },
  );
}

// ---- drawing answers ------------------------------------------------------------------------

export function splitReply(thinking, answer, done) {
  if (mods.md && mods.md.splitThinking) return mods.md.splitThinking(thinking || '', answer || '', done);
  return { thinking: thinking || '', answer: answer || '', stillThinking: false };
}

export function renderAnswer(bubble, thinkingText, answerText, done) {
  const { thinking, answer, stillThinking } = splitReply(thinkingText, answerText, done);
  let block = bubble.querySelector(':scope > .thinking');
  if (thinking) {
    if (!block) {
      block = el('div', 'thinking');
      const head = el('button', 'thinking-head');
      head.append(icon('chevron_right'), el('span', 'thinking-label'));
      head.addEventListener('click', () => block.classList.toggle('open'));
      block.append(head, el('div', 'thinking-text'));
      bubble.prepend(block);
    }
    block.querySelector('.thinking-label').textContent = stillThinking ? 'Thinking…' : 'Show thinking';
    block.querySelector('.thinking-text').textContent = thinking;
  } else if (block) {
    block.remove();
  }
  let part = bubble.querySelector(':scope > .answer');
  if (answer) {
    if (!part) {
      part = el('div', 'answer md');
      bubble.append(part);
    }
    let drawn = false;
    if (mods.md && mods.md.parseAiMarkdown) {
      // A reply the renderer trips over is shown as plain text; it never stops the rest of the page.
      try {
        drawBlocks(part, answer, mods.md.parseAiMarkdown, done);
        part.classList.remove('plain');
        drawn = true;
        if (mods.diagrams && mods.diagrams.hydrateDiagrams) mods.diagrams.hydrateDiagrams(part);
      } catch (e) {
        console.warn('reply shown as text', e);
        drawn = false;
      }
    }
    if (!drawn) {
      drawnBlocks.delete(part);
      part.textContent = answer;
      part.classList.add('plain');
    }
  } else if (part) {
    part.remove();
    part = null;
  }
  return part;
}

// The pieces an answer element shows, each with its source and its nodes: a repaint keeps the
// pieces whose source is unchanged and draws the rest (while a reply streams, the last one).
const drawnBlocks = new WeakMap();

// Markup of finished pieces, by source, so that drawing a reply again (the conversation redrawn
// when the reply is stored, a chat opened again) neither parses nor typesets it again. Bounded by
// the size of the markup held; a piece with an image is not kept, as a click may show it since.
const blockHtml = new Map();
const BLOCK_HTML_MAX = 8_000_000;
let blockHtmlSize = 0;

function remember(src, html) {
  // Maths drawn before KaTeX has loaded shows its source; that is not kept either.
  if (!globalThis.katex || src.includes('![') || blockHtml.has(src)) return;
  blockHtml.set(src, html);
  blockHtmlSize += html.length + src.length;
  while (blockHtmlSize > BLOCK_HTML_MAX && blockHtml.size) {
    const [k, v] = blockHtml.entries().next().value;
    blockHtml.delete(k);
    blockHtmlSize -= v.length + k.length;
  }
}

// Draws `answer` into `part` piece by piece: the result is the markup of the whole answer. The
// last piece of an answer still streaming is still growing; its markup is kept once it is not last.
function drawBlocks(part, answer, parse, done) {
  const pieces = splitBlocks(answer);
  const old = drawnBlocks.get(part) || [];
  if (!drawnBlocks.has(part)) part.replaceChildren();
  let same = 0;
  while (same < old.length && same < pieces.length && old[same].src === pieces[same]) same++;
  for (let i = same; i < old.length; i++) for (const n of old[i].nodes) n.remove();
  const kept = old.slice(0, same);
  drawnBlocks.set(part, kept);
  const finished = done ? pieces.length : pieces.length - 1;
  for (let i = 0; i < Math.min(same, finished); i++) {
    if (kept[i].html === null) continue;
    remember(kept[i].src, kept[i].html);
    kept[i].html = null;
  }
  const holder = document.createElement('div');
  for (let i = same; i < pieces.length; i++) {
    const src = pieces[i];
    const hit = blockHtml.get(src);
    const html = hit !== undefined ? hit : parse(src);
    if (hit === undefined && i < finished) remember(src, html);
    // Parsed in a div, as the whole answer's markup would be.
    holder.innerHTML = html;
    const nodes = [...holder.childNodes];
    part.append(...nodes);
    // The markup of a piece still growing waits here until the piece is finished.
    kept.push({ src, nodes, html: hit === undefined && i >= finished ? html : null });
  }
}

// ---- the conversation -----------------------------------------------------------------------

function personEl(msg, index, isLast) {
  const row = el('div', 'msg user' + (state.editing && state.editing.msg === msg ? ' editing' : ''));
  const col = el('div', 'user-col');
  if (msg.imageUrl) {
    const img = document.createElement('img');
    img.className = 'user-pic';
    img.src = String(msg.imageUrl);
    img.alt = '';
    img.addEventListener('click', () => showViewer(img.src, 'viewer'));
    col.append(img);
  }
  const shot = shots.get(msg);
  if (shot) {
    const img = document.createElement('img');
    img.className = 'user-pic';
    img.src = shot;
    img.alt = 'My screen';
    img.addEventListener('click', () => showViewer(shot, 'viewer'));
    col.append(img);
  } else if (msg.screen) {
    const tag = el('div', 'screen-tag');
    tag.append(icon('screenshot_monitor'), document.createTextNode('Screen shown (not saved)'));
    col.append(tag);
  }
  const { text, title } = splitDocBlock(msg.content);
  if (text || title !== null) {
    const bubble = el('div', 'bubble user-bubble');
    if (text) bubble.append(el('div', 'user-text'));
    if (text) bubble.firstChild.textContent = text;
    if (title !== null) {
      const chip = el('div', 'doc-chip');
      chip.append(icon('description'), el('span'));
      chip.lastChild.textContent = title;
      bubble.append(chip);
    }
    col.append(bubble);
  }
  const acts = el('div', 'actions');
  acts.append(
    iconButton('content_copy', 'Copy', () => copyAndTell(text)),
    iconButton('edit', 'Edit', () => editMessage(index)),
  );
  // A question whose reply failed before anything was kept ends the chat: it can be asked again.
  if (isLast && !state.sending && !state.reply.abort) acts.append(iconButton('refresh', 'Try again', () => regenerate(index)));
  col.append(acts);
  row.append(col);
  return row;
}

export function toolCardEl(card) {
  if (mods.agent && mods.agent.cardEl) return mods.agent.cardEl(card);
  const c = el('div', 'tool-card' + (card && card.ok === false ? ' failed' : ''));
  c.append(icon((card && card.icon) || 'build'), el('span'));
  c.lastChild.textContent = (card && card.label) || '';
  return c;
}

// The element a reply streamed into, handed over when the reply is stored: its row becomes the
// stored reply's row where it stands, so a long answer is neither built nor laid out again.
const liveRows = new WeakMap();

export function handOverLive(msg, view) {
  liveRows.set(msg, view);
}

function replyEl(msg, index, isLast) {
  const live = liveRows.get(msg);
  liveRows.delete(msg);
  const content = typeof msg.content === 'string' ? msg.content : '';
  if (live && live.row.isConnected && live.bubble.parentNode === live.col && content && !msg.error && !msg.steps && !msg.images) {
    live.row.className = 'msg ai';
    for (const c of [...live.col.children]) if (c !== live.bubble) c.remove();
    live.bubble.className = 'bubble ai-bubble';
    renderAnswer(live.bubble, '', content, true);
    return finishReply(live.row, live.col, msg, index, isLast);
  }
  const row = el('div', 'msg ai');
  row.append(el('div', 'ai-mark'));
  const col = el('div', 'ai-col');
  row.append(col);
  if (Array.isArray(msg.steps) && msg.steps.length && !msg.error) {
    for (const step of msg.steps) {
      if (step && step.t === 'text') {
        const b = el('div', 'bubble ai-bubble');
        renderAnswer(b, '', step.text || '', true);
        col.append(b);
      } else if (step && step.t === 'tool') {
        col.append(toolCardEl(step.card));
      }
    }
  } else if (msg.error) {
    const b = el('div', 'bubble ai-bubble error');
    b.textContent = content;
    col.append(b);
  } else if (content) {
    const b = el('div', 'bubble ai-bubble');
    renderAnswer(b, '', content, true);
    col.append(b);
  }
  return finishReply(row, col, msg, index, isLast);
}

// What follows a reply's text: its pictures, a stopped note and the action row.
function finishReply(row, col, msg, index, isLast) {
  const content = typeof msg.content === 'string' ? msg.content : '';
  for (const note of Array.isArray(msg.images) ? msg.images : []) if (note && note.id) col.append(picSlot(note));
  if (msg.stopped) col.append(el('div', 'stopped-note', 'This answer stopped before it was finished.'));
  const acts = el('div', 'actions');
  acts.append(
    iconButton('content_copy', 'Copy', () => copyAndTell(content)),
  );
  if (content && !msg.error) {
    const up = iconButton('thumb_up', 'Good answer', () => rate(msg, 1));
    const down = iconButton('thumb_down', 'Not good', () => rate(msg, -1));
    if (msg.rating === 1) up.classList.add('on');
    if (msg.rating === -1) down.classList.add('on');
    acts.append(
      iconButton('volume_up', 'Read aloud', () => readAloud(content)),
      iconButton('ios_share', 'Share this answer', () => shareAnswer(index)),
      up,
      down,
    );
  }
  if (isLast) acts.append(iconButton('refresh', 'Try again', () => regenerate(index)));
  if (msg.model && msg.model.label) {
    const tag = el('span', 'model-tag');
    tag.textContent = msg.model.fellBack ? 'answered by ' + msg.model.label + ' (your pick was busy)' : String(msg.model.label);
    acts.append(tag);
  }
  col.append(acts);
  return row;
}

function greetingEl() {
  const g = el('div', 'greeting');
  g.append(el('h1', 'hello', 'Hello'), el('p', 'sub', 'How can I help you today?'));
  const list = el('div', 'suggestions');
  for (const s of SUGGESTIONS) {
    const b = el('button', 'suggestion');
    b.textContent = s.label;
    b.addEventListener('click', () => {
      if (s.screen) {
        if (mods.prompt && mods.prompt.lookAtScreen) mods.prompt.lookAtScreen(s.screen);
        return;
      }
      $('input').value = s.send;
      send();
    });
    list.append(b);
  }
  g.append(list);
  return g;
}

function pageOpen() {
  return !!(mods.pages && mods.pages.pageOpen && mods.pages.pageOpen());
}

export function closePage() {
  if (mods.pages && mods.pages.closePage) mods.pages.closePage();
}

// ---- drawing the conversation ----------------------------------------------------------------
//
// A long chat opens at its end: the messages in view are drawn first, the earlier ones above them
// as the person scrolls up or while the page is idle, so the first frame never waits for the
// whole chat. A redraw keeps the rows of messages that did not change.

// About a window's worth, counted in characters of text: drawn before the first frame (more when
// it does not fill the view).
const FIRST_DRAW_CHARS = 4000;
// What one step of drawing earlier messages takes at most, in milliseconds, unless the page is
// idle for longer.
const REVEAL_SLICE_MS = 12;

const drawn = {
  chatId: null,
  msgs: null,
  // Index of the first drawn message; the ones before it are still to be drawn.
  from: 0,
  rows: new Map(),
  task: null,
};

function costOf(m) {
  let n = 200 + (typeof m.content === 'string' ? m.content.length : 0);
  if (Array.isArray(m.steps)) for (const st of m.steps) n += st && typeof st.text === 'string' ? st.text.length : 100;
  return n;
}

// What a message's row shows besides the message itself; a row is drawn again when any of it changed.
function rowKey(m, i, isLast) {
  const user = m.role === 'user';
  return [
    i,
    isLast,
    m.role,
    m.content,
    m.rating,
    m.error,
    m.stopped,
    m.steps,
    m.images,
    m.model && m.model.label,
    m.model && m.model.fellBack,
    m.imageUrl,
    m.screen,
    user ? shots.get(m) : null,
    user && !!state.editing && state.editing.msg === m,
    user && isLast && !state.sending && !state.reply.abort,
    mods.md,
    mods.agent,
    mods.diagrams,
    !!globalThis.katex,
  ];
}

function sameKey(a, b) {
  if (!a || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

function rowFor(msgs, i, rows) {
  const m = msgs[i];
  if (!m || typeof m !== 'object') return null;
  const isLast = i === msgs.length - 1;
  const key = rowKey(m, i, isLast);
  const had = drawn.rows.get(m);
  const row = had && sameKey(had.key, key) ? had.row : m.role === 'user' ? personEl(m, i, isLast) : replyEl(m, i, isLast);
  rows.set(m, { row, key });
  return row;
}

function stopReveal() {
  if (!drawn.task) return;
  if (drawn.task.idle) cancelIdleCallback(drawn.task.id);
  else clearTimeout(drawn.task.id);
  drawn.task = null;
}

function revealLater() {
  stopReveal();
  if (drawn.from <= 0) return;
  const step = (idle) => {
    drawn.task = null;
    revealSome(Math.max(REVEAL_SLICE_MS, idle && idle.timeRemaining ? idle.timeRemaining() - 5 : 0));
    revealLater();
  };
  drawn.task =
    typeof requestIdleCallback === 'function'
      ? { idle: true, id: requestIdleCallback(step, { timeout: 1000 }) }
      : { idle: false, id: setTimeout(step, 4) };
}

// Draws earlier messages above the drawn ones for about `ms` milliseconds (at least one message),
// keeping what the view shows where it was.
function revealSome(ms) {
  const chat = cur();
  if (!chat || chat.id !== drawn.chatId || chat.messages !== drawn.msgs || drawn.from <= 0) return;
  const msgs = chat.messages;
  const box = $('messages');
  const scroll = $('scroll');
  const start = performance.now();
  const rows = [];
  let from = drawn.from;
  do {
    from--;
    const row = rowFor(msgs, from, drawn.rows);
    if (row) rows.unshift(row);
  } while (from > 0 && performance.now() - start < ms);
  drawn.from = from;
  const fromEnd = scroll.scrollHeight - scroll.scrollTop;
  box.prepend(...rows);
  scrollOwn(scroll.scrollHeight - fromEnd);
}

// Near the top of what is drawn, the earlier messages come at once.
function revealOnScroll() {
  const s = $('scroll');
  if (drawn.from > 0 && s.scrollTop < s.clientHeight) revealSome(REVEAL_SLICE_MS * 2);
}

export function renderChat(keepScroll = false) {
  const scroll = $('scroll');
  const box = $('messages');
  const top = scroll.scrollTop;
  const chat = cur();
  if (!pageOpen()) $('title').textContent = chat && chat.messages.length ? String(chat.title || 'new chat') : 'New chat';
  renderChips();
  const id = chat ? chat.id : null;
  if (id !== state.shownId) {
    state.shownId = id;
    emit('chat');
  }
  stopReveal();
  const rows = new Map();
  if (!chat || !chat.messages.length) {
    box.replaceChildren(greetingEl());
    drawn.from = 0;
  } else {
    const msgs = chat.messages;
    // The same chat keeps what it has drawn; another one starts from its end.
    let from = msgs.length;
    for (let cost = 0; from > 0 && cost < FIRST_DRAW_CHARS; ) {
      from--;
      if (msgs[from] && typeof msgs[from] === 'object') cost += costOf(msgs[from]);
    }
    if (drawn.chatId === chat.id && drawn.msgs) from = Math.min(from, drawn.from);
    const want = [];
    for (let i = from; i < msgs.length; i++) {
      const row = rowFor(msgs, i, rows);
      if (row) want.push(row);
    }
    const keep = new Set(want);
    for (const c of [...box.children]) if (!keep.has(c)) c.remove();
    let at = box.firstChild;
    for (const row of want) {
      if (row === at) at = at.nextSibling;
      else box.insertBefore(row, at);
    }
    drawn.from = from;
  }
  drawn.chatId = id;
  drawn.msgs = chat ? chat.messages : null;
  drawn.rows = rows;
  if (keepScroll && !state.following) {
    scrollOwn(top);
  } else {
    jumpToEnd();
  }
  // Too little to fill the view is no place to stop.
  while (drawn.from > 0 && scroll.clientHeight > 0 && scroll.scrollHeight <= scroll.clientHeight * 1.5) revealSome(REVEAL_SLICE_MS);
  revealLater();
}

// ---- projects in the composer ---------------------------------------------------------------

export function renderChips() {
  if (!isDesk) return;
  const chat = cur();
  const p = chatProject(chat);
  const folder = $('folderChip');
  folder.replaceChildren(icon(p ? 'folder' : 'create_new_folder'), el('span'));
  folder.lastChild.textContent = p ? p.name : 'Open a folder';
  folder.classList.toggle('set', !!p);
  folder.title = p ? p.folder || p.name : 'Give vesk AI a folder to work in for this chat';
  const mode = $('modeChip');
  mode.hidden = !p;
  if (!p) return;
  const m = p.mode || 'ask';
  mode.replaceChildren(icon(m === 'all' ? 'warning' : 'shield'), el('span'));
  mode.lastChild.textContent = m === 'all' ? 'Allow everything' : m === 'edits' ? 'Accept edits' : 'Ask first';
  mode.classList.toggle('warn', m === 'all');
}
