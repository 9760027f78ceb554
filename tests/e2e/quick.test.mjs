// The real program under Xvfb: smoke-test mode, the quick-entry box driven by its shortcut and
// keys, and a screenshot of the virtual screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStandin } from '../../service/standin.mjs';
import { launchDesktop, processesOf, withProgram } from './desktop.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const OK_LINE = 'VESKAI_SMOKE OK UI loaded, quick entry opened\n';

async function smoke({ origin, args = [], ms }) {
  const desktop = await launchDesktop({ origin, args, env: { VESKAI_SMOKE: '1' } });
  try {
    const code = await desktop.waitForExit(ms);
    return { code, output: desktop.output(), home: desktop.home };
  } finally {
    await desktop.close();
  }
}

// The width and height of a JPEG, from its first start-of-frame segment.
function jpegSize(bytes) {
  assert.equal(bytes.readUInt16BE(0), 0xffd8, 'a JPEG starts with SOI');
  for (let at = 2; at + 9 < bytes.length; ) {
    const marker = bytes.readUInt16BE(at);
    const length = bytes.readUInt16BE(at + 2);
    if (marker >= 0xffc0 && marker <= 0xffc3) return { width: bytes.readUInt16BE(at + 7), height: bytes.readUInt16BE(at + 5) };
    at += 2 + length;
  }
  throw new Error('no frame header in the JPEG');
}

function dataUrlSize(url) {
  const prefix = 'data:image/jpeg;base64,';
  assert.ok(url.startsWith(prefix), url.slice(0, 40));
  const b64 = url.slice(prefix.length);
  assert.match(b64, /^[A-Za-z0-9+/]+={0,2}$/);
  return jpegSize(Buffer.from(b64, 'base64'));
}

test('smoke-test mode passes against the stand-in, also with --hidden', async () => {
  const standin = await startStandin({ port: 0, appDir: path.join(root, 'app') });
  try {
    for (const args of [[], ['--hidden']]) {
      const { code, output } = await smoke({ origin: standin.origin, args, ms: 120000 });
      assert.ok(output.includes(OK_LINE), `${args}: ${output}`);
      assert.equal(code, 0, output);
    }
  } finally {
    await standin.close();
  }
});

test('smoke-test mode without the service: the watchdog line and status 1', async () => {
  const standin = await startStandin({ port: 0 });
  const origin = standin.origin;
  await standin.close();
  // The watchdog gives up a minute after start-up; a loaded machine may take long to get there.
  const { code, output } = await smoke({ origin, ms: 240000 });
  assert.ok(output.includes('VESKAI_SMOKE FAIL timed out waiting for the UI\n'), output);
  assert.ok(!output.includes('VESKAI_SMOKE OK'), output);
  assert.equal(code, 1);
});

// Processes running `sleep 7263.75` in the desktop with home `home`: the smoke fixture's server.
const marked = (home) => processesOf(home, 'sleep\x007263.75\x00');

test('smoke-test mode: a reload after ready still passes; the watchdog ends what the page started', { timeout: 600000 }, async () => {
  for (const mode of ['reload', 'hang']) {
    const standin = await startStandin({ port: 0, appDir: path.join(root, 'tests', 'fixtures', 'app-smoke'), fixtures: true });
    standin.reports.push({ what: 'mode', value: mode });
    let home = null;
    try {
      const run = await smoke({ origin: standin.origin, ms: 240000 });
      const { code, output } = run;
      home = run.home;
      if (mode === 'reload') {
        assert.ok(output.includes(OK_LINE), output);
        assert.equal(code, 0, output);
      } else {
        assert.ok(standin.reports.some((r) => r.what === 'opened'), JSON.stringify(standin.reports));
        assert.ok(output.includes('VESKAI_SMOKE FAIL timed out waiting for the UI\n'), output);
        assert.equal(code, 1);
        for (let i = 0; i < 100 && marked(home).length; i++) await sleep(100);
        assert.deepEqual(marked(home), [], 'the server ended with the program');
      }
    } finally {
      if (home) for (const pid of marked(home)) process.kill(Number(pid), 'SIGKILL');
      await standin.close();
    }
  }
});

test('the quick-entry box opens, sends and closes; a capture answers a JPEG of the screen', async () => {
  // The probe page as the main page, beside the real quick-entry page.
  const appDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-quick-app-'));
  fs.copyFileSync(path.join(root, 'tests', 'fixtures', 'app-quick', 'index.html'), path.join(appDir, 'index.html'));
  // The real box, where F2 stands for a broken paste (half an emoji at the caret) and F3 measures
  // the box as drawn, with a short text and then one over the limit: every part inside the box,
  // no row scrolling sideways, no text cut.
  const brokenPaste = `<script>addEventListener('keydown', (e) => {
    const t = document.getElementById('t');
    if (e.key === 'F2') {
      t.setRangeText('\\ud83d', t.selectionStart, t.selectionEnd, 'end');
      t.dispatchEvent(new Event('input', { bubbles: true }));
    }
    if (e.key !== 'F3') return;
    const measure = () => {
      const box = document.getElementById('box').getBoundingClientRect();
      const bad = [];
      for (const el of document.querySelectorAll('#box *')) {
        const r = el.getBoundingClientRect();
        if (!r.width) continue;
        if (r.left < box.left - 0.5 || r.right > box.right + 0.5) bad.push(el.id || el.className || el.tagName);
        if (el.children.length === 0 && el.tagName !== 'TEXTAREA' && el.scrollWidth > el.clientWidth + 1) bad.push('cut ' + (el.id || el.textContent));
      }
      for (const row of document.querySelectorAll('.row')) if (row.scrollWidth > row.clientWidth) bad.push('row ' + row.id);
      return bad;
    };
    const short = measure();
    t.value = 'x'.repeat(8001);
    t.dispatchEvent(new Event('input', { bubbles: true }));
    const long = measure();
    const hint = document.getElementById('hint').textContent;
    t.value = '';
    t.dispatchEvent(new Event('input', { bubbles: true }));
    fetch('/__report', { method: 'POST', body: JSON.stringify({ what: 'quick-layout', value: { short, long, hint } }) });
  }, true);</script>`;
  const quick = fs.readFileSync(path.join(root, 'app', 'quick.html'), 'utf8');
  fs.writeFileSync(path.join(appDir, 'quick.html'), quick.replace('</body>', brokenPaste + '</body>'));
  fs.copyFileSync(path.join(root, 'app', 'fonts.css'), path.join(appDir, 'fonts.css'));
  const standin = await startStandin({ port: 0, appDir, fixtures: true });
  try {
    await withProgram(standin, {}, async (desktop) => {
      // The box's page is ready once its style sheet has come (its script waits for it).
      let styleLoads = 0;
      standin.server.on('request', (req) => {
        if (req.url === '/__vesk/fonts.css') styleLoads += 1;
      });
      const quickWindows = () => desktop.visibleWindows('^vesk AI quick entry$');
      const until = async (what, check, ms = 30000) => {
        for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) if (await check()) return;
        throw new Error(`timed out: ${what}`);
      };
      let opens = 0;
      const open = async () => {
        const loads = styleLoads;
        opens += 1;
        await desktop.xdotool('key', 'ctrl+shift+space');
        await until(`the box shows (opening ${opens})`, async () => (await quickWindows()).length === 1);
        await until('the box loads its page', () => styleLoads > loads);
        await sleep(400);
      };
      const closed = () => until('the box closes', async () => (await quickWindows()).length === 0);
      const payloads = () => standin.reports.filter((r) => r.what === 'quick').map((r) => r.value);
      await standin.waitFor((r) => r.what === 'loaded', 30000);
      const shot = (await standin.waitFor((r) => r.what === 'capture', 30000)).value;
      assert.deepEqual(Object.keys(shot), ['dataUrl'], JSON.stringify(shot).slice(0, 200));
      assert.deepEqual(dataUrlSize(shot.dataUrl), { width: 1600, height: 1000 });
      // The main window was hidden for the picture and is back.
      await until('the main window is back', async () => (await desktop.visibleWindows('^vesk AI$')).length === 1);

      // Keys go to the window under the pointer: there is no window manager.
      await desktop.xdotool('mousemove', '800', '260');
      await open();
      const [id] = await quickWindows();
      const geometry = await desktop.xdotool('getwindowgeometry', id);
      assert.match(geometry, /Position: 480,200/); // centred on 1600 × 1000, top at a fifth
      assert.match(geometry, /Geometry: 640x132/);
      // No compositing manager runs here, so nothing would blend the box's clear margin: the
      // window is cut to its rounded card instead, a pixel inside its smoothed edge.
      const shape = execFileSync('xwininfo', ['-id', id, '-shape'], { env: desktop.env, encoding: 'utf8' });
      assert.match(shape, /Depth: 24\n/);
      assert.match(shape, /Window shape extents: +622x114\+9\+9\n/);
      await desktop.xdotool('key', 'F3');
      const drawn = (await standin.waitFor((r) => r.what === 'quick-layout', 30000)).value;
      assert.deepEqual(drawn, { short: [], long: [], hint: 'Too long: only the first 8,000 characters are sent' });
      await desktop.xdotool('key', 'ctrl+shift+space');
      await closed();

      // Two questions before the main page is ready: both are kept, in order.
      for (const text of ['first', 'second']) {
        await open();
        await desktop.xdotool('type', '--delay', '20', text);
        await desktop.xdotool('key', 'Return');
        await closed();
      }
      await sleep(500);
      assert.deepEqual(payloads(), []);
      standin.reports.push({ what: 'go-ready' });
      await until('the kept payloads arrive', () => payloads().length >= 2);
      assert.deepEqual(payloads().map((p) => p.text), ['first', 'second']);
      standin.reports.splice(0, standin.reports.length, ...standin.reports.filter((r) => r.what !== 'quick'));

      await open();
      await desktop.xdotool('type', '--delay', '20', '  hello  ');
      await desktop.xdotool('key', '--delay', '30', 'Return', 'Return', 'Return');
      await closed();
      await until('the payload arrives', () => payloads().length >= 1);
      await sleep(500);
      assert.deepEqual(payloads(), [{ screen: null, screenError: null, text: 'hello' }]);

      await open();
      await desktop.xdotool('key', 'ctrl+shift+s');
      await desktop.xdotool('key', 'Return');
      await closed();
      await until('the payload with the picture arrives', () => payloads().length >= 2);
      const withScreen = payloads()[1];
      assert.equal(withScreen.text, '');
      assert.equal(withScreen.screenError, null);
      assert.deepEqual(dataUrlSize(withScreen.screen), { width: 1600, height: 1000 });

      await open();
      await desktop.xdotool('type', 'cut ');
      await desktop.xdotool('key', 'F2');
      await desktop.xdotool('type', 'here');
      await desktop.xdotool('key', 'Return');
      await closed();
      await until('the payload with a broken character arrives', () => payloads().length >= 3);
      assert.equal(payloads()[2].text, 'cut \ufffdhere');

      await open();
      await desktop.xdotool('type', 'never sent');
      await desktop.xdotool('key', 'Escape');
      await closed();
      await sleep(500);
      assert.equal(payloads().length, 3);
    });
  } finally {
    fs.rmSync(appDir, { recursive: true, force: true });
  }
});
