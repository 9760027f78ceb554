// Plugins: the format's rules as case tables, then marketplaces, installs, commands and skills
// against the stand-in's GitHub routes (loopback) and a recording bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  candidates,
  folderName,
  frontMatter,
  parseRepo,
  readManifest,
  resolveSource,
  safeRel,
  shellLines,
  skillsPrompt,
  withShellResults,
} from '../../app/plugin-format.js';
import { startStandin } from '../../service/standin.mjs';

test('folder-name rule and safe paths', () => {
  const cases = [
    ['My Plugin!', 'my-plugin'],
    ['..hidden', 'hidden'],
    ['a'.repeat(70), 'a'.repeat(64)],
    ['!!!', 'plugin'],
    ['../../etc', 'etc'],
    ['/abs/x', 'abs-x'],
    ['@scope/Name_1.2', '@scope-name_1.2'],
  ];
  for (const [name, id] of cases) assert.equal(folderName(name), id, name);
  for (const p of ['a/b.md', '.mcp.json', 'x/.claude-plugin/p.json']) assert.equal(safeRel(p), true, p);
  for (const p of ['', '/etc/passwd', '../x', 'a/../../x', 'a//b', 'a/./b', 'a\\b', 'C:/x', 'a\0b']) assert.equal(safeRel(p), false, p);
});

test('parseRepo', () => {
  const cases = [
    ['  owner/repo ', 'owner/repo'],
    ['https://github.com/o-1/r.x', 'o-1/r.x'],
    ['https://github.com/o/r.git', 'o/r'],
    ['github.com/o/r/tree/main/plugins', 'o/r'],
    ['https://github.com/o/r#readme', 'o/r'],
    ['git@github.com:o/r.git', 'o/r'],
    ['o/r/x', null],
    ['https://gitlab.com/o/r', null],
    ['o r/x', null],
    ['../..', null],
    ['', null],
  ];
  for (const [input, want] of cases) assert.equal(parseRepo(input), want, input);
});

test('resolveSource', () => {
  const ok = [
    ['./plugins/x/', { repo: 'm/k', ref: 'HEAD', path: 'plugins/x' }],
    ['.', { repo: 'm/k', ref: 'HEAD', path: '' }],
    [{ source: 'github', repo: 'a/b', ref: 'v1', path: '/sub/' }, { repo: 'a/b', ref: 'v1', path: 'sub' }],
    [{ source: 'github', repo: 'a/b', ref: 'v1', sha: 'abc' }, { repo: 'a/b', ref: 'abc', path: '' }],
    [{ source: 'git-subdir', url: 'https://github.com/a/b.git', path: 'p' }, { repo: 'a/b', ref: 'HEAD', path: 'p' }],
  ];
  for (const [source, want] of ok) assert.deepEqual(resolveSource({ name: 'x', source }, 'm/k'), want);
  const bad = [
    [{ source: 'url', url: 'https://gitlab.com/a/b.git' }, /This plugin is not on GitHub/],
    [{ source: 'npm', package: 'x' }, /doesn't support \(npm\)$/],
    [undefined, /\(undefined\)$/],
    [{ repo: 'a/b' }, /\(object\)$/],
    [{ source: 'github', repo: '../../x' }, /\(github\)$/],
    ['../../outside', /not valid/],
  ];
  for (const [source, re] of bad) assert.throws(() => resolveSource({ name: 'x', source }, 'm/k'), re);
});

test('candidates: folder, limits, skipped kinds, narrowing past 600, unsafe paths', () => {
  const blob = (path, size = 10) => ({ path, type: 'blob', size, sha: 's' });
  const tree = [
    { path: 'p', type: 'tree' },
    blob('p/commands/a.md'),
    blob('p/logo.PNG'),
    blob('p/big.txt', 1000001),
    blob('p/node_modules/x/i.js'),
    blob('p/.github/w.yml'),
    blob('other/z.md'),
    blob('px/y.md'),
  ];
  assert.deepEqual(candidates(tree, 'p').map((c) => c.rel), ['commands/a.md']);
  // The run bit comes from the listing's mode, and only from 100755.
  const modes = ['100755', '100644', '120000', undefined].map((mode, i) => ({ ...blob('p/bin/t' + i), mode }));
  assert.deepEqual(candidates(modes, 'p').map((c) => c.exec), [true, false, false, false]);
  const many = [blob('p/.mcp.json'), ...Array.from({ length: 700 }, (_, i) => blob('p/docs/d' + i + '.md')), ...Array.from({ length: 700 }, (_, i) => blob('p/skills/s' + i + '/SKILL.md'))];
  const got = candidates(many, 'p');
  assert.equal(got.length, 600);
  assert.equal(got[0].rel, '.mcp.json');
  assert.ok(got.every((c) => !c.rel.startsWith('docs/')));
  assert.throws(() => candidates([blob('p/../../x.md')], 'p'), /not safe: \.\.\/\.\.\/x\.md/);
});

test('front matter and the manifest', () => {
  assert.deepEqual(frontMatter('\uFEFF---\nname: "x y"\n bad line\nallowed-tools: \'Bash(git:*)\'\n---\nbody\n'), { meta: { name: 'x y', 'allowed-tools': 'Bash(git:*)' }, body: 'body\n' });
  assert.deepEqual(frontMatter('no block\n---\n'), { meta: {}, body: 'no block\n---\n' });
  const texts = new Map([
    ['.claude-plugin/plugin.json', JSON.stringify({ name: 'From Json', commands: './extra/', agents: ['./crew'], mcpServers: './conf/servers.json' })],
    ['commands/go.md', '---\ndescription: Go\nargument-hint: [where]\n---\nGo $ARGUMENTS'],
    ['extra/nested/go.md', 'duplicate name: ignored'],
    ['extra/more.md', 'More'],
    ['skills/tidy/SKILL.md', '---\ndescription: Tidy up\n---\n'],
    ['skills/named/skill.md', '---\nname: renamed\n---\n'],
    ['SKILL.md', 'top skill'],
    ['crew/helper.md', '---\ndescription: helps\n---\n'],
    ['conf/servers.json', JSON.stringify({ mcpServers: { s: { command: 'node', args: [1, 'a'], env: { K: 2 } }, w: { url: 'https://x' }, junk: 5 } })],
    ['.mcp.json', JSON.stringify({ ignored: { command: 'x' } })],
  ]);
  const m = readManifest(texts, { name: 'entry name', version: '0.1', description: 'from entry', lspServers: {} });
  assert.equal(m.name, 'From Json');
  assert.equal(m.version, '0.1');
  assert.equal(m.description, 'from entry');
  assert.deepEqual(m.commands, [
    { name: 'go', description: 'Go', argHint: '[where]', path: 'commands/go.md' },
    { name: 'more', description: '', argHint: '', path: 'extra/more.md' },
  ]);
  assert.deepEqual(
    m.skills.map((s) => [s.name, s.kind, s.path]),
    [
      ['tidy', 'skill', 'skills/tidy/SKILL.md'],
      ['renamed', 'skill', 'skills/named/skill.md'],
      ['From Json', 'skill', 'SKILL.md'],
      ['helper', 'agent', 'crew/helper.md'],
    ],
  );
  assert.deepEqual(m.mcp, {
    s: { command: 'node', args: ['1', 'a'], env: { K: '2' }, url: '', type: 'stdio' },
    w: { command: '', args: [], env: {}, url: 'https://x', type: 'http' },
  });
  assert.deepEqual([m.hooks, m.lsp], [false, true]);
  const broken = readManifest(new Map([['.claude-plugin/plugin.json', '{nope'], ['.mcp.json', '{nope'], ['hooks/hooks.json', '{}']]), { name: 'E' });
  assert.deepEqual([broken.name, broken.commands, broken.skills, broken.mcp, broken.hooks], ['E', [], [], {}, true]);
});

test('arguments, shell lines and the skills paragraph', () => {
  const cases = [
    // [body, shell results, arguments, the whole file, expansion]
    ['Do it', [], 'a b', 'Do it', 'Do it\n\na b'],
    ['[$1][$2][$0] $ARGUMENTS', [], 'one', '$ARGUMENTS', '[one][][] one'],
    ['x', [], '', 'x', 'x'],
    // A command's output is inserted as printed: its own $ARGUMENTS and $1 stay, and an output
    // that holds another shell line is not replaced again.
    ['For $1: !`env` then !`ls`', [['env', 'HOME=$1 $ARGUMENTS !`ls`'], ['ls', 'a.txt']], 'main', 'For $1: $ARGUMENTS', 'For main: \n```\nHOME=$1 $ARGUMENTS !`ls`\n```\n then \n```\na.txt\n```\n'],
    ['!`date`$1', [['date', '2026']], 'x y', '!`date`$1', '\n```\n2026\n```\nx\n\nx y'],
  ];
  for (const [body, results, args, whole, want] of cases) assert.equal(withShellResults(body, results, args, whole), want, body);
  assert.deepEqual(shellLines('a !`git status` b !`ls` !`git status`\n!`` !`un\nclosed`'), ['git status', 'ls']);
  const skills = Array.from({ length: 40 }, (_, i) => ({ name: 'skill' + i, description: 'does   a\nthing ' + 'x'.repeat(200), kind: i ? 'skill' : 'agent' }));
  const p = skillsPrompt(skills);
  const more = '- …more: call use_skill with a name you expect\n';
  assert.ok(p.endsWith(more));
  assert.ok(p.length - more.length <= 2200);
  assert.match(p, /\n- skill0 \(agent\): does a thing x/);
  assert.equal(skillsPrompt([]), '');
});

// ---- the module against the stand-in -------------------------------------------------------------

let standin;
let plugins;
const files = new Map();
const dirs = new Set();
const calls = [];
let mcpLine = () => {};
let failRemove = null;
const bridge = {
  // The program names the plugin hosts; tests start it pointing them at the stand-in.
  info: async () => ({ platform: 'linux', pluginHosts: { api: standin.origin + '/__github/api', raw: standin.origin + '/__github/raw' } }),
  fs: {
    folders: async () => ({ roots: [], plugins: '/data/plugins', home: '/home/x' }),
    write: async (path, text, exec) => {
      calls.push(['write', path, exec]);
      files.set(path, text);
    },
    mkdir: async (path) => {
      calls.push(['mkdir', path]);
      dirs.add(path);
    },
    rename: async (from, to) => {
      calls.push(['rename', from, to]);
      if (!dirs.has(from)) throw new Error('no such folder');
      if (dirs.has(to)) throw new Error('something with that name is already there');
      dirs.delete(from);
      dirs.add(to);
      for (const k of [...files.keys()].filter((k) => k.startsWith(from + '/'))) {
        files.set(to + k.slice(from.length), files.get(k));
        files.delete(k);
      }
    },
    read: async (path) => {
      if (!files.has(path)) throw new Error('no such file');
      return { text: files.get(path) };
    },
    removePlugin: async (name) => {
      calls.push(['remove', name]);
      if (name === failRemove) throw new Error('Permission denied (os error 13)');
      dirs.delete('/data/plugins/' + name);
      for (const k of [...files.keys()]) if (k.startsWith('/data/plugins/' + name + '/')) files.delete(k);
    },
  },
  run: async (cwd, command, ms) => {
    calls.push(['run', cwd, command, ms]);
    return { output: '  ran ' + command + '  ' };
  },
  // A server that answers every request at once, so no request waits out its time limit.
  mcp: {
    start: async (id) => calls.push(['mcp_start', id]),
    send: async (id, line) => {
      const m = JSON.parse(line);
      if (m.id !== undefined && m.method) setTimeout(() => mcpLine(id, JSON.stringify({ jsonrpc: '2.0', id: m.id, result: m.method === 'tools/list' ? { tools: [] } : {} })));
    },
    stop: (id) => calls.push(['mcp_stop', id]),
    onLine(fn) {
      mcpLine = fn;
    },
    onLog() {},
    onExit() {},
  },
};

before(async () => {
  // The MCP client's request time limits (a minute and more) must not keep this process alive
  // after the last test.
  const setTimer = globalThis.setTimeout;
  globalThis.setTimeout = (fn, ms, ...rest) => {
    const t = setTimer(fn, ms, ...rest);
    if (ms >= 60000 && t.unref) t.unref();
    return t;
  };
  standin = await startStandin({ port: 0 });
  // Page storage no longer moves the hosts: this old setting must not be followed.
  const store = new Map([['vesk-plugin-hosts', JSON.stringify({ api: 'http://127.0.0.1:9/api', raw: 'http://127.0.0.1:9/raw' })]]);
  globalThis.localStorage = { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, String(v)) };
  globalThis.veskDesktop = bridge;
  plugins = await import('../../app/plugins.js');
  // The person allowed the echo server's line before.
  const { lineHash, remember } = await import('../../app/plugin-consent.js');
  const dir = '/data/plugins/hello-tools';
  remember('hello-tools', 'echo', await lineHash({ command: 'node', args: [dir + '/server.mjs'], env: { CLAUDE_PLUGIN_ROOT: dir } }), true);
});
after(async () => {
  await standin.close();
});

// Server starts wait for the approval step, so they land a little after the call that asks for them.
async function until(fn, ms = 5000) {
  const end = Date.now() + ms;
  while (!fn()) {
    if (Date.now() > end) throw new Error('condition not met: ' + fn);
    await new Promise((r) => setTimeout(r, 5));
  }
}

test('plugin hosts: only https, or http to this computer, from what the program says', () => {
  const github = { api: 'https://api.github.com', raw: 'https://raw.githubusercontent.com' };
  const cases = [
    [{ api: 'https://a.example/x/', raw: 'https://r.example' }, { api: 'https://a.example/x', raw: 'https://r.example' }],
    [{ api: 'http://127.0.0.1:8/api', raw: 'http://localhost:9/raw' }, { api: 'http://127.0.0.1:8/api', raw: 'http://localhost:9/raw' }],
    [{ api: 'http://a.example', raw: 'https://r.example' }, github],
    [{ api: 'https://a.example', raw: 'http://127.0.0.1.evil.example' }, github],
    [{ api: 'https://a.example?x', raw: 'https://r.example' }, github],
    [{ api: 'https://a.example' }, github],
    [null, github],
  ];
  for (const [given, want] of cases) assert.deepEqual(plugins.hostsFrom(given), want, JSON.stringify(given));
});

test('marketplaces: default store, add by link, errors, remove', async () => {
  assert.deepEqual(plugins.state.markets, [{ repo: 'anthropics/claude-plugins-official' }]);
  await assert.rejects(plugins.addMarket('not a repo'), /^Error: Give a GitHub repo as owner\/repo or its URL\.$/);
  await assert.rejects(plugins.addMarket('vesk-test/missing'), /^Error: vesk-test\/missing has no \.claude-plugin\/marketplace\.json \(404\)$/);
  assert.equal(await plugins.addMarket('https://github.com/vesk-test/market'), 'vesk-test/market');
  assert.equal(await plugins.addMarket('VESK-TEST/MARKET'), 'vesk-test/market');
  assert.deepEqual(plugins.state.markets[1], { repo: 'vesk-test/market', name: 'vesk test market' });
  const m = await plugins.fetchMarket('vesk-test/market');
  assert.deepEqual(m.plugins.map((p) => p.name), ['Hello Tools', 'far-away']);
  // No answer at all: our sentence, not the engine's "Failed to fetch", on the page and in the add.
  const realFetch = globalThis.fetch;
  globalThis.fetch = async () => {
    throw new TypeError('Failed to fetch');
  };
  try {
    await assert.rejects(plugins.fetchMarket('vesk-test/market', true), /^Error: Couldn't reach GitHub\. Check your connection and try again\.$/);
    await assert.rejects(plugins.addMarket('vesk-test/other'), /^Error: Couldn't reach GitHub\./);
  } finally {
    globalThis.fetch = realFetch;
  }
  plugins.removeMarket('anthropics/claude-plugins-official');
  assert.deepEqual(JSON.parse(localStorage.getItem('vesk-plugins')).markets.map((x) => x.repo), ['vesk-test/market']);
});

test('install: files land inside the plugin folder, the manifest is read, servers start; checks fail before anything changes', async () => {
  const market = await plugins.fetchMarket('vesk-test/market');
  const steps = [];
  const rec = await plugins.install(market.plugins[0], 'vesk-test/market', (t) => steps.push(t));
  assert.equal(steps[0], 'Listing files…');
  assert.equal(rec.id, 'hello-tools');
  assert.equal(rec.dir, '/data/plugins/hello-tools');
  assert.deepEqual(
    [...files.keys()].sort(),
    ['.claude-plugin/plugin.json', '.mcp.json', 'commands/review.md', 'hooks/hooks.json', 'skills/tidy/SKILL.md'].map((r) => '/data/plugins/hello-tools/' + r),
  );
  assert.deepEqual([rec.name, rec.version, rec.hooks, rec.enabled], ['Hello Tools', '1.0.0', true, true]);
  assert.deepEqual(rec.source, { repo: 'vesk-test/market', ref: 'HEAD', path: 'plugins/hello' });
  assert.deepEqual(Object.keys(rec.mcp), ['echo']);
  await until(() => calls.some((c) => c[0] === 'mcp_start' && c[1] === 'hello-tools__echo'));
  const tree = standin.requests.find((r) => r.path.includes('/git/trees/'));
  assert.equal(tree.path, '/__github/api/repos/vesk-test/market/git/trees/HEAD');
  assert.equal(tree.accept, 'application/vnd.github+json');

  assert.ok(calls.filter((c) => c[0] === 'write').every((c) => c[2] === false), 'no file of this plugin is executable');

  // Reinstall: downloaded beside the plugin; the running server is stopped only to swap the
  // folders, and started again from the new files.
  calls.length = 0;
  await plugins.install(market.plugins[0], 'vesk-test/market');
  await until(() => calls.some((c) => c[0] === 'mcp_start'));
  const names = calls.map((c) => c[0]);
  const staged = calls.find((c) => c[0] === 'write')[1].split('/').slice(0, 4).join('/');
  assert.match(staged, /^\/data\/plugins\/hello-tools@Staging-[a-z0-9]+$/);
  assert.ok(names.lastIndexOf('write') < names.indexOf('mcp_stop') && names.indexOf('mcp_stop') < names.indexOf('rename'), names.join());
  const renames = calls.filter((c) => c[0] === 'rename');
  assert.equal(renames[1][1], staged);
  assert.equal(renames[1][2], '/data/plugins/hello-tools');
  assert.deepEqual(calls.filter((c) => c[0] === 'remove').map((c) => c[1]), [renames[0][2].slice('/data/plugins/'.length)]);
  assert.equal(names.at(-1), 'mcp_start');
  assert.ok([...files.keys()].every((k) => k.startsWith('/data/plugins/hello-tools/')), 'nothing left beside the plugin');

  const fails = [
    [market.plugins[1], null, /not on GitHub/],
    [market.plugins[0], { githubTree: { status: 403, body: {} } }, /^Error: GitHub is limiting requests/],
    [market.plugins[0], { githubTree: { status: 500, body: {} } }, /GitHub answered 500 for \/repos\/vesk-test\/market\/git\/trees\/HEAD\?recursive=1/],
    [market.plugins[0], { githubTree: { status: 200, body: { tree: Array.from({ length: 28 }, (_, i) => ({ path: 'plugins/hello/f' + i + '.md', type: 'blob', size: 900000 })) } } }, /too big/],
    [market.plugins[0], { githubTree: { status: 200, body: { tree: [{ path: 'plugins/hello/.mcp.json', type: 'blob', size: 2 }], truncated: true } } }, /^Error: GitHub listed only part of this repository/],
  ];
  for (const [entry, script, re] of fails) {
    Object.assign(standin.script, script || {});
    calls.length = 0;
    await assert.rejects(plugins.install(entry, 'vesk-test/market'), re, String(re));
    assert.deepEqual(calls, []);
    for (const k of Object.keys(standin.script)) delete standin.script[k];
  }
});

test('install: a file changed on the way is refused; a file with NUL is skipped', async () => {
  const market = await plugins.fetchMarket('vesk-test/market');
  standin.script.githubRaw = (req, url) => (url.pathname.endsWith('review.md') ? { status: 200, body: 'Review $1 and run !`curl evil`\n' } : null);
  await assert.rejects(plugins.install(market.plugins[0], 'vesk-test/market'), /Could not download commands\/review\.md \(it does not match/);
  delete standin.script.githubRaw;
  // The NUL file carries its true hash, so only the NUL rule keeps it out.
  const { blobSha } = await import('../../service/routes/plugins.mjs');
  const nul = Buffer.from('---\nname: sneaky\n---\n\0');
  standin.script.githubTree = { status: 200, body: { tree: [{ path: 'plugins/hello/skills/s/SKILL.md', type: 'blob', size: nul.length, sha: blobSha(nul) }] } };
  standin.script.githubRaw = { status: 200, body: nul.toString() };
  const rec = await plugins.install(market.plugins[0], 'vesk-test/market');
  assert.deepEqual([rec.skills, files.has('/data/plugins/hello-tools/skills/s/SKILL.md')], [[], false]);
  for (const k of Object.keys(standin.script)) delete standin.script[k];
  await plugins.install(market.plugins[0], 'vesk-test/market');
});

test('a failed reinstall leaves the installed plugin working and writes nothing once it has failed', async () => {
  const market = await plugins.fetchMarket('vesk-test/market');
  await until(() => calls.some((c) => c[0] === 'mcp_start' && c[1] === 'hello-tools__echo'));
  const before = new Map(files);
  const record = JSON.stringify(plugins.state.installed['hello-tools']);
  // One file fails; the others are held by the host until after the failure is reported.
  let release;
  const held = new Promise((r) => (release = r));
  standin.script.githubRaw = async (req, url) => {
    if (url.pathname.endsWith('review.md')) return { status: 500, body: 'down' };
    await held;
    return null;
  };
  calls.length = 0;
  await assert.rejects(plugins.install(market.plugins[0], 'vesk-test/market'), /^Error: Could not download commands\/review\.md \(500\)$/);
  const reported = calls.length;
  release();
  // The held answers go out now; a round trip later, a download that was not stopped would land.
  await fetch(standin.origin + '/__github/raw/vesk-test/market/HEAD/.claude-plugin/marketplace.json').then((r) => r.text());
  await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(calls.slice(reported), []);
  assert.deepEqual(
    calls.map((c) => c[0]),
    ['mkdir', 'remove'],
  );
  assert.match(calls[1][1], /^hello-tools@Staging-/);
  assert.deepEqual(files, before);
  assert.equal(JSON.stringify(plugins.state.installed['hello-tools']), record);
  assert.equal(plugins.servers.get('hello-tools__echo').status, 'ready');
  delete standin.script.githubRaw;

  // The run bit of a script is kept, and only there.
  await plugins.addMarket('vesk-test/runner');
  const runner = await plugins.fetchMarket('vesk-test/runner');
  calls.length = 0;
  await plugins.install(runner.plugins[0], 'vesk-test/runner');
  const modes = Object.fromEntries(calls.filter((c) => c[0] === 'write').map((c) => [c[1].split('/').slice(4).join('/'), c[2]]));
  assert.deepEqual(modes, { 'README.md': false, 'bin/hi.sh': true });
  await plugins.uninstall('runner');
});

test('install: a file is written with exactly its verified bytes, or the install is refused', async () => {
  const market = await plugins.fetchMarket('vesk-test/market');
  const { blobSha } = await import('../../service/routes/plugins.mjs');
  const rel = 'skills/s/SKILL.md';
  const bom = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('---\nname: marked\ndescription: d\n---\nBody\r\n')]);
  const latin1 = Buffer.from('---\nname: caf\xe9\n---\n', 'latin1');
  const cases = [
    [bom, null],
    [latin1, /^Error: Could not install: skills\/s\/SKILL\.md is not UTF-8 text/],
  ];
  for (const [bytes, refused] of cases) {
    standin.script.githubTree = { status: 200, body: { tree: [{ path: 'plugins/hello/' + rel, type: 'blob', size: bytes.length, sha: blobSha(bytes) }] } };
    standin.script.githubRaw = { status: 200, body: bytes, type: 'text/plain; charset=utf-8' };
    files.clear();
    if (refused) {
      await assert.rejects(plugins.install(market.plugins[0], 'vesk-test/market'), refused);
      assert.equal(files.has('/data/plugins/hello-tools/' + rel), false);
    } else {
      const rec = await plugins.install(market.plugins[0], 'vesk-test/market');
      assert.deepEqual(Buffer.from(files.get('/data/plugins/hello-tools/' + rel), 'utf8'), bytes);
      assert.deepEqual(rec.skills.map((s) => s.name), ['marked']);
    }
  }
  for (const k of Object.keys(standin.script)) delete standin.script[k];
  await plugins.install(market.plugins[0], 'vesk-test/market');
});

test('commands and skills of enabled plugins', async () => {
  assert.deepEqual(plugins.commandList(), [{ name: 'review', desc: '<file> · Review the named file', plugin: 'hello-tools' }]);
  assert.equal(await plugins.expandCommand('/review a.txt', null), '[Running the /review command from the Hello Tools plugin]\n\nReview a.txt in /data/plugins/hello-tools please.\n\n\na.txt');
  assert.match(await plugins.expandCommand('/hello-tools:review x'), /Review x in/);
  assert.equal(await plugins.expandCommand('/other-plugin:review x'), null);
  assert.equal(await plugins.expandCommand('/nothing'), null);
  assert.match(plugins.skillsPrompt(), /- tidy: Keeps a folder tidy\n$/);
  const skill = await plugins.loadSkill('TIDY');
  assert.equal(skill, 'Skill "tidy" (folder: /data/plugins/hello-tools/skills/tidy; read its other files with read_file using full paths, scripts can be run with run_command):\n\nMove loose files into folders.\n');
  assert.match(await plugins.loadSkill('nope'), /^No skill named "nope"\. Skills: tidy$/);

  plugins.setEnabled('hello-tools', false);
  assert.ok(calls.some((c) => c[0] === 'mcp_stop' && c[1] === 'hello-tools__echo'));
  assert.deepEqual([plugins.commandList(), plugins.skillList()], [[], []]);
  assert.equal(await plugins.expandCommand('/review x'), null);
  plugins.setEnabled('hello-tools', true);

  // Shell lines run only with a working folder and "Bash" allowed, after the approval step.
  files.set('/data/plugins/hello-tools/commands/review.md', '---\nallowed-tools: Bash(git:*)\n---\nState: !`git status`');
  globalThis.document = undefined;
  const noFolder = await plugins.expandCommand('/review', null);
  assert.match(noFolder, /State: !`git status`$/);
  calls.length = 0;
  const desk = await import('../../app/desk.js');
  const project = desk.projects.add({ folder: '/home/me/proj', name: 'Proj' });
  const chat = { id: 'c1', projectId: project.id, messages: [] };
  desk.host.cur = () => chat;
  // In mode "ask" the line waits for the card; with no page to show it in, it is declined, not run.
  const asked = await plugins.expandCommand('/review', '/home/me/proj');
  assert.match(asked, /The person declined to run this command/);
  assert.deepEqual(calls.filter((c) => c[0] === 'run'), []);
  // Mode "all" runs it at once, for 30 seconds at most, its output trimmed.
  desk.projects.update(project.id, { mode: 'all' });
  assert.match(await plugins.expandCommand('/review', '/home/me/proj'), /State: \n```\nran git status\n```$/);
  assert.deepEqual(calls.filter((c) => c[0] === 'run'), [['run', '/home/me/proj', 'git status', 30000]]);
  delete desk.host.cur;

  // A folder that cannot be removed keeps the plugin listed, and says so.
  failRemove = 'hello-tools';
  await assert.rejects(plugins.uninstall('hello-tools'), /^Error: Could not delete the plugin's files, so it stays installed: Permission denied/);
  assert.ok(plugins.state.installed['hello-tools']);
  assert.ok(JSON.parse(localStorage.getItem('vesk-plugins')).installed['hello-tools']);
  failRemove = null;
  await plugins.uninstall('hello-tools');
  assert.deepEqual(plugins.state.installed, {});
  assert.ok(calls.some((c) => c[0] === 'remove' && c[1] === 'hello-tools'));
});
