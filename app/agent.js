// The assistant's tools on this computer: files in the chat's project folder, commands, the
// computer check, the Browser pane, the to-do list, plugin skills and plugin MCP tools. Writes and
// commands wait for the person's OK on an approval card unless the project's mode allows them.
import { addRun, changes, chatProject, cutText, desk, diffHtml, el, emit, esc, host, isAbs, isDesk, join, lineDiff, projectMode, relTo, visibleText } from './desk.js';
import * as layout from './layout.js';
import * as plugins from './plugins.js';
import { approvals, approveRun, approveTool, ask, editNeedsApproval } from './approval.js';

export { approveRun, editNeedsApproval, needsApproval } from './approval.js';

export const MAX_TOOLS = 80;
const READ_MAX = 4000000;
const NO_FOLDER = 'No folder is open in this chat. Ask the person to open one.';

// ---- tool definitions ----------------------------------------------------------------------

const str = (description) => ({ type: 'string', description });
const int = (description) => ({ type: 'integer', description });
const tool = (name, description, properties = {}, required = []) => ({ name, description, parameters: { type: 'object', properties, required } });

const FILE_TOOLS = [
  tool('list_files', 'List a folder in the project (names, sizes; folders end with /). Path is relative to the project folder; omit it for the top.', { path: str('folder, relative to the project') }),
  tool(
    'read_file',
    'Read a text file with line numbers. Use offset/limit (lines) for long files. Always read a file before editing it.',
    { path: str('file path, relative to the project (or absolute inside it)'), offset: int('first line, from 1'), limit: int('how many lines (default 800)') },
    ['path'],
  ),
  tool(
    'write_file',
    'Create a file or replace a whole file with new content. For changes to an existing file prefer edit_file.',
    { path: str('file path, relative to the project'), content: str('the complete new file content') },
    ['path', 'content'],
  ),
  tool(
    'edit_file',
    'Replace an exact piece of text in a file (old_text must match the file exactly, including spaces, and be unique unless replace_all is true). Read the file first.',
    {
      path: str('file path, relative to the project'),
      old_text: str('the exact text to replace'),
      new_text: str('the replacement'),
      replace_all: { type: 'boolean', description: 'replace every occurrence' },
    },
    ['path', 'old_text', 'new_text'],
  ),
  tool(
    'search_files',
    'Search the text files in the project for a word or phrase (case-insensitive). Returns file:line: text.',
    { query: str('text to look for'), path: str('folder to search in, relative to the project (default: all)') },
    ['query'],
  ),
  tool('find_files', 'Find files by name or path pattern in the project; * matches anything (e.g. "*.test.js", "src/*config").', { pattern: str('part of the path, * as wildcard') }, ['pattern']),
];

const RUN_TOOL = tool(
  'run_command',
  'Run a shell command in the project folder (PowerShell on Windows, the login shell on macOS) and get its output. For builds, tests, git, package managers, scripts. Not for long-running servers (use a short timeout) or anything interactive.',
  { command: str('the command line'), timeout_seconds: int('kill it after this long (default 120, max 600)') },
  ['command'],
);

const BROWSER_TOOLS = [
  tool('browser_open', "Open a web page (or search words) in the Browser pane beside the chat, which the person can see. Returns what's on the page.", { url: str('address or search words') }, ['url']),
  tool('browser_read', 'Look at the page in the Browser pane: its address, the elements you can use, each with a [number], and the visible text. Use query to find elements by text.', {
    query: str('only elements containing this text'),
  }),
  tool('browser_click', 'Click an element of the Browser pane page by its [number] from browser_read.', { ref: { type: 'integer' } }, ['ref']),
  tool(
    'browser_type',
    'Type into a field of the Browser pane page by its [number]; submit presses Enter after. Never type passwords, card numbers or other secrets.',
    { ref: { type: 'integer' }, text: str('what to type'), submit: { type: 'boolean' } },
    ['ref', 'text'],
  ),
  tool('browser_press', 'Press a key in the Browser pane page (Enter, Escape, Tab, ArrowDown, PageDown, ...).', { key: str('key name') }, ['key']),
  tool('browser_scroll', 'Scroll the Browser pane page.', { direction: { type: 'string', enum: ['up', 'down', 'top', 'bottom'] } }, ['direction']),
  tool('browser_back', 'Go back one page in the Browser pane.'),
];

const TASKS_TOOL = tool(
  'update_tasks',
  "Keep your to-do list for a multi-step job (shown in the person's Tasks pane). Send the whole list each time with each item's status; mark items done as you finish them. Use it for work with 3 or more steps.",
  {
    tasks: {
      type: 'array',
      items: {
        type: 'object',
        properties: { text: str('the step'), status: { type: 'string', enum: ['pending', 'in_progress', 'done'] } },
        required: ['text', 'status'],
      },
    },
  },
  ['tasks'],
);

const PC_TOOL = tool(
  'pc_check',
  "Check this computer's health and find out why it is slow, full or misbehaving: memory (what really uses RAM, standby cache, hardware-reserved RAM, RAM speed vs what the sticks are rated for), CPU (busiest programs), disks, programs that start with the computer, errors and crashes in the system logs, network. Read-only and safe: no approval needed. Start with overview, then the topic that matters.",
  { topic: { type: 'string', enum: ['overview', 'memory', 'cpu', 'disk', 'startup', 'events', 'network', 'system', 'all'] } },
);

const SKILL_TOOL = tool('use_skill', "Load one of the person's plugin skills (instructions, sometimes with scripts) by name.", { name: str('the skill name') }, ['name']);

const canCheck = () => !!(desk && typeof desk.pcCheck === 'function');
const folderOf = (chat) => {
  const p = chatProject(chat);
  return p && p.folder ? p.folder : null;
};

// A damaged plugin store costs the plugin tools of this send, never the send itself.
function fromPlugins(fn, fallback) {
  try {
    return fn();
  } catch (e) {
    console.warn(e);
    return fallback;
  }
}

export function toolsFor(chat) {
  if (!isDesk) return [];
  const list = [];
  if (folderOf(chat)) list.push(...FILE_TOOLS, RUN_TOOL);
  else if (canCheck()) list.push(RUN_TOOL);
  list.push(...BROWSER_TOOLS, TASKS_TOOL);
  if (canCheck()) list.push(PC_TOOL);
  if (fromPlugins(() => plugins.skillList().length > 0, false)) list.push(SKILL_TOOL);
  // Building the MCP definitions also renews the table of names that run() accepts.
  list.push(...fromPlugins(() => plugins.mcpTools(), []));
  return list.slice(0, MAX_TOOLS);
}

// ---- agent instructions ----------------------------------------------------------------------

function platformWord() {
  const p = desk ? desk.platform : '';
  return p === 'darwin' ? 'macOS' : p === 'linux' ? 'Linux' : 'Windows';
}

export function agentPrompt(chat) {
  const p = chatProject(chat);
  let s = '[Working on the computer: you have tools that act on the person\'s computer through this app.';
  if (p && p.folder) {
    s +=
      ' This chat is in the project "' +
      p.name +
      '", folder ' +
      p.folder +
      ' (' +
      platformWord() +
      '). ' +
      'Before answering questions about the project, look around with list_files, find_files, search_files and read_file. ' +
      'Read a file before changing it; use edit_file for changes and write_file for new files; use run_command for builds, tests and git. ' +
      'Keep changes small and focused, and never delete or overwrite things the person did not ask about. ' +
      'The person sees each edit and command and may have to approve it; if they decline one, do not retry it: ask what they want instead. ' +
      'When done, say briefly what changed.';
    if (p.instructions) s += '\nProject instructions from the person (follow them):\n' + cutText(p.instructions, 2500);
  } else {
    s +=
      " No folder is open in this chat, so you can't read or change files; if the person wants that, tell them to open a folder (the folder button under the message box, or the Files pane).";
  }
  s +=
    ' The browser_* tools drive a real browser in a pane beside the chat that the person can see: use them when the person asks for something on a website or to check a page interactively (for plain facts your search_web and read_webpage tools are quicker). ' +
    'Never enter passwords, payment details or personal data into web pages, and never buy, post or send anything unless the person said so in this chat.';
  if (canCheck()) {
    s +=
      ' You can also look after the computer itself (' +
      platformWord() +
      '): when the person asks why it is slow, why memory, processor or disk use is high, why something crashes or why the internet is bad, run pc_check (read-only, no approval; overview first, then the topic) and explain in plain words what you found, with numbers: ' +
      "what is normal (standby and cached memory count as available; the Windows Task Manager's Processes tab hides most background processes) and what is worth changing, ordered by how much it helps, naming the programs. " +
      'For a fix a command can do (closing or uninstalling a program, a startup entry, clearing temporary files, resetting the network), explain it and then use run_command, which asks the person first. ' +
      "Never delete the person's files or change security settings. For firmware settings (memory profiles such as XMP or EXPO, the integrated graphics' frame buffer), hardware or anything else out of reach, give short step-by-step instructions instead.";
  }
  s += ' For a job with several steps keep a to-do list with update_tasks.]';
  const skills = fromPlugins(() => plugins.skillsPrompt(), '');
  if (skills) s += '\n' + skills;
  return s;
}

// ---- helpers ---------------------------------------------------------------------------------

export function cut(text, n = 20000) {
  const t = String(text);
  return t.length > n ? t.slice(0, n) + '\n…(' + (t.length - n) + ' more characters cut)' : t;
}

// A tool's path against the working folder; the native path gate, not this, decides what is reachable.
export function resolvePath(folder, p) {
  let t = p === undefined || p === null ? '' : String(p).trim();
  t = t.replace(/^['"]/, '').replace(/['"]$/, '');
  if (!t) return folder;
  if (isAbs(t)) return t;
  return join(folder, t);
}

export const shownPath = (folder, p) => (folder ? relTo(folder, p) : String(p));

// Arguments as an object, or null when they are not a JSON object.
export function parseArgs(text) {
  if (text === undefined || text === null || text === '') return {};
  if (typeof text === 'object') return Array.isArray(text) ? null : text;
  try {
    const v = JSON.parse(String(text));
    return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

const first = (v, n) => String(v ?? '').slice(0, n);
const message = (e) => String(e && typeof e === 'object' && 'message' in e ? e.message : e);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

class ToolFail extends Error {
  constructor(content, card) {
    super(content);
    this.result = { content, card };
  }
}

// The text after an edit, or a ToolFail with the model's message.
export function applyEdit(before, args, card) {
  const path = String(args.path ?? '');
  if (before === null) throw new ToolFail('Error: ' + path + ' does not exist (use write_file to create it).', card);
  let oldText = String(args.old_text ?? '');
  let newText = String(args.new_text ?? '');
  if (!oldText) throw new ToolFail('Error: old_text is empty.', card);
  let crlf = false;
  if (!before.includes(oldText) && before.includes('\r\n') && oldText.includes('\n')) {
    oldText = oldText.replace(/\r?\n/g, '\r\n');
    crlf = true;
  }
  let count = 0;
  for (let i = before.indexOf(oldText); i >= 0; i = before.indexOf(oldText, i + oldText.length)) count++;
  if (!count) throw new ToolFail('Error: old_text was not found in ' + path + '. Read the file again and copy the text exactly.', card);
  if (count > 1 && args.replace_all !== true) {
    throw new ToolFail('Error: old_text appears ' + count + ' times in ' + path + '. Include more surrounding text to make it unique, or set replace_all.', card);
  }
  if (crlf) newText = newText.replace(/\r?\n/g, '\r\n');
  // split/join inserts the replacement literally: "$&" and the like mean nothing here.
  if (args.replace_all === true) return before.split(oldText).join(newText);
  const i = before.indexOf(oldText);
  return before.slice(0, i) + newText + before.slice(i + oldText.length);
}

export function readLines(text, offset, limit) {
  const lines = String(text).split('\n');
  const o = Math.floor(Number(offset));
  const l = Math.floor(Number(limit));
  const start = Number.isFinite(o) && o >= 1 ? o : 1;
  const count = Number.isFinite(l) && l >= 1 ? Math.min(l, 2000) : 800;
  const chosen = lines.slice(start - 1, start - 1 + count);
  let out = chosen.map((line, i) => String(start + i).padStart(5) + '\t' + line).join('\n');
  const next = start + chosen.length;
  if (chosen.length && next <= lines.length) out += '\n…(' + (lines.length - next + 1) + ' more lines; read on with offset ' + next + ')';
  return { content: out, total: lines.length };
}

export function timeoutMs(v) {
  const n = Math.floor(Number(v));
  if (!Number.isFinite(n) || n === 0) return 120000;
  return Math.max(1, Math.min(600, n)) * 1000;
}

export function runContent(r) {
  const ms = Number(r.ms) || 0;
  let head = r.timedOut
    ? 'Timed out after ' + Math.round(ms / 1000) + ' s (killed).'
    : 'Exit code ' + (r.code === null || r.code === undefined ? '?' : r.code) + ' (' + (ms / 1000).toFixed(1) + ' s).';
  if (r.cutChars) head += ' The first ' + r.cutChars + ' characters of output were cut.';
  return cut(head + '\n' + (r.output ? String(r.output) : '(no output)'));
}

const mcpLabel = (name) => String(name).replace(/^mcp__/, '').replace('__', ': ');

// ---- the tools -------------------------------------------------------------------------------

function needFolder(chat) {
  const f = folderOf(chat);
  if (!f) throw new Error(NO_FOLDER);
  return f;
}

async function listFiles(args, chat) {
  const folder = needFolder(chat);
  const r = await desk.fs.list(resolvePath(folder, args.path));
  const items = Array.isArray(r && r.items) ? r.items : [];
  const shown = shownPath(folder, (r && r.path) || resolvePath(folder, args.path));
  const lines = items.slice(0, 500).map((it) => (it.dir ? it.name + '/' : it.name + ' (' + it.size + ' B)'));
  let content = shown + ':\n' + (lines.length ? lines.join('\n') : '(empty)');
  if (items.length > 500) content += '\n…' + (items.length - 500) + ' more';
  return { content: cut(content), card: { icon: 'folder', label: 'Listed ' + (shown === '.' ? 'the project folder' : shown), ok: true, open: { pane: 'files' } } };
}

async function readFile(args, chat) {
  const folder = needFolder(chat);
  const path = resolvePath(folder, args.path);
  const shown = shownPath(folder, path);
  const r = await desk.fs.read(path, READ_MAX);
  if (r.binary) return { content: 'That file is not text.', card: { icon: 'draft', label: 'Read ' + shown, ok: false } };
  const { content, total } = readLines(r.text ?? '', args.offset, args.limit);
  return { content: cut(content), card: { icon: 'draft', label: 'Read ' + shown, detail: total + ' lines', ok: true, open: { pane: 'files', path } } };
}

async function writeOrEdit(name, args, chat, place, signal) {
  const folder = needFolder(chat);
  const path = resolvePath(folder, args.path);
  const shown = shownPath(folder, path);
  let before = null;
  let whole = true;
  let exists = true;
  try {
    const r = await desk.fs.read(path, READ_MAX);
    if (r && !r.binary && typeof r.text === 'string') {
      before = r.text;
      // A cut read, or one whose bytes were not all valid text, must never be written back.
      whole = !r.truncated && !r.text.includes('\uFFFD');
    }
  } catch (e) {
    exists = !/\(os error 2\)/.test(String((e && e.message) || e));
  }
  // A file that is there but whose text is unknown (binary, unreadable) is never replaced: its
  // undo could not give it back.
  if (exists && before === null) {
    throw new ToolFail(
      'Error: ' + String(args.path ?? '') + " already exists and is not a text file these tools can read, so it was left as it is. Write to a new file, or ask the person to replace it.",
      { icon: 'block', label: 'Replace ' + shown, ok: false },
    );
  }
  let after;
  if (name === 'write_file') {
    after = String(args.content ?? '');
  } else {
    const failCard = { icon: 'edit_document', label: 'Edit ' + shown, ok: false };
    after = applyEdit(before, args, failCard);
    if (!whole) {
      throw new ToolFail('Error: ' + String(args.path ?? '') + " is too big or not plain UTF-8 text, so edit_file can't change it without damage. Use write_file with the whole new content instead.", failCard);
    }
  }
  const created = before === null;
  const label = (created ? 'Create ' : 'Edit ') + shown;
  const diff = lineDiff(before ?? '', after);
  // The plugins folder lies outside every project; when it cannot be learned the project rule
  // alone decides.
  const pluginFolder = await Promise.resolve()
    .then(() => plugins.pluginsDir())
    .catch(() => null);
  const set = chat && approvals.get(chat.id);
  if (editNeedsApproval({ mode: projectMode(chat), allowed: !!(set && set.has('edit')), folder, plugins: pluginFolder, path })) {
    const labelEl = el('span');
    labelEl.textContent = visibleText(label);
    const add = el('span', 'add');
    add.textContent = '+' + diff.adds;
    const del = el('span', 'del');
    del.textContent = '-' + diff.dels;
    const body = el('div', 'approval-diff', diffHtml(diff, 160));
    const ok = await ask('edit', chat, place, signal, [labelEl, add, del], [body]);
    if (!ok) {
      return {
        content: 'The person declined this change. Do not retry it; ask what they would like instead.',
        card: { icon: 'block', label: label + ' (declined)', ok: false },
      };
    }
  }
  await desk.fs.write(path, after);
  try {
    const rec = changes.add(chat.id, { path, before, after, tool: name });
    // A lossy copy of the old text must never be written back by an undo.
    if (!whole) changes.update(chat.id, rec.id, { before: null, after: null, big: true });
  } catch (e) {
    // The write is done; the change log copes with storage by itself.
    console.warn(e);
  }
  emit('fileChanged', path);
  const counts = ' (+' + diff.adds + ' -' + diff.dels + ' lines).';
  return {
    content: (created ? 'Created ' : 'Updated ') + shown + counts,
    card: {
      icon: created ? 'note_add' : 'edit_document',
      label: (created ? 'Created ' : 'Edited ') + shown,
      detail: '+' + diff.adds + ' -' + diff.dels,
      ok: true,
      open: { pane: 'changes' },
    },
  };
}

async function searchFiles(args, chat) {
  const folder = needFolder(chat);
  const query = String(args.query ?? '');
  const r = await desk.fs.search(resolvePath(folder, args.path), query, 150);
  const hits = Array.isArray(r && r.hits) ? r.hits : [];
  const text = hits.length ? hits.map((h) => shownPath(folder, h.path) + ':' + h.line + ': ' + h.text).join('\n') : 'No matches.';
  return {
    content: cut(text) + (r && r.more ? '\n…(more matches; narrow the search)' : ''),
    card: { icon: 'search', label: 'Searched for "' + first(query, 40) + '"', detail: hits.length + (r && r.more ? '+' : '') + ' matches', ok: true },
  };
}

async function findFiles(args, chat) {
  const folder = needFolder(chat);
  const pattern = String(args.pattern ?? '');
  const r = await desk.fs.find(folder, pattern, 300);
  const files = Array.isArray(r && r.files) ? r.files : [];
  return {
    content: (files.length ? files.join('\n') : 'No files match.') + (r && r.more ? '\n…(more; narrow the pattern)' : ''),
    card: { icon: 'manage_search', label: 'Found files "' + first(pattern, 40) + '"', detail: files.length + (r && r.more ? '+' : ''), ok: true },
  };
}

async function pcCheck(args) {
  const topic = args.topic ? String(args.topic) : 'overview';
  const r = (await desk.pcCheck(topic)) || {};
  const out = String(r.output ?? '').trim();
  return {
    content: cut(out || '(no output)'),
    card: { icon: 'monitor_heart', label: 'Checked this computer' + (topic === 'overview' ? '' : ': ' + topic), ok: !r.timedOut, output: String(r.output ?? '') },
  };
}

async function runCommand(args, chat, place, signal) {
  const folder = folderOf(chat);
  const command = String(args.command ?? '').trim();
  if (!command) return { content: 'Error: empty command.', card: { icon: 'terminal', label: 'Command', ok: false } };
  const rec = addRun({ chatId: chat && chat.id, command, status: 'pending', at: Date.now(), output: '' });
  if (!(await approveRun(chat, command, folder, place, signal))) {
    rec.status = 'denied';
    emit('runs');
    return {
      content: 'The person declined to run this command. Do not retry it; ask what they would like instead.',
      card: { icon: 'block', label: 'Declined: ' + first(command, 60), ok: false },
    };
  }
  rec.status = 'running';
  emit('runs');
  let r;
  try {
    r = (await desk.run(folder || '', command, timeoutMs(args.timeout_seconds))) || {};
  } catch (e) {
    rec.status = 'failed';
    rec.at = Date.now();
    emit('runs');
    throw e;
  }
  const code = r.code === undefined ? null : r.code;
  Object.assign(rec, { status: code === 0 ? 'ok' : 'failed', code, output: String(r.output ?? ''), at: Date.now() });
  emit('runs');
  return {
    content: runContent(r),
    card: {
      icon: 'terminal',
      label: command.length > 70 ? cutText(command, 70) + '…' : command,
      detail: r.timedOut ? 'timed out' : 'exit ' + (code === null ? '?' : code),
      ok: code === 0,
      output: String(r.output ?? ''),
      open: { pane: 'tasks' },
    },
  };
}

const asText = (v) => (typeof v === 'string' ? v : JSON.stringify(v));

function browserState() {
  const a = layout.api('browser');
  return (a && a.state) || { opened: false, url: '' };
}

async function snapshot(limit, query) {
  const opts = { textLimit: limit };
  if (query !== undefined && query !== null && query !== '') opts.query = String(query);
  return asText(await desk.browser.act('snapshot', [opts]));
}

async function browserOpen(args) {
  const url = String(args.url ?? '');
  const pane = layout.open('browser');
  if (pane && pane.open) await pane.open(url);
  await sleep(1800);
  let text;
  try {
    text = await snapshot(3500);
  } catch (e) {
    text = message(e);
  }
  const shown = (browserState().url || url).replace(/^https?:\/\//, '').slice(0, 60);
  return { content: cut(text, 12000), card: { icon: 'language', label: 'Opened ' + shown, ok: true, open: { pane: 'browser' } } };
}

async function browserTool(name, args) {
  if (!browserState().opened) {
    return {
      content: 'The Browser pane has no page open. Use browser_open first.',
      card: { icon: 'language', label: name.replace('browser_', 'Browser: '), ok: false },
    };
  }
  layout.activate('browser');
  let text;
  let label;
  let failed = '';
  if (name === 'browser_read') {
    text = await snapshot(4500, args.query);
    label = 'Looked at the page';
  } else if (name === 'browser_back') {
    desk.browser.go('back');
    await sleep(1500);
    text = await snapshot(2500);
    label = 'Went back';
  } else {
    let answer;
    if (name === 'browser_click') {
      answer = await desk.browser.act('click', [args.ref]);
      label = 'Clicked [' + args.ref + ']';
    } else if (name === 'browser_type') {
      answer = await desk.browser.act('type', [args.ref, String(args.text ?? ''), !!args.submit, false]);
      label = 'Typed into [' + args.ref + ']';
    } else if (name === 'browser_press') {
      const key = args.key ? String(args.key) : 'Enter';
      answer = await desk.browser.act('press', [key]);
      label = 'Pressed ' + key;
    } else {
      const dir = args.direction ? String(args.direction) : 'down';
      answer = await desk.browser.act('scroll', [dir]);
      label = 'Scrolled ' + dir;
    }
    await sleep(1200);
    let snap = '';
    try {
      snap = await snapshot(2500);
    } catch {
      snap = '';
    }
    text = asText(answer) + '\n\nNow:\n' + snap;
    // The page's own answer says whether the action happened; the step shows that, not a success.
    if (answer && typeof answer === 'object' && answer.ok === false) failed = cutText(String(answer.error ?? 'The page refused this.'), 120);
  }
  const card = { icon: 'language', label, ok: !failed, open: { pane: 'browser' } };
  if (failed) card.detail = failed;
  return { content: cut(text, 12000), card };
}

export function taskList(tasks) {
  return (Array.isArray(tasks) ? tasks : []).slice(0, 40).map((t) => ({
    text: cutText((t && t.text) ?? '', 200),
    status: t && ['pending', 'in_progress', 'done'].includes(t.status) ? t.status : 'pending',
  }));
}

function updateTasks(args, chat) {
  const list = taskList(args.tasks);
  if (chat) chat.todo = list;
  if (host.save) host.save();
  emit('tasks');
  const done = list.filter((t) => t.status === 'done').length;
  return {
    content: 'To-do list updated.',
    card: { icon: 'checklist', label: 'Updated the to-do list', detail: done + '/' + list.length + ' done', ok: true, open: { pane: 'tasks' } },
  };
}

async function useSkill(args) {
  const name = String(args.name ?? '');
  const text = String(await plugins.loadSkill(name));
  return { content: cut(text, 22000), card: { icon: 'auto_awesome', label: 'Used the skill ' + first(name, 40), ok: !text.startsWith('No skill') } };
}

async function mcpTool(name, args, chat, place, signal) {
  if (!(await approveTool(chat, mcpLabel(name), args, place, signal))) {
    return {
      content: 'The person declined this tool call. Do not retry it; ask what they would like instead.',
      card: { icon: 'block', label: 'Declined: ' + first(mcpLabel(name), 60), ok: false },
    };
  }
  const text = String(await plugins.callMcp(name, args));
  return { content: cut(text, 22000), card: { icon: 'extension', label: mcpLabel(name), detail: '', ok: !text.startsWith('The tool reported an error') } };
}

async function dispatch(name, args, chat, place, signal) {
  switch (name) {
    case 'list_files':
      return listFiles(args, chat);
    case 'read_file':
      return readFile(args, chat);
    case 'write_file':
    case 'edit_file':
      return writeOrEdit(name, args, chat, place, signal);
    case 'search_files':
      return searchFiles(args, chat);
    case 'find_files':
      return findFiles(args, chat);
    case 'run_command':
      return runCommand(args, chat, place, signal);
    case 'pc_check':
      return pcCheck(args);
    case 'browser_open':
      return browserOpen(args);
    case 'browser_read':
    case 'browser_click':
    case 'browser_type':
    case 'browser_press':
    case 'browser_scroll':
    case 'browser_back':
      return browserTool(name, args);
    case 'update_tasks':
      return updateTasks(args, chat);
    default:
      break;
  }
  if (name === 'use_skill') return useSkill(args);
  if (plugins.isMcpTool(name)) return mcpTool(name, args, chat, place, signal);
  return { content: 'Error: unknown tool ' + name, card: { icon: 'error', label: name, ok: false } };
}

export async function run(call, chat, place, signal) {
  const name = String((call && call.name) || '');
  try {
    const args = parseArgs(call && call.arguments);
    if (!args) return { content: 'Error: the arguments were not valid JSON.', card: { icon: 'error', label: name || 'tool', ok: false } };
    return await dispatch(name, args, chat, place, signal);
  } catch (e) {
    if (e instanceof ToolFail) return e.result;
    const m = message(e);
    return { content: 'Error: ' + m, card: { icon: 'error', label: (name || 'tool') + ' failed', detail: cutText(m, 120), ok: false } };
  }
}

// ---- labels and cards ------------------------------------------------------------------------

export function pendingLabel(call) {
  const name = String((call && call.name) || '');
  const a = parseArgs(call && call.arguments) || {};
  const v = (k) => first(a[k], 60);
  switch (name) {
    case 'list_files':
      return 'Listing ' + (a.path ? v('path') : 'the folder');
    case 'read_file':
      return 'Reading ' + v('path');
    case 'write_file':
      return 'Writing ' + v('path');
    case 'edit_file':
      return 'Editing ' + v('path');
    case 'search_files':
      return 'Searching for "' + v('query') + '"';
    case 'find_files':
      return 'Finding "' + v('pattern') + '"';
    case 'run_command':
      return 'Running ' + v('command');
    case 'pc_check':
      return 'Checking this computer' + (a.topic && a.topic !== 'overview' ? ': ' + v('topic') : '');
    case 'browser_open':
      return 'Opening ' + v('url');
    case 'update_tasks':
      return 'Updating the to-do list';
    case 'use_skill':
      return 'Loading the skill ' + v('name');
    default:
      if (name.startsWith('browser_')) return 'Using the browser';
      if (name.startsWith('mcp__')) return 'Using ' + mcpLabel(name);
      return 'Working…';
  }
}

export function storedCard(card) {
  const c = card || {};
  const out = { icon: String(c.icon || 'build'), label: cutText(c.label ?? '', 160), ok: c.ok !== false };
  if (c.detail) out.detail = cutText(c.detail, 120);
  if (c.open) out.open = c.open;
  if (c.output !== undefined && c.output !== null && c.output !== '') out.output = String(c.output).slice(-2000);
  return out;
}

const PANES = new Set(['files', 'changes', 'tasks', 'browser']);

// A tool step; labels, details and output are set as text, never as markup.
export function cardEl(card) {
  const c = card || {};
  const wrap = el('div', 'tool-wrap');
  const row = el('div', 'tool-card tool-step' + (c.ok === false ? ' failed' : ''));
  row.append(el('span', 'ms', esc(c.icon || 'build')));
  const label = el('span', 'tool-label');
  label.textContent = String(c.label ?? '');
  row.append(label);
  if (c.detail) {
    const d = el('span', 'tool-detail');
    d.textContent = String(c.detail);
    row.append(d);
  }
  wrap.append(row);
  const hasOutput = c.output !== undefined && c.output !== null && c.output !== '';
  const open = c.open && PANES.has(c.open.pane) ? c.open : null;
  if (hasOutput) {
    row.classList.add('link');
    row.append(el('span', 'ms', 'expand_more'));
    let block = null;
    row.addEventListener('click', (e) => {
      if (e.target.closest('a')) return;
      if (block) {
        block.remove();
        block = null;
        return;
      }
      block = el('pre', 'tool-output');
      block.textContent = String(c.output).slice(-6000) || '(no output)';
      wrap.append(block);
    });
  } else if (open) {
    row.classList.add('link');
    row.title = 'Open';
    row.setAttribute('role', 'link');
    row.addEventListener('click', () => layout.open(open.pane, open.path ? { path: String(open.path) } : undefined));
  }
  return wrap;
}
