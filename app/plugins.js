// Plugins in the Claude Code plugin format: the marketplaces and installed plugins, installing a
// plugin's text files from GitHub into the plugins folder, its slash commands and skills, and the
// facade over the MCP client (plugins-mcp.js) that runs its servers, each once the person has
// allowed its command line (plugin-consent.js).
import { desk, dirName, emit, errText, host, join, readJson, saveStore } from './desk.js';
import {
  LIMITS,
  blobSha,
  candidates,
  commandList as listCommands,
  findCommand,
  folderName,
  frontMatter,
  parseCommand,
  parseRepo,
  rawUrl,
  readManifest,
  resolveSource,
  shellLines,
  skillsPrompt as buildSkillsPrompt,
  withShellResults,
} from './plugin-format.js';
import { approveRun } from './approval.js';
import { createMcp } from './plugins-mcp.js';
import { forget as forgetServers, mayStart } from './plugin-consent.js';
import { drawPluginsPage } from './plugins-page.js';
import { fetchOr } from './fail-text.js';

export { parseRepo, folderName };

const STORE_KEY = 'vesk-plugins';
const DEFAULT_MARKET = 'anthropics/claude-plugins-official';

// Where plugins come from: GitHub, unless the program was started with other hosts (tests point
// them at the local stand-in). The page takes them from the program's `info` answer and nothing
// else: a value in page storage could send installs, and so the servers they run, anywhere.
const DEFAULT_HOSTS = { api: 'https://api.github.com', raw: 'https://raw.githubusercontent.com' };

// An address the program named, or null: https, or plain http to this computer only.
function hostAddress(v) {
  let u;
  try {
    u = new URL(String(v));
  } catch {
    return null;
  }
  const loopback = u.hostname === 'localhost' || u.hostname === '[::1]' || /^127(\.\d+){3}$/.test(u.hostname);
  if (u.protocol !== 'https:' && !(u.protocol === 'http:' && loopback)) return null;
  if (u.username || u.password || u.search || u.hash) return null;
  return u.origin + u.pathname.replace(/\/+$/, '');
}

// Both hosts from an `info` answer's pluginHosts, or GitHub's.
export function hostsFrom(v) {
  const api = v && hostAddress(v.api);
  const raw = v && hostAddress(v.raw);
  return api && raw ? { api, raw } : { ...DEFAULT_HOSTS };
}

let hostsPromise = null;

export function hosts() {
  if (!hostsPromise) {
    hostsPromise = Promise.resolve()
      .then(() => desk.info())
      .then(
        (info) => hostsFrom(info && info.pluginHosts),
        () => hostsFrom(null),
      );
  }
  return hostsPromise;
}

// ---- the store -------------------------------------------------------------------------------

function loadStore() {
  const v = readJson(STORE_KEY, null);
  if (!v || typeof v !== 'object' || !v.installed || typeof v.installed !== 'object' || Array.isArray(v.installed)) {
    return { markets: [{ repo: DEFAULT_MARKET }], installed: {} };
  }
  const markets = Array.isArray(v.markets) ? v.markets.filter((m) => m && typeof m.repo === 'string') : [];
  return { markets, installed: v.installed };
}

export const state = loadStore();

function save() {
  saveStore(STORE_KEY, state, 'Your plugins');
  emit('plugins');
}

const pluginList = () => Object.values(state.installed);

// ---- the MCP client ------------------------------------------------------------------------------

const mcp = desk && desk.mcp ? createMcp({ bridge: desk.mcp, emit, approve: (p, name, launch) => mayStart(p, name, launch) }) : null;
export const servers = mcp ? mcp.servers : new Map();

export function startServers() {
  if (!mcp) return;
  mcp.wire();
  for (const p of pluginList()) {
    if (!p.enabled) continue;
    for (const [name, cfg] of Object.entries(p.mcp || {})) mcp.start(p, name, cfg);
  }
}

export function stopServers(pluginId) {
  if (mcp) mcp.stop(pluginId);
}

// A server the person did not allow asks again when started from the Plugins page.
export function restartServer(key) {
  if (!mcp) return;
  const rec = mcp.servers.get(key);
  if (rec && rec.status === 'refused') forgetServers(rec.plugin, rec.name);
  mcp.restart(key, (id) => state.installed[id] || null);
}

export const mcpTools = () => (mcp ? mcp.tools() : []);
export const isMcpTool = (name) => !!(mcp && mcp.isTool(name));
export const callMcp = (name, args) => (mcp ? mcp.call(name, args) : Promise.resolve('That plugin server is not running.'));

// ---- GitHub ----------------------------------------------------------------------------------------

const RATE_LIMITED = 'GitHub is limiting requests from this computer for a while. Try again in an hour.';

const NO_GITHUB = "Couldn't reach GitHub. Check your connection and try again.";

const reach = (url, init) => fetchOr(NO_GITHUB, url, init);

async function apiGet(path) {
  const r = await reach((await hosts()).api + path, { headers: { Accept: 'application/vnd.github+json' }, credentials: 'omit' });
  if (r.status === 403 || r.status === 429) throw new Error(RATE_LIMITED);
  if (!r.ok) throw new Error('GitHub answered ' + r.status + ' for ' + path);
  return r.json();
}

// Never from the browser cache: a cached older file would not match a fresh tree listing.
const rawGet = async (repo, ref, path, signal) => reach(rawUrl((await hosts()).raw, repo, ref, path), { credentials: 'omit', cache: 'no-store', signal });

// ---- marketplaces --------------------------------------------------------------------------------

const marketCache = new Map();

export async function fetchMarket(repo, fresh = false) {
  const key = String(repo).toLowerCase();
  if (!fresh && marketCache.has(key)) return marketCache.get(key);
  const r = await rawGet(repo, 'HEAD', '.claude-plugin/marketplace.json');
  if (!r.ok) throw new Error(repo + ' has no .claude-plugin/marketplace.json (' + r.status + ')');
  let file = null;
  try {
    file = JSON.parse(await r.text());
  } catch {
    file = null;
  }
  if (!file || typeof file !== 'object' || !Array.isArray(file.plugins)) throw new Error(repo + "'s marketplace.json has no plugins list");
  const market = {
    repo,
    name: typeof file.name === 'string' && file.name ? file.name : repo,
    description: typeof file.description === 'string' ? file.description : '',
    plugins: file.plugins.filter((p) => p && typeof p === 'object' && typeof p.name === 'string' && p.name),
  };
  marketCache.set(key, market);
  const rec = state.markets.find((m) => m.repo.toLowerCase() === key);
  if (rec && rec.name !== market.name) {
    rec.name = market.name;
    save();
  }
  return market;
}

export async function addMarket(input) {
  const repo = parseRepo(input);
  if (!repo) throw new Error('Give a GitHub repo as owner/repo or its URL.');
  const known = state.markets.find((m) => m.repo.toLowerCase() === repo.toLowerCase());
  if (known) return known.repo;
  const market = await fetchMarket(repo, true);
  state.markets.push({ repo, name: market.name });
  save();
  return repo;
}

export function removeMarket(repo) {
  const key = String(repo).toLowerCase();
  state.markets = state.markets.filter((m) => m.repo.toLowerCase() !== key);
  marketCache.delete(key);
  save();
}

// ---- install -----------------------------------------------------------------------------------------

let dirPromise = null;

export function pluginsDir() {
  if (!dirPromise) {
    dirPromise = desk.fs.folders().then((f) => {
      if (!f || typeof f.plugins !== 'string' || !f.plugins) throw new Error('The plugins folder is not available.');
      return f.plugins;
    });
    dirPromise.catch(() => {
      dirPromise = null;
    });
  }
  return dirPromise;
}

// Downloads one candidate and checks it against the tree listing: its size and git blob hash, so a
// file changed on the way (or by the raw host) is never written, let alone run as a server.
async function download(src, c, signal) {
  const r = await rawGet(src.repo, src.ref, c.path, signal);
  if (!r.ok) throw new Error('Could not download ' + c.rel + ' (' + r.status + ')');
  const bytes = new Uint8Array(await r.arrayBuffer());
  if (bytes.length !== c.size || (c.sha && (await blobSha(bytes)) !== c.sha)) {
    throw new Error('Could not download ' + c.rel + ' (it does not match the repository listing)');
  }
  // Files are written as text, so only a text that encodes back to exactly these bytes may be
  // written: a leading byte-order mark is kept, and bytes that are not UTF-8 refuse the install
  // rather than be written changed.
  try {
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    throw new Error('Could not install: ' + c.rel + ' is not UTF-8 text, so it cannot be written exactly as downloaded.');
  }
}

export const TRUNCATED = 'GitHub listed only part of this repository, so the plugin cannot be installed whole.';

// A folder beside the plugin's own that no plugin id can name (ids are lower case), and that
// plugin_remove accepts.
const besideName = (id, what) => id + '@' + what + '-' + Math.random().toString(36).slice(2, 10);

// Six workers on one queue write the candidates into `dir`, each with the mode the listing gives.
// The first failure aborts the downloads under way, and the install reports it only once every
// worker has stopped, so nothing is written after that.
async function downloadAll(src, list, dir, progress) {
  const got = new Map();
  const ac = new AbortController();
  let next = 0;
  let done = 0;
  let failure = null;
  const worker = async () => {
    while (!failure && next < list.length) {
      const c = list[next++];
      try {
        const body = await download(src, c, ac.signal);
        if (failure) return;
        if (!body.includes('\0')) {
          await desk.fs.write(join(dir, c.rel), body, c.exec);
          got.set(c.rel, body);
        }
      } catch (e) {
        if (!failure) {
          failure = e;
          ac.abort();
        }
        return;
      }
      done++;
      if (done % 5 === 0) progress('Downloading ' + done + ' of ' + list.length + '…');
    }
  };
  await Promise.all(Array.from({ length: LIMITS.workers }, worker));
  if (failure) throw failure;
  return got;
}

// Puts the downloaded folder in the plugin's place; the old folder goes only once the new one is
// there, and comes back when it cannot be.
async function swapIn(base, id, staged) {
  const old = besideName(id, 'Old');
  let moved = false;
  try {
    await desk.fs.rename(join(base, id), join(base, old));
    moved = true;
  } catch {
    // No folder yet.
  }
  try {
    await desk.fs.rename(join(base, staged), join(base, id));
  } catch (e) {
    if (moved) await desk.fs.rename(join(base, old), join(base, id)).catch(() => {});
    throw new Error('Could not put the plugin in place: ' + errText(e));
  }
  if (moved) await desk.fs.removePlugin(old).catch(() => {});
}

export async function install(entry, marketRepo, progress = () => {}) {
  const src = resolveSource(entry, marketRepo);
  progress('Listing files…');
  const tree = await apiGet('/repos/' + src.repo + '/git/trees/' + encodeURIComponent(src.ref) + '?recursive=1');
  if (tree && tree.truncated) throw new Error(TRUNCATED);
  const list = candidates(tree && tree.tree, src.path);
  if (list.reduce((n, c) => n + c.size, 0) > LIMITS.totalBytes) throw new Error('This plugin is too big to install here.');
  const id = folderName(entry.name);
  const base = await pluginsDir();
  const dir = join(base, id);

  // Downloaded beside the plugin's folder: until it is complete, an installed plugin keeps its
  // files and its running servers.
  const staged = besideName(id, 'Staging');
  const dropStaged = () => desk.fs.removePlugin(staged).catch(() => {});
  let got;
  try {
    // Made first, so a plugin whose every file was skipped still has a folder to move.
    await desk.fs.mkdir(join(base, staged));
    got = await downloadAll(src, list, join(base, staged), progress);
  } catch (e) {
    await dropStaged();
    throw e;
  }
  if (state.installed[id]) stopServers(id);
  try {
    await swapIn(base, id, staged);
  } catch (e) {
    await dropStaged();
    // The plugin installed before, if any, is still in place: its servers run again.
    startServers();
    throw e;
  }

  // The manifest reads the files in the tree's order, whatever order they arrived in.
  const texts = new Map(list.filter((c) => got.has(c.rel)).map((c) => [c.rel, got.get(c.rel)]));
  const m = readManifest(texts, entry);
  const rec = {
    ...m,
    name: m.name || String(entry.name),
    id,
    dir,
    market: marketRepo,
    enabled: true,
    installedAt: Date.now(),
    source: { repo: src.repo, ref: src.ref, path: src.path },
  };
  state.installed[id] = rec;
  save();
  startServers();
  return rec;
}

// A folder that cannot be removed keeps its record: its files, servers among them, are still there.
export async function uninstall(id) {
  stopServers(id);
  try {
    await desk.fs.removePlugin(id);
  } catch (e) {
    throw new Error("Could not delete the plugin's files, so it stays installed: " + errText(e));
  }
  forgetServers(id);
  delete state.installed[id];
  save();
}

export function setEnabled(id, on) {
  const p = state.installed[id];
  if (!p) return;
  p.enabled = !!on;
  save();
  if (on) startServers();
  else stopServers(id);
}

// ---- slash commands ------------------------------------------------------------------------------

export const commandList = () => listCommands(pluginList());

const DECLINED = 'The person declined to run this command. Do not retry it; ask what they would like instead.';

// The same step as for the run_command tool, its card at the end of the open conversation. A
// redraw of that chat (a cloud update, say) puts the card back at the end. Once another chat is
// shown, a waiting card counts as denied and the expansion fails, so the composer is free again
// and the command's text never goes to the other chat.
const SWITCHED = 'another chat was opened while it waited for your OK';

const openChatId = () => {
  const c = host.cur ? host.cur() : null;
  return c ? c.id : null;
};

function stayIn(chat) {
  if (openChatId() !== (chat ? chat.id : null)) throw new Error(SWITCHED);
}

function askInConversation(chatId) {
  const ac = new AbortController();
  let watch = null;
  return {
    signal: ac.signal,
    place(node) {
      const box = document.getElementById('messages');
      if (!box) throw new Error('no conversation to ask in');
      box.append(node);
      node.scrollIntoView({ block: 'nearest' });
      watch = new MutationObserver(() => {
        if (node.isConnected) return;
        if (openChatId() === chatId) box.append(node);
        else ac.abort();
      });
      watch.observe(box, { childList: true });
    },
    done() {
      if (watch) watch.disconnect();
    },
  };
}

// A line whose card cannot be had is declined rather than run unasked.
async function mayRun(command, folder, chat) {
  stayIn(chat);
  const ask = askInConversation(chat && chat.id);
  let ok = false;
  try {
    ok = (await approveRun(chat, command, folder, ask, ask.signal)) === true;
  } catch (e) {
    console.warn(e);
  } finally {
    ask.done();
  }
  if (ask.signal.aborted) throw new Error(SWITCHED);
  return ok;
}

async function shellResult(command, folder, chat) {
  if (!(await mayRun(command, folder, chat))) return DECLINED;
  try {
    const r = await desk.run(folder, command, LIMITS.shellMs);
    const out = String((r && r.output) || '').trim();
    return out ? out.slice(-LIMITS.shellChars) : '(no output)';
  } catch (e) {
    return 'could not run: ' + String((e && e.message) || e);
  }
}

export async function expandCommand(typed, folder) {
  const parsed = parseCommand(typed);
  if (!parsed) return null;
  const hit = findCommand(pluginList(), parsed);
  if (!hit) return null;
  const { plugin, command } = hit;
  const file = await desk.fs.read(join(plugin.dir, command.path));
  const whole = String((file && file.text) || '');
  const { meta, body: raw } = frontMatter(whole);
  let body = raw.split('${CLAUDE_PLUGIN_ROOT}').join(plugin.dir);
  const results = [];
  if (folder && /\bBash\b/.test(meta['allowed-tools'] || '')) {
    const chat = host.cur ? host.cur() : null;
    for (const cmd of shellLines(body)) results.push([cmd, await shellResult(cmd, folder, chat)]);
    if (results.length) stayIn(chat);
  }
  // The arguments go into the file's own text only; the commands' output is inserted as it came.
  body = withShellResults(body, results, parsed.args, whole);
  return '[Running the /' + command.name + ' command from the ' + plugin.name + ' plugin]\n\n' + body.trim();
}

// ---- skills ----------------------------------------------------------------------------------------

export function skillList() {
  const out = [];
  for (const p of pluginList()) {
    if (!p.enabled) continue;
    for (const s of p.skills || []) out.push({ ...s, plugin: p.id, dir: p.dir });
  }
  return out;
}

export const skillsPrompt = (limit) => buildSkillsPrompt(skillList(), limit);

export async function loadSkill(name) {
  const all = skillList();
  const n = String(name ?? '');
  const s = all.find((k) => k.name === n) || all.find((k) => k.name.toLowerCase() === n.toLowerCase());
  if (!s) return 'No skill named "' + n + '". Skills: ' + all.map((k) => k.name).join(', ');
  const full = join(s.dir, s.path);
  const file = await desk.fs.read(full);
  const folder = dirName(full);
  const body = frontMatter(String((file && file.text) || '')).body.split('${CLAUDE_PLUGIN_ROOT}').join(s.dir);
  return (
    'Skill "' + s.name + '" (folder: ' + folder + '; read its other files with read_file using full paths, scripts can be run with run_command):\n\n' +
    body.slice(0, LIMITS.skillChars)
  );
}

// ---- the Plugins page ------------------------------------------------------------------------------

export function renderPage(root) {
  return drawPluginsPage(root, {
    state,
    servers,
    fetchMarket,
    addMarket,
    removeMarket,
    install,
    uninstall,
    setEnabled,
    restartServer,
  });
}
