// Cloud sync of a chat list larger than one cloud document, against the stand-in's cloud, which
// refuses documents of 1 MiB or more as the real store does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, until } from './harness.mjs';
import { DOC_LIMIT } from '../../service/routes/account.mjs';
import { unpackChats } from '../../app/acct.js';

const h = useHarness();
const NOW = Date.now();
const A = { token: 'token-a', email: 'ann@example.com' };
const accounts = { [A.token]: { email: A.email, displayName: 'Ann' } };

async function cloud(body) {
  const r = await fetch(h.origin + '/__test/cloud', { method: 'POST', body: JSON.stringify(body) });
  assert.equal(r.status, 200, await r.text());
}
const localChats = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('kx-ai-chats') || '[]'));

// Looks less often than usual: each look reads more than a megabyte.
const poll = (fn, ms = 90000) => until(fn, ms, 500);

async function signIn(page) {
  await page.click('#acct');
  await page.click('.signin-card [data-act="google"]');
}

test('a chat list larger than one cloud document is stored across documents under the limit, and a failed upload is shown', async () => {
  const doc = `aiChats/${A.email}`;
  const read = async (path) => (await (await fetch(h.origin + '/__test/cloud?path=' + encodeURIComponent(path))).json()).data;
  // Fifty chats with an attached document each: about 1.3 MB, more than one document may hold.
  const block = (i) => `Summarize this document.\n\n<<one:notes-${i}.txt>>\n` + `${i} é 😀 `.repeat(2400).slice(0, 24000) + '\n<</one>>';
  const chats = Array.from({ length: 50 }, (_, i) => ({
    id: 'cBig' + i,
    title: 'Notes ' + i,
    updatedAt: NOW - i,
    messages: [{ role: 'user', content: block(i) }, { role: 'assistant', content: 'Summary ' + i }],
  }));
  await cloud({ reset: true, accounts });
  const s = await h.open({ answers: { sign_in: A.token }, storage: { 'kx-ai-chats': chats, 'kx-ai-current-chat': 'cBig0' } });
  let t = null;
  const inCloud = async () => {
    const main = await read(doc);
    if (!main) return null;
    const n = (main.parts && main.parts.count) || 0;
    const pieces = await Promise.all(Array.from({ length: n }, (_, i) => read(`${doc}/parts/${i}`)));
    return { main, pieces, all: unpackChats(main, pieces) };
  };
  try {
    await s.bridge.waitFor('ui_ready');
    await signIn(s.page);
    const stored = await poll(async () => {
      const c = await inCloud();
      return c && c.all.filter((x) => x.messages.length).length === 50 && c;
    });
    assert.deepEqual(stored.all.filter((x) => x.messages.length).sort((a, b) => b.updatedAt - a.updatedAt), chats);
    for (const d of [stored.main, ...stored.pieces]) assert.ok(Buffer.byteLength(JSON.stringify(d)) < DOC_LIMIT);
    // Clients that read only `chats` find whole chats there.
    assert.ok(stored.main.chats.length > 0 && stored.main.chats.every((c) => chats.some((x) => JSON.stringify(x) === JSON.stringify(c)) || !c.messages.length));

    // Another device signing in gets every chat.
    t = await h.open({ answers: { sign_in: A.token } });
    await t.bridge.waitFor('ui_ready');
    await signIn(t.page);
    await poll(async () => (await localChats(t.page)).filter((c) => c.messages.length).length === 50);

    // Uploads that fail are shown, until one goes through.
    await cloud({ failWrites: [doc] });
    const rename = (title) =>
      s.page.evaluate(async (title) => {
        const app = await import('/__vesk/app.js');
        app.state.chats.find((c) => c.id === 'cBig0').title = title;
        app.save();
      }, title);
    await rename('Renamed');
    await s.page.waitForSelector('#acct.sync-failed');
    assert.equal(await s.page.textContent('#toast'), 'Your chats could not be saved to your account.');
    await cloud({ failWrites: [] });
    await rename('Renamed again');
    await s.page.waitForSelector('#acct:not(.sync-failed)');
    await poll(async () => (await inCloud()).all.some((c) => c.title === 'Renamed again'));
  } finally {
    await cloud({ failWrites: [] });
    if (t) await t.close();
    await s.close();
  }
});
