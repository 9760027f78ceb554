// The agent's tools against a fake bridge: offered tools, paths, reads, edits, commands, results.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const store = new Map();
globalThis.localStorage = { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, String(v)) };
const files = new Map();
const calls = [];
let runAnswer = null;
globalThis.veskDesktop = {
  platform: 'linux',
  pcCheck: async () => ({ code: 0, output: '  report  ', timedOut: false, ms: 5, cutChars: 0 }),
  run: async (cwd, command, timeoutMs) => {
    calls.push(['run', cwd, command, timeoutMs]);
    if (runAnswer instanceof Error) throw runAnswer.message;
    return runAnswer;
  },
  fs: {
    list: async (p) => ({ path: p, items: Array.from({ length: 502 }, (_, i) => ({ name: 'f' + i, dir: i === 0, size: i, mtime: 0 })) }),
    read: async (p, max) => {
      calls.push(['read', p, max]);
      const f = files.get(p);
      if (f === undefined) throw 'No such file or directory (os error 2)';
      return typeof f === 'string' ? { path: p, text: f, binary: false, truncated: false, size: f.length, mtime: 0 } : { path: p, size: 9, mtime: 0, ...f };
    },
    write: async (p, t) => {
      calls.push(['write', p, t]);
      files.set(p, t);
      return { path: p, created: false, size: t.length };
    },
    search: async (p, q, max) => ({ hits: [{ path: '/p/src/a.js', line: 3, text: 'hit ' + q }], more: max === 150 }),
    find: async (p, pat, max) => ({ files: ['src/a.js'], more: false, asked: [p, pat, max] }),
  },
  // One plugin MCP server with 90 tools, answering at once; its tool t1 reports an error.
  mcp: {
    start: async () => null,
    send: async (id, line) => {
      const m = JSON.parse(line);
      if (m.id === undefined || !m.method) return null;
      let result = {};
      if (m.method === 'tools/list') result = { tools: Array.from({ length: 90 }, (_, i) => ({ name: 't' + i, description: 'tool ' + i })) };
      if (m.method === 'tools/call') {
        result = m.params.name === 't1' ? { content: [{ type: 'text', text: 'no' }], isError: true } : { content: [{ type: 'text', text: m.params.name + ' ' + JSON.stringify(m.params.arguments) }] };
      }
      setTimeout(() => mcpLine(id, JSON.stringify({ jsonrpc: '2.0', id: m.id, result })));
      return null;
    },
    stop: () => {},
    onLine: (fn) => {
      mcpLine = fn;
    },
    onLog() {},
    onExit() {},
  },
};
let mcpLine = () => {};
const desk = await import('../../app/desk.js');
const agent = await import('../../app/agent.js');
const { projects, changes, runs, on } = desk;

const project = projects.add({ folder: '/p', name: 'Proj' });
projects.update(project.id, { mode: 'all' });
const chat = { id: 'c1', projectId: project.id, messages: [] };
const bare = { id: 'c2', messages: [] };
const call = (name, args) => agent.run({ id: 'k', name, arguments: typeof args === 'string' ? args : JSON.stringify(args) }, chat, { place() {} }, new AbortController().signal);

test('offered tools: file tools only with a folder, fixed order, schemas, at most 80', () => {
  const names = (c) => agent.toolsFor(c).map((t) => t.name);
  assert.deepEqual(names(chat).slice(0, 9), ['list_files', 'read_file', 'write_file', 'edit_file', 'search_files', 'find_files', 'run_command', 'browser_open', 'browser_read']);
  assert.deepEqual(names(bare), ['run_command', 'browser_open', 'browser_read', 'browser_click', 'browser_type', 'browser_press', 'browser_scroll', 'browser_back', 'update_tasks', 'pc_check']);
  const defs = Object.fromEntries(agent.toolsFor(chat).map((t) => [t.name, t.parameters]));
  assert.deepEqual(defs.list_files.required, []);
  assert.deepEqual(defs.browser_click.properties.ref, { type: 'integer' });
  assert.deepEqual(defs.browser_scroll.properties.direction, { type: 'string', enum: ['up', 'down', 'top', 'bottom'] });
  assert.deepEqual(defs.update_tasks.properties.tasks.items.required, ['text', 'status']);
  assert.match(agent.toolsFor(chat).find((t) => t.name === 'find_files').description, /\(e\.g\. "\*\.test\.js", "src\/\*config"\)\.$/);
  // No tools outside the desktop chat: the prompt names the project and platform.
  assert.match(agent.agentPrompt(chat), /This chat is in the project "Proj", folder \/p \(Linux\)\. /);
  assert.match(agent.agentPrompt(bare), /No folder is open in this chat/);
  assert.ok(agent.agentPrompt(bare).endsWith(' For a job with several steps keep a to-do list with update_tasks.]'));
});

test('paths resolve against the folder; quotes and "./" drop out, ".." stays for the gate to refuse', () => {
  const cases = [
    [undefined, '/p'],
    ['', '/p'],
    ['  "src/a.js" ', '/p/src/a.js'],
    ["'./b'", '/p/b'],
    ['../etc/passwd', '/p/../etc/passwd'],
    ['/other/x', '/other/x'],
    ['C:\\w\\x', 'C:\\w\\x'],
  ];
  for (const [arg, want] of cases) assert.equal(agent.resolvePath('/p', arg), want, String(arg));
  assert.equal(agent.shownPath('/p', '/p'), '.');
  assert.equal(agent.shownPath('/p', '/q/x'), '/q/x');
});

test('arguments and failures: bad JSON, unknown tools, no folder, a rejected command', async () => {
  assert.deepEqual(await call('read_file', '{oops'), { content: 'Error: the arguments were not valid JSON.', card: { icon: 'error', label: 'read_file', ok: false } });
  assert.deepEqual(await call('frobnicate', {}), { content: 'Error: unknown tool frobnicate', card: { icon: 'error', label: 'frobnicate', ok: false } });
  const r = await agent.run({ name: 'list_files' }, bare, {}, null);
  assert.equal(r.content, 'Error: No folder is open in this chat. Ask the person to open one.');
  assert.deepEqual(r.card, { icon: 'error', label: 'list_files failed', detail: 'No folder is open in this chat. Ask the person to open one.', ok: false });
  assert.equal((await call('read_file', { path: 'missing' })).content, 'Error: No such file or directory (os error 2)');
});

test('list and read: shown paths, the 500-entry cut, line numbers and the read-on note', async () => {
  const l = await call('list_files', {});
  assert.ok(l.content.startsWith('.:\nf0/\nf1 (1 B)\n'));
  assert.ok(l.content.endsWith('\n…2 more'));
  assert.equal(l.card.label, 'Listed the project folder');
  files.set('/p/long.txt', Array.from({ length: 3000 }, (_, i) => 'line ' + (i + 1)).join('\n'));
  const r = await call('read_file', { path: 'long.txt' });
  assert.ok(r.content.startsWith('    1\tline 1\n    2\tline 2'));
  assert.ok(r.content.endsWith('  800\tline 800\n…(2200 more lines; read on with offset 801)'));
  assert.deepEqual(r.card, { icon: 'draft', label: 'Read long.txt', detail: '3000 lines', ok: true, open: { pane: 'files', path: '/p/long.txt' } });
  assert.deepEqual(calls.at(-1), ['read', '/p/long.txt', 4000000]);
  assert.equal((await call('read_file', { path: 'long.txt', offset: 2999, limit: 5 })).content, ' 2999\tline 2999\n 3000\tline 3000');
  assert.equal((await call('read_file', { path: 'long.txt', offset: 4000 })).content, '');
  files.set('/p/pic.png', { binary: true, text: '' });
  assert.deepEqual(await call('read_file', { path: 'pic.png' }), { content: 'That file is not text.', card: { icon: 'draft', label: 'Read pic.png', ok: false } });
});

test('edit_file: exact match, counts, CRLF tolerance, literal replacement, and the unsafe reads it refuses', async () => {
  const cases = [
    { file: 'a b a', args: { old_text: 'a', new_text: 'z' }, err: 'Error: old_text appears 2 times in f.txt. Include more surrounding text to make it unique, or set replace_all.' },
    { file: 'a b a', args: { old_text: 'a', new_text: 'z', replace_all: true }, after: 'z b z' },
    { file: 'abc', args: { old_text: 'x', new_text: 'y' }, err: 'Error: old_text was not found in f.txt. Read the file again and copy the text exactly.' },
    { file: 'abc', args: { old_text: '', new_text: 'y' }, err: 'Error: old_text is empty.' },
    { file: 'one\r\ntwo\r\n', args: { old_text: 'one\ntwo', new_text: 'x\ny' }, after: 'x\r\ny\r\n' },
    { file: 'one\ntwo\n', args: { old_text: 'one\ntwo', new_text: 'x\ny' }, after: 'x\ny\n' },
    { file: 'cost', args: { old_text: 'cost', new_text: '$& and $1' }, after: '$& and $1' },
    { file: undefined, args: { old_text: 'a', new_text: 'b' }, err: 'Error: f.txt does not exist (use write_file to create it).' },
    { file: { text: 'a\uFFFDb', truncated: false }, args: { old_text: 'a', new_text: 'b' }, err: /not plain UTF-8/ },
    { file: { text: 'abc', truncated: true }, args: { old_text: 'a', new_text: 'b' }, err: /too big/ },
  ];
  for (const c of cases) {
    if (c.file === undefined) files.delete('/p/f.txt');
    else files.set('/p/f.txt', c.file);
    calls.length = 0;
    const r = await call('edit_file', { path: 'f.txt', ...c.args });
    if (c.err) {
      if (c.err instanceof RegExp) assert.match(r.content, c.err);
      else assert.equal(r.content, c.err);
      assert.deepEqual(r.card, { icon: 'edit_document', label: 'Edit f.txt', ok: false });
      assert.ok(!calls.some((x) => x[0] === 'write'), 'nothing written for ' + JSON.stringify(c.args));
    } else {
      assert.equal(files.get('/p/f.txt'), c.after);
      assert.equal(r.card.label, 'Edited f.txt');
    }
  }
});

test('which writes ask: the mode and "always" cover only the project folder; the plugins folder always asks', () => {
  const plugins = '/home/u/.local/share/app/plugins';
  const at = { project: '/p/src/a.js', escaped: '/p/../q/a.js', other: '/q/a.js', plugin: plugins + '/x/.mcp.json' };
  // Per mode (and "always" in the ask mode): does a write to each place ask?
  const table = [
    ['ask', false, { project: true, escaped: true, other: true, plugin: true }],
    ['ask', true, { project: false, escaped: true, other: true, plugin: true }],
    ['edits', false, { project: false, escaped: true, other: true, plugin: true }],
    ['all', false, { project: false, escaped: true, other: true, plugin: true }],
  ];
  for (const [mode, allowed, want] of table) {
    for (const [where, path] of Object.entries(at)) {
      assert.equal(agent.editNeedsApproval({ mode, allowed, folder: '/p', plugins, path }), want[where], `${mode} ${allowed} ${where}`);
    }
  }
  // A plugins folder inside the project still asks; without a project everything asks.
  assert.equal(agent.editNeedsApproval({ mode: 'all', allowed: true, folder: '/p', plugins: '/p/plugins', path: '/p/plugins/x' }), true);
  assert.equal(agent.editNeedsApproval({ mode: 'all', allowed: true, folder: null, plugins, path: '/p/a' }), true);
});

test('write_file over a file whose text is unknown is refused, so no undo can delete it', async () => {
  files.set('/p/photo.png', { binary: true, text: '' });
  calls.length = 0;
  const r = await call('write_file', { path: 'photo.png', content: 'text' });
  assert.match(r.content, /photo\.png already exists and is not a text file/);
  assert.deepEqual(r.card, { icon: 'block', label: 'Replace photo.png', ok: false });
  assert.ok(!calls.some((x) => x[0] === 'write'));
});

test('write_file: a creation is recorded without a text before, a change event and the counts go out', async () => {
  files.delete('/p/new.md');
  const heard = [];
  const off = on('fileChanged', (p) => heard.push(p));
  const r = await call('write_file', { path: 'new.md', content: 'a\nb' });
  off();
  assert.equal(r.content, 'Created new.md (+2 -1 lines).');
  assert.deepEqual(r.card, { icon: 'note_add', label: 'Created new.md', detail: '+2 -1', ok: true, open: { pane: 'changes' } });
  const rec = changes.forChat('c1').at(-1);
  assert.deepEqual([rec.path, rec.before, rec.after, rec.tool], ['/p/new.md', null, 'a\nb', 'write_file']);
  assert.deepEqual(heard, ['/p/new.md']);
  // A lossy old text is not kept for an undo to write back.
  files.set('/p/odd.txt', 'x\uFFFDy');
  await call('write_file', { path: 'odd.txt', content: 'clean' });
  assert.equal(changes.forChat('c1').at(-1).big, true);
});

test('run_command: time limits, the result text, the card and the command record', async () => {
  for (const [given, want] of [[undefined, 120000], [0, 120000], ['x', 120000], [0.5, 120000], [5, 5000], [9999, 600000], [-3, 1000]]) assert.equal(agent.timeoutMs(given), want, String(given));
  runAnswer = { code: 0, cutChars: 12, ms: 1530, output: 'done', timedOut: false };
  const r = await call('run_command', { command: '  make test  ', timeout_seconds: 30 });
  assert.deepEqual(calls.at(-1), ['run', '/p', 'make test', 30000]);
  assert.equal(r.content, 'Exit code 0 (1.5 s). The first 12 characters of output were cut.\ndone');
  assert.deepEqual(r.card, { icon: 'terminal', label: 'make test', detail: 'exit 0', ok: true, output: 'done', open: { pane: 'tasks' } });
  assert.deepEqual([runs[0].status, runs[0].code, runs[0].output], ['ok', 0, 'done']);
  runAnswer = { code: null, cutChars: 0, ms: 2600, output: '', timedOut: true };
  const slow = await call('run_command', { command: 'sleep 9' });
  assert.equal(slow.content, 'Timed out after 3 s (killed).\n(no output)');
  assert.deepEqual([slow.card.detail, slow.card.ok], ['timed out', false]);
  runAnswer = new Error("that folder doesn't exist");
  const gone = await call('run_command', { command: 'ls' });
  assert.equal(gone.content, "Error: that folder doesn't exist");
  assert.equal(runs[0].status, 'failed');
  assert.deepEqual(await call('run_command', { command: '   ' }), { content: 'Error: empty command.', card: { icon: 'terminal', label: 'Command', ok: false } });
});

test('tasks, computer check, browser without a page, labels and stored cards', async () => {
  const r = await call('update_tasks', { tasks: [{ text: 'x'.repeat(300), status: 'done' }, { text: 'b', status: 'blocked' }, ...Array(50).fill({ text: 't', status: 'pending' })] });
  assert.equal(chat.todo.length, 40);
  assert.equal(chat.todo[0].text.length, 200);
  assert.equal(chat.todo[1].status, 'pending');
  assert.equal(r.card.detail, '1/40 done');
  const pc = await call('pc_check', { topic: 'memory' });
  assert.deepEqual([pc.content, pc.card.label, pc.card.ok], ['report', 'Checked this computer: memory', true]);
  assert.deepEqual(await call('browser_click', { ref: 3 }), {
    content: 'The Browser pane has no page open. Use browser_open first.',
    card: { icon: 'language', label: 'Browser: click', ok: false },
  });
  const labels = [
    [{ name: 'list_files' }, 'Listing the folder'],
    [{ name: 'search_files', arguments: '{"query":"q"}' }, 'Searching for "q"'],
    [{ name: 'pc_check', arguments: '{"topic":"overview"}' }, 'Checking this computer'],
    [{ name: 'run_command', arguments: JSON.stringify({ command: 'x'.repeat(100) }) }, 'Running ' + 'x'.repeat(60)],
    [{ name: 'browser_press', arguments: 'nonsense' }, 'Using the browser'],
    [{ name: 'mcp__github__create_issue' }, 'Using github: create_issue'],
    [{ name: 'other' }, 'Working…'],
  ];
  for (const [c, want] of labels) assert.equal(agent.pendingLabel(c), want);
  assert.deepEqual(agent.storedCard({ icon: 'terminal', label: 'l'.repeat(200), detail: 'd'.repeat(200), output: 'o'.repeat(3000) + 'END', ok: false }), {
    icon: 'terminal',
    label: 'l'.repeat(160),
    ok: false,
    detail: 'd'.repeat(120),
    output: 'o'.repeat(1997) + 'END',
  });
  assert.equal(agent.cut('abcdef', 4), 'abcd\n…(2 more characters cut)');
});

test('plugin skills and MCP tools: offered after the built-in tools, cut to 80 in all, run by name', async () => {
  const plugins = await import('../../app/plugins.js');
  files.set('/plug/kit/skills/s/SKILL.md', '---\nname: s\n---\nRun ${CLAUDE_PLUGIN_ROOT}/go.sh');
  plugins.state.installed.kit = {
    id: 'kit',
    name: 'Kit',
    dir: '/plug/kit',
    enabled: true,
    commands: [],
    skills: [{ name: 's', description: 'Does s', path: 'skills/s/SKILL.md', kind: 'skill' }],
    mcp: { box: { command: 'node', args: [], env: {}, url: '', type: 'stdio' } },
  };
  // The person allowed the server's line before.
  const { lineHash, remember } = await import('../../app/plugin-consent.js');
  remember('kit', 'box', await lineHash({ command: 'node', args: [], env: { CLAUDE_PLUGIN_ROOT: '/plug/kit' } }), true);
  try {
    plugins.startServers();
    for (let i = 0; i < 200 && plugins.servers.get('kit__box').status !== 'ready'; i++) await new Promise((r) => setTimeout(r, 5));
    const names = agent.toolsFor(chat).map((t) => t.name);
    assert.equal(names.length, 80);
    assert.deepEqual(names.slice(14, 19), ['update_tasks', 'pc_check', 'use_skill', 'mcp__box__t0', 'mcp__box__t1']);
    assert.equal(names[79], 'mcp__box__t62');
    assert.match(agent.agentPrompt(chat), /update_tasks\.\]\nSkills from the person's plugins\. [^\n]*\n- s: Does s\n$/);

    const skill = await call('use_skill', { name: 'S' });
    assert.match(skill.content, /^Skill "s" \(folder: \/plug\/kit\/skills\/s; [^\n]*\n\nRun \/plug\/kit\/go\.sh$/);
    assert.deepEqual(skill.card, { icon: 'auto_awesome', label: 'Used the skill S', ok: true });
    assert.deepEqual(await call('use_skill', { name: 'zz' }), {
      content: 'No skill named "zz". Skills: s',
      card: { icon: 'auto_awesome', label: 'Used the skill zz', ok: false },
    });

    assert.deepEqual(await call('mcp__box__t5', { a: 1 }), { content: 't5 {"a":1}', card: { icon: 'extension', label: 'box: t5', detail: '', ok: true } });
    assert.deepEqual(await call('mcp__box__t1', {}), { content: 'The tool reported an error:\nno', card: { icon: 'extension', label: 'box: t1', detail: '', ok: false } });
    assert.equal((await call('mcp__box__nope', {})).content, 'Error: unknown tool mcp__box__nope');
    // A stopped server's tools are gone with it.
    plugins.stopServers('kit');
    assert.equal(agent.toolsFor(chat).filter((t) => t.name.startsWith('mcp__')).length, 0);
    assert.equal((await call('mcp__box__t5', {})).content, 'Error: unknown tool mcp__box__t5');
  } finally {
    plugins.stopServers();
    delete plugins.state.installed.kit;
  }
});
