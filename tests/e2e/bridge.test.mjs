// The real program under Xvfb against the stand-in service: the page bridge answers the app's
// own page and nobody else, a second launch hands over and ends, and --hidden stays hidden.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStandin } from '../../service/standin.mjs';
import fs from 'node:fs';
import { startDesktop, withProgram } from './desktop.mjs';

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function withFixtureApp({ app, args = [], env = {} }, body) {
  const standin = await startStandin({ port: 0, appDir: path.join(fixtures, app), fixtures: true });
  await withProgram(standin, { args, env }, (desktop) => body({ standin, desktop }));
}

const value = (standin, what) => standin.waitFor((r) => r.what === what, 60000).then((r) => r.value);

test('the app page reaches commands; frames and other pages are refused', async () => {
  const env = { VESKAI_PLUGIN_HOSTS: 'http://127.0.0.1:9/api/ https://Raw.Example/files' };
  await withFixtureApp({ app: 'app', env }, async ({ standin, desktop }) => {
    assert.deepEqual(await value(standin, 'loaded'), { desktop: 'object', platform: 'linux', notification: 'granted' });
    const info = await value(standin, 'info');
    assert.equal(info.ok.version, '1.2.4');
    assert.equal(info.ok.platform, 'linux');
    // The plugin hosts the launch named reach the page through `info`.
    assert.deepEqual(info.ok.pluginHosts, { api: 'http://127.0.0.1:9/api', raw: 'https://raw.example/files' });
    assert.deepEqual(await value(standin, 'forged'), { returned: 'nothing' });
    assert.deepEqual(await value(standin, 'unknown'), { err: 'vesk AI: command no_such_command not allowed on this page' });
    assert.match((await value(standin, 'badargs')).err, /invalid args `path` for command `fs_write`/);
    const { wrote, read } = await value(standin, 'write');
    assert.ok(wrote.ok && read.ok, JSON.stringify({ wrote, read }));
    assert.deepEqual(Object.keys(wrote.ok).sort(), ['created', 'mtime', 'path', 'size'], JSON.stringify(wrote));
    assert.equal(wrote.ok.size, 5);
    assert.equal(typeof wrote.ok.mtime, 'number');
    assert.equal(wrote.ok.mtime, read.ok.mtime);
    assert.deepEqual(await value(standin, 'set_login_bad'), { err: 'invalid args `on` for command `set_login`: expected a boolean' });
    assert.equal((await value(standin, 'login')).ok, false, 'neither set_login turned start at login on');
    const autostart = path.join(desktop.env.XDG_CONFIG_HOME, 'autostart');
    assert.deepEqual(fs.existsSync(autostart) ? fs.readdirSync(autostart) : [], []);
    assert.equal(typeof (await value(standin, 'surrogate')).err, 'string');

    const who = new Map();
    await standin.waitFor(() => {
      for (const r of standin.reports) if (r.what === 'frame') who.set(r.value.who, r.value.r);
      return ['sandboxed', 'cross-origin', 'srcdoc', 'other-page'].every((w) => who.has(w));
    }, 60000);
    for (const [w, r] of who) {
      assert.doesNotMatch(String(JSON.stringify(r)), /1\.2\.4|"ok"/, `${w} must get nothing: ${JSON.stringify(r)}`);
    }
  });
});

test('a second launch hands its sign-in link over and ends with status 0', async () => {
  await withFixtureApp({ app: 'app-signin' }, async ({ standin, desktop }) => {
    await value(standin, 'loaded');
    let opened;
    for (let i = 0; i < 600 && !opened; i++, await sleep(100)) opened = desktop.opened()[0];
    assert.ok(opened, 'the sign-in page was handed to the system browser');
    const url = new URL(opened);
    assert.equal(url.origin + url.pathname, standin.origin + '/app-auth.html');
    assert.equal(url.searchParams.get('mode'), 'desktop');
    const state = url.searchParams.get('state');
    assert.match(state, /^[0-9a-f]{32}$/);

    const wrong = await desktop.launchAgain([`veskai://desktop-auth?state=${'0'.repeat(32)}&it=forged`]);
    assert.equal(wrong.code, 0);
    const again = await desktop.launchAgain([`veskai://desktop-auth?state=${state}&it=token-123`]);
    assert.equal(again.code, 0, again.output);
    assert.deepEqual(await value(standin, 'signin'), { ok: 'token-123' });
    assert.equal(desktop.proc.exitCode, null, 'the first program keeps running');
  });
});

test('--hidden keeps the main window hidden until a second launch shows it', async () => {
  await withFixtureApp({ app: 'app-signin', args: ['--hidden'] }, async ({ standin, desktop }) => {
    await value(standin, 'loaded');
    await sleep(500);
    assert.deepEqual(await desktop.visibleWindows('^vesk AI$'), []);
    assert.equal((await desktop.launchAgain([])).code, 0);
    let shown = [];
    for (let i = 0; i < 100 && shown.length === 0; i++, await sleep(100)) shown = await desktop.visibleWindows('^vesk AI$');
    assert.equal(shown.length, 1);
  });
});

test('a damaged window-state file does not stop the program', async () => {
  const standin = await startStandin({ port: 0, appDir: path.join(fixtures, 'app-signin'), fixtures: true });
  const desktop = await startDesktop();
  try {
    fs.mkdirSync(desktop.dataDir, { recursive: true });
    fs.writeFileSync(
      path.join(desktop.dataDir, 'window-state.json'),
      '{"main":{"width":"wide","height":1e400,"x":null,"y":[1],"maximized":"yes","decorated":0}}',
    );
    const run = desktop.launch({ origin: standin.origin });
    await value(standin, 'loaded');
    assert.equal(run.proc.exitCode, null, run.output());
  } finally {
    await desktop.close();
    await standin.close();
  }
});
