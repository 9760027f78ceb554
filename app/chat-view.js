// The conversation view: the shown chat's messages or the greeting, answers drawn as markdown with
// their thinking, following the end while a reply grows, and the composer's folder and mode chips
// of the shown chat.
import { chatProject, cutText, el, emit, isDesk } from './desk.js';
import { cur, mods, shots, state } from './chat-store.js';
import { $, copyAndTell, icon, iconButton } from './ui-kit.js';
import { picSlot, showViewer } from './chat-pictures.js';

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

let selfScrollUntil = 0;
let easing = false;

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
    selfScrollUntil = performance.now() + 60;
    $('scroll').scrollTop += d * 0.16 + 0.4;
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

export function jumpToEnd() {
  state.following = true;
  selfScrollUntil = performance.now() + 80;
  const s = $('scroll');
  s.scrollTop = s.scrollHeight;
}

export function wireScroll() {
  const s = $('scroll');
  s.addEventListener('scroll', () => {
    if (performance.now() < selfScrollUntil) return;
    state.following = distanceToEnd() < 90;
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
        part.innerHTML = mods.md.parseAiMarkdown(answer);
        part.classList.remove('plain');
        drawn = true;
        if (mods.diagrams && mods.diagrams.hydrateDiagrams) mods.diagrams.hydrateDiagrams(part);
      } catch (e) {
        console.warn('reply shown as text', e);
        drawn = false;
      }
    }
    if (!drawn) {
      part.textContent = answer;
      part.classList.add('plain');
    }
  } else if (part) {
    part.remove();
    part = null;
  }
  return part;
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

function replyEl(msg, index, isLast) {
  const row = el('div', 'msg ai');
  row.append(el('div', 'ai-mark'));
  const col = el('div', 'ai-col');
  row.append(col);
  const content = typeof msg.content === 'string' ? msg.content : '';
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

export function renderChat(keepScroll = false) {
  const scroll = $('scroll');
  const box = $('messages');
  const top = scroll.scrollTop;
  box.replaceChildren();
  const chat = cur();
  if (!pageOpen()) $('title').textContent = chat && chat.messages.length ? String(chat.title || 'new chat') : 'New chat';
  renderChips();
  const id = chat ? chat.id : null;
  if (id !== state.shownId) {
    state.shownId = id;
    emit('chat');
  }
  if (!chat || !chat.messages.length) {
    box.append(greetingEl());
  } else {
    const msgs = chat.messages;
    msgs.forEach((m, i) => {
      if (!m || typeof m !== 'object') return;
      box.append(m.role === 'user' ? personEl(m, i, i === msgs.length - 1) : replyEl(m, i, i === msgs.length - 1));
    });
  }
  if (keepScroll && !state.following) {
    selfScrollUntil = performance.now() + 80;
    scroll.scrollTop = top;
  } else {
    jumpToEnd();
  }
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
