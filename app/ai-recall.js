// Recall: the passages of the person's other chats on this computer that match what they just
// typed, handed to the model like its own memory of past conversations. Pure; no page, no network.

export const RECALL_MAX = 1700;

const STOP = new Set(
  ('the and for are but not you your with that this have has had was were what when where who why how can could would should will ' +
    'from about into out get got just like some any all one too very than then them they their there here its it is a an of to in on ' +
    'at by or as be do does did me my we our us him her his she he i am if so no yes please tell give make want need help know think').split(' '),
);

const WORD = /[a-z0-9\u00c0-\u024f\u4e00-\u9fff][a-z0-9\u00c0-\u024f\u4e00-\u9fff'+#.-]*/g;

const PAST =
  /\b(?:last time|earlier|before|previous(?:ly)?|other chat|another chat|old chat|past chat|yesterday|remember when|we (?:talked|discussed|spoke)|did (?:we|i) (?:talk|discuss|say|mention|ask)|i (?:told|mentioned|asked) you)\b/i;

const OPENING =
  '\n\nFrom this person\'s OTHER chats with you (found because they match what they just wrote; they may or may not be relevant). You can use them like your own memory of past conversations, for example "last time you mentioned…". Mention one only when it helps, never recite them, and if a passage looks unrelated, ignore it:';

const str = (v) => (typeof v === 'string' ? v : '');

export function words(text) {
  const out = [];
  for (const raw of str(text).toLowerCase().match(WORD) || []) {
    const w = raw.replace(/^['.-]+|['.-]+$/g, '');
    if (w.length >= 3 && !STOP.has(w)) out.push(w);
  }
  return out;
}

export function asksAboutPast(text) {
  return PAST.test(str(text));
}

export function clip(text, n) {
  const t = str(text)
    .replace(/<<[\s\S]*?>>/g, ' ')
    .replace(/<\/?[A-Za-z]+>/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
  return t.length > n ? t.slice(0, n - 1) + '…' : t;
}

export function recallAge(t, now = Date.now()) {
  const d = Math.floor((now - (Number(t) || 0)) / 86400000);
  if (d <= 0) return 'today';
  if (d === 1) return 'yesterday';
  if (d < 14) return d + ' days ago';
  if (d < 60) return Math.round(d / 7) + ' weeks ago';
  return Math.round(d / 30) + ' months ago';
}

function passagesOf(chat) {
  const out = [];
  if (str(chat.summary)) out.push({ speaker: 'summary', text: chat.summary });
  for (const m of chat.messages) {
    if (!m || !str(m.content) || m.error) continue;
    out.push({ speaker: m.role === 'user' ? 'you' : 'vesk AI', text: m.content });
  }
  return out;
}

function scoreChat(chat, query, now) {
  const titleWords = new Set(words(chat.title));
  const shared = new Set(query.filter((w) => titleWords.has(w)));
  let score = 3 * shared.size;
  const kept = [];
  passagesOf(chat).forEach((p, i) => {
    const pw = new Set(words(p.text.slice(0, 4000)));
    const matches = query.filter((w) => pw.has(w));
    if (!matches.length) return;
    for (const w of matches) shared.add(w);
    const s = matches.length * (p.speaker === 'you' ? 1.3 : 1);
    score += s;
    kept.push({ ...p, score: s, i });
  });
  if (shared.size < (query.length >= 2 ? 2 : 1)) return null;
  score += Math.min(1, (Number(chat.updatedAt) || 0) / now);
  kept.sort((a, b) => b.score - a.score || a.i - b.i);
  return { chat, score, passages: kept.slice(0, 2) };
}

export function recallPrompt(chats, curId, query, max = RECALL_MAX, now = Date.now()) {
  const others = (Array.isArray(chats) ? chats : []).filter((c) => c && c.id !== curId && Array.isArray(c.messages) && c.messages.length);
  if (!others.length) return '';
  const q = [...new Set(words(query))];
  let added = '';
  const fit = (block) => {
    if ((added + block).length <= max) added += block;
  };
  const found = others
    .map((c) => scoreChat(c, q, now))
    .filter(Boolean)
    .sort((a, b) => b.score - a.score)
    .slice(0, 3);
  for (const f of found) {
    let block = '\n- Chat "' + clip(f.chat.title, 50) + '" (' + recallAge(f.chat.updatedAt, now) + '):';
    for (const p of f.passages) block += '\n    ' + p.speaker + ': ' + clip(p.text, 300);
    fit(block);
  }
  if (!added && asksAboutPast(query)) {
    const recent = [...others].sort((a, b) => (Number(b.updatedAt) || 0) - (Number(a.updatedAt) || 0)).slice(0, 8);
    for (const c of recent) {
      const first = c.messages.find((m) => m && m.role === 'user');
      fit('\n- "' + clip(c.title, 50) + '" (' + recallAge(c.updatedAt, now) + '): ' + clip(first && first.content, 90));
    }
  }
  return added ? OPENING + added : '';
}
