// Slash commands: a slash, a command name and a text become a prepared prompt, from the built-in
// table or from the person's own commands; and the command list under the composer that offers them
// (plugin commands first in the desktop page). The pure parts touch no page, so node can import them.
import { cutText, desk, esc, readJson, saveStore } from './desk.js';
import { mods, autosize } from './app.js';

export const SLASH_KEY = 'kx-ai-slash';
export const NAME_MAX = 24;
export const PROMPT_MAX = 1500;

const TRANSLATE_TO = '{{language}}';

export const BUILTINS = [
  { name: 'summarize', desc: 'summarize text or this chat', prompt: 'Summarize the following in a few clear bullet points. If nothing follows, summarize our conversation so far.' },
  { name: 'tldr', desc: 'one-sentence summary', prompt: 'Give a one-sentence TL;DR of the following. If nothing follows, of our conversation so far.' },
  { name: 'eli5', desc: 'explain it simply', prompt: 'Explain the following like I am five years old: simple words, one everyday example.' },
  { name: 'critique', desc: 'tear it apart (honestly)', prompt: 'Critique the following plainly and specifically: what is weak, what is wrong, what to fix. No flattery.' },
  { name: 'proofread', desc: 'fix spelling and grammar', prompt: 'Proofread the following. Return the corrected text first, then a short list of what you changed.' },
  { name: 'translate', desc: '/translate <language> <text>', prompt: 'Translate the following into ' + TRANSLATE_TO + '. Return only the translation.' },
  { name: 'rewrite', desc: 'rewrite it better', prompt: 'Rewrite the following to be clearer and tighter, keeping the meaning and my voice. Give one version.' },
  { name: 'steps', desc: 'break it into steps', prompt: 'Turn the following goal into a short numbered plan of concrete steps.' },
  { name: 'prosandcons', desc: 'pros and cons', prompt: 'List the honest pros and cons of the following, then say which way you lean and why.' },
  {
    name: 'quiz',
    desc: 'quiz me (interactive)',
    prompt:
      'Make an interactive quiz activity about the following: 8 multiple-choice questions from easy to hard, one at a time, instant feedback with a short explanation, a score at the end and a button to retry the ones I got wrong. If nothing follows, quiz me on what we talked about.',
  },
  {
    name: 'flashcards',
    desc: 'flashcards (interactive)',
    prompt:
      'Make an interactive flashcards activity from the following: 12 cards, tap to flip, "Got it" and "Again" buttons (Again cards come back later), shuffle, and progress shown. If nothing follows, use what we talked about.',
  },
  {
    name: 'activity',
    desc: 'make an interactive activity',
    prompt: 'Make an interactive activity I can use right here (a practice set, game, simulation, calculator or tracker: whatever fits best) for the following:',
  },
  {
    name: 'quizchat',
    desc: 'quiz me in the chat',
    prompt:
      'Quiz me on the following topic in the chat: ask ONE question at a time (start easy, get harder), wait for my answer, tell me plainly whether I was right and why, then ask the next. After 5 questions give my score and what to review.',
  },
  {
    name: 'teach',
    desc: 'teach me step by step',
    prompt:
      'Teach me the following step by step like a tutor: check what I know first with one question, explain in small steps with an everyday example, then give me a practice question and wait for my answer.',
  },
  { name: 'explain', desc: 'explain clearly', prompt: 'Explain the following clearly and accurately, as if to a smart friend who is new to it.' },
];

const BUILTIN = new Map(BUILTINS.map((b) => [b.name, b]));

export const RESEARCH_HELP =
  'Deep research: type /research followed by what you want researched, for example /research how do heat pumps compare with gas boilers. It plans, reads many web pages and writes a cited report.';

// Names handled before the person's own commands: one saved under them would never run.
const RESERVED = new Set(['cmd', 'commands', 'research', 'deepresearch']);

const own = (cmds, name) => Object.prototype.hasOwnProperty.call(cmds, name) && typeof cmds[name] === 'string';

// ---- the person's own commands ----------------------------------------------------------------

export function customCommands() {
  const v = readJson(SLASH_KEY, null);
  return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

function saveCommands(cmds) {
  // A refused write is told; the command lives until the page closes.
  saveStore(SLASH_KEY, cmds, 'Your own commands');
}

export function cleanName(name) {
  return String(name ?? '')
    .toLowerCase()
    .replace(/[^a-z0-9_-]/g, '')
    .slice(0, NAME_MAX);
}

function listText(cmds) {
  let s = 'Commands: ' + BUILTINS.map((b) => '/' + b.name).join(' ');
  const names = Object.keys(cmds).filter((n) => own(cmds, n));
  if (names.length) s += '\n\nYours:\n' + names.map((n) => '/' + n + ': ' + cutText(cmds[n], 70)).join('\n');
  return s + '\n\nAdd your own: /cmd add name = your prompt (use {{input}} for your text). Remove: /cmd remove name.';
}

function manage(rest) {
  const cmds = customCommands();
  const add = /^add\s+([\w-]+)(?![\w-])\s*[=:]?\s*([\s\S]+)$/i.exec(rest);
  if (add) {
    const name = cleanName(add[1]);
    if (!name || RESERVED.has(name) || BUILTIN.has(name)) return '"/' + (name || add[1]) + '" can\'t be used as a command name.';
    const next = { ...cmds, [name]: add[2].trim().slice(0, PROMPT_MAX) };
    saveCommands(next);
    return 'Saved /' + name + '. Use {{input}} in its prompt to say where your text goes.';
  }
  const del = /^(?:remove|delete)\s+(\S+)/i.exec(rest);
  if (del) {
    const name = cleanName(del[1]) || del[1];
    if (!own(cmds, name)) return 'No command called /' + name + '.';
    const next = { ...cmds };
    delete next[name];
    saveCommands(next);
    return 'Removed /' + name + '.';
  }
  return listText(cmds);
}

// What a typed message stands for: undefined (send it as typed), { kind: 'send', text },
// { kind: 'local', message } or { kind: 'research', topic }. A person's own prompt is only ever text.
export function slashExpand(typed) {
  const m = /^\/([\w-]+)([\s\S]*)$/.exec(String(typeof typed === 'string' ? typed : '').trim());
  if (!m) return undefined;
  const name = m[1].toLowerCase();
  const rest = m[2].trim();
  if (name === 'research' || name === 'deepresearch') return rest ? { kind: 'research', topic: rest } : { kind: 'local', message: RESEARCH_HELP };
  if (name === 'cmd' || name === 'commands') return { kind: 'local', message: manage(rest) };
  const cmds = customCommands();
  if (own(cmds, name)) {
    const p = cmds[name];
    return { kind: 'send', text: p.includes('{{input}}') ? p.split('{{input}}').join(rest) : rest ? p + '\n\n' + rest : p };
  }
  const b = BUILTIN.get(name);
  if (!b) return undefined;
  let prompt = b.prompt;
  let text = rest;
  if (prompt.includes(TRANSLATE_TO)) {
    const word = /^\S+/.exec(rest);
    prompt = prompt.replace(TRANSLATE_TO, word ? word[0] : 'English');
    text = rest.replace(/^\S+\s*/, '');
  }
  return { kind: 'send', text: text ? prompt + '\n\n' + text : prompt };
}

// Up to 8 commands whose name begins with what follows the slash, while the composer holds only that.
export function slashSuggest(text) {
  const s = String(text ?? '');
  if (!/^\/[\w-]*$/.test(s)) return [];
  const typed = s.slice(1).toLowerCase();
  const cmds = customCommands();
  const all = [
    { name: 'research', desc: 'deep research with sources' },
    ...BUILTINS.map((b) => ({ name: b.name, desc: b.desc })),
    ...Object.keys(cmds)
      .filter((n) => own(cmds, n))
      .map((n) => ({ name: n, desc: 'yours' })),
    { name: 'cmd', desc: 'list, add or remove your own' },
  ];
  return all.filter((c) => c.name.startsWith(typed)).slice(0, 8);
}

// The rows of the command list: installed plugin commands first (desktop page only), then the above.
export function listCandidates(text, pluginCommands = []) {
  const s = String(text ?? '');
  if (!/^\/[\w.:-]*$/.test(s)) return [];
  const typed = s.slice(1).toLowerCase();
  const fromPlugins = (Array.isArray(pluginCommands) ? pluginCommands : [])
    .filter((c) => c && typeof c.name === 'string' && c.name.toLowerCase().startsWith(typed))
    .slice(0, 6)
    .map((c) => ({ name: c.name, desc: String(c.desc ?? '') }));
  return fromPlugins.concat(slashSuggest(s)).slice(0, 10);
}

// Our own markup; the name and description (which a plugin may supply) only ever as escaped text.
export function rowsHtml(items) {
  return items.map((c, i) => `<div class="slash-item${i === 0 ? ' on' : ''}" data-name="${esc(c.name)}"><b>/${esc(c.name)}</b><span>${esc(c.desc)}</span></div>`).join('');
}

// ---- the command list under the composer ------------------------------------------------------

let items = [];
let hi = -1;

const pop = () => document.getElementById('slashPop');
const input = () => document.getElementById('input');

export function hideSlash() {
  items = [];
  hi = -1;
  const p = pop();
  if (p) {
    p.hidden = true;
    p.replaceChildren();
  }
}

function pluginCommands() {
  if (!desk || !mods.plugins || !mods.plugins.commandList) return [];
  try {
    return mods.plugins.commandList() || [];
  } catch (e) {
    console.warn('plugin commands not listed', e);
    return [];
  }
}

function update() {
  const text = input().value;
  items = /^\/[\w.:-]*$/.test(text) ? listCandidates(text, pluginCommands()) : [];
  if (!items.length) return hideSlash();
  const p = pop();
  p.innerHTML = rowsHtml(items);
  hi = 0;
  p.hidden = false;
}

function highlight(i) {
  hi = (i + items.length) % items.length;
  const rows = pop().querySelectorAll('.slash-item');
  rows.forEach((r, n) => r.classList.toggle('on', n === hi));
  if (rows[hi]) rows[hi].scrollIntoView({ block: 'nearest' });
}

function pick(name) {
  const i = input();
  i.value = '/' + name + ' ';
  autosize();
  hideSlash();
  i.focus();
}

function onKey(e) {
  if (e.target !== input() || pop().hidden || !items.length) return;
  const take = () => {
    e.preventDefault();
    e.stopImmediatePropagation();
  };
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    take();
    highlight(hi + (e.key === 'ArrowDown' ? 1 : -1));
  } else if (e.key === 'Tab') {
    take();
    pick(items[hi >= 0 ? hi : 0].name);
  } else if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
    if (hi >= 0 && /^\/[\w-]*$/.test(input().value)) {
      take();
      pick(items[hi].name);
    }
  } else if (e.key === 'Escape') {
    take();
    hideSlash();
  }
}

function mount() {
  const i = input();
  i.addEventListener('input', update);
  i.addEventListener('blur', () => setTimeout(hideSlash, 120));
  // Ahead of the composer's own Enter: the list takes its keys first.
  window.addEventListener('keydown', onKey, true);
  pop().addEventListener('mousedown', (e) => {
    const row = e.target.closest('.slash-item');
    if (!row) return;
    e.preventDefault();
    pick(row.dataset.name);
  });
}

if (typeof document !== 'undefined' && document.getElementById('slashPop') && document.getElementById('input')) mount();
