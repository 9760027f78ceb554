// The Tasks pane: the assistant's to-do list for the open chat, the commands it ran, and the
// person's scheduled tasks from the service.
import { ago, el, host, icon, on, runs } from './desk.js';
import { register } from './layout.js';


const TODO_ICONS = { done: 'check_circle', in_progress: 'pending' };
const RUN_ICONS = { running: 'progress_activity', ok: 'check_circle', denied: 'block' };

export const todoIcon = (status) => TODO_ICONS[status] || 'radio_button_unchecked';
export const runIcon = (status) => RUN_ICONS[status] || 'error';

export function runTime(rec, now = Date.now()) {
  if (rec.status === 'running') return 'running';
  const code = rec.code !== undefined && rec.code !== null ? 'exit ' + rec.code + ' · ' : '';
  return code + ago(rec.at, now);
}

export function scheduleLine(t) {
  if (t.when) return String(t.when);
  if (t.kind === 'brief' && t.at_hour !== undefined && t.at_hour !== null) return 'daily at ' + String(t.at_hour).padStart(2, '0') + ':00 UTC';
  if (t.every_h) return 'every ' + t.every_h + ' hours';
  return '';
}

function section(title, count) {
  const h = el('div', 'tasks-head');
  h.append(el('span'));
  h.firstChild.textContent = title;
  if (count) {
    const c = el('span', 'tasks-count');
    c.textContent = count;
    h.append(c);
  }
  return h;
}

function note(text) {
  const n = el('div', 'tasks-note');
  n.textContent = text;
  return n;
}

function createTasksPane(root) {
  root.classList.add('tasks-pane');
  const list = el('div', 'pane-scroll');
  root.append(list);
  const unfolded = new Set();
  let scheduled = null;
  let schedFailed = false;
  let loadSeq = 0;

  const draw = () => {
    const chat = host.cur ? host.cur() : null;
    const parts = [];

    const todo = chat && Array.isArray(chat.todo) ? chat.todo : [];
    const done = todo.filter((t) => t && t.status === 'done').length;
    parts.push(section('To-dos', todo.length ? done + '/' + todo.length : ''));
    if (!todo.length) parts.push(note('For bigger jobs vesk AI writes its plan here and ticks it off as it works.'));
    for (const t of todo) {
      const status = t && ['pending', 'in_progress', 'done'].includes(t.status) ? t.status : 'pending';
      const row = el('div', 'todo ' + status);
      row.append(icon(todoIcon(status)), el('span'));
      row.lastChild.textContent = String((t && t.text) ?? '');
      parts.push(row);
    }

    const mine = chat ? runs.filter((r) => r.chatId === chat.id) : runs.slice();
    parts.push(section('Commands', mine.length ? String(mine.length) : ''));
    if (!mine.length) parts.push(note('Commands vesk AI runs in this chat show up here with their output.'));
    for (const r of mine) {
      const box = el('div', 'run ' + String(r.status));
      const head = el('div', 'run-head');
      const cmd = el('code');
      cmd.textContent = r.command;
      const when = el('span', 'run-when');
      when.textContent = runTime(r);
      head.append(icon(runIcon(r.status)), cmd, when);
      box.append(head);
      if (unfolded.has(r)) {
        const out = el('pre', 'run-output');
        out.textContent = r.output ? String(r.output) : '(no output)';
        box.append(out);
      }
      head.addEventListener('click', () => {
        if (unfolded.has(r)) unfolded.delete(r);
        else unfolded.add(r);
        draw();
      });
      parts.push(box);
    }

    const tasks = scheduled || [];
    parts.push(section('Scheduled', tasks.length ? String(tasks.length) : ''));
    if (scheduled === null) parts.push(note('Loading…'));
    else if (schedFailed) parts.push(note('Could not load your scheduled tasks.'));
    else if (!tasks.length) parts.push(note('Ask vesk AI to do something every day or to watch a page, and it shows up here. Results go to your inbox.'));
    for (const t of tasks) {
      const row = el('div', 'sched');
      const text = el('div', 'sched-text');
      text.append(el('span'), el('small'));
      text.firstChild.textContent = String(t.title || t.kind || 'Task');
      text.lastChild.textContent = scheduleLine(t);
      row.append(icon('schedule'), text);
      parts.push(row);
    }
    list.replaceChildren(...parts);
  };

  const load = async () => {
    const seq = ++loadSeq;
    const user = host.user ? host.user() : null;
    if (!user) {
      scheduled = [];
      schedFailed = false;
      draw();
      return;
    }
    if (scheduled === null) draw();
    let tasks = [];
    let failed = false;
    try {
      const r = await host.call('GET', '/api/inbox');
      tasks = r && Array.isArray(r.tasks) ? r.tasks.filter((t) => t && typeof t === 'object') : [];
    } catch {
      // A failed load must not read as "no tasks".
      failed = true;
    }
    if (seq !== loadSeq) return;
    scheduled = tasks;
    schedFailed = failed;
    draw();
  };

  const offs = [on('runs', draw), on('chat', draw), on('tasks', draw), on('account', load)];
  load();
  return {
    show: load,
    destroy() {
      for (const off of offs) off();
    },
  };
}

register({ id: 'tasks', icon: 'checklist', title: 'Tasks', toolbar: true, create: createTasksPane });
