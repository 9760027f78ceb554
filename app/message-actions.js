// What the buttons under a message do: edit the person's message, try an answer again, read it
// aloud, rate it and share it.
import { cutText, on } from './desk.js';
import { cur, mods, save, state } from './chat-store.js';
import { $, focusInput, toast } from './ui-kit.js';
import { renderChat, splitDocBlock } from './chat-view.js';
import { autosize, retry } from './chat-send.js';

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

// The composer takes the message's text; the chat keeps everything until the edit is sent (see
// takeEdit in the chat store), so an edit that is never sent loses nothing.
export function editMessage(index) {
  if (state.reply.abort || state.sending) return;
  const chat = cur();
  const msg = chat && chat.messages[index];
  if (!msg) return;
  const input = $('input');
  input.value = splitDocBlock(msg.content).text;
  autosize();
  state.editing = { chatId: chat.id, msg, index, was: JSON.stringify(msg) };
  renderChat(true);
  focusInput();
}

// Opening another chat drops an edit that was not sent.
on('chat', () => {
  if (state.editing && state.editing.chatId !== state.currentId) state.editing = null;
});

// Try again on the last reply, or on the person's last message when no reply to it was kept.
export function regenerate(index) {
  retry(index);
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
  const u = new SpeechSynthesisUtterance(cutText(plain, 4000));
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

export function shareAnswer(index) {
  const chat = cur();
  if (!chat || !mods.shelf || !mods.shelf.openShare) return;
  const prev = chat.messages[index - 1];
  mods.shelf.openShare(chat, prev && prev.role === 'user' ? index - 1 : index, index + 1);
}
