// The page tests' second engine: WebKitGTK, the engine the program shows its front end in, driven
// through WebKitWebDriver on a private X display. It offers the part of Playwright's page that the
// page tests use, with the same meaning: selectors (CSS, `>>` chains, text=, nth=, :has-text(),
// :text(), :visible), actions that wait until their element is there, visible and enabled, and
// real input events (the driver makes them through GTK, as a person's keys and clicks arrive).
//
// WebDriver has no init script: the stand-in puts the session's script at the top of every page it
// serves to that session (known by a cookie), and the page reaches the recording bridge with
// requests to the stand-in in place of Playwright's exposed binding.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import crypto from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { startDesktop } from '../e2e/desktop.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Playwright's default for an action's wait; the engine runs in software on a loaded machine.
const ACTION_MS = 30000;

export const MINIBROWSER = process.env.VESK_WEBKIT_BROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// One display for a test file; a WebKitWebDriver per session (a driver holds one session at a
// time), each session with a browser of its own, so sessions share no storage, as Playwright's
// browser contexts do not.
export async function startWebKit() {
  const desktop = await startDesktop();
  const drivers = new Set();
  const stop = (child) => {
    drivers.delete(child);
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {
      /* gone */
    }
  };
  return {
    engine: 'webkitgtk',
    desktop,
    // Starts a driver and answers { url, log, stop }.
    async driver() {
      const port = await freePort();
      const child = spawn('WebKitWebDriver', [`--port=${port}`], { env: desktop.env, stdio: ['ignore', 'ignore', 'pipe'], detached: true });
      drivers.add(child);
      let log = '';
      child.stderr.on('data', (d) => (log = (log + d).slice(-4000)));
      const url = `http://127.0.0.1:${port}`;
      const end = Date.now() + 30000;
      for (;;) {
        try {
          if ((await fetch(url + '/status')).ok) break;
        } catch {
          /* not listening yet */
        }
        if (child.exitCode !== null || Date.now() > end) {
          stop(child);
          throw new Error('WebKitWebDriver did not start: ' + (desktop.broken() || log));
        }
        await sleep(50);
      }
      return { url, log: () => log, stop: () => stop(child) };
    },
    async close() {
      for (const child of [...drivers]) stop(child);
      await desktop.close();
    },
  };
}

async function wd(base, method, p, body) {
  const r = await fetch(base + p, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await r.text();
  let v;
  try {
    v = JSON.parse(text).value;
  } catch {
    throw new Error(`WebDriver ${method} ${p}: ${r.status} ${text.slice(0, 300)}`);
  }
  if (v && typeof v === 'object' && typeof v.error === 'string' && !r.ok) {
    const e = new Error(`${v.error}: ${v.message} (${method} ${p.replace(/^\/session\/[^/]+/, '')})`);
    e.wd = v.error;
    throw e;
  }
  return v;
}

// ---- Runs in the page: Playwright's selectors over the DOM -------------------------------------
// Answers the elements `selector` names under `scope` (the document when null).
function pageQuery(selector, scope) {
  const norm = (s) => String(s).replace(/\s+/g, ' ').trim();
  const textOf = (el) => {
    if (el instanceof HTMLInputElement && (el.type === 'button' || el.type === 'submit')) return norm(el.value);
    return norm(el.textContent || '');
  };
  const visible = (el) => {
    const st = getComputedStyle(el);
    if (st.visibility !== 'visible') return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };
  const textMatcher = (arg) => {
    const m = /^(["'])(.*)\1$/s.exec(arg);
    if (m) return (t) => t === norm(m[2]);
    const want = norm(arg).toLowerCase();
    return (t) => t.toLowerCase().includes(want);
  };
  const skip = (el) => /^(SCRIPT|STYLE|NOSCRIPT|HEAD|TEMPLATE)$/.test(el.nodeName);
  // The smallest elements whose text matches: none of their child elements matches too.
  const byText = (roots, arg) => {
    const ok = textMatcher(arg);
    const out = [];
    for (const r of roots) {
      const all = [r, ...r.querySelectorAll('*')];
      for (const el of all) {
        if (el.nodeType !== 1 || skip(el) || !ok(textOf(el))) continue;
        if ([...el.children].some((c) => !skip(c) && ok(textOf(c)))) continue;
        out.push(el);
      }
    }
    return out;
  };
  const uniq = (list) => [...new Set(list)];
  // A CSS selector with Playwright's pseudo-classes (:has-text, :text, :text-is, :visible, and
  // :has around any of them): each filters the elements the CSS before it names, and what
  // follows it is looked for under them.
  const OURS = /:(has-text|text-is|text|visible)(?![\w-])|>>|text=/;
  const split = (sel) => {
    const chunks = [];
    let cssText = '';
    let quote = null;
    let bracket = 0;
    let i = 0;
    while (i < sel.length) {
      const ch = sel[i];
      if (quote) {
        if (ch === '\\') {
          cssText += ch + (sel[i + 1] || '');
          i += 2;
          continue;
        }
        if (ch === quote) quote = null;
      } else if (ch === '"' || ch === "'") quote = ch;
      else if (ch === '[') bracket++;
      else if (ch === ']') bracket--;
      else if (ch === ':' && !bracket) {
        const m = /^:(has-text|text-is|text|visible|has)(?![\w-])/.exec(sel.slice(i));
        if (m) {
          let arg = null;
          let end = i + m[0].length;
          if (sel[end] === '(') {
            let depth = 0;
            let q = null;
            let j = end;
            for (; j < sel.length; j++) {
              const c = sel[j];
              if (q) {
                if (c === q) q = null;
              } else if (c === '"' || c === "'") q = c;
              else if (c === '(') depth++;
              else if (c === ')' && --depth === 0) break;
            }
            arg = sel.slice(end + 1, j);
            end = j + 1;
          }
          if (m[1] !== 'has' || OURS.test(arg || '')) {
            if (m[1] !== 'has' && arg !== null) arg = arg.trim().replace(/^(["'])(.*)\1$/s, '$2');
            chunks.push({ css: cssText, pseudo: m[1], arg, exact: m[1] === 'text-is' });
            cssText = '';
            i = end;
            continue;
          }
          cssText += sel.slice(i, end);
          i = end;
          continue;
        }
      }
      cssText += ch;
      i++;
    }
    chunks.push({ css: cssText, pseudo: null });
    return chunks;
  };
  const css = (roots, sel) => {
    let set = roots;
    let first = true;
    for (const c of split(sel)) {
      let text = c.css;
      // A pseudo-class on its own, or after a combinator, stands for any element there.
      if (c.pseudo && (!text.trim() || /[\s>+~]$/.test(text))) text += '*';
      if (text.trim()) {
        if (first) set = uniq(set.flatMap((r) => [...r.querySelectorAll(text.trim())]));
        else if (/^\s*[>+~]|^\s/.test(text)) set = uniq(set.flatMap((r) => [...r.querySelectorAll(':scope' + text)]));
        else set = set.filter((e) => e.matches(text));
      }
      first = false;
      if (c.pseudo === 'has-text') {
        const ok = textMatcher(c.arg);
        set = set.filter((e) => ok(textOf(e)));
      } else if (c.pseudo === 'text' || c.pseudo === 'text-is') {
        const smallest = new Set(byText(set, c.exact ? JSON.stringify(c.arg) : c.arg));
        set = set.filter((e) => smallest.has(e));
      } else if (c.pseudo === 'visible') set = set.filter(visible);
      else if (c.pseudo === 'has') set = set.filter((e) => pageQuery(c.arg, e).length > 0);
    }
    return set;
  };
  const parts = [];
  let cur = '';
  let quote = null;
  for (let i = 0; i < selector.length; i++) {
    const ch = selector[i];
    if (quote) {
      if (ch === quote) quote = null;
    } else if (ch === '"' || ch === "'") quote = ch;
    else if (selector.startsWith('>>', i) && !selector.startsWith('>>>', i)) {
      parts.push(cur.trim());
      cur = '';
      i++;
      continue;
    }
    cur += ch;
  }
  parts.push(cur.trim());
  let set = [scope || document];
  parts.forEach((part, i) => {
    if (part.startsWith('nth=')) {
      const n = Number(part.slice(4));
      set = [n < 0 ? set[set.length + n] : set[n]].filter(Boolean);
    } else if (part.startsWith('text=')) {
      set = uniq(byText(i === 0 ? [document.body || document.documentElement] : set, part.slice(5)));
    } else if (part === 'visible=true') set = set.filter(visible);
    else set = css(i === 0 ? [scope || document] : set, part.startsWith('css=') ? part.slice(4) : part);
  });
  return set;
}

// The page-side helpers every script of ours carries: $q(selector) and a look at an element.
const HELPERS = `const $q = ${pageQuery.toString()};
const $visible = (el) => { const st = getComputedStyle(el); if (st.visibility !== 'visible') return false; const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0; };
// WebKit's stack names neither the error nor its message.
const $errText = (e) => (e && e.stack ? String(e) + '\\n' + e.stack : String(e));
const $enabled = (el) => !(el.disabled || el.closest('fieldset[disabled]') || el.getAttribute('aria-disabled') === 'true');
`;

// A value that crosses from the page as JSON text, `undefined` kept where JSON would drop it.
const UNDEF = '\u0000undefined';
const SERIALIZE = `(v) => { const seen = new WeakSet(); return JSON.stringify(v === undefined ? ${JSON.stringify(UNDEF)} : v, (k, x) => {
  if (x === undefined) return ${JSON.stringify(UNDEF)};
  if (typeof x === 'number' && !Number.isFinite(x)) return null;
  if (typeof x === 'bigint') return String(x);
  if (x && typeof x === 'object') { if (x instanceof Node) return {}; if (seen.has(x)) return undefined; seen.add(x); }
  return x; }); }`;
const revive = (text) => JSON.parse(text, (k, x) => (x === UNDEF ? undefined : x));

const KEYS = {
  Enter: '\uE007',
  Escape: '\uE00C',
  Tab: '\uE004',
  Backspace: '\uE003',
  Delete: '\uE017',
  ArrowLeft: '\uE012',
  ArrowUp: '\uE013',
  ArrowRight: '\uE014',
  ArrowDown: '\uE015',
  Home: '\uE011',
  End: '\uE010',
  PageUp: '\uE00E',
  PageDown: '\uE00F',
  Insert: '\uE016',
  Space: ' ',
  Shift: '\uE008',
  Control: '\uE009',
  Alt: '\uE00A',
  Meta: '\uE03D',
  ControlOrMeta: '\uE009',
  Comma: ',',
  Period: '.',
  Slash: '/',
  Backslash: '\\',
  Backquote: '`',
  Semicolon: ';',
  Quote: "'",
  BracketLeft: '[',
  BracketRight: ']',
  Minus: '-',
  Equal: '=',
};
for (let i = 1; i <= 12; i++) KEYS['F' + i] = String.fromCharCode(0xe031 + i - 1);

function keyValue(name) {
  if (KEYS[name] !== undefined) return KEYS[name];
  if (/^Key[A-Z]$/.test(name)) return name.slice(3).toLowerCase();
  if (/^Digit[0-9]$/.test(name)) return name.slice(5);
  if ([...name].length === 1) return name;
  throw new Error(`no WebDriver key for "${name}"`);
}

// Playwright's chord text ('Control+Shift+S', 'Control++') as key values in press order.
function chord(text) {
  const names = text === '+' ? ['+'] : text.endsWith('++') ? [...text.slice(0, -2).split('+'), '+'] : text.split('+');
  return names.map(keyValue);
}

// WebKit answers a page's command only once a load in progress has finished, and keeps one such
// wait per page: a command that arrives while a navigation waits for its load takes the
// navigation's place, and the navigation is never answered (nor timed out). So a navigation goes
// alone: it starts once the commands in flight have ended, and commands sent meanwhile start once
// it has.
class NavigationGate {
  running = 0;
  drained = [];
  navigation = null;

  async command(fn) {
    while (this.navigation) await this.navigation;
    this.running++;
    try {
      return await fn();
    } finally {
      if (--this.running === 0) for (const r of this.drained.splice(0)) r();
    }
  }

  async navigate(fn) {
    while (this.navigation) await this.navigation;
    let release;
    this.navigation = new Promise((r) => (release = r));
    try {
      if (this.running) await new Promise((r) => this.drained.push(r));
      return await fn();
    } finally {
      this.navigation = null;
      release();
    }
  }
}

class Unsupported extends Error {}
const unsupported = (what) => () => {
  throw new Unsupported(`${what} is not available in WebKitGTK (WebDriver); mark the test Chromium only`);
};

// A Playwright-shaped page over one WebDriver session.
export class WebKitPage {
  constructor(base, id) {
    this.base = base;
    this.id = id;
    this.gate = new NavigationGate();
    this.lock = Promise.resolve();
    this.closed = false;
    this.handlers = { pageerror: [], console: [], request: [], dialog: [] };
    this.dialogWaiters = [];
    this.keyboard = {
      press: (key, o = {}) => this.#press(key, o),
      type: (text, o = {}) => this.#type(text, o),
      down: (key) => this.#keys(chord(key).map((value) => ({ type: 'keyDown', value }))),
      up: (key) => this.#keys(chord(key).map((value) => ({ type: 'keyUp', value }))),
      insertText: (text) => this.evaluate((t) => Document.prototype.execCommand.call(document, 'insertText', false, t), text),
    };
    this.mouse = {
      move: (x, y) => this.#pointer([{ type: 'pointerMove', origin: 'viewport', x: Math.round(x), y: Math.round(y) }]),
      down: (o = {}) => this.#pointer([{ type: 'pointerDown', button: button(o.button) }]),
      up: (o = {}) => this.#pointer([{ type: 'pointerUp', button: button(o.button) }]),
      click: (x, y, o = {}) =>
        this.#pointer([
          { type: 'pointerMove', origin: 'viewport', x: Math.round(x), y: Math.round(y) },
          { type: 'pointerDown', button: button(o.button) },
          { type: 'pointerUp', button: button(o.button) },
        ]),
    };
    this.clock = new Proxy({}, { get: (_, k) => unsupported('page.clock.' + String(k)) });
    this.route = unsupported('page.route');
    this.unroute = unsupported('page.unroute');
    this.emulateMedia = unsupported('page.emulateMedia');
  }

  // Commands may overlap, as Playwright's do (an answer pushed while a script in the page waits
  // for it), but not with a navigation; a frame's commands go one at a time, each switching into
  // its frame and back.
  async cmd(method, p, body) {
    // An answer to an open dialog goes first: a command sent while it is on its way finds the
    // dialog still open, and WebKit dismisses it for that command, or fails as it finds it gone.
    if (this.answering && !p.startsWith('/alert')) await this.answering;
    return this.gate.command(() => wd(this.base, method, `/session/${this.id}${p}`, body));
  }

  navigate(p, body) {
    return this.gate.navigate(() => wd(this.base, 'POST', `/session/${this.id}${p}`, body));
  }

  locked(fn) {
    const run = this.lock.then(fn);
    this.lock = run.catch(() => {});
    return run;
  }

  // Events: 'pageerror' and 'console' (errors only) from the page's reports, 'request' for each
  // request the stand-in gets from the session, 'dialog' for alert, confirm and prompt.
  on(event, fn) {
    if (!this.handlers[event]) unsupported(`page.on('${event}')`)();
    this.handlers[event].push(fn);
    if (event === 'dialog') this.#watchDialogs();
  }

  once(event, fn) {
    const once = (...a) => {
      this.off(event, once);
      return fn(...a);
    };
    this.on(event, once);
  }

  off(event, fn) {
    const list = this.handlers[event] || [];
    if (list.includes(fn)) list.splice(list.indexOf(fn), 1);
  }

  emit(event, value) {
    for (const fn of [...(this.handlers[event] || [])]) {
      try {
        fn(value);
      } catch {
        /* a listener's fault is its own */
      }
    }
  }

  waitForEvent(event, opts = {}) {
    if (event !== 'dialog') unsupported(`page.waitForEvent('${event}')`)();
    const ms = (typeof opts === 'object' && opts.timeout) || ACTION_MS;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no dialog within ${ms} ms`)), ms);
      this.dialogWaiters.push((d) => {
        clearTimeout(timer);
        resolve(d);
      });
      this.#watchDialogs();
    });
  }

  // While anyone listens for dialogs, looks for an open one; a dialog nobody takes is dismissed
  // by the session's next command, as Playwright dismisses it.
  async #watchDialogs() {
    if (this.watching) return;
    this.watching = true;
    try {
      while (!this.closed && (this.handlers.dialog.length || this.dialogWaiters.length)) {
        const text = await this.cmd('GET', '/alert/text').catch(() => null);
        if (text === null) {
          await sleep(50);
          continue;
        }
        let handled = null;
        const answer = (how, body) => {
          handled = handled || this.cmd('POST', `/alert/${how}`, body).catch(() => {});
          this.answering = handled;
          return handled;
        };
        const dialog = {
          message: () => text,
          accept: (promptText) => (promptText === undefined ? answer('accept', {}) : this.cmd('POST', '/alert/text', { text: promptText }).then(() => answer('accept', {}))),
          dismiss: () => answer('dismiss', {}),
        };
        this.emit('dialog', dialog);
        for (const w of this.dialogWaiters.splice(0)) w(dialog);
        // Gone once someone answered it, or left for the next command to dismiss.
        const end = Date.now() + ACTION_MS;
        while (!handled && Date.now() < end && !this.closed) await sleep(20);
        if (handled) await handled;
      }
    } finally {
      this.watching = false;
    }
  }

  // Runs `body` (the text of an async function body) in the page with the helpers; `raw` keeps
  // elements as WebDriver references instead of JSON.
  async run(body, args = [], raw = false) {
    const script = `const done = arguments[arguments.length - 1];
${HELPERS}
const $ser = ${SERIALIZE};
(async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1)).then(
  (v) => done(${raw ? '{ ok: v }' : '{ ok: $ser(v) }'}),
  (e) => done({ err: $errText(e) }));`;
    const v = await this.cmd('POST', '/execute/async', { script, args });
    if (!v || typeof v !== 'object') throw new Error('no answer from the page');
    if ('err' in v) throw new Error('page: ' + v.err);
    return raw ? v.ok : revive(v.ok);
  }

  evaluate(fn, arg) {
    if (typeof fn === 'function') return this.run(`return (${fn.toString()})(args[0]);`, [arg === undefined ? null : arg]);
    return this.run(`const v = (0, eval)(args[0]); return typeof v === 'function' ? v() : v;`, [String(fn)]);
  }

  async waitForFunction(fn, arg, opts = {}) {
    const ms = opts.timeout || ACTION_MS;
    const end = Date.now() + ms;
    for (;;) {
      // A document that is replaced while it is looked at (a frame's first blank page) is
      // looked at again, as Playwright does.
      const v = await this.evaluate(fn, arg).catch((e) => {
        if (/unload|no such frame/.test(String(e.message)) && Date.now() < end) return false;
        throw e;
      });
      if (v) return { jsonValue: async () => v, dispose: async () => {} };
      if (Date.now() > end) throw new Error(`waitForFunction: timed out after ${ms} ms: ${String(fn).slice(0, 200)}`);
      await sleep(typeof opts.polling === 'number' ? opts.polling : 50);
    }
  }

  waitForTimeout(ms) {
    return sleep(ms);
  }

  async goto(url) {
    await this.navigate('/url', { url });
    this.address = url;
  }

  async reload() {
    await this.navigate('/refresh', {});
  }

  // As Playwright's, answered at once: the last address the top page loaded (the stand-in tells).
  url() {
    return this.address || 'about:blank';
  }

  // Element state of the first match, without waiting: null when nothing matches.
  #look(selector, scope) {
    return this.run(
      `const el = $q(args[0], args[1])[0];
       if (!el) return null;
       return { visible: $visible(el), enabled: $enabled(el), checked: !!el.checked,
         text: el.textContent, value: 'value' in el ? el.value : null };`,
      [selector, scope || null],
    );
  }

  // Waits until `selector` reaches `state` ('attached', 'visible', 'hidden', 'detached') and
  // answers the element's reference (null for hidden/detached).
  async waitForSelector(selector, opts = {}) {
    const state = opts.state || 'visible';
    const ms = opts.timeout || ACTION_MS;
    const end = Date.now() + ms;
    for (;;) {
      const r = await this.run(
        `const el = $q(args[0], args[1])[0];
         const v = !!el && $visible(el);
         const s = args[2];
         if (s === 'attached' ? !!el : s === 'visible' ? v : s === 'hidden' ? !v : !el) return { el: el || null };
         return null;`,
        [selector, opts.scope || null, state],
        true,
      );
      if (r) return r.el ? new ElementHandle(this, r.el) : null;
      if (Date.now() > end) {
        const seen = await this.run('return $q(args[0], args[1]).length;', [selector, opts.scope || null]).catch((e) => e.message);
        throw new Error(`waitForSelector: "${selector}" not ${state} within ${ms} ms (${seen} found)`);
      }
      await sleep(50);
    }
  }

  // Waits until the first match is visible, enabled and still (the same box over two frames),
  // scrolls it to the middle of the view and answers its reference.
  async actionable(selector, opts = {}) {
    const ms = opts.timeout || ACTION_MS;
    const end = Date.now() + ms;
    let why = 'not found';
    for (;;) {
      const r = await this.run(
        `const els = $q(args[0], args[1]);
         if (args[2] && els.length > 1) return { why: 'strict mode: ' + els.length + ' elements' };
         const el = els[0];
         if (!el) return { why: 'not found' };
         if (!$visible(el)) return { why: 'not visible' };
         if (!args[3] && !$enabled(el)) return { why: 'not enabled' };
         const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
         el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
         const a = el.getBoundingClientRect();
         await frame();
         await frame();
         const b = el.getBoundingClientRect();
         if (a.x !== b.x || a.y !== b.y || a.width !== b.width || a.height !== b.height) return { why: 'moving' };
         return { el };`,
        [selector, opts.scope || null, !!opts.strict, !!opts.anyState],
        true,
      );
      if (r && r.el) return r.el;
      why = (r && r.why) || why;
      if (Date.now() > end) throw new Error(`"${selector}": ${why} within ${ms} ms`);
      await sleep(50);
    }
  }

  async click(selector, opts = {}) {
    const ms = opts.timeout || ACTION_MS;
    const end = Date.now() + ms;
    for (;;) {
      const el = await this.actionable(selector, { ...opts, timeout: Math.max(1, end - Date.now()) });
      try {
        const b = button(opts.button);
        const count = opts.clickCount || 1;
        if (b === 0 && count === 1 && !opts.position && !opts.modifiers) await this.cmd('POST', `/element/${el[ELEMENT]}/click`, {});
        else {
          const mods = (opts.modifiers || []).map(keyValue);
          if (mods.length) await this.#keys(mods.map((value) => ({ type: 'keyDown', value })));
          const at = opts.position ? await this.#offsetFromCentre(el, opts.position) : { x: 0, y: 0 };
          const acts = [{ type: 'pointerMove', origin: el, x: at.x, y: at.y }];
          for (let i = 0; i < count; i++) acts.push({ type: 'pointerDown', button: b }, { type: 'pointerUp', button: b });
          await this.#pointer(acts);
          if (mods.length) await this.#keys(mods.reverse().map((value) => ({ type: 'keyUp', value })));
        }
        return;
      } catch (e) {
        // Covered by something else, or gone between the look and the click: look again.
        if (!/intercepted|not interactable|stale|no such element/.test(String(e.message)) || Date.now() > end) throw e;
        await sleep(100);
      }
    }
  }

  async #offsetFromCentre(el, pos) {
    const r = await this.run(`const b = args[0].getBoundingClientRect(); return { w: b.width, h: b.height };`, [el]);
    return { x: Math.round(pos.x - r.w / 2), y: Math.round(pos.y - r.h / 2) };
  }

  async hover(selector, opts = {}) {
    const el = await this.actionable(selector, { ...opts, anyState: true });
    await this.#pointer([{ type: 'pointerMove', origin: el, x: 0, y: 0 }]);
  }

  // As Playwright's fill: the text replaces the field's value through the editing command, in
  // input events and no key events (a newline in it is text, not Enter); fields that take no
  // editing (date, colour, range) get the value set and both events.
  async fill(selector, value, opts = {}) {
    const el = await this.actionable(selector, opts);
    await this.run(
      `const el = args[0];
       const direct = ['color', 'date', 'time', 'datetime-local', 'month', 'range', 'week'];
       if (el instanceof HTMLInputElement && direct.includes(el.type)) {
         el.value = args[1];
         el.dispatchEvent(new Event('input', { bubbles: true }));
         el.dispatchEvent(new Event('change', { bubbles: true }));
         return;
       }
       el.focus();
       if (el.isContentEditable) { const r = document.createRange(); r.selectNodeContents(el); const s = getSelection(); s.removeAllRanges(); s.addRange(r); }
       else el.select();
       // The engine's own command: a test may have replaced the page's (to refuse copying).
       const exec = (...a) => Document.prototype.execCommand.apply(document, a);
       if (args[1]) exec('insertText', false, args[1]);
       else exec('delete', false);`,
      [el, String(value)],
    );
  }

  async focus(selector, opts = {}) {
    const el = await this.actionable(selector, { ...opts, anyState: true });
    await this.run('args[0].focus();', [el]);
  }

  async press(selector, key, opts = {}) {
    await this.focus(selector, opts);
    await this.#press(key, opts);
  }

  async type(selector, text, opts = {}) {
    await this.focus(selector, opts);
    await this.#type(text, opts);
  }

  async selectOption(selector, value, opts = {}) {
    const el = await this.actionable(selector, opts);
    return this.run(
      `const el = args[0];
       const want = [].concat(args[1]).map((v) => (typeof v === 'object' && v ? v : { value: v }));
       const picked = [];
       for (const o of el.options) {
         o.selected = want.some((w) => (w.value !== undefined ? o.value === w.value : w.label !== undefined ? o.label === w.label : o.index === w.index));
         if (o.selected) picked.push(o.value);
       }
       el.dispatchEvent(new Event('input', { bubbles: true }));
       el.dispatchEvent(new Event('change', { bubbles: true }));
       return picked;`,
      [el, value],
    );
  }

  // Files given as { name, mimeType, buffer } (or a list of them) become the input's files, and
  // the input says it changed, as a person's pick does.
  async setInputFiles(selector, files, opts = {}) {
    const list = [].concat(files).map((f) => {
      if (typeof f === 'string') return { name: path.basename(f), mimeType: '', data: fs.readFileSync(f).toString('base64') };
      return { name: f.name, mimeType: f.mimeType || '', data: Buffer.from(f.buffer).toString('base64') };
    });
    // A file input is usually hidden behind a button of ours: attached is enough.
    const el = await this.#attached(selector, opts);
    await this.run(
      `const dt = new DataTransfer();
       for (const f of args[1]) {
         const bytes = Uint8Array.from(atob(f.data), (c) => c.charCodeAt(0));
         dt.items.add(new File([bytes], f.name, { type: f.mimeType }));
       }
       args[0].files = dt.files;
       args[0].dispatchEvent(new Event('input', { bubbles: true }));
       args[0].dispatchEvent(new Event('change', { bubbles: true }));`,
      [el, list],
    );
  }

  async #attached(selector, opts) {
    const h = await this.waitForSelector(selector, { ...opts, state: 'attached' });
    return h.ref;
  }

  async textContent(selector, opts = {}) {
    return this.run('return args[0].textContent;', [await this.#attached(selector, opts)]);
  }

  async innerText(selector, opts = {}) {
    return this.run('return args[0].innerText;', [await this.#attached(selector, opts)]);
  }

  async inputValue(selector, opts = {}) {
    return this.run('return args[0].value;', [await this.#attached(selector, opts)]);
  }

  async getAttribute(selector, name, opts = {}) {
    return this.run('return args[0].getAttribute(args[1]);', [await this.#attached(selector, opts), name]);
  }

  async isVisible(selector) {
    const s = await this.#look(selector);
    return !!s && s.visible;
  }

  async isHidden(selector) {
    return !(await this.isVisible(selector));
  }

  async isEnabled(selector, opts = {}) {
    await this.#attached(selector, opts);
    return (await this.#look(selector)).enabled;
  }

  async isDisabled(selector, opts = {}) {
    return !(await this.isEnabled(selector, opts));
  }

  async isChecked(selector, opts = {}) {
    await this.#attached(selector, opts);
    return (await this.#look(selector)).checked;
  }

  locator(selector) {
    return new Locator(this, selector);
  }

  async $(selector) {
    const el = await this.run('return $q(args[0])[0] || null;', [selector], true);
    return el ? new ElementHandle(this, el) : null;
  }

  async $$(selector) {
    const els = await this.run('return $q(args[0]);', [selector], true);
    return els.map((el) => new ElementHandle(this, el));
  }

  $eval(selector, fn, arg) {
    return this.run(
      `const el = $q(args[0])[0];
       if (!el) throw new Error('no element for ' + args[0]);
       return (${fn.toString()})(el, args[1]);`,
      [selector, arg === undefined ? null : arg],
    );
  }

  $$eval(selector, fn, arg) {
    return this.run(`return (${fn.toString()})($q(args[0]), args[1]);`, [selector, arg === undefined ? null : arg]);
  }

  async #keys(actions) {
    await this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  async #pointer(actions) {
    await this.cmd('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
    });
  }

  async #press(key) {
    const values = chord(key);
    await this.#keys([
      ...values.map((value) => ({ type: 'keyDown', value })),
      ...values.reverse().map((value) => ({ type: 'keyUp', value })),
    ]);
  }

  async #type(text, opts = {}) {
    for (const ch of [...String(text)]) {
      const value = ch === '\n' ? KEYS.Enter : ch;
      await this.#keys([
        { type: 'keyDown', value },
        { type: 'keyUp', value },
      ]);
      if (opts.delay) await sleep(opts.delay);
    }
  }

  // Not held back by a navigation: ending the session ends that too.
  async close() {
    if (this.closed) return;
    this.closed = true;
    await wd(this.base, 'DELETE', `/session/${this.id}`).catch(() => {});
  }
}

function button(name) {
  return name === 'right' ? 2 : name === 'middle' ? 1 : 0;
}

// An iframe's document, with the page's methods: each command runs inside the frame.
class WebKitFrame extends WebKitPage {
  constructor(page, ref) {
    super(page.base, page.id);
    this.page = page;
    this.ref = ref;
    this.gate = page.gate;
  }
  async cmd(method, p, body) {
    const at = `/session/${this.id}`;
    if (this.page.answering) await this.page.answering;
    return this.gate.command(() => this.page.locked(async () => {
      await wd(this.base, 'POST', at + '/frame', { id: this.ref });
      try {
        return await wd(this.base, method, at + p, body);
      } finally {
        await wd(this.base, 'POST', at + '/frame', { id: null });
      }
    }));
  }
  // A script that closes its own frame (the frame's page asks to be closed) ends with the frame
  // gone before the driver hears back: it ran, and answers nothing.
  async run(body, args = [], raw = false) {
    try {
      return await super.run(body, args, raw);
    } catch (e) {
      if (/before the unload event/.test(String(e.message))) return raw ? null : undefined;
      throw e;
    }
  }
  close() {}
}

const BOX = 'const b = args[0].getBoundingClientRect(); return b.width || b.height ? { x: b.x, y: b.y, width: b.width, height: b.height } : null;';

class ElementHandle {
  constructor(page, ref) {
    this.page = page;
    this.ref = ref;
  }
  boundingBox() {
    return this.page.run(BOX, [this.ref]);
  }
  async contentFrame() {
    return new WebKitFrame(this.page, this.ref);
  }
  textContent() {
    return this.page.run('return args[0].textContent;', [this.ref]);
  }
  getAttribute(name) {
    return this.page.run('return args[0].getAttribute(args[1]);', [this.ref, name]);
  }
  evaluate(fn, arg) {
    return this.page.run(`return (${fn.toString()})(args[0], args[1]);`, [this.ref, arg === undefined ? null : arg]);
  }
}

// Playwright's locator: a selector resolved at each use; actions want exactly one element.
class Locator {
  constructor(page, selector) {
    this.page = page;
    this.selector = selector;
  }
  locator(sub) {
    return new Locator(this.page, `${this.selector} >> ${sub}`);
  }
  first() {
    return new Locator(this.page, `${this.selector} >> nth=0`);
  }
  last() {
    return new Locator(this.page, `${this.selector} >> nth=-1`);
  }
  nth(i) {
    return new Locator(this.page, `${this.selector} >> nth=${i}`);
  }
  count() {
    return this.page.run('return $q(args[0]).length;', [this.selector]);
  }
  click(o = {}) {
    return this.page.click(this.selector, { ...o, strict: true });
  }
  hover(o = {}) {
    return this.page.hover(this.selector, { ...o, strict: true });
  }
  fill(v, o = {}) {
    return this.page.fill(this.selector, v, { ...o, strict: true });
  }
  press(k, o = {}) {
    return this.page.press(this.selector, k, { ...o, strict: true });
  }
  focus(o = {}) {
    return this.page.focus(this.selector, { ...o, strict: true });
  }
  textContent(o) {
    return this.page.textContent(this.selector, o);
  }
  innerText(o) {
    return this.page.innerText(this.selector, o);
  }
  inputValue(o) {
    return this.page.inputValue(this.selector, o);
  }
  getAttribute(n, o) {
    return this.page.getAttribute(this.selector, n, o);
  }
  isVisible() {
    return this.page.isVisible(this.selector);
  }
  isHidden() {
    return this.page.isHidden(this.selector);
  }
  isChecked(o) {
    return this.page.isChecked(this.selector, o);
  }
  isEnabled(o) {
    return this.page.isEnabled(this.selector, o);
  }
  isDisabled(o) {
    return this.page.isDisabled(this.selector, o);
  }
  waitFor(o = {}) {
    return this.page.waitForSelector(this.selector, o).then(() => {});
  }
  async boundingBox(o) {
    const h = await this.page.waitForSelector(this.selector, { ...o, state: 'attached' });
    return h.boundingBox();
  }
  allTextContents() {
    return this.page.run('return $q(args[0]).map((e) => e.textContent);', [this.selector]);
  }
  evaluate(fn, arg) {
    return this.page.run(`const el = $q(args[0])[0]; if (!el) throw new Error('no element for ' + args[0]); return (${fn.toString()})(el, args[1]);`, [
      this.selector,
      arg === undefined ? null : arg,
    ]);
  }
}

// The page-side start of a session's script in WebKitGTK: the recording bridge and the error
// report reach the harness through the stand-in, with the fetch the page had before its own
// scripts ran.
export function pageGlue(sid) {
  return `(() => {
  if (window.__harnessGlue) return;
  Object.defineProperty(window, '__harnessGlue', { value: true });
  const f = window.fetch.bind(window);
  const post = (what, body) => f('/__harness/' + ${JSON.stringify(sid)} + '/' + what, { method: 'POST', body, credentials: 'same-origin' }).then((r) => r.text());
  // Numbered, so the harness records the calls in the order the page made them, as the program's
  // message channel keeps them, though the requests may arrive in any order.
  const load = Math.random().toString(36).slice(2);
  let seq = 0;
  Object.defineProperty(window, '__veskInvoke', { value: (text) => post('invoke?load=' + load + '&n=' + seq++, String(text)) });
  const report = (kind, text) => { post(kind, String(text)).catch(() => {}); };
  // WebKit's stack names neither the error nor its message: both go first, as in Chromium's.
  const told = (x) => (x instanceof Error ? String(x) + (x.stack ? '\\n' + x.stack : '') : String(x));
  addEventListener('error', (e) => report('pageerror', e.error ? told(e.error) : e.message));
  addEventListener('unhandledrejection', (e) => report('pageerror', told(e.reason)));
  const ce = console.error;
  console.error = function (...a) { report('console', a.map(told).join(' ')); return ce.apply(this, a); };
})();`;
}

// Installs on `standin` the routes of WebKitGTK sessions: the cookie that names a session, its
// script at the top of each HTML page, and the bridge and error reports the page sends.
export function sessionRoutes(standin) {
  const sessions = new Map();
  const cookieSid = (req) => {
    const m = /(?:^|;\s*)vesk_harness=([0-9a-f]+)/.exec(req.headers.cookie || '');
    return m && sessions.has(m[1]) ? m[1] : null;
  };
  const pageFile = (p) => {
    const fixtures = path.join(root, 'tests', 'fixtures', 'pages');
    if (p.startsWith('/__vesk/__test/')) return [fixtures, p.slice('/__vesk/__test/'.length)];
    if (p.startsWith('/__fixtures/')) return [fixtures, p.slice('/__fixtures/'.length)];
    if (p.startsWith('/__vesk/')) return [standin.appDir, p.slice('/__vesk/'.length)];
    return null;
  };
  const remove = standin.use(async (req, res, url, p) => {
    const from = !p.startsWith('/__harness/') && cookieSid(req);
    if (from) sessions.get(from).request(standin.origin + req.url, req.headers['sec-fetch-dest']);
    let m = /^\/__harness\/begin\/([0-9a-f]+)$/.exec(p);
    if (m && sessions.has(m[1])) {
      res.writeHead(200, {
        'Content-Type': 'text/html; charset=utf-8',
        'Set-Cookie': `vesk_harness=${m[1]}; Path=/; HttpOnly; SameSite=Strict`,
        'Cache-Control': 'no-store',
      });
      res.end('<!doctype html><title>harness</title>');
      return true;
    }
    m = /^\/__harness\/([0-9a-f]+)\/(init\.js|invoke|pageerror|console)$/.exec(p);
    if (m) {
      const s = sessions.get(m[1]);
      if (!s) {
        res.writeHead(410);
        res.end();
        return true;
      }
      if (m[2] === 'init.js') {
        res.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8', 'Cache-Control': 'no-store' });
        res.end(s.script);
        return true;
      }
      const body = await new Promise((resolve) => {
        const chunks = [];
        req.on('data', (c) => chunks.push(c));
        req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
      });
      if (m[2] === 'invoke') {
        // Each call waits for the one before it to have started (for two seconds at most: a page
        // that went away may never send it), then starts the next.
        const load = url.searchParams.get('load') || '';
        const n = Number(url.searchParams.get('n') || 0);
        if (!s.order) s.order = new Map();
        if (!s.order.has(load)) s.order.set(load, { next: 0, waiting: new Map() });
        const order = s.order.get(load);
        if (order.next < n) {
          await new Promise((resolve) => {
            order.waiting.set(n, resolve);
            setTimeout(resolve, 2000);
          });
        }
        order.waiting.delete(n);
        const answering = s.invoke(body);
        order.next = Math.max(order.next, n + 1);
        const later = order.waiting.get(order.next);
        if (later) later();
        const answer = await answering;
        res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
        res.end(answer);
      } else {
        s.report(m[2], body);
        res.writeHead(204);
        res.end();
      }
      return true;
    }
    if (req.method !== 'GET' || !p.endsWith('.html')) return false;
    // The top page only, as the program injects its script into the top frame alone.
    const dest = req.headers['sec-fetch-dest'];
    if (dest && dest !== 'document') return false;
    const sid = cookieSid(req);
    const where = sid && pageFile(p);
    if (!where) return false;
    const file = path.resolve(where[0], '.' + path.posix.normalize('/' + where[1]));
    if (!file.startsWith(path.resolve(where[0]) + path.sep)) return false;
    const tag = `<script src="/__harness/${sid}/init.js"></script>`;
    if (!fs.existsSync(file)) {
      // Playwright's init script runs in a page that is not there too.
      res.writeHead(404, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      res.end(`<!doctype html><html><head>${tag}</head><body>not found</body></html>`);
      return true;
    }
    let html = fs.readFileSync(file, 'utf8');
    html = /<head[^>]*>/i.test(html) ? html.replace(/<head[^>]*>/i, (h) => h + tag) : tag + html;
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(html);
    return true;
  });
  return {
    sessions,
    close: remove,
  };
}

// The browser as the program sets up its main view, plus what the tests ask of it.
function browserArgs(colorScheme) {
  return [
    '--automation',
    // Nothing but loopback: any other address goes to a proxy that is not there and fails at once.
    '--proxy=http://127.0.0.1:9',
    '--ignore-host=127.0.0.1',
    // The main view may record sound; tests record from WebKit's made-up microphone.
    '--enable-media-stream=true',
    '--enable-mock-capture-devices=true',
    // Stands for Playwright's clipboard permissions, which the tests that read it grant.
    '--javascript-can-access-clipboard=true',
    ...(colorScheme === 'dark' ? ['--dark-mode'] : []),
  ];
}

// Starts a browser session for one harness session: `script` is the text Playwright would have
// added as an init script, `bridge` the recorder, `errors` the list page errors go to.
export async function openWebKitSession(webkit, standin, routes, { script, bridge, errors, viewport, colorScheme }) {
  const sid = crypto.randomBytes(8).toString('hex');
  const driver = await webkit.driver();
  const v = await wd(driver.url, 'POST', '/session', {
    capabilities: {
      alwaysMatch: {
        'webkitgtk:browserOptions': { binary: MINIBROWSER, args: browserArgs(colorScheme) },
        unhandledPromptBehavior: 'dismiss',
        timeouts: { script: 600000, pageLoad: 120000, implicit: 0 },
      },
    },
  }).catch((e) => {
    driver.stop();
    throw e;
  });
  const page = new WebKitPage(driver.url, v.sessionId);
  routes.sessions.set(sid, {
    script: pageGlue(sid) + '\n' + script,
    invoke: (text) => bridge.invoke(text),
    request(url, dest) {
      if (dest === 'document') page.address = url;
      page.emit('request', { url: () => url });
    },
    report(kind, text) {
      errors.push(text);
      for (const fn of page.handlers[kind === 'console' ? 'console' : 'pageerror']) {
        try {
          fn(kind === 'console' ? { type: () => 'error', text: () => text } : new Error(text));
        } catch {
          /* a listener's fault is its own */
        }
      }
    },
  });
  try {
    await page.goto(standin.origin + '/__harness/begin/' + sid);
    // The window's outer size is what WebDriver sets: grow it by what the frame takes.
    const want = viewport || { width: 1280, height: 800 };
    for (let i = 0; i < 3; i++) {
      const inner = await page.evaluate(() => ({ w: innerWidth, h: innerHeight }));
      if (inner.w === want.width && inner.h === want.height) break;
      const rect = await page.cmd('GET', '/window/rect');
      await page.cmd('POST', '/window/rect', { width: rect.width + want.width - inner.w, height: rect.height + want.height - inner.h });
    }
  } catch (e) {
    await page.close();
    routes.sessions.delete(sid);
    driver.stop();
    throw e;
  }
  const close = page.close.bind(page);
  page.close = async () => {
    routes.sessions.delete(sid);
    await close();
    driver.stop();
  };
  page.context = () => context;
  const context = {
    // Every session may use the clipboard (see browserArgs).
    grantPermissions: async () => {},
    close: () => page.close(),
  };
  return { page, context };
}
