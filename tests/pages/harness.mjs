// Page test harness: the system Chromium (through playwright-core), the stand-in service, and a
// recording desktop bridge in place of the native shell. No test reaches the internet.
//
//   import { startHarness, launch } from './harness.mjs';
//
//   // One browser and one stand-in per test file, a fresh browser context per test:
//   const h = await startHarness();            // { browser, standin, origin, open, close }
//   const s = await h.open({ ...options });    // a session, below
//   ...
//   await s.close();                           // the context only
//   await h.close();                           // browser and stand-in
//
//   // Or all in one, closed together:
//   const s = await launch({ ...options });    // session plus { browser, standin, close }
//
// Options of open()/launch():
//   path        page to load, default '/__vesk/index.html'; null loads nothing (call s.goto())
//   bridge      'init' (default): the native shell's real init script (src/program/init.js) with its
//               placeholders filled and window.webkit.messageHandlers.vesk stubbed by a recorder
//               that answers through __veskNative.answer, as the program does;
//               'stub': a recording veskDesktop/veskQuick/__veskNative of the same shape, without
//               the init script's key, link and notification handling, whose `platform` can be set;
//               'none': no bridge at all (the page as a plain browser sees it).
//   platform    for bridge 'stub': the bridge's platform text, default 'linux'
//   answers     { command: value | (args, call, bridge) => value } answers of the recording bridge (a
//               thrown error rejects the page's promise with its message); merged over DEFAULTS,
//               whose `info` names the stand-in's GitHub routes as the plugin hosts, as the program
//               started with VESKAI_PLUGIN_HOSTS does
//   storage     { key: text or JSON value } put into localStorage before the page's first script
//               (once per session: reloads keep what the page wrote since)
//   pushes      [[entry, ...args], ...] __veskNative pushes made right after the bridge is set up,
//               before any page script runs (for example quick payloads that wait in the queue)
//   viewport    default { width: 1280, height: 800 }
//   colorScheme 'light' | 'dark' (the system preference the page sees; change it later with
//               s.page.emulateMedia({ colorScheme }))
//   initScript  extra script text run after the bridge, before the page's scripts
//
// A session: { context, page, bridge, origin, errors, goto(path), close() }
//   errors      page errors and console.error texts, in order (tests can assert it stays empty)
//   bridge.calls            [{ cmd, args }] every command the page invoked, in order
//   bridge.of(cmd)          the calls of one command
//   bridge.names()          the command names in order
//   bridge.answer(cmd, v)   set an answer (value or function of (args, call, bridge)); bridge.fail(cmd, msg)
//   bridge.page             the session's page (an answer function may look at the page with it)
//   bridge.waitFor(cmd, pred?, ms?) resolves with the first call of cmd that pred accepts
//   bridge.push(entry, ...args)     a native push: calls window.__veskNative[entry](...args)
//   bridge.clear()          forgets the recorded calls
//   bridge.key              the per-launch key (bridge 'init'); every recorded call carried it
//
// The stand-in (h.standin / s.standin): { origin, script, requests, reports, waitFor }. Tests script
// the AI-service routes through standin.script (see service/routes/*.mjs), for example
//   standin.script.models = { status: 200, body: { models: [...], default: 'k' } }.
// Published libraries are served from the pinned npm packages at /__lib/<pkg>@<version>/<file>.
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before } from 'node:test';
import { chromium } from 'playwright-core';
import { startStandin } from '../../service/standin.mjs';
import { startWebKit, sessionRoutes, openWebKitSession } from './webkitgtk.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// The engine the page tests run in: VESK_ENGINE=webkitgtk runs them in WebKitGTK (the program's
// engine, through WebKitWebDriver, see webkitgtk.mjs); Chromium otherwise.
export const engine = process.env.VESK_ENGINE === 'webkitgtk' ? 'webkitgtk' : 'chromium';

// Test options for a test that needs what only Playwright's Chromium offers (request routing,
// the clock, media emulation, DevTools): it is skipped in WebKitGTK with the reason.
export function chromiumOnly(why) {
  return engine === 'chromium' ? {} : { skip: `Chromium only: ${why}` };
}

// What the recording bridge answers unless a test says otherwise.
export const DEFAULTS = {
  info: { platform: 'linux', shell: 'webkitgtk', shortcut: 'Ctrl+Shift+Space', version: '1.2.4' },
  get_login: false,
  pick_folder: null,
  folders: [],
};

// Playwright gives every launch its own fresh temporary profile (it refuses a --user-data-dir
// argument of ours), so no state leaks between runs.
export function startBrowser() {
  if (engine === 'webkitgtk') return startWebKit();
  return chromium.launch({
    executablePath: process.env.VESK_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS.filter((a) => a !== '--headless'),
  });
}

export function initScriptText(origin, key) {
  return fs
    .readFileSync(path.join(root, 'src', 'program', 'init.js'), 'utf8')
    .replaceAll('__VESK_ORIGIN__', origin)
    .replaceAll('__VESK_KEY__', key);
}

// The page side of the 'stub' bridge: the same members and argument objects as the init script,
// every command going to the recorder.
function stubBridge(platform) {
  const call = (cmd, args) =>
    window.__veskInvoke(JSON.stringify({ cmd, args: args === undefined ? {} : args })).then((text) => {
      const a = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(a, 'err')) throw a.err;
      return a.ok;
    });
  const quiet = (cmd, args) => {
    call(cmd, args).catch(() => {});
  };
  const orNull = (v) => (v ? v : null);
  const textOr = (v, f) => (v === undefined || v === null || v === '' ? f : String(v));
  let quickHandler = null;
  let menuHandler = null;
  const queue = [];
  const sets = { term: new Set(), termText: new Set(), termExit: new Set(), mcp: new Set(), mcpLog: new Set(), mcpExit: new Set(), browser: new Set() };
  const sub = (k) => (fn) => {
    if (typeof fn === 'function') sets[k].add(fn);
    return () => sets[k].delete(fn);
  };
  const deliver = (k) => (...a) => {
    for (const fn of [...sets[k]]) {
      try {
        fn(...a);
      } catch (e) {
        console.error(e);
      }
    }
  };
  Object.defineProperty(window, '__veskNative', {
    value: Object.freeze({
      quick: (p) => (quickHandler ? quickHandler(p) : queue.push(p)),
      menu: (n) => menuHandler && menuHandler(n),
      // Output is text; onData listeners get the base64 of its UTF-8 bytes.
      term: (id, text) => {
        deliver('termText')(id, text);
        if (sets.term.size) deliver('term')(id, btoa(String.fromCharCode(...new TextEncoder().encode(text))));
      },
      termExit: deliver('termExit'),
      mcp: deliver('mcp'),
      mcpLog: deliver('mcpLog'),
      mcpExit: deliver('mcpExit'),
      browser: deliver('browser'),
    }),
  });
  const f = Object.freeze;
  window.veskDesktop = f({
    platform,
    info: () => call('info'),
    signIn: () => call('sign_in'),
    focus: () => quiet('focus_main'),
    captureScreen: (o) => call('capture', { opts: { hideWindow: !!(o && o.hideWindow) } }),
    openScreenSettings: () => quiet('screen_settings'),
    micAccess: () => Promise.resolve(true),
    getLogin: () => call('get_login'),
    setLogin: (on) => call('set_login', { on: !!on }),
    setTheme: (m) => quiet('set_theme', { mode: textOr(m, 'system') }),
    chromeColors: (bg, fg) => quiet('chrome_colors', { bg: textOr(bg, ''), fg: textOr(fg, '') }),
    openExternal: (url) => quiet('open_link', { url: String(url) }),
    ready: () => quiet('ui_ready'),
    onQuick(h) {
      quickHandler = h;
      for (const p of queue.splice(0)) h(p);
    },
    onMenu(h) {
      menuHandler = h;
    },
    fs: f({
      pickFolder: () => call('pick_folder'),
      folders: () => call('folders'),
      forget: (p) => call('forget_folder', { path: p }),
      list: (p) => call('fs_list', { path: p }),
      read: (p, max) => call('fs_read', { path: p, max: orNull(max) }),
      readData: (p) => call('fs_read_data', { path: p }),
      write: (p, t, exec) => call('fs_write', { path: p, text: String(t), exec: typeof exec === 'boolean' ? exec : null }),
      mkdir: (p) => call('fs_mkdir', { path: p }),
      remove: (p) => call('fs_remove', { path: p }),
      rename: (from, to) => call('fs_rename', { from, to }),
      removePlugin: (name) => call('plugin_remove', { name }),
      search: (p, query, max) => call('fs_search', { path: p, query, max: orNull(max) }),
      find: (p, pattern, max) => call('fs_find', { path: p, pattern, max: orNull(max) }),
    }),
    run: (cwd, command, t) => call('run_command', { cwd, command, timeoutMs: orNull(t) }),
    pcCheck: (topic) => call('pc_check', { topic: textOr(topic, 'overview') }),
    term: f({
      open: (cwd, cols, rows) => call('term_open', { cwd: orNull(cwd), cols, rows }),
      write: (id, data) => call('term_write', { id, data }),
      resize: (id, cols, rows) => quiet('term_resize', { id, cols, rows }),
      close: (id) => quiet('term_close', { id }),
      onText: sub('termText'),
      onData: sub('term'),
      onExit: sub('termExit'),
    }),
    mcp: f({
      start: (id, command, args, env, cwd) => call('mcp_start', { id, command, args: args == null ? [] : args, env: env === undefined ? null : env, cwd: orNull(cwd) }),
      send: (id, line) => call('mcp_send', { id, line }),
      stop: (id) => quiet('mcp_stop', { id }),
      onLine: sub('mcp'),
      onLog: sub('mcpLog'),
      onExit: sub('mcpExit'),
    }),
    browser: f({
      open: (url, r) => call('browser_open', { url, x: r && r.x, y: r && r.y, w: r && r.w, h: r && r.h }),
      bounds: (r, v) => quiet('browser_bounds', { x: r && r.x, y: r && r.y, w: r && r.w, h: r && r.h, visible: !!v }),
      go: (action) => quiet('browser_go', { action }),
      close: () => quiet('browser_close'),
      url: () => call('browser_url'),
      act: (name, args) =>
        call('browser_act', { call: name, args: JSON.stringify(args == null ? [] : args) }).then((a) => {
          if (typeof a !== 'string') return a;
          try {
            return JSON.parse(a);
          } catch {
            return a;
          }
        }),
      onChange: sub('browser'),
    }),
  });
  window.veskQuick = f({
    platform,
    submit: (t, screen) => quiet('quick_submit', { text: textOr(t, ''), screen: !!screen }),
    close: () => quiet('quick_close'),
  });
}

function makeBridge(answers, origin) {
  const calls = [];
  const waiters = new Set();
  const info = { ...DEFAULTS.info, pluginHosts: { api: origin + '/__github/api', raw: origin + '/__github/raw' } };
  const bridge = {
    calls,
    answers: { ...DEFAULTS, info, ...answers },
    key: crypto.randomBytes(12).toString('hex'),
    page: null,
    of: (cmd) => calls.filter((c) => c.cmd === cmd),
    names: () => calls.map((c) => c.cmd),
    answer(cmd, value) {
      bridge.answers[cmd] = value;
    },
    fail(cmd, message) {
      bridge.answers[cmd] = () => {
        throw new Error(message);
      };
    },
    clear() {
      calls.length = 0;
    },
    waitFor(cmd, pred = () => true, ms = 10000) {
      const hit = calls.find((c) => c.cmd === cmd && pred(c.args, c));
      if (hit) return Promise.resolve(hit);
      return new Promise((resolve, reject) => {
        const w = (c) => {
          if (c.cmd !== cmd || !pred(c.args, c)) return;
          waiters.delete(w);
          clearTimeout(timer);
          resolve(c);
        };
        const timer = setTimeout(() => {
          waiters.delete(w);
          reject(new Error(`no "${cmd}" call within ${ms} ms; calls: ${bridge.names().join(', ')}`));
        }, ms);
        waiters.add(w);
      });
    },
    push(entry, ...args) {
      return bridge.page.evaluate(([e, a]) => window.__veskNative[e](...a), [entry, args]);
    },
    // Called from the page with the JSON text the init script posts; answers {"ok"} or {"err"}.
    async invoke(text) {
      const msg = JSON.parse(text);
      const call = { cmd: msg.cmd, args: msg.args, key: msg.key };
      calls.push(call);
      for (const w of [...waiters]) w(call);
      try {
        let a = bridge.answers[msg.cmd];
        if (typeof a === 'function') a = await a(msg.args, call, bridge);
        return JSON.stringify({ ok: a === undefined ? null : a });
      } catch (e) {
        return JSON.stringify({ err: String((e && e.message) || e) });
      }
    },
  };
  return bridge;
}

// The script a session runs in every page before the page's own: the storage seed, the bridge
// and any extra script of the test.
function sessionScript(origin, bridge, opts) {
  const { bridge: mode = 'init', platform = 'linux', storage = {}, pushes = [], initScript = '' } = opts;
  const parts = [];
  parts.push(`(() => {
    if (location.origin !== ${JSON.stringify(origin)} || sessionStorage.getItem('__harness_seeded')) return;
    sessionStorage.setItem('__harness_seeded', '1');
    const seed = ${JSON.stringify(Object.fromEntries(Object.entries(storage).map(([k, v]) => [k, typeof v === 'string' ? v : JSON.stringify(v)])))};
    for (const k of Object.keys(seed)) localStorage.setItem(k, seed[k]);
  })();`);
  if (mode === 'init') {
    parts.push(`(() => {
      // As in the program: the post returns nothing and the answer comes back later through
      // __veskNative.answer, addressed by the request's key and id.
      const invoke = (text) => {
        const m = JSON.parse(text);
        window.__veskInvoke(text).then((t) => window.__veskNative.answer({ ...JSON.parse(t), k: m.key, i: m.id }));
      };
      Object.defineProperty(window, 'webkit', { value: { messageHandlers: { vesk: { postMessage: invoke } } } });
    })();`);
    parts.push(initScriptText(origin, bridge.key));
  } else if (mode === 'stub') {
    parts.push(`(${stubBridge.toString()})(${JSON.stringify(platform)});`);
  }
  if (mode !== 'none' && pushes.length) {
    parts.push(`(() => { if (!window.__veskNative) return; for (const [e, ...a] of ${JSON.stringify(pushes)}) window.__veskNative[e](...a); })();`);
  }
  if (initScript) parts.push(initScript);
  return parts.join('\n');
}

// The stand-in routes of WebKitGTK sessions, once per stand-in.
const webkitRoutes = new WeakMap();

// A session in WebKitGTK: the same script and bridge, reached through the stand-in.
async function openWebKit(webkit, standin, opts) {
  const { path: pagePath = '/__vesk/index.html', answers = {}, viewport = { width: 1280, height: 800 }, colorScheme } = opts;
  if (!webkitRoutes.has(standin)) webkitRoutes.set(standin, sessionRoutes(standin));
  const origin = standin.origin;
  const bridge = makeBridge(answers, origin);
  const errors = [];
  const { page, context } = await openWebKitSession(webkit, standin, webkitRoutes.get(standin), {
    script: sessionScript(origin, bridge, opts),
    bridge,
    errors,
    viewport,
    colorScheme,
  });
  bridge.page = page;
  const session = {
    context,
    page,
    bridge,
    origin,
    errors,
    goto: (p) => page.goto(origin + p),
    close: () => page.close().catch(() => {}),
  };
  return begin(session, pagePath);
}

// Loads the session's first page; a session whose page fails to load is closed, not left behind.
async function begin(session, pagePath) {
  try {
    if (pagePath) await session.goto(pagePath);
  } catch (e) {
    await session.close();
    throw e;
  }
  return session;
}

// `standin` (the stand-in object) is needed in WebKitGTK only, where it serves the session's script.
export async function openSession(browser, origin, opts = {}, standin = null) {
  if (browser.engine === 'webkitgtk') {
    if (!standin) throw new Error('a WebKitGTK session needs its stand-in');
    return openWebKit(browser, standin, opts);
  }
  const { path: pagePath = '/__vesk/index.html', answers = {}, viewport = { width: 1280, height: 800 }, colorScheme } = opts;
  const context = await browser.newContext({ viewport, colorScheme, serviceWorkers: 'block' });
  // Nothing but the stand-in: any other address fails at once.
  await context.route(
    (url) => !url.href.startsWith(origin + '/') && !/^(data|blob|about):/.test(url.protocol),
    (route) => route.abort('blockedbyclient'),
  );
  const bridge = makeBridge(answers, origin);
  await context.exposeBinding('__veskInvoke', (_source, text) => bridge.invoke(text));

  const script = sessionScript(origin, bridge, opts);
  await context.addInitScript({ content: script });

  const page = await context.newPage();
  bridge.page = page;
  const errors = [];
  page.on('pageerror', (e) => errors.push(String((e && e.stack) || e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  const session = {
    context,
    page,
    bridge,
    origin,
    errors,
    // A page load on a loaded machine can take well over Playwright's 30 s.
    goto: (p) => page.goto(origin + p, { waitUntil: 'load', timeout: 120000 }),
    close: () => context.close().catch(() => {}),
  };
  return begin(session, pagePath);
}

export async function startHarness({ standin, browser } = {}) {
  const ownStandin = !standin;
  const ownBrowser = !browser;
  const s = standin || (await startStandin({ port: 0, fixtures: true }));
  const b = browser || (await startBrowser());
  return {
    browser: b,
    standin: s,
    origin: s.origin,
    open: (opts) => openSession(b, s.origin, opts, s),
    async close() {
      if (ownBrowser) await b.close().catch(() => {});
      if (ownStandin) await s.close();
    },
  };
}

export async function launch(opts = {}) {
  const h = await startHarness();
  try {
    const session = await h.open(opts);
    return {
      ...session,
      browser: h.browser,
      standin: h.standin,
      async close() {
        await session.close();
        await h.close();
      },
    };
  } catch (e) {
    await h.close();
    throw e;
  }
}

// Waits until `fn` answers something true, and answers it; fails after `ms`. Looks every `every`
// milliseconds (longer for a look that is costly in itself).
export async function until(fn, ms = 20000, every = 50) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('condition not met: ' + fn);
    await new Promise((r) => setTimeout(r, every));
  }
}

// Checks a text that ends "N min ago" for a time set `minutes` before `since` (a Date.now()). The
// page reads its own clock when it draws, which on a loaded machine can be a minute or more after
// `since`, so N may be anything from `minutes` to what the clock says now.
export function assertAgo(text, head, minutes, since) {
  const n = Number(text.match(/(\d+) min ago$/)?.[1]);
  const most = Math.round((Date.now() - since) / 60000 + minutes);
  if (text !== `${head}${n} min ago` || !(n >= minutes && n <= most))
    throw new Error(`"${text}" is not "${head}N min ago" with N from ${minutes} to ${most}`);
}

// Types `text` into the main page's composer and sends it with Enter.
export async function sendText(page, text) {
  await page.fill('#input', text);
  await page.keyboard.press('Enter');
}

// One harness for a whole test file; the stand-in's scripts and recorded requests are cleared
// after each test. Properties read through the returned object reach the harness once started.
export function useHarness(options) {
  let h;
  before(async () => {
    h = await startHarness(options);
  });
  after(async () => {
    await h?.close();
  });
  afterEach(() => {
    for (const k of Object.keys(h.standin.script)) delete h.standin.script[k];
    h.standin.requests.length = 0;
  });
  return new Proxy(
    {},
    {
      get(_, key) {
        const v = h[key];
        return typeof v === 'function' ? v.bind(h) : v;
      },
    },
  );
}

// Answers of the file commands over an in-memory folder: `files` maps paths to texts and is
// changed by writes and removals.
export function fileAnswers(files) {
  return {
    fs_read: ({ path }) => {
      if (!(path in files)) throw new Error('No such file or directory (os error 2)');
      return { path, text: files[path], binary: false, truncated: false, size: files[path].length, mtime: 1 };
    },
    fs_write: ({ path, text }) => {
      const created = !(path in files);
      files[path] = text;
      return { path, created, size: text.length, mtime: 1 };
    },
    fs_remove: ({ path }) => {
      delete files[path];
      return null;
    },
    fs_list: ({ path }) => ({ path, items: [] }),
  };
}
