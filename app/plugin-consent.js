// The person's OK for plugin servers. A plugin's server is a program the plugin names, often one
// fetched from the network as it starts (npx, uvx), so none starts before the person has seen its
// command line and allowed it, and a changed line asks again. Answers are kept per plugin and
// server with a hash of the line they were given for.
import { el, host, readJson, visibleText, writeJson } from './desk.js';
import { ask } from './approval.js';

const KEY = 'vesk-plugin-servers';
const ROOT_VAR = 'CLAUDE_PLUGIN_ROOT';

export const DENIED = 'Not started: you did not allow it.';
export const UNANSWERED = 'Not started: it waits for your OK.';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function load() {
  const v = readJson(KEY, {});
  return isObj(v) ? v : {};
}

// Plugin ids never hold a "/", so the slot names one server of one plugin.
const slot = (pluginId, name) => pluginId + '/' + name;

// The variables the plugin sets; the plugin root is ours, set for every server.
export const envNames = (launch) => Object.keys(launch.env || {}).filter((k) => k !== ROOT_VAR);

// One word of a command line as a shell would need it, so argument bounds show.
const word = (s) => (s !== '' && /^[\w@%+=:,./-]+$/.test(s) ? s : "'" + s.split("'").join("'\\''") + "'");

export const commandLine = (launch) => [launch.command, ...launch.args].map((a) => word(String(a))).join(' ');

// The hash of what runs: command, arguments and every variable with its value (values are not
// shown, but a changed one still asks again).
export async function lineHash(launch) {
  const env = Object.entries(launch.env || {}).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  const text = JSON.stringify([String(launch.command), launch.args.map(String), env]);
  const d = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)));
  return [...d].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export function remember(pluginId, name, line, allow) {
  const all = load();
  all[slot(pluginId, name)] = { line, allow: allow === true };
  writeJson(KEY, all);
}

// Forgets the answers for one server, or for every server of a plugin.
export function forget(pluginId, name) {
  const all = load();
  for (const k of Object.keys(all)) if (name === undefined ? k.startsWith(pluginId + '/') : k === slot(pluginId, name)) delete all[k];
  writeJson(KEY, all);
}

// The question as a card in the dialog overlay: true, false, or null when the dialog closed
// without an answer (another dialog, Escape) or there is no page to ask in.
export async function askPerson(plugin, name, launch, changed) {
  if (!host.dialog) return null;
  const ac = new AbortController();
  let box = null;
  const place = {
    place(card) {
      box = host.dialog('', { onClose: () => ac.abort() });
      box.root.append(card);
    },
  };
  const title = el('span');
  title.textContent = 'Start a plugin server';
  const pre = el('pre');
  pre.textContent = visibleText(commandLine(launch));
  const body = [pre];
  const line = (text) => {
    const d = el('div', 'approval-where');
    d.textContent = text;
    body.push(d);
  };
  const names = envNames(launch);
  if (names.length) line('Sets ' + visibleText(names.join(', ')) + ' (values not shown)');
  line('Server ' + visibleText(name) + ' of the ' + visibleText(plugin.name || plugin.id) + ' plugin, in ' + visibleText(plugin.dir));
  line(changed ? 'Its command line changed since you last answered.' : 'It runs as a program on this computer, with your access to it.');
  let ok = null;
  try {
    ok = await ask('server', null, place, ac.signal, [title], body);
  } catch (e) {
    console.warn(e);
    return null;
  }
  if (ac.signal.aborted) return null;
  if (box) box.close();
  return ok === true;
}

// One question at a time: the overlay holds one dialog, and a second would close the first.
let queue = Promise.resolve();

// Whether a server may start: true, or the text the Plugins page shows for it. `prompt` asks.
export async function mayStart(plugin, name, launch, prompt = askPerson) {
  const line = await lineHash(launch);
  const at = slot(plugin.id, name);
  const known = () => {
    const had = load()[at];
    if (!isObj(had) || had.line !== line) return null;
    return had.allow === true ? true : DENIED;
  };
  const first = known();
  if (first !== null) return first;
  // Only questions wait their turn; the answer may have come meanwhile for the same line.
  const turn = queue.then(async () => {
    const now = known();
    if (now !== null) return now;
    const answer = await prompt(plugin, name, launch, isObj(load()[at]));
    if (answer === true || answer === false) remember(plugin.id, name, line, answer);
    return answer === true ? true : answer === false ? DENIED : UNANSWERED;
  });
  queue = turn.catch(() => {});
  return turn;
}
