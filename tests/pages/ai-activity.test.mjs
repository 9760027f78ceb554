// Activities in Chromium: the card opens the page in its sandboxed frame, Escape and the frame's
// own message close it, forged messages do not, and the frame reaches neither the network nor the
// chat page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, chromiumOnly } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h && h.close());

async function openFixture() {
  const s = await h.open({ path: '/__fixtures/ai-activity.html', bridge: 'none' });
  await s.page.waitForFunction(() => window.fixtureReady);
  return s;
}

const block = (src) => 'Try this:\n```activity\n' + src + '\n```';
const overlayCount = (page) => page.$$eval('.ai-activity-overlay', (l) => l.length);

async function openCard(s, src) {
  await s.page.evaluate((t) => window.render(t), block(src));
  await s.page.locator('.ai-activity-open').click();
  await s.page.waitForSelector('.ai-activity-overlay.open iframe');
  const frame = await (await s.page.$('.ai-activity-overlay iframe')).contentFrame();
  await frame.waitForFunction(() => document.readyState === 'complete');
  return frame;
}

const QUIZ = `<h2>Quiz</h2>
<p id="sum">$x^2 + 1$ and $\\sqrt{4} \\times 3$</p>
<p id="keep">costs $5 and $10</p>
<script>
localStorage.setItem('best', 7);
document.getElementById('keep').dataset.best = localStorage.getItem('best') + '/' + localStorage.length + '/' + localStorage.key(0) + '/' + localStorage.getItem('none');
window.touched = 'fresh';
</script>`;

test('an activity opens from its card and Escape inside it closes it', async () => {
  const s = await openFixture();
  try {
    const frame = await openCard(s, QUIZ);
    const shape = await s.page.$eval('.ai-activity-overlay', (o) => {
      const f = o.querySelector('iframe');
      return {
        role: o.getAttribute('role'),
        modal: o.getAttribute('aria-modal'),
        label: o.getAttribute('aria-label'),
        sandbox: f.getAttribute('sandbox'),
        referrer: f.referrerPolicy,
        title: f.title,
        buttons: [...o.querySelectorAll('.ai-activity-bar button')].map((b) => [b.dataset.act, b.title]),
      };
    });
    assert.deepEqual(shape, {
      role: 'dialog',
      modal: 'true',
      label: 'Quiz',
      sandbox: 'allow-scripts allow-modals',
      referrer: 'no-referrer',
      title: 'Quiz',
      buttons: [
        ['restart', 'Start again'],
        ['save', 'Save as a file'],
        ['close', 'Close (Esc)'],
      ],
    });

    // Inside: the fragment was wrapped, maths fixed up, storage works although it is blocked.
    await frame.waitForFunction(() => !document.getElementById('sum').textContent.includes('$'));
    const inside = await frame.evaluate(() => ({
      sum: document.getElementById('sum').textContent,
      keep: document.getElementById('keep').textContent,
      best: document.getElementById('keep').dataset.best,
      firstInHead: document.head.firstElementChild.getAttribute('http-equiv'),
      // The frame's own origin (its address names the chat's host; the sandbox makes it opaque).
      origin: self.origin,
    }));
    assert.deepEqual(inside, {
      sum: 'x² + 1 and √(4) × 3',
      keep: 'costs $5 and $10',
      best: '7/1/best/null',
      firstInHead: 'Content-Security-Policy',
      origin: 'null',
    });

    // The page's own Escape handler (not the chat's) is what closes it here.
    await frame.evaluate(() => dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    await s.page.waitForFunction(() => !document.querySelector('.ai-activity-overlay'));

    // Escape in the chat closes it too, and so does the close button.
    await openCard(s, QUIZ);
    // Focus back in the chat's own document first: WebKit keeps it in the frame when the frame
    // element alone is blurred.
    assert.equal(await s.page.evaluate(() => (window.focus(), document.activeElement.blur(), document.activeElement.tagName)), 'BODY');
    await s.page.keyboard.press('Escape');
    await s.page.waitForFunction(() => !document.querySelector('.ai-activity-overlay'));
    await openCard(s, QUIZ);
    await s.page.locator('[data-act="close"]').click();
    assert.equal(await overlayCount(s.page), 0);
  } finally {
    await s.close();
  }
});

test('a forged close from another window does not close the activity', async () => {
  const s = await openFixture();
  try {
    const frame = await openCard(s, '<title>Game</title><p>play</p>');
    await s.page.evaluate(() => {
      window.postMessage({ veskActivity: 'close' }, '*');
      document.getElementById('other').contentWindow.eval("parent.postMessage({ veskActivity: 'close' }, '*')");
    });
    await s.page.waitForFunction(() => window.messages.filter((m) => m && m.veskActivity === 'close').length === 2);
    await s.page.waitForTimeout(100);
    assert.equal(await overlayCount(s.page), 1);

    // The open frame's own message does close it.
    await frame.evaluate(() => parent.postMessage({ veskActivity: 'close' }, '*'));
    await s.page.waitForFunction(() => !document.querySelector('.ai-activity-overlay'));
  } finally {
    await s.close();
  }
});

// Markup meant to get code in ahead of the policy: a script before <html> and "<head" in a comment.
const PROBE = `<script>window.early = 1; fetch('REPORT/__report?leak=early').catch(() => {});</script>
<!-- <head> --><html><head><title>Probe</title></head><body><p>probe</p>
<img src="REPORT/__report?leak=img"><link rel="stylesheet" href="REPORT/__report?leak=css">
<iframe src="REPORT/__report?leak=frame"></iframe>
<form action="REPORT/__report?leak=form" method="post"><button id="go">go</button></form>
<script>
const R = 'REPORT';
const out = {};
const attempt = async (name, fn) => { try { await fn(); out[name] = 'reached'; } catch (e) { out[name] = 'blocked'; } };
window.results = (async () => {
  await attempt('fetch', () => fetch(R + '/__report?leak=fetch', { method: 'POST', mode: 'no-cors', body: '{}' }));
  await attempt('xhr', () => new Promise((ok, no) => { const x = new XMLHttpRequest(); x.onload = ok; x.onerror = no; x.open('GET', R + '/__report?leak=xhr'); x.send(); }));
  // A beacon is queued whatever happens to it later; the requests seen tell.
  navigator.sendBeacon(R + '/__report?leak=beacon', '{}');
  await attempt('socket', () => new Promise((ok, no) => { const w = new WebSocket(R.replace('http', 'ws') + '/__report?leak=ws'); w.onopen = ok; w.onerror = no; }));
  await attempt('script', () => new Promise((ok, no) => { const e = document.createElement('script'); e.src = R + '/__vesk/md.js?leak=script'; e.onload = ok; e.onerror = no; document.head.append(e); }));
  await attempt('parentDocument', () => parent.document.title);
  await attempt('parentBridge', () => { if (parent.activity === undefined) throw 0; });
  await attempt('parentStorage', () => parent.localStorage.length);
  await attempt('topNavigation', () => { top.location.href = R + '/__report?leak=top'; });
  await attempt('popup', () => { if (!window.open(R + '/__report?leak=popup')) throw 0; });
  document.getElementById('go').click();
  return out;
})();
</script></body></html>`;

test('the frame reaches neither the network nor the chat page', async () => {
  const s = await openFixture();
  try {
    // What reaches the stand-in's socket, not what the browser merely considered asking for.
    const seen = [];
    const hit = (req) => seen.push(req.url);
    h.standin.server.on('request', hit);
    const src = PROBE.replaceAll('REPORT', s.origin);
    const frame = await openCard(s, src);
    const results = await frame.evaluate(() => window.results);
    assert.deepEqual(results, {
      fetch: 'blocked',
      xhr: 'blocked',
      socket: 'blocked',
      script: 'blocked',
      parentDocument: 'blocked',
      parentBridge: 'blocked',
      parentStorage: 'blocked',
      topNavigation: 'blocked',
      popup: 'blocked',
    });
    assert.equal(await frame.evaluate(() => window.early), 1, 'the early script ran, under the policy');

    // A request from the chat page itself is seen, so silence from the frame means something.
    await s.page.evaluate(() => fetch('/__report?control=1', { method: 'POST', body: '{}' }));
    await s.page.waitForTimeout(300);
    assert.ok(seen.some((u) => u.includes('control=1')));
    assert.deepEqual(seen.filter((u) => u.includes('leak')), []);
    assert.deepEqual(h.standin.reports.filter((r) => JSON.stringify(r).includes('leak')), []);
    assert.equal(s.page.url(), s.origin + '/__fixtures/ai-activity.html');
    h.standin.server.off('request', hit);
  } finally {
    await s.close();
  }
});

test('errors show one banner and post messages; Start again starts over; Save downloads the page', chromiumOnly('waits for the download with page.waitForEvent'), async () => {
  const s = await openFixture();
  try {
    const src = `<title>A/B?</title><p id="p">on</p><script>
setTimeout(() => { throw new Error('first failure'); }, 0);
setTimeout(() => { Promise.reject(new Error('second')); }, 10);
setTimeout(() => { throw new Error('ResizeObserver loop limit exceeded'); }, 20);
</script>`;
    const frame = await openCard(s, src);
    await s.page.waitForFunction(() => window.messages.filter((m) => m && m.veskActivity === 'error').length >= 2);
    await s.page.waitForTimeout(100);
    const errs = await s.page.evaluate(() => window.messages.filter((m) => m && m.veskActivity === 'error').map((m) => m.message));
    assert.equal(errs.length, 2);
    assert.match(errs[0], /first failure/);
    assert.match(errs[1], /second/);
    const banners = await frame.$$eval('[role="alert"]', (l) => l.map((d) => d.textContent));
    assert.equal(banners.length, 1);
    assert.match(banners[0], /^Something in this activity broke \(.*first failure\)\. Try Start again, or ask vesk AI to fix it\.$/);

    await frame.evaluate(() => {
      document.getElementById('p').textContent = 'changed';
    });
    await s.page.locator('[data-act="restart"]').click();
    await frame.waitForFunction(() => document.getElementById('p') && document.getElementById('p').textContent === 'on');

    const [download] = await Promise.all([s.page.waitForEvent('download'), s.page.locator('[data-act="save"]').click()]);
    assert.equal(download.suggestedFilename(), 'A B.html');
    const saved = await new Promise((resolve, reject) => {
      download.createReadStream().then((st) => {
        const parts = [];
        st.on('data', (c) => parts.push(c));
        st.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
        st.on('error', reject);
      }, reject);
    });
    assert.match(saved, /^<!doctype html><html><head><meta http-equiv="Content-Security-Policy"/);
    assert.ok(saved.includes('<p id="p">on</p>'));
  } finally {
    await s.close();
  }
});
