// The agent and the plugins together in the desktop page: a model's call of a plugin server's tool
// and of use_skill going through to the stream, and a plugin command's shell lines waiting for the
// "Run a command" card.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, sendText } from './harness.mjs';
import { delta, handoff } from '../../service/routes/chat.mjs';
import { lineHash } from '../../app/plugin-consent.js';

const h = useHarness();

const DIR = '/data/plugins/hello-tools';
const PLUGIN = {
  id: 'hello-tools',
  name: 'Hello Tools',
  version: '1.0.0',
  description: 'Says hello',
  commands: [{ name: 'review', description: 'Review the named file', argHint: '', path: 'commands/review.md' }],
  skills: [{ name: 'tidy', description: 'Keeps a folder tidy', path: 'skills/tidy/SKILL.md', kind: 'skill' }],
  mcp: { echo: { command: 'node', args: ['${CLAUDE_PLUGIN_ROOT}/server.mjs'], env: {}, url: '', type: 'stdio' } },
  hooks: false,
  lsp: false,
  dir: DIR,
  market: 'vesk-test/market',
  enabled: true,
  installedAt: 1,
  source: { repo: 'vesk-test/market', ref: 'HEAD', path: 'plugins/hello' },
};

// The person allowed the echo server's command line before.
const ALLOWED = { 'hello-tools/echo': { line: await lineHash({ command: 'node', args: [DIR + '/server.mjs'], env: { CLAUDE_PLUGIN_ROOT: DIR } }), allow: true } };

// A scripted MCP server behind mcp_send; its answers come back as `mcp` pushes, like the native side's.
function mcpServer(args, _call, bridge) {
  const m = JSON.parse(args.line);
  if (m.id === undefined || !m.method) return null;
  let result = {};
  if (m.method === 'tools/list') result = { tools: [{ name: 'say', description: 'Says it', inputSchema: { type: 'object', properties: { text: { type: 'string' } } } }] };
  if (m.method === 'tools/call') result = { content: [{ type: 'text', text: 'said ' + m.params.arguments.text }] };
  setTimeout(() => bridge.push('mcp', args.id, JSON.stringify({ jsonrpc: '2.0', id: m.id, result })), 10);
  return null;
}

const chatRequests = () => h.standin.requests.filter((r) => r.path === '/api/chat');
const idle = (page) => page.waitForFunction(() => document.getElementById('sendBtn').title === 'Send');

async function open(files) {
  const s = await h.open({
    answers: {
      folders: { roots: ['/w'], plugins: '/data/plugins', home: '/home/p' },
      fs_read: ({ path }) => {
        if (!(path in files)) throw new Error('No such file or directory (os error 2)');
        return { path, text: files[path], binary: false, truncated: false, size: files[path].length, mtime: 1 };
      },
      run_command: ({ command }) => ({ code: 0, cutChars: 0, ms: 20, output: '\n  out of ' + command + '  \n', timedOut: false }),
      mcp_start: null,
      mcp_send: mcpServer,
    },
    storage: {
      'vesk-plugins': { markets: [], installed: { 'hello-tools': PLUGIN } },
      'vesk-plugin-servers': ALLOWED,
      'vesk-projects': [{ id: 'p1', name: 'Work', folder: '/w', instructions: '', mode: 'ask', createdAt: 1 }],
      'kx-ai-chats': [
        { id: 'c1', title: 'new chat', messages: [], updatedAt: 2, projectId: 'p1' },
        { id: 'c2', title: 'Other', messages: [{ role: 'user', content: 'hello' }], updatedAt: 1 },
      ],
      'kx-ai-current-chat': 'c1',
    },
  });
  await s.bridge.waitFor('ui_ready');
  return s;
}

test('the model calls use_skill and a running server\'s tool; both results go back in the next request', async () => {
  const files = { [DIR + '/skills/tidy/SKILL.md']: '---\nname: tidy\n---\nSort ${CLAUDE_PLUGIN_ROOT} <b>now</b>.' };
  h.standin.script.chat = [
    { lines: [handoff([['use_skill', { name: 'tidy' }, 'call_1'], ['mcp__echo__say', { text: 'hi' }, 'call_2']])] },
    { lines: [delta('Done'), delta('.')], delayMs: 300 },
  ];
  const s = await open(files);
  const { page, bridge } = s;
  try {
    // The page starts the server at load; its tools are offered once it has listed them.
    const start = await bridge.waitFor('mcp_start');
    assert.deepEqual(start.args, { id: 'hello-tools__echo', command: 'node', args: [DIR + '/server.mjs'], env: { CLAUDE_PLUGIN_ROOT: DIR }, cwd: DIR });
    await page.waitForFunction(() => import('/__vesk/plugins.js').then((m) => (m.servers.get('hello-tools__echo') || {}).status === 'ready'));

    await sendText(page, 'Tidy up and say hi');
    // A plugin tool acts, so in mode "ask" it waits for the person like a command.
    await page.waitForSelector('.approval');
    assert.match(await page.textContent('.approval .tool-title'), /Use the plugin tool echo: say/);
    assert.ok(!bridge.of('mcp_send').some((c) => JSON.parse(c.args.line).method === 'tools/call'));
    await page.click('.approval >> text=Allow');
    await idle(page);
    const [first, second] = chatRequests();
    const offered = first.body.clientTools.map((t) => t.name);
    assert.deepEqual(offered.slice(-2), ['use_skill', 'mcp__echo__say']);
    assert.match(first.body.messages[0].content, /\n- tidy: Keeps a folder tidy\n/);

    const call = bridge.of('mcp_send').map((c) => JSON.parse(c.args.line)).find((m) => m.method === 'tools/call');
    assert.deepEqual(call.params, { name: 'say', arguments: { text: 'hi' } });
    const back = second.body.messages.slice(-2);
    assert.deepEqual(back, [
      {
        role: 'tool',
        tool_call_id: 'call_1',
        name: 'use_skill',
        content:
          'Skill "tidy" (folder: ' + DIR + '/skills/tidy; read its other files with read_file using full paths, scripts can be run with run_command):\n\nSort ' + DIR + ' <b>now</b>.',
      },
      { role: 'tool', tool_call_id: 'call_2', name: 'mcp__echo__say', content: 'said hi' },
    ]);
    assert.deepEqual(await page.$$eval('.msg.ai .tool-step .tool-label', (els) => els.map((e) => e.textContent)), ['Used the skill tidy', 'echo: say']);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('a denied plugin tool never reaches its server, and the model is told not to retry', async () => {
  h.standin.script.chat = [{ lines: [handoff([['mcp__echo__say', { text: 'hi' }, 'call_1']])] }, { lines: [delta('Ok.')], delayMs: 300 }];
  const s = await open({});
  const { page, bridge } = s;
  try {
    await page.waitForFunction(() => import('/__vesk/plugins.js').then((m) => (m.servers.get('hello-tools__echo') || {}).status === 'ready'));
    await sendText(page, 'Say hi');
    await page.click('.approval >> text=Deny');
    await idle(page);
    assert.ok(!bridge.of('mcp_send').some((c) => JSON.parse(c.args.line).method === 'tools/call'));
    assert.deepEqual(chatRequests()[1].body.messages.at(-1), {
      role: 'tool',
      tool_call_id: 'call_1',
      name: 'mcp__echo__say',
      content: 'The person declined this tool call. Do not retry it; ask what they would like instead.',
    });
    assert.deepEqual(await page.$$eval('.msg.ai .tool-step .tool-label', (els) => els.map((e) => e.textContent)), ['Declined: echo: say']);
  } finally {
    await s.close();
  }
});

test('a plugin command\'s shell lines wait for the "Run a command" card; only the allowed one runs', async () => {
  const files = {
    [DIR + '/commands/review.md']: '---\nallowed-tools: Bash(git:*)\n---\nStatus: !`git status`\nClean: !`rm -rf build`\nReview $ARGUMENTS',
  };
  h.standin.script.chat = { lines: [delta('Reviewed.')] };
  const s = await open(files);
  const { page, bridge } = s;
  try {
    await sendText(page, '/review a.txt');
    await page.waitForSelector('#messages .approval');
    assert.equal(await page.textContent('.approval .tool-title'), 'terminalRun a command');
    assert.equal(await page.textContent('.approval pre'), 'git status');
    assert.equal(await page.textContent('.approval .approval-where'), 'in /w');
    // Nothing runs and nothing is sent while the card waits, not even on a second Enter.
    await page.keyboard.press('Enter');
    assert.deepEqual([bridge.of('run_command').length, chatRequests().length], [0, 0]);

    await page.click('.approval >> text=Allow');
    await bridge.waitFor('run_command');
    await page.waitForFunction(() => document.querySelectorAll('.approval').length === 2);
    assert.equal(await page.textContent('.approval >> nth=1 >> pre'), 'rm -rf build');
    await page.click('.approval >> nth=1 >> text=Deny');
    await idle(page);

    assert.deepEqual(bridge.of('run_command').map((c) => c.args), [{ cwd: '/w', command: 'git status', timeoutMs: 30000 }]);
    const user = chatRequests()[0].body.messages.at(-1).content;
    assert.ok(
      user.startsWith(
        '/review a.txt\n\n<<one:/review command>>\n[Running the /review command from the Hello Tools plugin]\n\nStatus: \n```\nout of git status\n```\n\nClean: \n```\n' +
          'The person declined to run this command. Do not retry it; ask what they would like instead.\n```\n\nReview a.txt',
      ),
      user,
    );
  } finally {
    await s.close();
  }
});

test('a redraw keeps the waiting card; opening another chat denies it and sends nothing', async () => {
  const files = { [DIR + '/commands/review.md']: '---\nallowed-tools: Bash\n---\nStatus: !`git status`' };
  const s = await open(files);
  const { page, bridge } = s;
  try {
    await sendText(page, '/review now');
    await page.waitForSelector('#messages .approval');
    // A redraw of the same chat (as a cloud update makes) puts the card back at the end, still waiting.
    await page.evaluate(() => import('/__vesk/desk.js').then((m) => m.host.openChat('c1')));
    await page.waitForSelector('#messages > .approval:last-child:not(.answered)');
    await page.click('.chat-item[data-id="c2"]');
    await page.waitForSelector('#toast:text("That command could not be read: another chat was opened while it waited for your OK")', { state: 'attached' });
    await idle(page);
    assert.deepEqual([bridge.of('run_command').length, chatRequests().length], [0, 0]);
    assert.equal(await page.inputValue('#input'), '/review now');
    const chats = await page.evaluate(() => JSON.parse(localStorage.getItem('kx-ai-chats')));
    assert.deepEqual(chats.map((c) => c.messages.length), [0, 1]);
  } finally {
    await s.close();
  }
});
