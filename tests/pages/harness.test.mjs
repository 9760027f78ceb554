// The harness's two bridges record the same commands with the same arguments, the real init
// script stays off pages outside /__vesk/, and nothing leaves the loopback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h.close();
});

// A page under /__vesk/ that runs no app code of its own.
const BLANK = '/__vesk/__harness-blank.html';

async function exercise(page) {
  return page.evaluate(async () => {
    const d = window.veskDesktop;
    d.setTheme();
    d.chromeColors('#000');
    d.setLogin('yes');
    d.openExternal('https://example.org/');
    d.fs.read('/a', 0);
    d.run('/w', 'ls', 0);
    d.pcCheck('');
    d.mcp.start('srv', 'node');
    d.term.open('', 80, 24);
    d.browser.bounds({ x: 1, y: 2, w: 3, h: 4 }, 1);
    const acted = await d.browser.act('snapshot', undefined);
    let failed = null;
    try {
      await d.fs.list('/nope');
    } catch (e) {
      failed = e;
    }
    return { acted, failed, info: await d.info() };
  });
}

test('stub and real init script record the same calls and answers', async () => {
  const runs = {};
  for (const bridge of ['init', 'stub']) {
    const s = await h.open({ bridge, path: BLANK, answers: { browser_act: '{"ok":true}', fs_list: () => { throw new Error('that folder doesn\'t exist'); } } });
    try {
      const r = await exercise(s.page);
      // Quiet commands settle on their own; wait for the last of them.
      await s.bridge.waitFor('browser_bounds');
      runs[bridge] = { r, calls: s.bridge.calls.map(({ cmd, args }) => ({ cmd, args })) };
      if (bridge === 'init') assert.ok(s.bridge.calls.every((c) => c.key === s.bridge.key));
    } finally {
      await s.close();
    }
  }
  assert.deepEqual(runs.stub, runs.init);
  assert.deepEqual(runs.init.r.acted, { ok: true });
  assert.equal(runs.init.r.failed, "that folder doesn't exist");
  assert.equal(runs.init.r.info.platform, 'linux');
  const byCmd = Object.fromEntries(runs.init.calls.map((c) => [c.cmd, c.args]));
  assert.deepEqual(byCmd.set_theme, { mode: 'system' });
  assert.deepEqual(byCmd.fs_read, { path: '/a', max: null });
  assert.deepEqual(byCmd.mcp_start, { id: 'srv', command: 'node', args: [], env: null, cwd: null });
});

test('a queued quick payload that the handler trips over does not lose the ones after it', async () => {
  const pushes = ['a', 'b', 'c'].map((text) => ['quick', { text, screen: null, screenError: null }]);
  const s = await h.open({ path: BLANK, pushes });
  try {
    const got = await s.page.evaluate(() => {
      const seen = [];
      window.veskDesktop.onQuick(null);
      window.veskDesktop.onQuick((p) => {
        if (p.text === 'a') throw new Error('broken');
        seen.push(p.text);
      });
      return seen;
    });
    assert.deepEqual(got, ['b', 'c']);
  } finally {
    await s.close();
  }
});

test('pushes made before the page runs wait in the quick queue; other pages get no bridge; no address off the loopback', async () => {
  const s = await h.open({ path: BLANK, pushes: [['quick', { text: 'a', screen: null, screenError: null }], ['quick', { text: 'b', screen: null, screenError: null }]] });
  try {
    const got = await s.page.evaluate(() => {
      const seen = [];
      window.veskDesktop.onQuick((p) => seen.push(p.text));
      return seen;
    });
    assert.deepEqual(got, ['a', 'b']);
    await s.bridge.push('quick', { text: 'c', screen: null, screenError: null });
    await s.goto('/__fixtures/__none.html');
    assert.deepEqual(await s.page.evaluate(() => [typeof window.veskDesktop, typeof window.__veskNative]), ['undefined', 'undefined']);
    const net = await s.page.evaluate(() => fetch('https://example.org/').then(() => 'reached', () => 'blocked'));
    assert.equal(net, 'blocked');
  } finally {
    await s.close();
  }
});

test('a look at the page while it loads leaves the navigation its answer', async () => {
  const s = await h.open({ path: BLANK });
  try {
    // The page's load lasts while its image arrives; a look at the page goes in the middle of it,
    // as an answer the page's start asks for is pushed while the test's goto waits.
    const looked = new Promise((resolve, reject) => {
      const seen = (r) => {
        if (!r.url().includes('/__slow')) return;
        s.page.off('request', seen);
        s.page.evaluate(() => document.title).then(resolve, reject);
      };
      s.page.on('request', seen);
    });
    let timer;
    const stuck = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error('the navigation did not answer within a minute')), 60000);
    });
    try {
      await Promise.race([s.goto('/__fixtures/slow-load.html'), stuck]);
    } finally {
      clearTimeout(timer);
    }
    assert.equal(await looked, 'slow load');
  } finally {
    await s.close();
  }
});

test('terminal output reaches onText as text and onData as base64 of its UTF-8 bytes, on both bridges', async () => {
  for (const bridge of ['init', 'stub']) {
    const s = await h.open({ bridge, path: BLANK });
    try {
      const got = await s.page.evaluate(async () => {
        const seen = [];
        window.veskDesktop.term.onText((id, text) => seen.push(['text', id, text]));
        window.veskDesktop.term.onData((id, b64) => seen.push(['data', id, b64]));
        await window.__veskNative.term(3, 'caf\u00e9 \u20ac\x1b[0m\ufffd');
        return seen;
      });
      const text = 'caf\u00e9 \u20ac\x1b[0m\ufffd';
      assert.deepEqual(got, [['text', 3, text], ['data', 3, Buffer.from(text).toString('base64')]], bridge);
    } finally {
      await s.close();
    }
  }
});
