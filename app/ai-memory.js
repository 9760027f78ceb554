// What the assistant remembers about the signed-in person: the memory file (a short Markdown profile
// in named sections) and the quick facts with the time each was learned. Pure functions only: the
// account module stores them and the prompt puts them into the system text.
import { ago, cutText } from './desk.js';

export const PROFILE_MAX = 6000;
export const SECTION_MAX = 1200;
export const PROMPT_MAX = 3000;
export const FACT_MAX = 300;
// A full file keeps the person's own notes whole: a change that leaves less room than this is refused.
const MIN_ROOM = 80;

export const SECTIONS = ['About you', 'Interests', 'Preferences', 'Work & study', 'Goals & projects', 'People & places', 'How to help me'];

export const GET_TO_KNOW =
  'Please get to know me. Ask me a few short questions, one at a time (what I should call you, what I study or do, what I am into, how I like answers explained), wait for my answer each time, and fill in your memory file as we go. Start with the first question.';

const text = (v) => (typeof v === 'string' ? v : '');

// ---- the memory file ------------------------------------------------------------------------

export function parseProfile(file) {
  const sections = [];
  let current = null;
  for (const line of text(file).replace(/\r/g, '').split('\n')) {
    const m = /^##\s+(\S.*)$/.exec(line);
    if (m) {
      current = { title: m[1].trim(), lines: [] };
      sections.push(current);
      continue;
    }
    if (!current) {
      current = { title: '', lines: [] };
      sections.push(current);
    }
    current.lines.push(line);
  }
  return sections.map((s) => ({ title: s.title, body: s.lines.join('\n').trim() })).filter((s) => s.title || s.body);
}

export function buildProfile(sections) {
  return (Array.isArray(sections) ? sections : [])
    .filter((s) => s && (text(s.title) || text(s.body)))
    .map((s) => (text(s.title) ? '## ' + s.title + '\n' + text(s.body) : text(s.body)))
    .join('\n\n')
    .trim();
}

export function applySection(file, section, content) {
  const before = text(file);
  const name = cutText(text(section).replace(/[#\n\r]/g, ' ').trim(), 40);
  if (!name) return before;
  let body = cutText(text(content).replace(/\r/g, '').trim(), SECTION_MAX);
  const sections = parseProfile(before);
  const i = sections.findIndex((s) => s.title.toLowerCase() === name.toLowerCase());
  if (!body) {
    if (i < 0) return before;
    sections.splice(i, 1);
    return buildProfile(sections);
  }
  const target = i >= 0 ? sections[i] : { title: name, body: '' };
  if (i < 0) sections.push(target);
  target.body = body;
  let out = buildProfile(sections);
  if (out.length <= PROFILE_MAX) return out;
  target.body = '';
  const room = PROFILE_MAX - buildProfile(sections).length;
  if (room < MIN_ROOM) return before;
  body = cutText(body, room);
  // The line end between heading and body counts too: trim until the file fits.
  for (;;) {
    target.body = body;
    out = buildProfile(sections);
    if (out.length <= PROFILE_MAX || !body) return out;
    body = cutText(body, body.length - (out.length - PROFILE_MAX));
  }
}

export function profileForPrompt(file) {
  const t = text(file).trim();
  return t.length > PROMPT_MAX ? t.slice(0, PROMPT_MAX) + '\n[… the rest of the file was left out …]' : t;
}

export function profilePrompt(file, learn) {
  const shown = profileForPrompt(file);
  let out = '\n\n';
  out += shown
    ? "Your memory file about this user. They can read and edit it themselves at any time, so whatever it says now is the truth, even if it differs from what you noted before. Use it naturally, the way someone who actually knows them would, and don't recite it back:\n<memory_file>\n" +
      shown +
      '\n</memory_file>'
    : 'Your memory file about this user is still empty.';
  if (learn === false) {
    return (
      out +
      '\n\nThe user has switched learning off: do NOT call remember_fact, update_memory or update_profile, and do not ask questions meant to learn about them. Only use what is written above.'
    );
  }
  return (
    out +
    '\n\n' +
    'Getting to know them: you are meant to learn who this person is, so that you can help them better every time. Keep the memory file with the update_profile tool (sections such as ' +
    SECTIONS.join(', ') +
    '; the content you send replaces that whole section, so merge what is already there with what you just learned; use "- " bullets). File anything LASTING (who they are, what they study or do, what they like, how they want answers, what they are working towards), not details of one task. Do it quietly, without announcing it. When something changes or they correct you, update it straight away; if they ask you to forget something, remove it at once.\n' +
    'Filling the gaps: when the file is thin and the conversation is relaxed, you may finish an answer with ONE short, friendly question that helps you know them better (what they are studying, what they are working on, how they like explanations), at most once every few messages, never while they are busy with a task, stressed or in a hurry, and never as a list of questions. Skip it when they are not signed in or the file is already rich.\n' +
    'Never ask for or store passwords, ID, card or bank numbers, an exact home address, health, religion, sexuality or political views, or private details about other people. If they volunteer something sensitive, only note it when it clearly helps them and they would want it kept.'
  );
}

// ---- quick facts ----------------------------------------------------------------------------

// FNV-1a over UTF-16 code units; the keys are stored beside the facts in the account document.
export function factKey(fact) {
  const s = text(fact);
  let h = 0x811c9dc5;
  for (let i = 0; i < s.length; i++) {
    h ^= s.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return 'f' + (h >>> 0).toString(16);
}

// The facts grouped for the account dialog: [{ label, facts: [{ text, time }] }], newest first.
export function factTimeline(facts, times, now = Date.now()) {
  const map = times && typeof times === 'object' ? times : {};
  const d0 = new Date(now);
  d0.setHours(0, 0, 0, 0);
  const daysBack = (n) => {
    const d = new Date(d0);
    d.setDate(d.getDate() - n);
    return d.getTime();
  };
  const groups = [
    { label: 'Today', from: d0.getTime(), facts: [] },
    { label: 'This week', from: daysBack(6), facts: [] },
    { label: 'This month', from: daysBack(29), facts: [] },
    { label: 'Earlier', from: -Infinity, facts: [] },
  ];
  const list = (Array.isArray(facts) ? facts : [])
    .filter((f) => typeof f === 'string')
    .map((f, i) => {
      const t = Number(map[factKey(f)]);
      return { text: f, time: Number.isFinite(t) && t > 0 ? t : 0, i };
    });
  list.sort((a, b) => b.time - a.time || b.i - a.i);
  for (const f of list) {
    const g = f.time ? groups.find((x) => f.time >= x.from) : groups[3];
    g.facts.push({ text: f.text, time: f.time });
  }
  return groups.filter((g) => g.facts.length).map(({ label, facts: fs }) => ({ label, facts: fs }));
}

export function factAge(time, now = Date.now()) {
  const t = Number(time);
  if (!Number.isFinite(t) || t <= 0) return '';
  // Past two weeks a date says more than a count of days.
  if (Math.round((now - t) / 60000) < 20160) return ago(t, now);
  const d = new Date(t);
  const opts = { day: 'numeric', month: 'short' };
  if (d.getFullYear() !== new Date(now).getFullYear()) opts.year = 'numeric';
  return d.toLocaleDateString(undefined, opts);
}
