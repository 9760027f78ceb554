// Approval cards: a write or a command that the assistant's tools or a plugin command's shell lines
// want waits for the person's Allow, Allow in this chat or Deny, unless the project's mode allows
// it; a plugin server's first start waits for Allow or Deny. agent.js, plugins.js and
// plugin-consent.js all ask here, so none has to load another for it.
import { el, host, isInside, projectMode, visibleText } from './desk.js';

// Kinds the person allowed for the rest of a chat; page memory only.
export const approvals = new Map();

export function needsApproval(chat, kind) {
  const mode = projectMode(chat);
  if (mode === 'all') return false;
  if (mode === 'edits' && kind === 'edit') return false;
  const set = chat && approvals.get(chat.id);
  return !(set && set.has(kind));
}

// Whether a write to `path` asks first. The project's mode and the chat's "always" cover only the
// chat's own project folder: a write anywhere else asks, and one into the plugins folder (whose
// server lines run at the next start) always does.
export function editNeedsApproval({ mode, allowed, folder, plugins, path }) {
  if (plugins && isInside(plugins, path)) return true;
  if (!folder || !isInside(folder, path)) return true;
  return !(mode === 'all' || mode === 'edits' || allowed);
}

const ICONS = { run: 'terminal', edit: 'edit_document', server: 'dns' };
// Kinds a chat can allow for good; a plugin server's answer is kept by its own store.
const ALWAYS = { run: 'Allow commands in this chat', edit: 'Allow edits in this chat' };

export function ask(kind, chat, place, signal, title, body) {
  return new Promise((resolve) => {
    const card = el('div', 'approval');
    const head = el('div', 'tool-title');
    head.append(el('span', 'ms', ICONS[kind] || 'help'), ...title);
    card.append(head, ...body);
    const row = el('div', 'approval-actions');
    const allow = el('button', 'btn primary');
    allow.textContent = 'Allow';
    const always = el('button', 'btn');
    always.textContent = ALWAYS[kind] || '';
    const deny = el('button', 'btn');
    deny.textContent = 'Deny';
    row.append(allow, ...(ALWAYS[kind] ? [always] : []), deny);
    card.append(row);
    let done = false;
    const answer = (ok) => {
      if (done) return;
      done = true;
      if (signal) signal.removeEventListener('abort', onAbort);
      for (const b of [allow, always, deny]) b.disabled = true;
      const word = el('div', 'approval-answer');
      word.textContent = ok ? 'Allowed' : 'Denied';
      row.replaceWith(word);
      card.classList.add('answered', ok ? 'allowed' : 'denied');
      resolve(ok);
    };
    const onAbort = () => answer(false);
    // Only the person's own clicks answer: a click made by a script is ignored.
    const click = (fn) => (e) => {
      if (e.isTrusted) fn();
    };
    allow.addEventListener('click', click(() => answer(true)));
    always.addEventListener(
      'click',
      click(() => {
        if (chat) {
          if (!approvals.has(chat.id)) approvals.set(chat.id, new Set());
          approvals.get(chat.id).add(kind);
        }
        answer(true);
      }),
    );
    deny.addEventListener('click', click(() => answer(false)));
    if (place && place.place) place.place(card);
    if (signal && signal.aborted) return answer(false);
    if (signal) signal.addEventListener('abort', onAbort);
    if (host.attention) host.attention();
  });
}

// The "Run a command" step for a command about to run in `folder` (the home folder when none):
// true at once when the chat allows commands, otherwise the person's answer on a card that
// `place.place` puts into the conversation. Plugin commands ask for their shell lines here too.
export function approveRun(chat, command, folder, place, signal) {
  if (!needsApproval(chat, 'run')) return Promise.resolve(true);
  const t = el('span');
  t.textContent = 'Run a command';
  const pre = el('pre');
  pre.textContent = visibleText(command);
  const where = el('div', 'approval-where');
  where.textContent = 'in ' + visibleText(folder || 'your home folder');
  return ask('run', chat, place, signal, [t], [pre, where]);
}

// A plugin (MCP) tool acts through code the plugin brings, so it asks like a command does: the
// project's mode "all" or the chat's "Allow commands in this chat" let it run without a card.
export function approveTool(chat, label, args, place, signal) {
  if (!needsApproval(chat, 'run')) return Promise.resolve(true);
  const t = el('span');
  t.textContent = 'Use the plugin tool ' + visibleText(label);
  const pre = el('pre');
  pre.textContent = visibleText(JSON.stringify(args ?? {}, null, 2));
  return ask('run', chat, place, signal, [t], [pre]);
}
