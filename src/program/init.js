// Injected into every top-level page of the app's windows before the page's own scripts.
// On the service origin's /__vesk/ pages it sets up the page bridge; elsewhere it does nothing.
(() => {
  'use strict';
  const APP = '__VESK_ORIGIN__' + '/__vesk/';
  const KEY = '__VESK_KEY__';
  if (!String(location.href).startsWith(APP)) return;
  const mh = window.webkit && window.webkit.messageHandlers;
  const ipc = mh && mh.vesk;
  if (!ipc || typeof ipc.postMessage !== 'function' || 'veskDesktop' in window) return;

  // Captured now, so later changes to the page's globals cannot redirect or read commands.
  const post = ipc.postMessage.bind(ipc);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const report = console.error.bind(console);
  const ownProperty = Object.prototype.hasOwnProperty;
  const hasOwn = (o, k) => ownProperty.call(o, k);
  // A lone surrogate (text cut inside an emoji) would make the request unreadable natively.
  const wellFormed = String.prototype.toWellFormed;
  const sound = (key, v) => (typeof v === 'string' && wellFormed ? wellFormed.call(v) : v);
  const allSettled = Promise.allSettled.bind(Promise);
  const race = Promise.race.bind(Promise);
  const later = setTimeout;
  const encoder = new TextEncoder();
  const toBase64 = Uint8Array.prototype.toBase64;
  const fromCharCode = String.fromCharCode;
  const binaryToBase64 = btoa;

  // Each request carries an id of this page's own; the shell answers by calling
  // __veskNative.answer, so a late answer meant for an earlier page finds nothing here.
  const pending = new Map();
  const page = (() => {
    const a = new Uint32Array(2);
    crypto.getRandomValues(a);
    return a[0].toString(36) + a[1].toString(36) + '.';
  })();
  let seq = 0;
  const call = (cmd, args) =>
    new Promise((resolve, reject) => {
      const id = page + (++seq).toString(36);
      pending.set(id, { resolve, reject });
      try {
        post(stringify({ key: KEY, id, cmd, args: args === undefined ? {} : args }, sound));
      } catch (e) {
        pending.delete(id);
        reject(String((e && e.message) || e));
      }
    });
  const answer = (a) => {
    if (!a || a.k !== KEY) return;
    const p = pending.get(a.i);
    if (!p) return;
    pending.delete(a.i);
    if (hasOwn(a, 'err')) p.reject(a.err);
    else p.resolve(a.ok === undefined ? null : a.ok);
  };
  const quiet = (cmd, args) => {
    call(cmd, args).catch(() => {});
  };
  const orNull = (v) => (v ? v : null);
  const text = (v) => String(v);
  const textOr = (v, fallback) => (v === undefined || v === null || v === '' ? fallback : String(v));

  const ua = String(navigator.platform || '') + ' ' + String(navigator.userAgent || '');
  const platform = /mac/i.test(navigator.platform || '') ? 'darwin' : /win/i.test(navigator.platform || '') ? 'win32' : /linux/i.test(ua) ? 'linux' : 'win32';

  // Page-side state for the life of this page.
  let quickHandler = null;
  let menuHandler = null;
  const quickQueue = [];
  const listeners = { term: new Set(), termText: new Set(), termExit: new Set(), mcp: new Set(), mcpLog: new Set(), mcpExit: new Set(), browser: new Set() };
  const subscribe = (kind) => (fn) => {
    if (typeof fn === 'function') listeners[kind].add(fn);
    return () => listeners[kind].delete(fn);
  };
  const deliver = (kind) => (...args) => {
    for (const fn of [...listeners[kind]]) {
      try {
        fn(...args);
      } catch (e) {
        report(e);
      }
    }
  };
  // A push from the shell: calls of the entries below, made in order. Once every promise they
  // answer has settled (a listener answers one when it has taken the output in) the shell hears
  // so, and it sends no more output while too much is unsettled. A listener that never settles
  // holds its stream back for a few seconds at most.
  let entries = null;
  const push = (p) => {
    if (!p || p.k !== KEY || !Array.isArray(p.c)) return;
    const waits = [];
    for (const c of p.c) {
      const fn = Array.isArray(c) && hasOwn(entries, c[0]) ? entries[c[0]] : null;
      if (typeof fn !== 'function' || fn === push) continue;
      try {
        const r = fn(...c.slice(1));
        if (r && typeof r.then === 'function') waits.push(r);
      } catch (e) {
        report(e);
      }
    }
    const settled = () => {
      try {
        post(stringify({ key: KEY, settled: p.t }));
      } catch (e) {
        // The page is going away.
      }
    };
    // Taken in already: the script's value says so, and no message of its own is needed.
    if (waits.length === 0) return true;
    race([allSettled(waits), new Promise((r) => later(r, 3000))]).then(settled);
    return false;
  };
  const deliverTaken = (kind) => (...args) => {
    const waits = [];
    for (const fn of [...listeners[kind]]) {
      try {
        const r = fn(...args);
        if (r && typeof r.then === 'function') waits.push(r);
      } catch (e) {
        report(e);
      }
    }
    return waits.length === 0 ? undefined : allSettled(waits);
  };
  // Terminal output comes as text. A page that listens with onData gets the base64 of its UTF-8
  // bytes, as it did before onText.
  const base64Utf8 = (text) => {
    const b = encoder.encode(text);
    if (typeof toBase64 === 'function') return toBase64.call(b);
    let s = '';
    for (let i = 0; i < b.length; i += 0x8000) s += fromCharCode.apply(null, b.subarray(i, i + 0x8000));
    return binaryToBase64(s);
  };
  const deliverText = deliverTaken('termText');
  const deliverData = deliverTaken('term');
  const termOutput = (id, text) => {
    const t = deliverText(id, text);
    const d = listeners.term.size ? deliverData(id, base64Utf8(String(text))) : undefined;
    return t && d ? allSettled([t, d]) : t || d;
  };
  const menu = (name) => {
    if (typeof menuHandler === 'function') menuHandler(name);
  };

  entries = freeze({
    quick(payload) {
      if (typeof quickHandler === 'function') quickHandler(payload);
      else quickQueue.push(payload);
    },
    menu,
    answer,
    term: termOutput,
    termExit: deliver('termExit'),
    mcp: deliverTaken('mcp'),
    mcpLog: deliverTaken('mcpLog'),
    mcpExit: deliver('mcpExit'),
    browser: deliver('browser'),
    push,
  });
  defineProperty(window, '__veskNative', { value: entries, writable: false, configurable: false, enumerable: false });

  const desktop = freeze({
    platform,
    info: () => call('info'),
    signIn: () => call('sign_in'),
    focus: () => quiet('focus_main'),
    captureScreen: (opts) => call('capture', { opts: { hideWindow: !!(opts && opts.hideWindow) } }),
    openScreenSettings: () => quiet('screen_settings'),
    micAccess: () => Promise.resolve(true),
    getLogin: () => call('get_login'),
    setLogin: (on) => call('set_login', { on: !!on }),
    setTheme: (mode) => quiet('set_theme', { mode: textOr(mode, 'system') }),
    chromeColors: (bg, fg) => quiet('chrome_colors', { bg: textOr(bg, ''), fg: textOr(fg, '') }),
    openExternal: (url) => quiet('open_link', { url: text(url) }),
    ready: () => quiet('ui_ready'),
    onQuick(handler) {
      quickHandler = handler;
      // A payload is a message the person typed: one that a handler trips over must not take
      // the others with it, and without a callable handler they keep waiting.
      if (typeof handler !== 'function') return;
      const queued = quickQueue.splice(0, quickQueue.length);
      for (const payload of queued) {
        try {
          handler(payload);
        } catch (e) {
          report(e);
        }
      }
    },
    onMenu(handler) {
      menuHandler = handler;
    },
    fs: freeze({
      pickFolder: () => call('pick_folder'),
      folders: () => call('folders'),
      forget: (path) => call('forget_folder', { path }),
      list: (path) => call('fs_list', { path }),
      read: (path, max) => call('fs_read', { path, max: orNull(max) }),
      readData: (path) => call('fs_read_data', { path }),
      write: (path, body, exec) => call('fs_write', { path, text: text(body), exec: typeof exec === 'boolean' ? exec : null }),
      mkdir: (path) => call('fs_mkdir', { path }),
      remove: (path) => call('fs_remove', { path }),
      rename: (from, to) => call('fs_rename', { from, to }),
      removePlugin: (name) => call('plugin_remove', { name }),
      search: (path, query, max) => call('fs_search', { path, query, max: orNull(max) }),
      find: (path, pattern, max) => call('fs_find', { path, pattern, max: orNull(max) }),
    }),
    run: (cwd, command, timeoutMs) => call('run_command', { cwd, command, timeoutMs: orNull(timeoutMs) }),
    pcCheck: (topic) => call('pc_check', { topic: textOr(topic, 'overview') }),
    term: freeze({
      open: (cwd, cols, rows) => call('term_open', { cwd: orNull(cwd), cols, rows }),
      write: (id, data) => call('term_write', { id, data }),
      resize: (id, cols, rows) => quiet('term_resize', { id, cols, rows }),
      close: (id) => quiet('term_close', { id }),
      onText: subscribe('termText'),
      onData: subscribe('term'),
      onExit: subscribe('termExit'),
    }),
    mcp: freeze({
      start: (id, command, args, env, cwd) =>
        call('mcp_start', { id, command, args: args === undefined || args === null ? [] : args, env: env === undefined ? null : env, cwd: orNull(cwd) }),
      send: (id, line) => call('mcp_send', { id, line }),
      stop: (id) => quiet('mcp_stop', { id }),
      onLine: subscribe('mcp'),
      onLog: subscribe('mcpLog'),
      onExit: subscribe('mcpExit'),
    }),
    browser: freeze({
      open: (url, r) => call('browser_open', { url, x: r && r.x, y: r && r.y, w: r && r.w, h: r && r.h }),
      bounds: (r, visible) => quiet('browser_bounds', { x: r && r.x, y: r && r.y, w: r && r.w, h: r && r.h, visible: !!visible }),
      go: (action) => quiet('browser_go', { action }),
      close: () => quiet('browser_close'),
      url: () => call('browser_url'),
      act: (name, args) =>
        call('browser_act', { call: name, args: stringify(args === undefined || args === null ? [] : args) }).then((answer) => {
          if (typeof answer !== 'string') return answer;
          try {
            return parse(answer);
          } catch (e) {
            return answer;
          }
        }),
      onChange: subscribe('browser'),
    }),
  });
  const quick = freeze({
    platform,
    submit: (body, screen) => quiet('quick_submit', { text: textOr(body, ''), screen: !!screen }),
    close: () => quiet('quick_close'),
  });
  defineProperty(window, 'veskDesktop', { value: desktop, writable: false, configurable: false, enumerable: true });
  defineProperty(window, 'veskQuick', { value: quick, writable: false, configurable: false, enumerable: true });

  // System notifications instead of the page's own.
  class VeskNotification {
    constructor(title, options) {
      this.title = title === undefined || title === null ? '' : String(title);
      const body = options && options.body;
      this.body = body === undefined || body === null ? '' : String(body);
      this.onclick = null;
      quiet('notify', { title: this.title, body: this.body });
    }
    close() {}
    addEventListener() {}
    removeEventListener() {}
    static get permission() {
      return 'granted';
    }
    static requestPermission(callback) {
      if (typeof callback === 'function') callback('granted');
      return Promise.resolve('granted');
    }
  }
  try {
    defineProperty(window, 'Notification', { value: VeskNotification, writable: true, configurable: true });
  } catch (e) {
    // The page keeps its own constructor.
  }

  const isQuick = location.pathname.endsWith('/quick.html');
  const shortcuts = { n: 'new-chat', k: 'search', b: 'sidebar' };

  window.addEventListener(
    'keydown',
    (e) => {
      if (isQuick || !(e.metaKey || e.ctrlKey) || e.altKey) return;
      const key = String(e.key || '').toLowerCase();
      if (key === ',') {
        e.preventDefault();
        menu('settings');
      } else if (!e.shiftKey && shortcuts[key]) {
        e.preventDefault();
        menu(shortcuts[key]);
      } else if (!e.shiftKey && key === 'r') {
        e.preventDefault();
        location.reload();
      }
    },
    true,
  );

  if (platform === 'darwin' && !isQuick) {
    const skip = 'button, a, input, select, textarea, label, [contenteditable], [role="button"], .pick';
    window.addEventListener('mousedown', (e) => {
      if (e.button !== 0 || !(e.target instanceof Element)) return;
      if (!e.target.closest('.side-top, #top') || e.target.closest(skip)) return;
      e.preventDefault();
      quiet(e.detail === 2 ? 'toggle_zoom' : 'drag_window');
    });
  }

  window.addEventListener(
    'click',
    (e) => {
      const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
      if (!a) return;
      const href = String(a.href || '');
      if (!/^https?:/i.test(href) || href.startsWith(APP)) return;
      e.preventDefault();
      quiet('open_link', { url: href });
    },
    true,
  );
})();
