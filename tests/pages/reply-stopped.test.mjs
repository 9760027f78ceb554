// Replies that fail or are stopped in the main page: what is kept of them, and Try again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, sendText } from './harness.mjs';
import { delta } from '../../service/routes/chat.mjs';

const h = useHarness();

const storedChats = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('kx-ai-chats') || '[]'));
const idle = (page) => page.waitForFunction(() => document.getElementById('sendBtn').title === 'Send');
const hang = (lines = []) => ({ lines, end: false });

async function open(opts = {}) {
  const s = await h.open(opts);
  await s.bridge.waitFor('ui_ready');
  return s;
}

test('opening another chat keeps the partial answer, and a failed reply can be tried again, also after a reload', async () => {
  h.standin.script.chat = [hang([delta('The first half')]), { lines: [delta('A whole answer.')] }, { status: 503, body: { error: 'Overloaded' } }, { lines: [delta('Back again.')] }];
  const other = { id: 'cOther', title: 'Other', updatedAt: 1, messages: [{ role: 'user', content: 'hi' }, { role: 'assistant', content: 'hello' }] };
  const s = await open({ storage: { 'kx-ai-chats': [other] } });
  const { page } = s;
  const chatOf = async (text) => (await storedChats(page)).find((c) => c.messages.length && c.messages[0].content === text);
  const settled = () => page.waitForFunction(() => document.getElementById('sendBtn').title === 'Send' && !document.querySelector('.msg.ai.live:not(:has([title="Try again"]))'));
  try {
    await page.click('#newChat');
    await sendText(page, 'Question');
    await page.waitForSelector('.msg.ai.live .bubble:has-text("The first half")');
    await page.click('#chatList .chat-item:has-text("Other")');
    await idle(page);
    assert.deepEqual((await chatOf('Question')).messages.slice(1), [{ role: 'assistant', content: 'The first half', stopped: true }]);

    // Back in that chat: the kept answer is marked and can be tried again in place.
    await page.click('#chatList .chat-item:has-text("Question")');
    await page.waitForSelector('.msg.ai .stopped-note');
    await page.click('.msg.ai >> nth=-1 >> [title="Try again"]');
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('kx-ai-chats')).some((c) => c.messages.at(-1)?.content === 'A whole answer.'));
    assert.deepEqual((await chatOf('Question')).messages.slice(1), [{ role: 'assistant', content: 'A whole answer.' }]);
    assert.equal(await page.locator('.stopped-note').count(), 0);

    // A reply that fails before any text keeps nothing, yet offers Try again at once and after a reload.
    await sendText(page, 'Second question');
    await settled();
    assert.equal(await page.textContent('.msg.ai.live .bubble'), 'Could not reach vesk AI: Overloaded');
    assert.equal(await page.locator('.msg.ai.live [title="Try again"]').count(), 1);
    await page.reload();
    await page.waitForSelector('.msg.user >> nth=-1 >> [title="Try again"]');
    assert.equal(await page.locator('.msg.user [title="Try again"]').count(), 1);
    await page.click('.msg.user >> nth=-1 >> [title="Try again"]');
    await idle(page);
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('kx-ai-chats')).some((c) => c.messages.at(-1)?.content === 'Back again.'));
    assert.deepEqual((await chatOf('Question')).messages.slice(2).map((m) => m.content), ['Second question', 'Back again.']);
    assert.equal(await page.locator('.msg.user [title="Try again"]').count(), 0);
  } finally {
    await s.close();
  }
});

test('a reply stopped while its reasoning block is still open keeps nothing and offers Try again', async () => {
  h.standin.script.chat = hang([delta('<think>Let me see')]);
  const s = await open();
  const { page } = s;
  try {
    await sendText(page, 'Question');
    await page.waitForSelector('.msg.ai.live .thinking-text:has-text("Let me see")', { state: 'attached' });
    await page.click('#sendBtn');
    await idle(page);
    assert.equal((await page.textContent('.msg.ai.live .bubble')).trim(), '(stopped)');
    assert.equal(await page.locator('.msg.ai.live [title="Try again"]').count(), 1);
    const chat = (await storedChats(page)).find((c) => c.messages.length);
    assert.deepEqual(chat.messages, [{ role: 'user', content: 'Question' }]);
  } finally {
    await s.close();
  }
});
