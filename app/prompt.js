// What the AI service is told for one reply: the system message and the history after it, cut to
// the service's limits; the summary that folds a long chat; and the screen flow, in which the
// assistant may ask to see the screen. Nothing here touches the page when the module loads.
import { desk, host, el } from './desk.js';
import { askQuiet, urlToDataUrl } from './api.js';
import { DIAGRAM_PROMPT } from './ai-diagrams.js';
import { ACTIVITY_PROMPT, foldActivities } from './ai-activity.js';

// The memory file and recall arrive with the account features; without them their parts of the
// system text are left out.
async function optional(path) {
  try {
    return await import(path);
  } catch {
    return null;
  }
}
const [memory, recall] = await Promise.all([optional('./ai-memory.js'), optional('./ai-recall.js')]);

export const LIMITS = {
  history: 30,
  message: 3900,
  head: 2340,
  tail: 1170,
  system: 15800,
  systemFloor: 4000,
  liveCount: 18,
  liveChars: 16000,
  keep: 8,
  line: 700,
  body: 3200,
  request: 3800,
  summary: 1800,
  facts: 25,
  recallQuery: 600,
};

export const MIDDLE_LEFT_OUT = '[… the middle of this long message was left out …]';

export const SYSTEM_PROMPT = [
  'You are vesk AI, running as the desktop app on the person\'s computer (Windows, macOS or Linux). Be concise, but thorough when that helps. Format answers in Markdown (headings, **bold**, *italic*, ~~strikethrough~~, > block quotes, ordered, unordered and task lists, tables, horizontal rules, fenced code blocks with a language) whenever that reads better than plain prose. Write mathematics in LaTeX: $...$ inline and $$...$$ on a line of its own; never describe a formula in words or draw it in ASCII. Never write a <think> tag or any visible commentary on your own reasoning: go straight to the answer.',
  'About yourself: your name is vesk AI, spelled exactly like that (lower-case "vesk", then "AI" in capitals). You are the assistant of the vesk community, and you also exist as the vesk website and the vesk phone app. This desktop app lets the person attach a screenshot with the screen button, speak a message with the microphone button, attach images, PDFs and text files, and open a quick-entry box anywhere with a global shortcut. You cannot click or type on the person\'s computer. You run on the model the person picked in the model menu, served by vesk. When asked what you are, who made you or what you can do, answer from this paragraph and never claim abilities it does not describe.',
  'The service you belong to: vesk is a community site where people post, comment and follow each other. Sign-in is with Google only. When the person is signed in, their name, handle, bio and recent post titles are given at the start of the conversation, so never ask them to introduce themselves. Your server-side tools: search_web for current information; read_webpage to open any page the person links (never say you cannot open links); a lookup of live data about another vesk user by handle (use it rather than guessing); remember_fact to save anything that makes a later conversation feel like a continuation (use it often; it does nothing when they are not signed in); update_memory to correct something you remembered rather than keeping both versions; forget_fact to remove what is no longer true or what they ask you to forget; generate_image to draw a picture from a description (offered to signed-in people only; make one good picture per request and say briefly what you made); set_follow to follow or unfollow another user, only when clearly asked. Keep what you remember accurate. You cannot create or post anything (posts, comments, messages) for the person.',
  'Three scripted replies, with exact triggers only: when asked the equivalent of "what\'s the capital of France", answer exactly "Oui oui oui, it is Paris. Merci!". When asked the equivalent of "what\'s the capital of Japan", answer exactly "Oui oui oui oh oui oui oui oh oui oui oui oui! It is Tokyo.". Only if that exchange already happened earlier in this same conversation, answer the equivalent of "what does the cow say" exactly "Oh moo moo moo, I speak that too. All day!".',
].join('\n\n');

export const SCREEN_HINT =
  '[Only when the user clearly points at something on their computer that you cannot know from this conversation ("what\'s this error", "read this window", "what is on my screen") do not guess and do not ask them to share it: reply with exactly <<screen>> and nothing else, and the app will show you their screen and ask again. A question about a topic, word or term ("what\'s the thoracic cavity", "and what\'s that" after a term was just mentioned, "explain it") is NOT about the screen: answer it from the conversation.]';

export const SCREEN_ASK = '<<screen>>';

export function platformName(platform) {
  if (platform === 'darwin') return 'Mac';
  if (platform === 'win32') return 'Windows PC';
  return 'Linux computer';
}

export function sessionNote(platform = desk ? desk.platform : '') {
  return (
    "[Session: you are the vesk AI desktop app on the person's " +
    platformName(platform) +
    ', in your own window. You cannot see their screen unless a screenshot is attached to their message.]'
  );
}

// The extra instructions of one reply.
export function extraInstructions({ platform, canLook = false, agent = '' } = {}) {
  let s = sessionNote(platform);
  if (canLook) s += '\n\n' + SCREEN_HINT;
  if (agent) s += '\n\n' + agent;
  return s;
}

// ---- the long-message cut -------------------------------------------------------------------

export function shortenForWire(text) {
  const t = foldActivities(text);
  if (typeof t !== 'string' || t.length <= LIMITS.message || t.includes('<<one:')) return t;
  return t.slice(0, LIMITS.head) + '\n' + MIDDLE_LEFT_OUT + '\n' + t.slice(t.length - LIMITS.tail);
}

// ---- compaction -----------------------------------------------------------------------------

export const SUMMARY_SYSTEM =
  'You compress a chat so it can continue later. Write a faithful summary, under 1200 characters, of what the user wanted, facts about them, decisions made, results and anything still open. Keep names, numbers and code identifiers exactly. Plain text, no preamble.';

const contentText = (m) => (m && typeof m.content === 'string' ? m.content : '');

// The request text of a summary. The old summary goes whole: only the oldest of the new lines give
// way to the length limit, so what was already summarised is never lost.
export function summaryRequest(oldSummary, body) {
  const head = (oldSummary ? 'Summary so far:\n' + oldSummary + '\n\n' : '') + 'New messages:\n';
  const room = Math.max(0, LIMITS.request - head.length);
  return head + (body.length > room ? body.slice(body.length - room) : body);
}

// How long the summary may take. Past it the reply goes on with the summary the chat had: the
// messages not yet folded are still all there, so nothing is lost.
export const SUMMARY_MS = 30000;
export const SUMMARY_LATE = 'Summing up this long chat took too long, so this reply was sent without a new summary. Nothing is lost.';

export async function compactChat(chat, onSaved, { ask = askQuiet, signal, timeoutMs = SUMMARY_MS } = {}) {
  const msgs = Array.isArray(chat.messages) ? chat.messages : [];
  const n = msgs.length;
  let s = Number(chat.summarized) || 0;
  if (s > n - 4) {
    delete chat.summary;
    delete chat.summarized;
    s = 0;
  }
  const summary = typeof chat.summary === 'string' ? chat.summary : '';
  const live = msgs.slice(s);
  const chars = live.reduce((sum, m) => sum + contentText(m).length, 0);
  if (live.length <= LIMITS.liveCount && chars <= LIMITS.liveChars) return { msgs: live, summary };
  const cut = n - LIMITS.keep;
  if (cut <= s) return { msgs: live, summary };
  const lines = msgs.slice(s, cut).map((m) => (m && m.role === 'user' ? 'User: ' : 'vesk AI: ') + (contentText(m) || '(image)').slice(0, LIMITS.line));
  let body = lines.join('\n');
  if (body.length > LIMITS.body) body = body.slice(body.length - LIMITS.body);
  const ac = new AbortController();
  const follow = () => ac.abort();
  if (signal) signal.addEventListener('abort', follow, { once: true });
  let timer = null;
  let late = false;
  const limit = new Promise((resolve) => {
    timer = setTimeout(() => {
      late = true;
      ac.abort();
      resolve('');
    }, timeoutMs);
  });
  try {
    const answer = await Promise.race([
      ask(
        [
          { role: 'system', content: SUMMARY_SYSTEM },
          { role: 'user', content: summaryRequest(summary, body) },
        ],
        ac.signal,
      ),
      limit,
    ]);
    if (answer && !late) {
      chat.summary = String(answer).slice(0, LIMITS.summary);
      chat.summarized = cut;
      if (onSaved) onSaved();
    }
  } catch {
    // The reply goes on with the live messages.
  } finally {
    clearTimeout(timer);
    if (signal) signal.removeEventListener('abort', follow);
  }
  const from = Number(chat.summarized) || 0;
  const out = { msgs: msgs.slice(from), summary: typeof chat.summary === 'string' ? chat.summary : '' };
  if (late) out.timedOut = true;
  return out;
}

// ---- the wire messages ----------------------------------------------------------------------

function drewNote(images) {
  const prompts = images.map((p) => '"' + String((p && p.prompt) || '').slice(0, 200) + '"');
  return '[you drew ' + images.length + (images.length > 1 ? ' pictures' : ' picture') + ' here: ' + prompts.join(' ; ') + ']';
}

function toolLabels(steps) {
  return steps
    .filter((st) => st && st.t === 'tool' && st.card)
    .map((st) => String(st.card.label || '') + (st.card.detail ? ' (' + st.card.detail + ')' : ''))
    .join('; ')
    .slice(0, LIMITS.line);
}

// `lastUser`: the person's latest message. A screenshot goes only with the requests that answer
// the message it came with ("sent once, not saved"); later requests carry that message's text alone.
async function wireMessage(m, shots, lastUser) {
  const text = contentText(m);
  let url = m === lastUser && shots ? shots.get(m) : undefined;
  if (!url && m.imageUrl) {
    try {
      url = await urlToDataUrl(m.imageUrl);
    } catch {
      url = String(m.imageUrl);
    }
  }
  if (url) {
    return {
      role: m.role,
      content: [
        { type: 'text', text: shortenForWire(text) || '' },
        { type: 'image_url', image_url: { url } },
      ],
    };
  }
  if (Array.isArray(m.images) && m.images.length) return { role: m.role, content: shortenForWire(text + '\n' + drewNote(m.images)) };
  const labels = Array.isArray(m.steps) ? toolLabels(m.steps) : '';
  if (labels) return { role: m.role, content: shortenForWire(text + '\n[what you did with tools: ' + labels + ']') };
  return { role: m.role, content: shortenForWire(text) };
}

export const SUMMARY_INTRO = 'Earlier in this conversation (summarised, so you can carry on): ';
export const FACTS_INTRO =
  "Things you remember about this user from past conversations. This is real context about who you're talking to, not trivia — actually use it, and connect it to what they're asking now, without announcing that you remember:";

// The system text before the extra instructions, then the extra instructions after a blank line.
export function systemText({ summary, selfContext, memoryFacts, memoryProfile, memoryLearn, extra, chats, curId, query = '' } = {}) {
  let sys = SYSTEM_PROMPT + '\n\n' + DIAGRAM_PROMPT + '\n\n' + ACTIVITY_PROMPT;
  if (summary) sys += '\n\n' + SUMMARY_INTRO + summary;
  if (selfContext) sys += '\n\n' + selfContext;
  const facts = Array.isArray(memoryFacts) ? memoryFacts.filter((f) => typeof f === 'string') : [];
  if (facts.length) sys += '\n\n' + FACTS_INTRO + facts.slice(-LIMITS.facts).map((f) => '\n- ' + f).join('');
  if (selfContext && memory && memory.profilePrompt) {
    try {
      sys += memory.profilePrompt(typeof memoryProfile === 'string' ? memoryProfile : '', memoryLearn !== false);
    } catch (e) {
      console.warn('memory file left out', e);
    }
  }
  if (Array.isArray(chats) && memoryLearn !== false && recall && recall.recallPrompt) {
    try {
      sys += recall.recallPrompt(chats, curId, String(query).slice(0, LIMITS.recallQuery)) || '';
    } catch {
      // Recall adds nothing when it fails.
    }
  }
  if (extra) {
    const room = LIMITS.system - extra.length - 2;
    if (sys.length > room) sys = sys.slice(0, Math.max(LIMITS.systemFloor, room - 12)) + '\n[…]';
    sys += '\n\n' + extra;
  }
  return sys;
}

export async function toWireMessages(msgs, opts = {}) {
  const list = Array.isArray(msgs) ? msgs.filter((m) => m && typeof m === 'object') : [];
  const lastUser = [...list].reverse().find((m) => m.role === 'user');
  const history = await Promise.all(list.slice(-LIMITS.history).map((m) => wireMessage(m, opts.shots, lastUser)));
  const content = systemText({ ...opts, query: lastUser ? contentText(lastUser) : '' });
  return [{ role: 'system', content }, ...history];
}

// ---- the screen -----------------------------------------------------------------------------

export const PERMISSION_TEXT =
  'Allow vesk AI to record the screen in System Settings → Privacy & Security → Screen Recording, then try again.';
export const ASK_TEXT = 'vesk AI wants to look at your screen to answer.';
export const DECLINED_TEXT = "No problem. Tell me what you mean, or attach what you're looking at, and I'll help.";
export const LOOKING = 'Looking at your screen…';

export function captureProblemText(code) {
  return 'Could not capture the screen' + (!code || code === 'empty' ? '.' : ': ' + code);
}

export function screenProblem(code) {
  if (code === 'permission') {
    host.toast(PERMISSION_TEXT, 6000);
    if (desk && desk.openScreenSettings) desk.openScreenSettings();
    return;
  }
  host.toast(captureProblemText(code));
}

// Takes the screen with the main window out of the way: { dataUrl } or { error }.
async function capture() {
  if (!desk || !desk.captureScreen) return { error: 'no screen' };
  try {
    const r = await desk.captureScreen({ hideWindow: true });
    if (r && typeof r.dataUrl === 'string' && r.dataUrl) return { dataUrl: r.dataUrl };
    return { error: (r && r.error) || 'empty' };
  } catch (e) {
    return { error: String((e && e.message) || e) };
  }
}

// Whether a reply text so far could still turn into the assistant's request to see the screen.
export function isScreenAsk(text) {
  const t = String(text ?? '').trim();
  return t.length > 0 && (SCREEN_ASK.startsWith(t) || t.startsWith(SCREEN_ASK));
}

export async function lookAtScreen(question) {
  const btn = typeof document !== 'undefined' ? document.getElementById('screenBtn') : null;
  if (btn) {
    if (btn.classList.contains('busy')) return;
    btn.classList.add('busy');
  }
  let shot;
  try {
    shot = await capture();
  } finally {
    if (btn) btn.classList.remove('busy');
  }
  if (!shot.dataUrl) {
    screenProblem(shot.error);
    return;
  }
  host.attachScreen(shot.dataUrl);
  if (question) host.sendText(question);
  else host.focusInput();
}

// The assistant asked to see the screen: the reply's place shows a card, and with the person's
// leave (or at once under "auto") the screen goes with their last message on one more try.
// `view` is the reply element ({ row, col, status }); `ops` the main page's { save, renderChat,
// sendToModel, shots }.
export function screenFlow(chat, view, setting, ops) {
  const lastUser = [...chat.messages].reverse().find((m) => m && m.role === 'user');
  view.status.textContent = '';
  for (const b of view.col.querySelectorAll('.bubble')) b.remove();
  const card = el('div', 'screen-card');
  const line = el('div', 'screen-card-text');
  line.append(el('span', 'ms', 'screenshot_monitor'), document.createTextNode(ASK_TEXT));
  card.append(line);
  view.col.append(card);

  const take = async () => {
    card.remove();
    view.status.textContent = LOOKING;
    const shot = await capture();
    view.row.remove();
    if (!shot.dataUrl) {
      screenProblem(shot.error);
      return;
    }
    if (lastUser) {
      lastUser.screen = true;
      ops.shots.set(lastUser, shot.dataUrl);
    }
    ops.save();
    ops.renderChat();
    await ops.sendToModel(chat, { retried: true });
  };
  if (setting === 'auto') return take();

  const acts = el('div', 'screen-card-actions');
  const yes = el('button', 'btn primary', 'Show my screen');
  const no = el('button', 'btn', 'No thanks');
  yes.addEventListener('click', take);
  no.addEventListener('click', () => {
    view.row.remove();
    if (lastUser) lastUser.noScreen = true;
    chat.messages.push({ role: 'assistant', content: DECLINED_TEXT });
    ops.save();
    ops.renderChat();
  });
  acts.append(yes, no);
  card.append(acts);
  return null;
}
