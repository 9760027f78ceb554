// The terminal pane: real shells on the computer, drawn with xterm.js, one sub-tab per terminal.
import { curProject, desk, el, host, icon, on } from './desk.js';
import { COPY_FAILED, copyToClipboard } from './code-block.js';
import { isShowing, register } from './layout.js';

// Published libraries come from the service origin, pinned and checked against their hashes.
const XTERM = [
  { kind: 'css', url: '/__lib/@xterm/xterm@5.5.0/css/xterm.css', integrity: 'sha384-8Xk9wy/gzEDUKrXtrmCFa2bBuK3BpjpDuL/p0SeKQX19Khl/M+lHOgD/CyYf7efP' },
  { kind: 'js', url: '/__lib/@xterm/xterm@5.5.0/lib/xterm.js', integrity: 'sha384-M169f14mRZOXm3hD/v2Ti0ThIT/RnAQagXA9nlE15yHAtrW19gdePJh/HaTzUOe/' },
  { kind: 'js', url: '/__lib/@xterm/addon-fit@0.10.0/lib/addon-fit.js', integrity: 'sha384-iF+jqbuti4XlB64clWgFWYEscb+UnSRv3VgVikGYZu+otNFnSHr7y7NcKfBnGizn' },
];

let loading = null;

function loadOne({ kind, url, integrity }) {
  return new Promise((resolve, reject) => {
    const node = document.createElement(kind === 'css' ? 'link' : 'script');
    if (kind === 'css') {
      node.rel = 'stylesheet';
      node.href = url;
    } else {
      node.src = url;
    }
    node.integrity = integrity;
    node.crossOrigin = 'anonymous';
    node.onload = () => resolve();
    node.onerror = () => {
      node.remove();
      reject(new Error('could not load ' + url));
    };
    document.head.append(node);
  });
}

// Shared by every terminal; a failed load is forgotten so the next terminal tries again.
function loadXterm() {
  if (!loading) {
    loading = Promise.all(XTERM.map(loadOne)).then(() => {
      if (typeof window.Terminal !== 'function' || !window.FitAddon) throw new Error('xterm.js did not load');
    });
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}

// The bytes of a base64 text, each decoded character one byte, so split characters join later.
export function b64Bytes(b64) {
  const s = atob(String(b64));
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

export function exitLine(code) {
  const has = code !== undefined && code !== null;
  return '\r\n\x1b[90m[process exited' + (has ? ' with code ' + code : '') + ']\x1b[0m\r\n';
}

function colours() {
  const css = getComputedStyle(document.documentElement);
  const v = (name) => css.getPropertyValue(name).trim();
  return { background: v('--surface'), foreground: v('--text'), cursor: v('--primary'), selectionBackground: v('--container') };
}


function createTerminalPane(root) {
  root.classList.add('term-pane');
  const tools = el('div', 'pane-tools');
  const tabsBox = el('div', 'term-tabs');
  const add = el('button', 'icon-btn small');
  add.title = 'New terminal';
  add.append(icon('add'));
  tools.append(tabsBox, add);
  const area = el('div', 'term-area');
  root.append(tools, area);

  const tabs = [];
  let current = null;
  let counter = 0;
  let dead = false;

  // Output and ends that arrive while a terminal is opening, before term_open has answered with
  // their id (the shell's first prompt is often among them), kept within bounds until it has.
  // Output is kept as xterm takes it: text, or bytes from an older shell's base64.
  const early = new Map();
  let opening = 0;
  let earlyBytes = 0;
  const EARLY_MAX = 1 << 20;
  const dropEarly = (id) => {
    const e = early.get(id);
    for (const data of e.data) earlyBytes -= data.length;
    early.delete(id);
  };
  const keepEarly = (id, fn) => {
    if (!opening) return;
    let e = early.get(id);
    if (!e) {
      // Ids only grow: the terminal being opened has the newest, so older ones make way.
      if (early.size >= 16) dropEarly(Math.min(...early.keys()));
      e = { data: [], bytes: 0, exited: false, code: undefined };
      early.set(id, e);
    }
    fn(e);
  };
  const takeEarly = (t) => {
    const e = t.id != null ? early.get(t.id) : undefined;
    if (e) {
      early.delete(t.id);
      for (const data of e.data) {
        earlyBytes -= data.length;
        t.term.write(data);
      }
      if (e.exited) {
        t.exited = true;
        t.term.write(exitLine(e.code));
        drawTabs();
      }
    }
    if (!opening) {
      early.clear();
      earlyBytes = 0;
    }
  };

  const drawTabs = () => {
    tabsBox.replaceChildren(
      ...tabs.map((t) => {
        const b = el('div', 'term-tab' + (t === current ? ' on' : '') + (t.exited ? ' exited' : ''));
        b.append(icon('terminal'), el('span'));
        b.lastChild.textContent = t.name;
        const x = el('button', 'term-tab-close');
        x.title = 'Close';
        x.append(icon('close'));
        b.append(x);
        b.addEventListener('click', (e) => {
          if (x.contains(e.target)) closeTerm(t);
          else front(t);
        });
        return b;
      }),
    );
  };

  const fit = (t) => {
    try {
      if (t && t.fit && t.box.offsetParent !== null) t.fit.fit();
    } catch {
      // A hidden area has no size to fit to.
    }
  };

  const front = (t) => {
    current = t;
    for (const o of tabs) o.box.hidden = o !== t;
    drawTabs();
    requestAnimationFrame(() => {
      fit(t);
      if (t.term) t.term.focus();
    });
  };

  const closeTerm = (t) => {
    if (t.id != null && !t.exited) desk.term.close(t.id);
    try {
      if (t.term) t.term.dispose();
    } catch {
      // Already gone.
    }
    t.box.remove();
    const i = tabs.indexOf(t);
    if (i >= 0) tabs.splice(i, 1);
    if (current === t) current = tabs.length ? tabs[tabs.length - 1] : null;
    if (current) front(current);
    else drawTabs();
  };

  const offline = () => {
    for (const n of area.querySelectorAll('.pane-empty')) n.remove();
    const msg = el('div', 'pane-empty');
    msg.append(icon('cloud_off'), el('span'));
    msg.lastChild.textContent = 'could not load the terminal (offline?)';
    area.append(msg);
  };

  const start = async (cwd) => {
    try {
      await loadXterm();
    } catch {
      offline();
      return null;
    }
    if (dead) return null;
    for (const n of area.querySelectorAll('.pane-empty')) n.remove();
    const project = curProject();
    const t = {
      name: 'Terminal ' + ++counter,
      cwd: cwd || (project && project.folder) || null,
      id: null,
      exited: false,
      box: el('div', 'term-box'),
    };
    area.append(t.box);
    tabs.push(t);
    t.term = new window.Terminal({
      fontFamily: getComputedStyle(document.documentElement).getPropertyValue('--mono').trim() || 'monospace',
      fontSize: 13,
      cursorBlink: true,
      scrollback: 5000,
      allowProposedApi: false,
      theme: colours(),
    });
    t.fit = new window.FitAddon.FitAddon();
    t.term.loadAddon(t.fit);
    t.term.open(t.box);
    front(t);
    fit(t);
    t.term.attachCustomKeyEventHandler((e) => {
      if (e.type !== 'keydown' || !(e.ctrlKey || e.metaKey)) return true;
      const k = String(e.key).toLowerCase();
      if (k === 'c' && t.term.hasSelection()) {
        copyToClipboard(t.term.getSelection()).then((ok) => {
          // The fallback copy selects a text area of its own, which takes the focus.
          t.term.focus();
          if (!ok && host.toast) host.toast(COPY_FAILED);
        });
        return false;
      }
      // Ctrl+V is left to the browser's own paste event, which xterm turns into one paste, bracketed
      // when the shell asked for it, so pasted lines wait for Enter; xterm only must not send ^V.
      // (Writing the clipboard's text to the shell here as well bypassed that guard and pasted twice.)
      if (k === 'v') return false;
      return true;
    });
    t.term.onData((data) => {
      if (t.id != null && !t.exited) desk.term.write(t.id, data).catch(() => {});
    });
    t.term.onResize(({ cols, rows }) => {
      if (t.id != null && !t.exited) desk.term.resize(t.id, cols, rows);
    });
    opening++;
    try {
      t.id = await desk.term.open(t.cwd, t.term.cols || 80, t.term.rows || 24);
    } catch (e) {
      t.term.write('\r\n\x1b[31m' + String((e && e.message) || e) + '\x1b[0m\r\n');
    } finally {
      opening--;
    }
    // Closed while it was opening: its shell has started by now and has to be ended too.
    if (t.id != null && (dead || !tabs.includes(t))) {
      desk.term.close(t.id);
      t.id = null;
      takeEarly(t);
      return null;
    }
    takeEarly(t);
    return t;
  };

  // Settles once xterm has taken the output in, so a flood waits in the shell, not in the page.
  const output = (id, data) => {
    const t = tabs.find((x) => x.id === id);
    if (t && t.term) return new Promise((resolve) => t.term.write(data, resolve));
    keepEarly(id, (e) => {
      if (earlyBytes + data.length > EARLY_MAX || e.bytes + data.length > EARLY_MAX / 4) return;
      e.data.push(data);
      e.bytes += data.length;
      earlyBytes += data.length;
    });
    return undefined;
  };
  // A shell with onText sends text whose characters are whole; an older one only base64.
  const offData = desk.term.onText
    ? desk.term.onText((id, text) => output(id, String(text)))
    : desk.term.onData((id, b64) => output(id, b64Bytes(b64)));
  const offExit = desk.term.onExit((id, code) => {
    const t = tabs.find((x) => x.id === id);
    if (!t) {
      keepEarly(id, (e) => {
        e.exited = true;
        e.code = code;
      });
      return;
    }
    t.exited = true;
    if (t.term) t.term.write(exitLine(code));
    drawTabs();
  });
  const offLayout = on('layout', () => {
    if (isShowing('terminal')) fit(current);
  });
  const offTheme = on('theme', () => {
    const c = colours();
    for (const t of tabs) if (t.term) t.term.options.theme = c;
  });

  add.addEventListener('click', () => start());
  start();

  return {
    show() {
      if (!current) return;
      fit(current);
      if (current.term) current.term.focus();
    },
    focus(opts) {
      if (opts && opts.cwd) return start(opts.cwd);
    },
    destroy() {
      dead = true;
      for (const t of tabs.slice()) closeTerm(t);
      offData();
      offExit();
      offLayout();
      offTheme();
    },
  };
}

register({ id: 'terminal', icon: 'terminal', title: 'Terminal', toolbar: true, keys: 'Ctrl+`', create: createTerminalPane });
