// The MCP client against a fake native side: the approval step before every start, the handshake,
// answers matched by id, lines that are not JSON, requests from the server, tool names, tool
// answers and the ends of server processes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { answerText, createMcp, toolName } from '../../app/plugins-mcp.js';

// A scripted native side: `serve(id, msg)` answers each request the page sends (return a result,
// or undefined to leave it unanswered); pushes go straight to the page's listeners. Like the
// program, it numbers each start and names the number in the end report: `exit(id, code)` ends the
// latest start under `id`, `exit(id, code, number)` a given one.
function fakeNative(serve = () => ({})) {
  const ln = {};
  const sent = [];
  let numbers = 100;
  const n = {
    sent,
    starts: [],
    stops: [],
    events: 0,
    number: (id, back = 1) => n.starts.filter((s) => s.id === id).at(-back).number,
    bridge: {
      start: async (id, command, args, env, cwd) => {
        if (n.failStart) {
          n.starts.push({ id, command, args, env, cwd });
          throw new Error(n.failStart);
        }
        const number = ++numbers;
        n.starts.push({ id, command, args, env, cwd, number });
        if (n.endAtOnce) n.exit(id, n.endAtOnce, number);
        return number;
      },
      send: async (id, line) => {
        const msg = JSON.parse(line);
        sent.push({ id, msg });
        if (msg.method && msg.id !== undefined) {
          const result = serve(id, msg);
          if (result !== undefined) queueMicrotask(() => n.line(id, JSON.stringify({ jsonrpc: '2.0', id: msg.id, result })));
        }
      },
      stop: (id) => n.stops.push(id),
      onLine: (fn) => (ln.line = fn),
      onLog: (fn) => (ln.log = fn),
      onExit: (fn) => (ln.exit = fn),
    },
    line: (id, l) => ln.line(id, l),
    log: (id, l) => ln.log(id, l),
    exit: (id, c, number = n.number(id)) => ln.exit(id, c, number),
  };
  return n;
}

const settle = () => new Promise((r) => setTimeout(r, 5));
const allow = async () => true;
const plugin = (id) => ({ id, dir: '/p/' + id });
const stdio = (extra = {}) => ({ command: 'node', args: ['${CLAUDE_PLUGIN_ROOT}/s.mjs'], env: { ROOT: '${CLAUDE_PLUGIN_ROOT}/x' }, url: '', type: 'stdio', ...extra });
const tools = (...names) => ({ tools: names.map((name) => ({ name, description: 'does ' + name, inputSchema: { type: 'object', properties: { q: { type: 'string' } } } })) });

function client(serve) {
  const n = fakeNative(serve);
  const c = createMcp({ bridge: n.bridge, emit: () => n.events++, approve: allow });
  c.wire();
  return { n, c };
}

test('start: handshake, plugin root filled in, tools offered under cleaned names, first server wins a name', async () => {
  const { n, c } = client((id, m) => (m.method === 'tools/list' ? tools('read', 'write') : {}));
  await c.start(plugin('a'), 'my server.beta', stdio());
  await c.start(plugin('b'), 'my server.beta', stdio());
  const { number, ...s } = n.starts[0];
  assert.deepEqual(s, { id: 'a__my server.beta', command: 'node', args: ['/p/a/s.mjs'], env: { ROOT: '/p/a/x', CLAUDE_PLUGIN_ROOT: '/p/a' }, cwd: '/p/a' });
  assert.deepEqual(
    n.sent.filter((x) => x.id === 'a__my server.beta').map((x) => [x.msg.jsonrpc, x.msg.id, x.msg.method]),
    [
      ['2.0', 1, 'initialize'],
      ['2.0', undefined, 'notifications/initialized'],
      ['2.0', 2, 'tools/list'],
    ],
  );
  assert.equal(n.sent[0].msg.params.clientInfo.name, 'vesk AI');
  assert.equal(c.servers.get('a__my server.beta').status, 'ready');
  const defs = c.tools();
  assert.deepEqual(defs.map((d) => d.name), ['mcp__my_server_beta__read', 'mcp__my_server_beta__write']);
  assert.equal(defs[0].description, '[my server.beta plugin server] does read');
  assert.equal(c.isTool('mcp__my_server_beta__read'), true);
  assert.equal(toolName('s'.repeat(70), 't').length, 64);
});

test('every start waits for approve: a refusal runs nothing and says why; a waiting server is neither doubled nor failed', async () => {
  const n = fakeNative((id, m) => (m.method === 'tools/list' ? tools('t') : {}));
  const asked = [];
  let answer = async () => 'Not started: you did not allow it.';
  const c = createMcp({ bridge: n.bridge, approve: (p, name, launch) => (asked.push([p.id, name, launch]), answer()) });
  c.wire();
  await c.start(plugin('a'), 'srv', stdio());
  assert.deepEqual(asked, [['a', 'srv', { command: 'node', args: ['/p/a/s.mjs'], env: { ROOT: '/p/a/x', CLAUDE_PLUGIN_ROOT: '/p/a' } }]]);
  const rec = c.servers.get('a__srv');
  assert.deepEqual([rec.status, rec.error, n.starts, n.stops], ['refused', 'Not started: you did not allow it.', [], []]);

  // Started again, it asks again; while the question waits nothing runs under its id.
  let release;
  answer = () => new Promise((r) => (release = r));
  c.restart('a__srv', () => plugin('a'));
  await settle();
  assert.equal(c.servers.get('a__srv').status, 'waiting');
  await c.start(plugin('a'), 'srv', stdio());
  n.exit('a__srv', -1, 7);
  assert.deepEqual([asked.length, c.servers.get('a__srv').status, n.starts, n.stops], [2, 'waiting', [], []]);
  release(true);
  await settle();
  assert.deepEqual([c.servers.get('a__srv').status, n.starts.length], ['ready', 1]);

  // Without an approval step nothing starts.
  const bare = fakeNative();
  const b = createMcp({ bridge: bare.bridge });
  await b.start(plugin('a'), 'srv', stdio());
  assert.deepEqual([b.servers.get('a__srv').status, bare.starts], ['refused', []]);
});

test('answers are matched by id in any order; lines that are not JSON go to the log; other shapes are ignored', async () => {
  const held = [];
  const { n, c } = client((id, m) => {
    if (m.method === 'tools/list') return tools('slow', 'fast');
    if (m.method === 'tools/call') return void held.push(m);
    return {};
  });
  await c.start(plugin('a'), 'srv', stdio());
  c.tools();
  const slow = c.call('mcp__srv__slow', { q: 1 });
  const fast = c.call('mcp__srv__fast');
  await settle();
  const [a, b] = held;
  assert.deepEqual(b.params, { name: 'fast', arguments: {} });
  // Noise first: none of it may answer or break anything.
  for (const junk of ['not json at all', '{"broken', '42', 'null', '[1,2]', JSON.stringify({ id: 999, result: {} }), JSON.stringify({ id: String(a.id), result: {} })]) {
    n.line('a__srv', junk);
  }
  n.line('a__srv', JSON.stringify({ jsonrpc: '2.0', id: b.id, result: { content: [{ type: 'text', text: 'fast done' }] } }));
  n.line('a__srv', JSON.stringify({ jsonrpc: '2.0', id: a.id, error: { code: 1, message: 'slow broke' } }));
  assert.equal(await fast, 'fast done');
  await assert.rejects(slow, /slow broke/);
  assert.deepEqual(c.servers.get('a__srv').log, ['not json at all', '{"broken']);
  assert.equal(c.servers.get('a__srv').status, 'ready');

  for (let i = 0; i < 200; i++) n.line('a__srv', 'noise ' + i + ' ' + 'x'.repeat(400));
  const log = c.servers.get('a__srv').log;
  assert.equal(log.length, 80);
  assert.ok(log[0].startsWith('noise 120 '));
  assert.equal(log[79].length, 300);
});

test('requests from the server: ping gets an empty result, anything else -32601', async () => {
  const { n, c } = client((id, m) => (m.method === 'tools/list' ? tools() : {}));
  await c.start(plugin('a'), 'srv', stdio());
  n.sent.length = 0;
  n.line('a__srv', JSON.stringify({ jsonrpc: '2.0', id: 'p1', method: 'ping' }));
  n.line('a__srv', JSON.stringify({ jsonrpc: '2.0', id: 7, method: 'sampling/createMessage', params: {} }));
  await settle();
  assert.deepEqual(
    n.sent.map((x) => x.msg),
    [
      { jsonrpc: '2.0', id: 'p1', result: {} },
      { jsonrpc: '2.0', id: 7, error: { code: -32601, message: 'not supported by vesk AI' } },
    ],
  );
});

test('tool listing follows cursors and stops once 200 tools are collected', async () => {
  let pages = 0;
  const { c } = client((id, m) => {
    if (m.method !== 'tools/list') return {};
    pages++;
    const page = tools(...Array.from({ length: 30 }, (_, i) => 't' + pages + '_' + i));
    return { ...page, nextCursor: 'c' + pages };
  });
  await c.start(plugin('a'), 'srv', stdio());
  assert.equal(pages, 7);
  assert.equal(c.servers.get('a__srv').tools.length, 210);
});

test('declarations that cannot start, a refused start and a request that times out', async () => {
  const { n, c } = client();
  await c.start(plugin('a'), 'web', { command: '', args: [], env: {}, url: 'https://x.test/mcp', type: 'http' });
  await c.start(plugin('a'), 'none', { command: '', args: [], env: {}, url: '', type: 'stdio' });
  assert.deepEqual(
    [...c.servers.values()].map((s) => [s.status, s.error]),
    [
      ['failed', 'remote (http) MCP servers are not supported yet'],
      ['failed', 'no command to start'],
    ],
  );
  assert.equal(n.starts.length, 0);
  n.failStart = 'bad id';
  await c.start(plugin('p'.repeat(64)), 's'.repeat(60), stdio());
  const rec = c.servers.get('p'.repeat(64) + '__' + 's'.repeat(60));
  assert.deepEqual([rec.status, rec.error], ['failed', 'bad id']);
  assert.deepEqual(n.stops, [rec.key]);

  // A server that never answers: initialize fails on its timer, the server is stopped.
  const timers = [];
  const quiet = fakeNative(() => undefined);
  const c2 = createMcp({ bridge: quiet.bridge, approve: allow, setTimer: (fn, ms) => timers.push({ fn, ms }) && timers.length, clearTimer: () => {} });
  c2.wire();
  const started = c2.start(plugin('q'), 'srv', stdio());
  await settle();
  assert.equal(timers[0].ms, 120000);
  timers[0].fn();
  await started;
  assert.deepEqual([c2.servers.get('q__srv').status, c2.servers.get('q__srv').error], ['failed', 'initialize timed out']);
  assert.deepEqual(quiet.stops, ['q__srv']);
});

test('ends: an unexpected end fails pending calls; the end of a replaced process or an abandoned start does not touch the new server', async () => {
  const held = [];
  const { n, c } = client((id, m) => (m.method === 'tools/list' ? tools('t') : m.method === 'tools/call' ? void held.push(m) : {}));
  await c.start(plugin('a'), 'srv', stdio());
  c.tools();
  const call = c.call('mcp__srv__t', {});
  await settle();
  n.exit('a__srv', 3);
  await assert.rejects(call, /the server stopped/);
  assert.deepEqual([c.servers.get('a__srv').status, c.servers.get('a__srv').error], ['failed', 'stopped (exit code 3)']);
  c.tools();
  assert.equal(await c.call('mcp__srv__t', {}), 'That plugin server is not running.');

  // Restart: the old process's -1 arrives after the new server is up and must be ignored.
  await c.start(plugin('b'), 'srv', stdio());
  c.restart('b__srv', (id) => (id === 'b' ? plugin('b') : null));
  await settle();
  assert.equal(c.servers.get('b__srv').status, 'ready');
  n.exit('b__srv', -1, n.number('b__srv', 2));
  assert.equal(c.servers.get('b__srv').status, 'ready');
  n.exit('b__srv', -1);
  assert.equal(c.servers.get('b__srv').status, 'failed');

  // A stop while initialize waits fails that request at once, not at its time limit; a new start
  // under the same id is neither stopped nor marked by the abandoned start.
  const gate = [];
  const slow = fakeNative((id, m) => (m.method === 'initialize' && gate.length === 0 ? void gate.push(m) : m.method === 'tools/list' ? tools() : {}));
  const timers = new Map();
  let tick = 0;
  const c3 = createMcp({ bridge: slow.bridge, approve: allow, setTimer: (fn) => (timers.set(++tick, fn), tick), clearTimer: (t) => timers.delete(t) });
  c3.wire();
  const first = c3.start(plugin('x'), 'srv', stdio());
  await settle();
  c3.stop('x');
  await first;
  assert.equal(timers.size, 0, 'no request waits out its timer');
  await c3.start(plugin('x'), 'srv', stdio());
  assert.equal(c3.servers.get('x__srv').status, 'ready');
  assert.deepEqual(slow.stops, ['x__srv']);

  // A tool call waiting on a server that is restarted or switched off fails at once.
  const waiting = [];
  const { n: n4, c: c4 } = client((id, m) => (m.method === 'tools/list' ? tools('t') : m.method === 'tools/call' ? void waiting.push(m) : {}));
  for (const [name, end] of [['r', (c) => c.restart('r__r', () => plugin('r'))], ['o', (c) => c.stop('o')]]) {
    await c4.start(plugin(name), name, stdio());
    c4.tools();
    const call = c4.call('mcp__' + name + '__t', {});
    await settle();
    end(c4);
    await assert.rejects(call, /^Error: the server was stopped$/, name);
  }
  assert.equal(n4.stops.length, 2);
});

test('a server killed while it starts shows stopped at once, and the end of its restarted server is seen too', async () => {
  const held = [];
  let hold = true;
  const { n, c } = client((id, m) => {
    if (m.method === 'initialize' && hold) return void held.push(m);
    if (m.method === 'tools/list') return tools('t');
    if (m.method === 'tools/call') return void held.push(m);
    return {};
  });
  // Its first start in this page, killed by a signal while initialize waits: -1, as a process left
  // over from before a reload would also report.
  const first = c.start(plugin('a'), 'srv', stdio());
  await settle();
  assert.equal(c.servers.get('a__srv').status, 'starting');
  n.exit('a__srv', -1);
  await first;
  const rec = c.servers.get('a__srv');
  assert.deepEqual([rec.status, rec.error, rec.pending.size], ['failed', 'stopped (exit code -1)', 0]);

  // Restarted, the new server comes up; the end of the one it replaced changes nothing, and its
  // own later end fails the call that waits at once.
  hold = false;
  c.restart('a__srv', () => plugin('a'));
  await settle();
  assert.equal(c.servers.get('a__srv').status, 'ready');
  n.exit('a__srv', -1, n.number('a__srv', 2));
  assert.equal(c.servers.get('a__srv').status, 'ready');
  c.tools();
  const call = c.call('mcp__srv__t', {});
  await settle();
  n.exit('a__srv', 1);
  await assert.rejects(call, /the server stopped/);
  assert.deepEqual([c.servers.get('a__srv').status, c.servers.get('a__srv').error], ['failed', 'stopped (exit code 1)']);

  // A server that ends before its start is even answered; and a process left over from before a
  // reload, replaced by this page's first start, does not fail it.
  n.endAtOnce = 3;
  await c.start(plugin('b'), 'srv', stdio());
  assert.deepEqual([c.servers.get('b__srv').status, c.servers.get('b__srv').error], ['failed', 'stopped (exit code 3)']);
  n.endAtOnce = 0;
  hold = true;
  const third = c.start(plugin('d'), 'srv', stdio());
  await settle();
  n.exit('d__srv', -1, 42);
  assert.equal(c.servers.get('d__srv').status, 'starting');
  n.line('d__srv', JSON.stringify({ jsonrpc: '2.0', id: held.at(-1).id, result: {} }));
  await third;
  assert.equal(c.servers.get('d__srv').status, 'ready');
});

test('answerText', () => {
  const cases = [
    [{ content: [{ type: 'text', text: 'a' }, { type: 'resource', resource: { text: 'b' } }, { type: 'resource', resource: { uri: 'u:1' } }, { type: 'image' }] }, 'a\nb\n[resource u:1]\n[image]'],
    [{ content: [], structuredContent: { n: 1 } }, '{"n":1}'],
    [{}, '(no output)'],
    [{ isError: true, content: [{ type: 'text', text: 'boom' }] }, 'The tool reported an error:\nboom'],
  ];
  for (const [r, want] of cases) assert.equal(answerText(r), want);
});
