// The conversation view when replies are long and chats are long: a reply drawn while it streams
// ends exactly as drawn at once, and a long chat opens at its end and draws its earlier messages
// as the person scrolls up, still found by the search.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, sendText } from './harness.mjs';
import { delta } from '../../service/routes/chat.mjs';
import { REPLIES } from '../fixtures/stream-replies.mjs';

const h = useHarness();

async function open(opts = {}) {
  const s = await h.open(opts);
  await s.bridge.waitFor('ui_ready');
  await s.page.waitForFunction(() => window.katex);
  return s;
}

const pieces = (text, size) => Array.from({ length: Math.ceil(text.length / size) }, (_, i) => text.slice(i * size, (i + 1) * size));

test('a reply drawn as it streams in pieces is, at every step and at the end, the reply drawn at once', async () => {
  const s = await open();
  const { page } = s;
  try {
    const differ = await page.evaluate(async (replies) => {
      const { renderAnswer } = await import('/__vesk/chat-view.js');
      const out = [];
      const once = (text, done) => {
        const b = document.createElement('div');
        renderAnswer(b, '', text, done);
        return b.innerHTML;
      };
      for (const reply of replies) {
        const live = document.createElement('div');
        for (let n = 3; n < reply.length; n += 3) {
          renderAnswer(live, '', reply.slice(0, n), false);
          if (live.innerHTML !== once(reply.slice(0, n), false)) out.push([reply.slice(0, n), live.innerHTML]);
        }
        renderAnswer(live, '', reply, true);
        if (live.innerHTML !== once(reply, true)) out.push([reply, live.innerHTML]);
      }
      return out;
    }, REPLIES);
    assert.deepEqual(differ, []);

    // Through the real stream: the stored reply keeps the element it streamed into, which must
    // read as a fresh drawing of what was stored.
    const reply = REPLIES.slice(0, 8).join('\n\n');
    h.standin.script.chat = { lines: [...pieces(reply, 10).map((p) => delta(p)), 'data: [DONE]'], delayMs: 2 };
    await sendText(page, 'Show me everything');
    await page.waitForFunction(() => document.getElementById('sendBtn').title === 'Send' && !document.querySelector('.msg.ai.live'), null, { timeout: 120000 });
    const r = await page.evaluate(async () => {
      const { renderAnswer } = await import('/__vesk/chat-view.js');
      const { cur } = await import('/__vesk/chat-store.js');
      const rows = document.querySelectorAll('#messages .msg.ai');
      const b = document.createElement('div');
      b.className = 'bubble ai-bubble';
      renderAnswer(b, '', cur().messages.at(-1).content, true);
      const shown = rows[rows.length - 1].querySelector('.bubble');
      return { same: shown.outerHTML === b.outerHTML, actions: rows[rows.length - 1].querySelectorAll('.actions button').length };
    });
    assert.deepEqual(r, { same: true, actions: 6 });
    assert.deepEqual(s.errors, []);
  } finally {
    delete h.standin.script.chat;
    await s.close();
  }
});

const NEEDLE = 'periwinkle-walrus';
const longChat = () => ({
  id: 'clong',
  title: 'A long talk',
  updatedAt: Date.now(),
  messages: Array.from({ length: 300 }, (_, i) =>
    i % 2
      ? { role: 'assistant', content: `Answer ${i}: ` + 'The sum $\\sum_k k^2$ grows.\n\n' + 'It grows, and **that** matters to us all.\n\n'.repeat(19) }
      : { role: 'user', content: `Question ${i}` + (i === 0 ? ' about the ' + NEEDLE : '') },
  ),
});

test('a long chat opens at its end, draws earlier messages on scrolling up in place, and the search finds its first message', async () => {
  const s = await open({ storage: { 'kx-ai-chats': [longChat(), { id: 'cshort', title: 'Short', updatedAt: 1, messages: [{ role: 'user', content: 'Hi' }] }], 'kx-ai-current-chat': 'cshort' } });
  const { page } = s;
  try {
    // All within one task, so nothing idle can draw more in between.
    const r = await page.evaluate(async () => {
      const { openChatById } = await import('/__vesk/chat-list.js');
      const scroll = document.getElementById('scroll');
      const rows = () => [...document.querySelectorAll('#messages .msg')];
      openChatById('clong');
      const first = rows();
      const atEnd = scroll.scrollHeight - scroll.clientHeight - scroll.scrollTop;
      const top = first[0];
      scroll.scrollTop = 0;
      const was = top.getBoundingClientRect().top;
      scroll.dispatchEvent(new Event('scroll'));
      return {
        first: first.length,
        last: first.at(-1).textContent.startsWith('Answer 299'),
        atEnd,
        more: rows().length - first.length,
        moved: top.getBoundingClientRect().top - was,
      };
    });
    assert.ok(r.first > 0 && r.first < 20, `${r.first} messages drawn first`);
    assert.equal(r.last, true);
    assert.ok(r.atEnd < 2, 'the view opens at the end');
    assert.ok(r.more > 0, 'scrolling up draws earlier messages');
    assert.ok(Math.abs(r.moved) < 1, `what was in view stays in place (moved ${r.moved} px)`);

    // The rest comes while the page is idle, in order, and a view at the end stays there.
    await page.evaluate(async () => (await import('/__vesk/chat-view.js')).jumpToEnd());
    await page.waitForFunction(() => document.querySelectorAll('#messages .msg').length === 300, null, { timeout: 120000 });
    const texts = await page.$$eval('#messages .msg', (rows) =>
      rows.map((e) => (e.matches('.user') ? e.querySelector('.user-text').textContent : e.querySelector('.answer').textContent.split(':')[0])),
    );
    assert.deepEqual(
      texts,
      Array.from({ length: 300 }, (_, i) => (i % 2 ? `Answer ${i}` : `Question ${i}` + (i === 0 ? ' about the ' + NEEDLE : ''))),
    );
    // Rows settle after they are drawn (the maths fonts arrive when they arrive): the view
    // follows them to the end.
    await page.waitForFunction(() => {
      const sc = document.getElementById('scroll');
      return sc.scrollHeight - sc.clientHeight - sc.scrollTop < 2;
    }, null, { timeout: 30000 });

    // A redraw (a rating here) keeps the place of a view scrolled away from the end.
    await page.evaluate(() => {
      const scroll = document.getElementById('scroll');
      scroll.scrollTop = scroll.scrollHeight / 2;
    });
    await page.waitForFunction(() => {
      const sc = document.getElementById('scroll');
      return sc.scrollHeight - sc.clientHeight - sc.scrollTop > 1000;
    });
    await page.waitForTimeout(200);
    const before = await page.evaluate(() => document.getElementById('scroll').scrollTop);
    await page.evaluate(() => {
      const sc = document.getElementById('scroll').getBoundingClientRect();
      const row = [...document.querySelectorAll('#messages .msg.ai')].find((e) => {
        const r = e.getBoundingClientRect();
        return r.bottom > sc.top && r.top < sc.bottom;
      });
      row.querySelector('[title="Good answer"]').click();
    });
    await page.waitForFunction(() => document.querySelector('#messages .msg.ai [title="Good answer"].on'));
    assert.equal(await page.evaluate(() => document.getElementById('scroll').scrollTop), before);

    await page.click('#navSearch');
    await page.fill('.search-field', NEEDLE);
    await page.waitForSelector('.search-row');
    assert.deepEqual(await page.$$eval('.search-row .search-title', (e) => e.map((x) => x.textContent)), ['A long talk']);
    assert.match(await page.textContent('.search-row .search-sub'), new RegExp(NEEDLE));
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('a view that follows the end keeps following it when the page is too busy to scroll smoothly', async () => {
  const s = await open();
  const { page } = s;
  try {
    await page.evaluate(async () => {
      const { jumpToEnd } = await import('/__vesk/chat-view.js');
      jumpToEnd();
      // Every frame's work is followed by 150 ms of other work, so the scroll event of each step
      // comes long after the step: as on a loaded machine.
      const raf = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (cb) =>
        raf((t) => {
          cb(t);
          for (const end = performance.now() + 150; performance.now() < end; );
        });
      const tall = document.createElement('div');
      tall.style.height = '4000px';
      document.getElementById('messages').append(tall);
    });
    await page.waitForFunction(() => {
      const sc = document.getElementById('scroll');
      return sc.scrollHeight - sc.clientHeight - sc.scrollTop < 2;
    }, null, { timeout: 60000 });
    assert.equal(await page.evaluate(async () => (await import('/__vesk/chat-store.js')).state.following), true);
  } finally {
    await s.close();
  }
});
