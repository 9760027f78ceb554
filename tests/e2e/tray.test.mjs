// The real program's tray menu under Xvfb, driven through the menu it exports on the session
// bus (there is no tray host to click): labels, start at login from the menu and from the page
// (the mark follows what is registered, also when registering fails), the quick-entry item and
// quit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStandin } from '../../service/standin.mjs';
import { startDesktop, programState } from './desktop.mjs';

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const MENU = ['--dest', 'ai.vesk.desktop', '--object-path', '/org/ayatana/NotificationItem/tray/Menu'];

function gdbus(env, method, ...args) {
  return new Promise((resolve, reject) => {
    execFile('gdbus', ['call', '--session', ...MENU, '--method', `com.canonical.dbusmenu.${method}`, '--', ...args], { env }, (err, stdout, stderr) =>
      err ? reject(new Error(stderr || err.message)) : resolve(stdout),
    );
  });
}

// The menu's items in order: { id, label, type, checked }.
async function menuItems(env) {
  const text = await gdbus(env, 'GetLayout', '0', '-1', '[]');
  const items = [];
  for (const m of text.matchAll(/<\((\d+), \{([^}]*)\}/g)) {
    const props = m[2];
    items.push({
      id: m[1],
      label: (props.match(/'label': <'([^']*)'>/) || [])[1],
      type: (props.match(/'type': <'([^']*)'>/) || [])[1],
      checked: (props.match(/'toggle-state': <(\d)>/) || [])[1],
    });
  }
  return items;
}

// Waits until `check` answers true; a check that throws counts as not yet.
async function until(what, check, ms = 15000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
    try {
      if (await check()) return;
    } catch {
      /* not there yet */
    }
  }
  throw new Error(`timed out: ${what}`);
}

test('the tray menu: labels, start at login both ways, the quick-entry box, and quit with status 0', async () => {
  const standin = await startStandin({ port: 0, appDir: path.join(fixtures, 'app-login'), fixtures: true });
  const desktop = await startDesktop();
  // Registered to start at login before the program starts.
  const entry = path.join(desktop.env.XDG_CONFIG_HOME, 'autostart', 'ai.vesk.desktop.desktop');
  fs.mkdirSync(path.dirname(entry), { recursive: true });
  fs.writeFileSync(entry, '[Desktop Entry]\nType=Application\nName=vesk AI\nExec=vesk-ai --hidden\n');
  const program = desktop.launch({ origin: standin.origin });
  try {
    let items = [];
    await until('the menu is exported', async () => (items = await menuItems(desktop.env)).length === 5, 30000);
    assert.deepEqual(
      items.map(({ label, type, checked }) => ({ label, type, checked })),
      [
        { label: 'Open vesk AI', type: undefined, checked: undefined },
        { label: 'Quick entry    Ctrl+Shift+Space', type: undefined, checked: undefined },
        { label: 'Start at login', type: undefined, checked: '1' },
        { label: undefined, type: 'separator', checked: undefined },
        { label: 'Quit vesk AI', type: undefined, checked: undefined },
      ],
    );
    const click = (n) => gdbus(desktop.env, 'Event', items[n].id, 'clicked', '<0>', '0');

    await click(2);
    await until('the registration is removed', () => !fs.existsSync(entry));
    await click(2);
    await until('the registration is back', () => fs.existsSync(entry));
    assert.match(fs.readFileSync(entry, 'utf8'), /^Exec=.*vesk-ai["']? --hidden$/m);

    // The page turns it off: the mark follows.
    const mark = async () => (await menuItems(desktop.env))[2].checked;
    const answers = () => standin.reports.filter((r) => r.what === 'login-answer');
    const login = async (value) => {
      const before = answers().length;
      standin.reports.push({ what: 'login', value });
      await until('the page answers', () => answers().length > before, 30000);
      return answers()[before].value;
    };
    assert.deepEqual(await login(false), { ok: true });
    assert.ok(!fs.existsSync(entry));
    await until('the mark follows the page', async () => (await mark()) === '0');

    // Registering fails (a file where the folder belongs): the mark stays off and the page is told.
    fs.rmSync(path.dirname(entry), { recursive: true });
    fs.writeFileSync(path.dirname(entry), 'not a folder');
    await click(2);
    await sleep(500);
    await until('the mark shows what is registered', async () => (await mark()) === '0');
    const failed = await login(true);
    assert.match(failed.err || '', /^start at login could not be set: /);
    assert.equal(await mark(), '0');
    fs.rmSync(path.dirname(entry));

    const quick = () => desktop.visibleWindows('^vesk AI quick entry$');
    await click(1);
    await until('the box opens', async () => (await quick()).length === 1);
    await click(1);
    await until('the box closes', async () => (await quick()).length === 0);

    await click(4);
    assert.equal(await program.waitForExit(15000), 0, program.output());
  } catch (e) {
    e.message += `\n${programState(program)}`;
    throw e;
  } finally {
    await desktop.close();
    await standin.close();
  }
});

test('a cache folder that cannot be written does not stop the start: the tray image goes to the runtime folder, or the program runs without the icon and says so', async () => {
  const standin = await startStandin({ port: 0 });
  const desktop = await startDesktop();
  // Tests run as root: a folder below a regular file cannot be made even so.
  const file = path.join(desktop.home, 'a-file');
  fs.writeFileSync(file, '');
  const cache = { XDG_CACHE_HOME: path.join(file, 'cache') };
  let program = null;
  // The main window shows, or the program has ended (which fails at once).
  const up = async () => {
    await until('the main window shows', async () => program.proc.exitCode !== null || (await desktop.visibleWindows('^vesk AI$')).length === 1, 60000);
    assert.equal(program.proc.exitCode, null, 'the program ended');
  };
  try {
    program = desktop.launch({ origin: standin.origin, env: cache });
    await up();
    await until('the menu is exported', async () => (await menuItems(desktop.env)).length === 5, 30000);
    assert.ok(fs.existsSync(path.join(desktop.env.XDG_RUNTIME_DIR, 'ai.vesk.desktop', 'tray', 'tray-icon.png')));
    const quit = (await menuItems(desktop.env))[4];
    await gdbus(desktop.env, 'Event', quit.id, 'clicked', '<0>', '0');
    assert.equal(await program.waitForExit(15000), 0, program.output());

    program = desktop.launch({ origin: standin.origin, env: { ...cache, XDG_RUNTIME_DIR: path.join(file, 'run') } });
    await program.waitForOutput('tray icon unavailable: ', 60000);
    await up();
    assert.equal(program.proc.exitCode, null);
  } catch (e) {
    e.message += `\n${programState(program)}`;
    throw e;
  } finally {
    await desktop.close();
    await standin.close();
  }
});
