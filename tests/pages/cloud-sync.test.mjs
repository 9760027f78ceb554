// Cloud sync against the stand-in's cloud: nothing is uploaded before the first merge of a sign-in,
// a merge never drops a reply that is still arriving, one person's chats reach another person's
// account only when that person agrees, and deleted chats stay deleted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, sendText, until } from './harness.mjs';
import { delta } from '../../service/routes/chat.mjs';

const h = useHarness();
const NOW = Date.now();
const chat = (id, title, updatedAt, n = 1) => ({
  id,
  title,
  updatedAt,
  messages: Array.from({ length: n }, (_, i) => [{ role: 'user', content: `q${i} ${id}` }, { role: 'assistant', content: `a${i} ${id}` }]).flat(),
});
const A = { token: 'token-a', email: 'ann@example.com' };
const B = { token: 'token-b', email: 'bob@example.com' };

async function cloud(body) {
  const r = await fetch(h.origin + '/__test/cloud', { method: 'POST', body: JSON.stringify(body) });
  assert.equal(r.status, 200, await r.text());
}
const cloudChats = async (email) => {
  const d = (await (await fetch(h.origin + '/__test/cloud?path=' + encodeURIComponent('aiChats/' + email))).json()).data;
  return (d && d.chats) || [];
};
const localChats = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('kx-ai-chats') || '[]'));


async function signIn(page) {
  await page.click('#acct');
  await page.click('.signin-card [data-act="google"]');
}
async function signOut(page) {
  await page.click('#acct');
  await page.click('.acct-dlg [data-act="out"]');
  await page.waitForFunction(() => document.getElementById('acctName').textContent === 'Guest');
}
const accounts = { [A.token]: { email: A.email, displayName: 'Ann' }, [B.token]: { email: B.email, displayName: 'Bob' } };

test('a message sent before the first cloud snapshot keeps the chats that exist only in the cloud', async () => {
  await cloud({
    reset: true,
    accounts,
    docs: { [`aiChats/${A.email}`]: { chats: [chat('cCloud', 'Only in the cloud', NOW - 1000)] } },
    slowFirstReads: { [`aiChats/${A.email}`]: 3000 },
  });
  h.standin.script.chat = { lines: [delta('Hi back.')] };
  const s = await h.open({ answers: { sign_in: A.token } });
  const { page, bridge } = s;
  try {
    await bridge.waitFor('ui_ready');
    await signIn(page);
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Signed in');
    await sendText(page, 'sent right after signing in');
    await until(async () => (await localChats(page)).some((c) => c.messages.length === 2));
    await until(async () => (await cloudChats(A.email)).length === 2);
    assert.deepEqual((await cloudChats(A.email)).map((c) => c.title).sort(), ['Only in the cloud', 'sent right after signing in'].sort());
    assert.ok((await localChats(page)).some((c) => c.id === 'cCloud'));
  } finally {
    delete h.standin.script.chat;
    await cloud({ slowFirstReads: {} });
    await s.close();
  }
});

test('an edit from another device while a reply arrives keeps both the edit and the reply', async () => {
  await cloud({ reset: true, accounts });
  // The reply is held long enough for the edit to arrive while it runs, on a loaded machine too.
  h.standin.script.chat = { delayMs: 50, lines: [delta('The reply '), { pauseMs: 8000 }, delta('survives.')] };
  const s = await h.open({ answers: { sign_in: A.token } });
  const { page, bridge } = s;
  try {
    await bridge.waitFor('ui_ready');
    await signIn(page);
    await until(async () => (await cloudChats(A.email)).length >= 0 && (await page.evaluate(() => document.getElementById('toast').textContent)) === 'Signed in');
    await sendText(page, 'first question');
    await until(async () => (await cloudChats(A.email)).some((c) => c.messages.length === 1));
    // Another device renames the chat and adds a note while the reply is held.
    const [mine] = (await cloudChats(A.email)).filter((c) => c.messages.length === 1);
    const edited = { ...mine, title: 'Renamed elsewhere', updatedAt: Date.now() + 1000, messages: [...mine.messages, { role: 'user', content: 'added elsewhere' }] };
    await cloud({ docs: { [`aiChats/${A.email}`]: { chats: [edited] } } });
    // The edit is merged while the reply still runs.
    await until(async () => (await localChats(page)).some((c) => c.title === 'Renamed elsewhere'));
    assert.notEqual(await page.getAttribute('#sendBtn', 'title'), 'Send', 'the reply was still running');
    await page.waitForFunction(() => document.getElementById('sendBtn').title === 'Send', null, { timeout: 30000 });
    const want = (c) => c && c.title === 'Renamed elsewhere' && JSON.stringify(c.messages.map((m) => m.content)) === JSON.stringify(['first question', 'added elsewhere', 'The reply survives.']);
    await until(async () => want((await localChats(page)).find((c) => c.id === mine.id)));
    await until(async () => want((await cloudChats(A.email)).find((c) => c.id === mine.id)));
    assert.ok((await page.textContent('#messages')).includes('The reply survives.'));
  } finally {
    delete h.standin.script.chat;
    await s.close();
  }
});

test("one person's chats reach the next person's account only when they agree", async () => {
  await cloud({
    reset: true,
    accounts,
    docs: {
      [`aiChats/${A.email}`]: { chats: [chat('cAnn', "Ann's chat", NOW - 2000)] },
      [`aiChats/${B.email}`]: { chats: [chat('cBob', "Bob's chat", NOW - 1000)] },
    },
  });
  let who = A.token;
  const s = await h.open({ answers: { sign_in: () => who } });
  const { page, bridge } = s;
  try {
    await bridge.waitFor('ui_ready');
    await signIn(page);
    await until(async () => (await localChats(page)).some((c) => c.id === 'cAnn'));
    await signOut(page);

    // Bob is asked, with the count, and keeps Ann's chat out of his account.
    who = B.token;
    await signIn(page);
    await page.waitForSelector('.dialog h2:text("Add 1 chat to this account?")');
    assert.match(await page.textContent('.dialog .dlg-text'), /another account \(ann@example\.com\)/);
    await page.click('.dialog [data-act="cancel"]');
    await until(async () => (await localChats(page)).some((c) => c.id === 'cBob'));
    assert.deepEqual((await localChats(page)).map((c) => c.id), ['cBob']);
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual((await cloudChats(B.email)).map((c) => c.id), ['cBob']);
    await signOut(page);

    // Ann's chat was kept on this computer and is back when she signs in again; Bob's chat,
    // which came from his account, is offered to her the same way.
    who = A.token;
    await signIn(page);
    await page.waitForSelector('.dialog h2:text("Add 1 chat to this account?")');
    await page.click('.dialog [data-act="ok"]');
    const used = async (email) => (await cloudChats(email)).filter((c) => c.messages.length).map((c) => c.id).sort();
    await until(async () => (await used(A.email)).length === 2);
    assert.deepEqual(await used(A.email), ['cAnn', 'cBob']);
    assert.deepEqual((await cloudChats(B.email)).map((c) => c.id), ['cBob']);
  } finally {
    await s.close();
  }
});

test('a deleted chat stays deleted when another device uploads it again, and one deleted elsewhere leaves here', async () => {
  const doc = `aiChats/${A.email}`;
  const cA = chat('cGone', 'Deleted here', NOW - 3000);
  const cB = chat('cElse', 'Deleted elsewhere', NOW - 2000);
  const cC = chat('cStay', 'Stays', NOW - 1000);
  await cloud({ reset: true, accounts, docs: { [doc]: { chats: [cA, cB, cC] } } });
  const s = await h.open({ answers: { sign_in: A.token } });
  const { page, bridge } = s;
  const used = (list) => list.filter((c) => c.messages.length).map((c) => c.id).sort();
  const ids = async () => used(await localChats(page));
  const cloudIds = async () => used(await cloudChats(A.email));
  try {
    await bridge.waitFor('ui_ready');
    await signIn(page);
    await until(async () => (await ids()).includes('cGone'));
    await page.hover('#chatList .chat-item:has-text("Deleted here")');
    await page.click('#chatList .chat-item:has-text("Deleted here") .more');
    await page.click('.menu-item:has-text("Delete")');
    await until(async () => !(await cloudIds()).includes('cGone'));

    // An older client uploads its list, which still holds the chat, without the deletions.
    await cloud({ docs: { [doc]: { chats: [cA, cB, cC] } } });
    await until(async () => JSON.stringify(await cloudIds()) === JSON.stringify(['cElse', 'cStay']));
    assert.deepEqual(await ids(), ['cElse', 'cStay']);

    // Another device deletes a chat: it leaves this computer too, also after a reload.
    const stored = (await (await fetch(h.origin + '/__test/cloud?path=' + encodeURIComponent(doc))).json()).data;
    await cloud({ docs: { [doc]: { chats: [cC], deleted: { ...stored.deleted, cElse: Date.now() } } } });
    await until(async () => JSON.stringify(await ids()) === JSON.stringify(['cStay']));
    await page.reload();
    await page.waitForFunction(() => document.getElementById('acctName').textContent === 'Ann');
    await cloud({ docs: { [doc]: { chats: [cA, cB, cC] } } });
    await until(async () => JSON.stringify(await cloudIds()) === JSON.stringify(['cStay']));
    assert.deepEqual(await ids(), ['cStay']);
  } finally {
    await s.close();
  }
});
