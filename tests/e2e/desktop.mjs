// Runs the real program on its own X display (Xvfb) and private D-Bus session bus, with its
// per-user folders in a temporary home, so tests never touch the person's desktop or each other.
import { spawn, execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const programPath = process.env.VESKAI_BIN || path.join(root, 'build', 'vesk-ai');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// `promise`, or `fallback` once `ms` pass; the timer ends with the race, so it never keeps node
// running after the test.
function within(promise, ms, fallback) {
  let timer;
  const late = new Promise((r) => (timer = setTimeout(() => r(fallback), ms)));
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Starts `cmd` and resolves with the first line it writes to descriptor 3 (-displayfd, --print-address).
function startWithFd3(cmd, args, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { env, stdio: ['ignore', 'ignore', 'pipe', 'pipe'], detached: true });
    let text = '';
    let err = '';
    child.stdio[2].on('data', (d) => (err += d));
    child.stdio[3].on('data', (d) => {
      text += d;
      const nl = text.indexOf('\n');
      if (nl >= 0) resolve({ child, line: text.slice(0, nl).trim() });
    });
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`${cmd} ended (${code}) before it was ready: ${err}`)));
  });
}

function killGroup(child, signal = 'SIGTERM') {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  try {
    process.kill(-child.pid, signal);
  } catch {
    /* already gone */
  }
}

function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((r) => child.once('exit', (code) => r(code)));
}

// The "system browser" of the test desktop only writes down what it was asked to open.
function installFakeBrowser(dirs) {
  const opened = path.join(dirs.HOME, 'opened.txt');
  const script = path.join(dirs.HOME, 'fake-browser');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  const apps = path.join(dirs.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(
    path.join(apps, 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${script} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\n',
  );
  fs.writeFileSync(
    path.join(dirs.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n' +
      'x-scheme-handler/https=fake-browser.desktop\ntext/html=fake-browser.desktop\n',
  );
  return opened;
}

// Processes whose command line ends with `tail` (or, given a function, that it accepts) and that
// were started inside the desktop whose home is `home` (they carry its HOME): a test running beside
// another copy of the suite must not count that copy's processes as its own.
export function processesOf(home, tail) {
  const wanted = typeof tail === 'function' ? tail : (cmdline) => cmdline.endsWith(tail);
  const pids = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (!wanted(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'))) continue;
      if (`\0${fs.readFileSync(`/proc/${pid}/environ`, 'utf8')}`.includes(`\0HOME=${home}\0`)) pids.push(pid);
    } catch {
      // Gone meanwhile.
    }
  }
  return pids;
}

// The fields of /proc/PID/stat after the command name, from the state on (man 5 proc numbers them
// from 3); null when the process is gone.
export function statFields(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null;
  }
}

// One display, one bus and one temporary home; `launch` starts the program in them.
export async function startDesktop() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-e2e-'));
  const dirs = {
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_RUNTIME_DIR: path.join(home, 'run'),
  };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  const openedFile = installFakeBrowser(dirs);
  const base = { ...process.env, ...dirs };
  delete base.WAYLAND_DISPLAY;
  delete base.DBUS_SESSION_BUS_ADDRESS;

  // Keys typed with xdotool must not repeat: on a loaded machine a key can stay down past the
  // usual half-second repeat delay, and "here" arrives as "heeeere".
  const x = await startWithFd3(
    'Xvfb',
    ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-ardelay', '60000'],
    base,
  );
  const display = ':' + x.line;
  // The bus offers no services to start: with the system's session services, GtkApplication
  // starts the desktop portal, which without a desktop session of its own takes seconds (or
  // tens of seconds) to come up, and start-up waits for it.
  const busConfig = path.join(home, 'bus.conf');
  fs.writeFileSync(
    busConfig,
    '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n' +
      ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n' +
      `<busconfig><type>session</type><listen>unix:dir=${dirs.XDG_RUNTIME_DIR}</listen><auth>EXTERNAL</auth>` +
      '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>' +
      '<allow own="*"/></policy></busconfig>\n',
  );
  const bus = await startWithFd3('dbus-daemon', [`--config-file=${busConfig}`, '--nofork', '--print-address=3'], base);
  const env = {
    ...base,
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: bus.line,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    LIBGL_ALWAYS_SOFTWARE: '1',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
  };
  const running = new Set();
  // A display or bus that ends under a test is named in its failure, with the signal that
  // ended it: something outside the test killed it, or it crashed.
  let closing = false;
  const ended = [];
  for (const [name, child] of [['the X server', x.child], ['the session bus', bus.child]]) {
    child.once('exit', (code, signal) => {
      if (!closing) ended.push(`${name} ended early (${signal || 'status ' + code})`);
    });
  }

  const desktop = {
    display,
    // Why the desktop itself broke, if it did: '' while all is well.
    broken: () => ended.join('; '),
    env,
    home,
    dataDir: path.join(dirs.XDG_DATA_HOME, 'ai.vesk.desktop'),
    // Starts the program (or another `program`, given the app page's address); `origin` is the
    // service origin it points at.
    launch({ origin, args = [], env: extra = {}, program = programPath } = {}) {
      const child = spawn(program, program === programPath ? args : [...args, origin + '/__vesk/index.html'], {
        env: { ...env, ...(origin ? { VESKAI_ORIGIN: origin, VESKAI_SEARCH_URL: origin } : {}), ...extra },
        stdio: ['ignore', 'pipe', 'pipe'],
        detached: true,
      });
      running.add(child);
      let out = '';
      child.stdout.on('data', (d) => (out += d));
      child.stderr.on('data', (d) => (out += d));
      // How it ended, for failures: a program that crashed says nothing of its own.
      let end = '';
      child.once('exit', (code, signal) => {
        running.delete(child);
        end = signal ? `the program was ended by ${signal}` : `the program exited with status ${code}`;
      });
      return {
        proc: child,
        home,
        output: () => out,
        ended: () => end,
        // Resolves with the exit status, or null if it is still running after `ms`.
        async waitForExit(ms = 30000) {
          const code = await within(exited(child), ms, undefined);
          return code === undefined ? null : code;
        },
        // Waits until the program's output contains `text`.
        async waitForOutput(text, ms = 30000) {
          const end = Date.now() + ms;
          while (!out.includes(text)) {
            if (Date.now() > end) throw new Error(`no "${text}" in the program's output: ${out}`);
            await sleep(100);
          }
        },
      };
    },
    // Addresses the program handed to the system browser, in order.
    opened() {
      return fs.existsSync(openedFile) ? fs.readFileSync(openedFile, 'utf8').split('\n').filter(Boolean) : [];
    },
    xdotool(...args) {
      return new Promise((resolve) => {
        execFile('xdotool', args, { env }, (err, stdout) => resolve(err ? '' : stdout.trim()));
      });
    },
    // Window ids of shown windows whose title matches `name` (xdotool's regular expression).
    async visibleWindows(name) {
      const text = await desktop.xdotool('search', '--onlyvisible', '--name', name);
      return text ? text.split('\n') : [];
    },
    async close() {
      closing = true;
      for (const child of running) killGroup(child);
      await Promise.all([...running].map((c) => within(exited(c), 5000)));
      for (const child of running) killGroup(child, 'SIGKILL');
      killGroup(bus.child);
      killGroup(x.child);
      await within(Promise.all([exited(bus.child), exited(x.child)]), 5000);
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
  return desktop;
}

// One desktop with one program running in it, for tests that need just that.
export async function launchDesktop({ origin, args = [], env = {} } = {}) {
  const desktop = await startDesktop();
  const first = desktop.launch({ origin, args, env });
  return {
    ...desktop,
    proc: first.proc,
    output: first.output,
    ended: first.ended,
    waitForExit: first.waitForExit,
    waitForOutput: first.waitForOutput,
    // A second launch of the program in the same session: resolves with its status and output.
    async launchAgain(args = [], ms = 60000) {
      const again = desktop.launch({ origin, args, env });
      const code = await again.waitForExit(ms);
      return { code, output: again.output() };
    },
  };
}

// For a failure's message: how a launched program ended (or that it still runs, and where it
// stands), and its output.
export function programState(run) {
  if (!run) return 'the program was not started';
  const state = run.ended() || `the program is still running\n${whereItStands(run.home)}`;
  return `${state}; its output:\n${run.output()}`;
}

// A test that times out cannot tell by itself a slow machine from a program that waits forever.
// This names, for the program, its web processes and the display's X server, the CPU time each
// used over two seconds and where its main thread waits: busy processes mean a slow machine; all
// waiting with none used means a stall, and the wait says on what.
function whereItStands(home) {
  const wanted = (cmdline) => /(vesk-ai|WebKit\w*Process|Xvfb)$/.test(cmdline.split('\0')[0]);
  const pids = home ? processesOf(home, wanted) : [];
  // User and system time, in the kernel's 100 ticks a second.
  const cpu = (f) => (f ? Number(f[11]) + Number(f[12]) : NaN);
  const before = new Map(pids.map((pid) => [pid, cpu(statFields(pid))]));
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 2000);
  const read = (file) => {
    try {
      return fs.readFileSync(file, 'utf8').trim();
    } catch {
      return '?';
    }
  };
  const lines = pids.map((pid) => {
    const f = statFields(pid);
    const used = ((cpu(f) - before.get(pid)) / 100).toFixed(2);
    const threads = read(`/proc/${pid}/status`).match(/^Threads:\s*(\d+)/m)?.[1] ?? '?';
    const main = f?.[0] ?? 'gone';
    const wait = `${read(`/proc/${pid}/wchan`)} (syscall ${read(`/proc/${pid}/syscall`).split(' ').slice(0, 4).join(' ')})`;
    return `  ${read(`/proc/${pid}/comm`)} ${pid}: ${used} s of CPU, ${threads} threads, main thread ${main} in ${wait}`;
  });
  const load = os.loadavg().map((l) => l.toFixed(1)).join(' ');
  return `where it stands (load ${load}):\n${lines.join('\n') || '  no process found'}${machineStalls()}`;
}

// On a virtual machine a CPU can stop running work for minutes, which the kernel reports as a
// lockup; a test waiting through one fails for no fault of the program. Those of the last ten
// minutes, where the kernel's log may be read.
const STALL = /workqueue lockup|soft lockup|hard lockup|detected stalls|blocked for more than/i;
function machineStalls() {
  try {
    const now = Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
    const recent = execFileSync('dmesg', { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] })
      .split('\n')
      .filter((l) => STALL.test(l) && Number(l.match(/^\[\s*([\d.]+)\]/)?.[1]) > now - 600);
    return recent.length ? `\nthe kernel reported, up to ${Math.round(now)} s since boot:\n  ${recent.join('\n  ')}` : '';
  } catch {
    return '';
  }
}

// Runs `body(desktop)` with the program started against `standin`; a failure carries the
// program's output, and the desktop and the stand-in are closed afterwards either way.
export async function withProgram(standin, { args = [], env = {} } = {}, body) {
  const desktop = await launchDesktop({ origin: standin.origin, args, env });
  try {
    return await body(desktop);
  } catch (e) {
    const broken = desktop.broken();
    e.message += `${broken ? '\n' + broken : ''}\n${programState(desktop)}`;
    throw e;
  } finally {
    await desktop.close();
    await standin.close();
  }
}

// Fills `dir` with the app's own files, its main page carrying `seed` (markup, usually a script)
// first in its head, so a test can drive the real front end from inside.
export function seedApp(dir, seed) {
  const app = path.join(root, 'app');
  for (const name of fs.readdirSync(app)) if (name !== 'index.html') fs.symlinkSync(path.join(app, name), path.join(dir, name));
  fs.writeFileSync(path.join(dir, 'index.html'), fs.readFileSync(path.join(app, 'index.html'), 'utf8').replace('<head>', '<head>' + seed));
}
