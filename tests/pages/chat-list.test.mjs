// The chat list keeps its rows between redraws: a long list shows its first screen at once and the
// rest soon after, a switch changes only the marked rows, and changes from the cloud end in the same
// list as a fresh start draws.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, until } from './harness.mjs';

const h = useHarness();
const NOW = Date.now();
const chat = (id, title, updatedAt) => ({ id, title, updatedAt, messages: [{ role: 'user', content: 'q ' + id }, { role: 'assistant', content: 'a ' + id }] });

// The list as the person sees it: headings, titles, pins and the marked row.
const listed = (page) =>
  page.$$eval('#chatList > *', (els) =>
    els.map((e) => (e.classList.contains('chat-item') ? (e.classList.contains('active') ? '> ' : '') + e.querySelector('.chat-title').textContent + (e.querySelector('.pin') ? ' *' : '') : '# ' + e.textContent)),
  );

test('a long list: all rows appear in order, and a switch moves the mark without redrawing the other rows', async () => {
  // Minutes apart and all within the last hours of today or yesterday: two headings at most.
  const chats = Array.from({ length: 400 }, (_, i) => chat('c' + i, 'Chat ' + i, NOW - i * 60000));
  const s = await h.open({ storage: { 'kx-ai-chats': chats, 'kx-ai-current-chat': 'c0' } });
  const { page, bridge } = s;
  try {
    await bridge.waitFor('ui_ready');
    await page.waitForFunction(() => document.querySelectorAll('#chatList .chat-item').length === 400, null, { timeout: 60000 });
    const titles = (await listed(page)).filter((t) => !t.startsWith('# '));
    assert.deepEqual(titles, chats.map((c, i) => (i === 0 ? '> ' : '') + c.title));

    await page.evaluate(() => {
      window.__rows = [...document.querySelectorAll('#chatList > *')];
    });
    await page.click('.chat-item[data-id="c350"]');
    await until(() => page.evaluate(() => document.getElementById('title').textContent === 'Chat 350'));
    const after = await page.evaluate(() => {
      const rows = [...document.querySelectorAll('#chatList > *')];
      return { same: rows.length === window.__rows.length && rows.every((r, i) => r === window.__rows[i]), active: [...document.querySelectorAll('#chatList .active')].map((e) => e.dataset.id) };
    });
    assert.deepEqual(after, { same: true, active: ['c350'] });
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('renamed, deleted and added chats from the cloud show as a fresh start draws them', async () => {
  const A = { token: 'token-a', email: 'ann@example.com' };
  const doc = `aiChats/${A.email}`;
  const cloud = async (body) => {
    const r = await fetch(h.origin + '/__test/cloud', { method: 'POST', body: JSON.stringify(body) });
    assert.equal(r.status, 200, await r.text());
  };
  const chats = [chat('cA', 'Alpha', NOW - 4000), chat('cB', 'Bravo', NOW - 3000), chat('cC', 'Charlie', NOW - 2000)];
  await cloud({ reset: true, accounts: { [A.token]: { email: A.email, displayName: 'Ann' } }, docs: { [doc]: { chats } } });
  const s = await h.open({ answers: { sign_in: A.token }, storage: { 'kx-ai-chats': [chat('cL', 'Local', NOW - 5000)], 'kx-ai-current-chat': 'cL' } });
  const { page, bridge } = s;
  const titles = async () => (await listed(page)).filter((t) => !t.startsWith('# '));
  try {
    await bridge.waitFor('ui_ready');
    await page.click('#acct');
    await page.click('.signin-card [data-act="google"]');
    await until(async () => (await titles()).length === 4);
    assert.deepEqual(await titles(), ['Charlie', 'Bravo', 'Alpha', '> Local']);

    // Another device renames Alpha (which moves it to the top), deletes Charlie and adds Delta.
    await cloud({
      docs: { [doc]: { chats: [{ ...chats[0], title: 'Alpha renamed', updatedAt: Date.now() + 1000 }, chats[1], chat('cD', 'Delta', NOW - 1000)], deleted: { cC: Date.now() } } },
    });
    await until(async () => JSON.stringify(await titles()) === JSON.stringify(['Alpha renamed', 'Delta', 'Bravo', '> Local']));
    const merged = await listed(page);
    bridge.clear();
    await page.reload();
    await bridge.waitFor('ui_ready');
    assert.deepEqual(await listed(page), merged);
    assert.deepEqual(s.errors.filter((e) => !/Failed to load resource/.test(e)), []);
  } finally {
    await s.close();
  }
});
