// Reading the Claude Code plugin format: repository names, marketplace entries and their sources,
// which files of a repository tree to download, front matter, a plugin's manifest, slash-command
// expansion texts and the skills paragraph. Pure: no page, no network, so node can test it.

export const LIMITS = {
  fileBytes: 1000000,
  narrowedFiles: 600,
  totalBytes: 25000000,
  workers: 6,
  discover: 80,
  shellLines: 12,
  shellMs: 30000,
  shellChars: 6000,
  skillChars: 22000,
  skillsPrompt: 2200,
};

export const NON_TEXT = new Set(
  (
    'png jpg jpeg gif webp ico icns bmp tif tiff woff woff2 ttf otf eot zip gz tgz bz2 xz 7z rar jar exe dll so dylib ' +
    'bin pdf wasm mp3 mp4 mov wav ogg webm psd sqlite db pyc class o a lib'
  ).split(' '),
);

const SKIPPED_FOLDERS = new Set(['node_modules', '.git', '.github']);
const NARROW_PREFIXES = ['.claude-plugin/', 'commands/', 'skills/', 'agents/', 'hooks/', 'server/', 'servers/', 'script/', 'scripts/', 'bin/', 'dist/', 'src/'];

export const NOT_GITHUB = 'This plugin is not on GitHub, which is the only place vesk AI installs from.';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (v === undefined || v === null ? '' : String(v));

// The folder-name rule: a plugin's id, which is also its folder in the plugins folder. The result
// never holds a separator and never begins with a dot, so it always names a child of that folder.
export function folderName(name) {
  const s = text(name)
    .toLowerCase()
    .replace(/[^a-z0-9._@-]+/g, '-')
    .replace(/^[-.]+/, '')
    .replace(/-+$/, '')
    .slice(0, 64);
  return s || 'plugin';
}

const REPO_PART = '[A-Za-z0-9_.-]+';
const WEB_FORM = new RegExp('github\\.com[/:](' + REPO_PART + ')/(' + REPO_PART + ')$');
const BARE_FORM = new RegExp('^(' + REPO_PART + ')/(' + REPO_PART + ')$');

// "owner/repo" from a bare pair or a GitHub web link, or null. Names of dots alone ("." or "..")
// are refused: they would turn an API path into a different one.
export function parseRepo(input) {
  const s = text(input).trim();
  let m = null;
  const i = s.indexOf('github.com');
  if (i >= 0) {
    // Whatever follows the repository ("/tree/…", "#…", "?…") is dropped first.
    const head = s.slice(i).replace(/^(github\.com[/:][^/#?]+\/[^/#?]+)[/#?].*$/, '$1');
    m = WEB_FORM.exec(head.replace(/\.git$/, ''));
  } else {
    m = BARE_FORM.exec(s);
  }
  if (!m) return null;
  const [owner, repo] = [m[1], m[2]];
  if (/^\.+$/.test(owner) || /^\.+$/.test(repo)) return null;
  return owner + '/' + repo;
}

// A folder path of a source: no leading "." or "./", no leading or trailing "/".
export function cleanFolder(p) {
  let s = text(p).trim();
  if (s.startsWith('./')) s = s.slice(2);
  else if (s === '.') s = '';
  return s.replace(/^\/+/, '').replace(/\/+$/, '');
}

// A path inside a plugin (or a repository) that can be joined to a folder without leaving it.
export function safeRel(rel) {
  const s = text(rel);
  if (!s || s.startsWith('/') || s.includes('\\') || s.includes('\0') || /^[A-Za-z]:/.test(s)) return false;
  return s.split('/').every((seg) => seg !== '' && seg !== '.' && seg !== '..');
}

function unsupported(kind) {
  return new Error("This plugin installs in a way vesk AI doesn't support (" + kind + ')');
}

// Where a marketplace entry's plugin comes from: { repo, ref, path }.
export function resolveSource(entry, marketRepo) {
  const src = entry ? entry.source : undefined;
  let out;
  if (typeof src === 'string') {
    out = { repo: marketRepo, ref: 'HEAD', path: cleanFolder(src) };
  } else if (isObj(src) && src.source === 'github' && src.repo) {
    const repo = parseRepo(src.repo);
    if (!repo) throw unsupported('github');
    out = { repo, ref: text(src.sha || src.ref || 'HEAD'), path: cleanFolder(src.path) };
  } else if (isObj(src) && (src.source === 'url' || src.source === 'git-subdir') && src.url && parseRepo(src.url)) {
    out = { repo: parseRepo(src.url), ref: text(src.sha || src.ref || 'HEAD'), path: cleanFolder(src.path) };
  } else if (isObj(src) && src.url) {
    throw new Error(NOT_GITHUB);
  } else {
    throw unsupported(isObj(src) && src.source !== undefined ? text(src.source) : src === null ? 'object' : typeof src);
  }
  // A folder that climbs out ("..") would fetch and match files of some other place.
  if (out.path && !safeRel(out.path)) throw new Error('This plugin names a folder that is not valid: ' + out.path);
  return out;
}

const extOf = (p) => {
  const name = p.slice(p.lastIndexOf('/') + 1);
  const i = name.lastIndexOf('.');
  return i > 0 ? name.slice(i + 1).toLowerCase() : '';
};

// The tree entries to download, in the tree's order: { path, rel, size, sha, exec }. Fails on a path
// that could leave the plugin's folder (a tree from anywhere else than a real repository).
export function candidates(tree, folder) {
  const list = [];
  const prefix = folder ? folder + '/' : '';
  for (const e of Array.isArray(tree) ? tree : []) {
    if (!e || e.type !== 'blob' || typeof e.path !== 'string') continue;
    if (prefix && !e.path.startsWith(prefix)) continue;
    const rel = e.path.slice(prefix.length);
    const size = Number(e.size) || 0;
    if (size > LIMITS.fileBytes || NON_TEXT.has(extOf(rel))) continue;
    if (rel.split('/').slice(0, -1).some((d) => SKIPPED_FOLDERS.has(d))) continue;
    if (!safeRel(rel)) throw new Error('This plugin has a file with a path that is not safe: ' + rel);
    // Executable exactly when the repository says so (git's only other file mode is 100644).
    list.push({ path: e.path, rel, size, sha: typeof e.sha === 'string' ? e.sha : '', exec: e.mode === '100755' });
  }
  if (list.length <= LIMITS.narrowedFiles) return list;
  return list
    .filter((c) => c.rel === '.mcp.json' || c.rel === 'SKILL.md' || NARROW_PREFIXES.some((p) => c.rel.startsWith(p)))
    .slice(0, LIMITS.narrowedFiles);
}

// The raw-file address of a repository file.
export function rawUrl(base, repo, ref, path) {
  return base + '/' + repo + '/' + encodeURIComponent(ref) + '/' + path.split('/').map(encodeURIComponent).join('/');
}

// Git's blob hash of some bytes: what a repository tree lists as each file's `sha`.
export async function blobSha(bytes) {
  const head = new TextEncoder().encode('blob ' + bytes.length + '\0');
  const all = new Uint8Array(head.length + bytes.length);
  all.set(head);
  all.set(bytes, head.length);
  const d = new Uint8Array(await crypto.subtle.digest('SHA-1', all));
  return [...d].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// ---- front matter --------------------------------------------------------------------------

export function frontMatter(raw) {
  const s = text(raw).replace(/^\uFEFF/, '');
  const lines = s.split('\n');
  const bare = (l) => l.replace(/\r$/, '');
  const end = bare(lines[0]) === '---' ? lines.findIndex((l, i) => i > 0 && bare(l) === '---') : -1;
  if (end < 0) return { meta: {}, body: s };
  const meta = {};
  for (const line of lines.slice(1, end)) {
    const kv = /^([A-Za-z0-9_-]+):(.*)$/.exec(bare(line));
    if (!kv) continue;
    meta[kv[1]] = kv[2]
      .trim()
      .replace(/^["']/, '')
      .replace(/["']$/, '')
      .trim();
  }
  return { meta, body: lines.slice(end + 1).join('\n') };
}

// ---- the manifest --------------------------------------------------------------------------

function parseJson(t) {
  if (typeof t !== 'string') return null;
  try {
    return JSON.parse(t);
  } catch {
    return null;
  }
}

// A path list field ("x" or ["x", "y"]) as clean paths.
function pathList(v) {
  const list = Array.isArray(v) ? v : v === undefined || v === null ? [] : [v];
  return list.filter((p) => typeof p === 'string').map((p) => cleanFolder(p));
}

const under = (rel, folder) => !folder || rel.startsWith(folder + '/');
const baseOf = (rel) => rel.slice(rel.lastIndexOf('/') + 1);
const has = (o, k) => isObj(o) && o[k] !== undefined && o[k] !== null;

function servers(v) {
  const inner = isObj(v) && isObj(v.mcpServers) ? v.mcpServers : v;
  const out = {};
  if (!isObj(inner)) return out;
  for (const [name, d] of Object.entries(inner)) {
    if (!isObj(d)) continue;
    const env = {};
    if (isObj(d.env)) for (const [k, val] of Object.entries(d.env)) env[k] = text(val);
    const url = typeof d.url === 'string' ? d.url : '';
    out[name] = {
      command: typeof d.command === 'string' ? d.command : '',
      args: Array.isArray(d.args) ? d.args.map(text) : [],
      env,
      url,
      type: typeof d.type === 'string' && d.type ? d.type : url ? 'http' : 'stdio',
    };
  }
  return out;
}

// What a plugin offers, from its downloaded texts (a Map of paths within the plugin folder, in the
// tree's order) and its marketplace entry.
export function readManifest(texts, entry = {}) {
  const pj = isObj(parseJson(texts.get('.claude-plugin/plugin.json'))) ? parseJson(texts.get('.claude-plugin/plugin.json')) : {};
  const e = isObj(entry) ? entry : {};
  const field = (k) => (has(pj, k) ? pj[k] : e[k]);
  const name = text(field('name'));
  const rels = [...texts.keys()];

  const commands = [];
  const cmdFolders = [...new Set(['commands', ...pathList(pj.commands), ...pathList(e.commands)])];
  for (const f of cmdFolders) {
    const files = f.endsWith('.md') ? rels.filter((r) => r === f) : rels.filter((r) => under(r, f) && r.endsWith('.md'));
    for (const rel of files) {
      const cname = baseOf(rel).slice(0, -3);
      if (commands.some((c) => c.name === cname)) continue;
      const { meta } = frontMatter(texts.get(rel));
      commands.push({ name: cname, description: text(meta.description).slice(0, 200), argHint: text(meta['argument-hint']), path: rel });
    }
  }

  const skills = [];
  const taken = new Set();
  const addSkill = (rel, fallback, kind) => {
    if (taken.has(rel)) return;
    taken.add(rel);
    const { meta } = frontMatter(texts.get(rel));
    skills.push({ name: text(meta.name || fallback).slice(0, 64), description: text(meta.description).slice(0, 300), path: rel, kind });
  };
  const skillFolders = [...new Set(['skills', ...pathList(pj.skills), ...pathList(e.skills)])];
  for (const f of skillFolders) {
    for (const rel of rels) {
      if (!under(rel, f) || baseOf(rel).toLowerCase() !== 'skill.md') continue;
      const parts = rel.split('/');
      addSkill(rel, parts.length > 1 ? parts[parts.length - 2] : name, 'skill');
    }
  }
  for (const rel of rels) if (rel.toLowerCase() === 'skill.md') addSkill(rel, name, 'skill');
  const agentFolders = [...new Set(['agents', ...pathList(pj.agents), ...pathList(e.agents)])];
  for (const f of agentFolders) {
    for (const rel of rels) if (under(rel, f) && rel.endsWith('.md')) addSkill(rel, baseOf(rel).slice(0, -3), 'agent');
  }

  let decl = field('mcpServers');
  if (typeof decl === 'string') decl = parseJson(texts.get(cleanFolder(decl)));
  else if (decl === undefined || decl === null) decl = parseJson(texts.get('.mcp.json'));

  return {
    name,
    version: text(field('version')),
    description: text(field('description')),
    commands,
    skills,
    mcp: servers(decl),
    hooks: has(pj, 'hooks') || has(e, 'hooks') || texts.has('hooks/hooks.json'),
    lsp: has(pj, 'lspServers') || has(e, 'lspServers'),
  };
}

// ---- slash commands --------------------------------------------------------------------------

// "/name args" or "/plugin:name args": { plugin, name, args }, or null.
export function parseCommand(typed) {
  const m = /^\/([A-Za-z0-9_.-]+)(?::([A-Za-z0-9_.-]+))?(?:\s+([\s\S]*))?$/.exec(text(typed).trim());
  if (!m) return null;
  return m[2] ? { plugin: m[1], name: m[2], args: text(m[3]).trim() } : { plugin: null, name: m[1], args: text(m[3]).trim() };
}

// The first enabled plugin, in store order, with that command: { plugin, command }, or null.
export function findCommand(plugins, parsed) {
  for (const p of plugins) {
    if (!p || !p.enabled) continue;
    if (parsed.plugin && parsed.plugin !== p.id && parsed.plugin !== p.name) continue;
    const command = (p.commands || []).find((c) => c.name === parsed.name);
    if (command) return { plugin: p, command };
  }
  return null;
}

// The distinct shell lines (!`…`) of a command body, in order, at most 12.
export function shellLines(body) {
  const out = [];
  for (const m of text(body).matchAll(/!`([^`\n]+)`/g)) {
    if (!out.includes(m[1])) out.push(m[1]);
    if (out.length >= LIMITS.shellLines) break;
  }
  return out;
}

const escapeRe = (t) => t.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The command body with each shell line's result in a fenced block and the arguments filled in
// ($ARGUMENTS, then $0..$9) around them: a result is inserted as the command printed it, never
// read for placeholders. Arguments are appended when the file never asks for them.
export function withShellResults(body, results, args = '', wholeFile = body) {
  const s = text(body);
  const fill = (part) => fillArguments(part, args);
  let out = '';
  if (results.length) {
    const byLine = new Map(results.map(([cmd, result]) => ['!`' + cmd + '`', result]));
    const re = new RegExp([...byLine.keys()].map(escapeRe).join('|'), 'g');
    let last = 0;
    for (const m of s.matchAll(re)) {
      out += fill(s.slice(last, m.index)) + '\n```\n' + byLine.get(m[0]) + '\n```\n';
      last = m.index + m[0].length;
    }
    out += fill(s.slice(last));
  } else out = fill(s);
  if (!text(wholeFile).includes('$ARGUMENTS') && args) out += '\n\n' + args;
  return out;
}

// $ARGUMENTS, then $0..$9, in a piece of the command's own text.
export function fillArguments(part, args) {
  const words = args ? args.split(/\s+/) : [];
  return text(part)
    .split('$ARGUMENTS')
    .join(args)
    .replace(/\$(\d)/g, (_, d) => (d === '0' ? '' : words[Number(d) - 1] || ''));
}

export function commandList(plugins) {
  const out = [];
  for (const p of plugins) {
    if (!p || !p.enabled) continue;
    for (const c of p.commands || []) {
      out.push({ name: c.name, desc: (c.argHint ? c.argHint + ' · ' : '') + (c.description || p.name), plugin: p.id });
    }
  }
  return out;
}

// ---- skills ------------------------------------------------------------------------------------

export function skillsPrompt(skills, limit = LIMITS.skillsPrompt) {
  if (!skills.length) return '';
  let s = "Skills from the person's plugins. When one fits the task, call use_skill with its name FIRST and follow what it says:\n";
  for (const k of skills) {
    const line = '- ' + k.name + (k.kind === 'agent' ? ' (agent)' : '') + ': ' + text(k.description).replace(/\s+/g, ' ').slice(0, 160) + '\n';
    if (s.length + line.length > limit) {
      s += '- …more: call use_skill with a name you expect\n';
      break;
    }
    s += line;
  }
  return s;
}
