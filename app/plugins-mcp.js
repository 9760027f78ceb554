// The page's MCP client: starts plugin servers through the native side, speaks JSON-RPC over their
// standard input and output one message per line, and turns their tools into assistant tools.
// `createMcp` takes the bridge's `mcp` object, an event function and the `approve` step every start
// goes through, so node can test it with fakes.

export const LOG_LINES = 80;
const TOOLS_MAX = 200;
const DESC_MAX = 900;
const NAME_MAX = 64;
export const NOT_RUNNING = 'That plugin server is not running.';
const STOPPED = 'the server was stopped';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const errText = (e) => String((e && e.message) || e);
const clean = (s) => String(s).replace(/[^A-Za-z0-9_]/g, '_');

// The model-facing name of a server's tool.
export function toolName(server, tool) {
  return ('mcp__' + clean(server) + '__' + clean(tool)).slice(0, NAME_MAX);
}

// A tools/call answer as the text the assistant reads.
export function answerText(result) {
  const r = isObj(result) ? result : {};
  const texts = [];
  for (const item of Array.isArray(r.content) ? r.content : []) {
    if (!isObj(item)) continue;
    if (item.type === 'text') texts.push(String(item.text ?? ''));
    else if (item.type === 'resource' && isObj(item.resource)) {
      texts.push(typeof item.resource.text === 'string' ? item.resource.text : '[resource ' + item.resource.uri + ']');
    } else texts.push('[' + item.type + ']');
  }
  if (!texts.length && r.structuredContent !== undefined) texts.push(JSON.stringify(r.structuredContent));
  const body = texts.length ? texts.join('\n') : '(no output)';
  return r.isError === true ? 'The tool reported an error:\n' + body : body;
}

// Expands ${CLAUDE_PLUGIN_ROOT} in a declaration: { command, args, env }.
export function launchSpec(cfg, dir) {
  const fill = (v) => String(v ?? '').split('${CLAUDE_PLUGIN_ROOT}').join(dir);
  const env = {};
  for (const [k, v] of Object.entries(isObj(cfg.env) ? cfg.env : {})) env[k] = fill(v);
  env.CLAUDE_PLUGIN_ROOT = dir;
  return { command: fill(cfg.command), args: (Array.isArray(cfg.args) ? cfg.args : []).map(fill), env };
}

// Without an `approve` step nothing starts.
const NO_APPROVAL = async () => 'Not started: nothing here can ask you.';

// `approve(plugin, name, launch)`, given the filled-in { command, args, env }, answers true to start
// the server, or a text saying why not.
export function createMcp({ bridge, emit = () => {}, approve = NO_APPROVAL, setTimer = setTimeout, clearTimer = clearTimeout } = {}) {
  const servers = new Map();
  let table = new Map();
  let wired = false;

  const changed = () => emit('plugins');

  function addLog(rec, line) {
    rec.log.push(String(line));
    if (rec.log.length > LOG_LINES) rec.log.splice(0, rec.log.length - LOG_LINES);
  }

  function send(rec, msg) {
    return bridge.send(rec.key, JSON.stringify({ jsonrpc: '2.0', ...msg }));
  }

  function request(rec, method, params, limit = 60000) {
    return new Promise((resolve, reject) => {
      const id = ++rec.next;
      const timer = setTimer(() => {
        rec.pending.delete(id);
        reject(new Error(method + ' timed out'));
      }, limit);
      rec.pending.set(id, { resolve, reject, timer });
      send(rec, { id, method, params }).catch((e) => {
        if (!rec.pending.has(id)) return;
        clearTimer(timer);
        rec.pending.delete(id);
        reject(new Error(errText(e)));
      });
    });
  }

  async function listTools(rec) {
    const tools = [];
    let cursor;
    do {
      const r = await request(rec, 'tools/list', cursor === undefined ? {} : { cursor });
      const page = isObj(r) && Array.isArray(r.tools) ? r.tools : [];
      tools.push(...page.filter(isObj));
      cursor = isObj(r) && r.nextCursor !== undefined && r.nextCursor !== null ? r.nextCursor : undefined;
    } while (cursor !== undefined && tools.length < TOOLS_MAX);
    rec.tools = tools;
  }

  function onLine(key, line) {
    const rec = servers.get(key);
    if (!rec) return;
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      addLog(rec, String(line).slice(0, 300));
      return;
    }
    if (!isObj(msg)) return;
    const hasAnswer = 'result' in msg || 'error' in msg;
    if (msg.id !== undefined && hasAnswer && !('method' in msg)) {
      const p = typeof msg.id === 'number' ? rec.pending.get(msg.id) : undefined;
      if (!p) return;
      clearTimer(p.timer);
      rec.pending.delete(msg.id);
      if ('error' in msg && msg.error !== undefined) {
        const m = isObj(msg.error) && msg.error.message ? String(msg.error.message) : 'MCP error';
        p.reject(new Error(m));
      } else p.resolve(msg.result);
      return;
    }
    if (typeof msg.method === 'string' && msg.id !== undefined && msg.id !== null) {
      const answer = msg.method === 'ping' ? { result: {} } : { error: { code: -32601, message: 'not supported by vesk AI' } };
      send(rec, { id: msg.id, ...answer }).catch(() => {});
      return;
    }
    if (msg.method === 'notifications/tools/list_changed') {
      listTools(rec)
        .catch(() => {})
        .then(changed);
    }
  }

  // The native side numbers every start and names that number in the end report, so the end of a
  // process replaced under the same id (by a restart, or by this page's start after a reload)
  // is told from the end of the record's own, whatever the exit code.
  const startOf = (n) => (typeof n === 'number' ? n : null);

  function onExit(key, code, start) {
    const rec = servers.get(key);
    // A server not started (yet) has no process of its own to lose.
    if (!rec || rec.status === 'waiting' || rec.status === 'refused') return;
    if (rec.start === undefined) {
      // Its start is not answered yet, and a server that ends at once can report before that.
      if (rec.status === 'starting') rec.early.push([startOf(start), code]);
      return;
    }
    if (startOf(start) === rec.start) ended(rec, code);
  }

  function ended(rec, code) {
    rec.gone = true;
    rec.status = 'failed';
    rec.error = 'stopped (exit code ' + (code === undefined || code === null ? '?' : code) + ')';
    for (const p of rec.pending.values()) {
      clearTimer(p.timer);
      p.reject(new Error('the server stopped'));
    }
    rec.pending.clear();
    changed();
  }

  function wire() {
    if (wired) return;
    wired = true;
    bridge.onLine(onLine);
    bridge.onLog((key, line) => {
      const rec = servers.get(key);
      if (rec) addLog(rec, line);
    });
    bridge.onExit(onExit);
  }

  // Starts one server of a plugin ({ id, dir }) under its declared name.
  async function start(plugin, name, cfg) {
    const key = plugin.id + '__' + name;
    const old = servers.get(key);
    if (old && (old.status === 'waiting' || old.status === 'starting' || old.status === 'ready')) return;
    const rec = {
      key,
      plugin: plugin.id,
      dir: plugin.dir,
      name,
      cfg,
      status: 'waiting',
      tools: [],
      log: [],
      pending: new Map(),
      next: 0,
      error: '',
      // The number the native side gave this record's process; undefined until it answers.
      start: undefined,
      early: [],
      gone: false,
    };
    servers.set(key, rec);
    changed();
    const current = () => servers.get(key) === rec;
    if (cfg.type !== 'stdio' || !cfg.command) {
      rec.status = 'failed';
      rec.error = cfg.url ? 'remote (http) MCP servers are not supported yet' : 'no command to start';
      changed();
      return;
    }
    const launch = launchSpec(cfg, plugin.dir);
    let verdict;
    try {
      verdict = await approve(plugin, name, launch);
    } catch (e) {
      verdict = errText(e);
    }
    if (!current()) return;
    if (verdict !== true) {
      rec.status = 'refused';
      rec.error = String(verdict);
      changed();
      return;
    }
    rec.status = 'starting';
    changed();
    try {
      rec.start = startOf(await bridge.start(key, launch.command, launch.args, launch.env, plugin.dir));
      for (const [start, code] of rec.early.splice(0)) if (start === rec.start) ended(rec, code);
      if (!current() || rec.gone) return;
      await request(rec, 'initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'vesk AI', version: '1' } }, 120000);
      if (!current()) return;
      await send(rec, { method: 'notifications/initialized' });
      await listTools(rec);
      if (!current()) return;
      rec.status = 'ready';
    } catch (e) {
      // A start the page abandoned must not stop the server that now runs under its id; a server
      // that ended keeps the end's text.
      if (!current() || rec.gone) return;
      rec.status = 'failed';
      rec.error = errText(e);
      bridge.stop(key);
    }
    changed();
  }

  // Requests to a server the page stops get no answer: they fail now, not at their time limit.
  function dropPending(rec) {
    for (const p of rec.pending.values()) {
      clearTimer(p.timer);
      p.reject(new Error(STOPPED));
    }
    rec.pending.clear();
  }

  function stop(pluginId) {
    for (const rec of [...servers.values()]) {
      if (pluginId !== undefined && rec.plugin !== pluginId) continue;
      bridge.stop(rec.key);
      servers.delete(rec.key);
      dropPending(rec);
    }
    changed();
  }

  // Restarts a server; `findPlugin` answers its plugin record while the plugin is installed.
  function restart(key, findPlugin) {
    const rec = servers.get(key);
    if (!rec) return;
    if (rec.status !== 'refused' && rec.status !== 'waiting') bridge.stop(key);
    servers.delete(key);
    dropPending(rec);
    changed();
    const plugin = findPlugin(rec.plugin);
    if (plugin) start(plugin, rec.name, rec.cfg);
  }

  function tools() {
    table = new Map();
    const out = [];
    for (const rec of servers.values()) {
      if (rec.status !== 'ready') continue;
      for (const t of rec.tools) {
        const name = toolName(rec.name, t.name);
        if (table.has(name)) continue;
        table.set(name, { key: rec.key, tool: String(t.name) });
        out.push({
          name,
          description: '[' + rec.name + ' plugin server] ' + String(t.description ?? '').slice(0, DESC_MAX),
          parameters: isObj(t.inputSchema) ? t.inputSchema : { type: 'object', properties: {} },
        });
      }
    }
    return out;
  }

  async function call(name, args) {
    const hit = table.get(name);
    const rec = hit && servers.get(hit.key);
    if (!rec || rec.status !== 'ready') return NOT_RUNNING;
    const r = await request(rec, 'tools/call', { name: hit.tool, arguments: isObj(args) ? args : {} }, 180000);
    return answerText(r);
  }

  return { servers, wire, start, stop, restart, tools, isTool: (name) => table.has(name), call };
}
