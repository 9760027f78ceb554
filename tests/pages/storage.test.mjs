// Local storage is small and shared: the agent's undo copies of whole files must never push the
// chats out of it, old change records still load and undo, and a store that cannot be saved says so.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileAnswers, useHarness, sendText } from './harness.mjs';
import { delta, handoff } from '../../service/routes/chat.mjs';

const h = useHarness();

const idle = (page) => page.waitForFunction(() => document.getElementById('sendBtn').title === 'Send', null, { timeout: 120000 });
const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key);

// A project folder /w held by a fake file system in the recording bridge.
async function open(files, storage = {}) {
  const s = await h.open({
    answers: fileAnswers(files),
    storage: {
      'vesk-projects': [{ id: 'p1', name: 'Work', folder: '/w', instructions: '', mode: 'edits', createdAt: 1 }],
      'kx-ai-chats': [{ id: 'c1', title: 'Work chat', messages: [{ role: 'user', content: 'hi' }, { role: 'assistant', content: 'hello' }], updatedAt: 1, projectId: 'p1' }],
      'kx-ai-current-chat': 'c1',
      ...storage,
    },
  });
  await s.bridge.waitFor('ui_ready');
  return s;
}

async function reload(s) {
  s.bridge.clear();
  await s.page.reload();
  await s.bridge.waitFor('ui_ready');
}

async function undoInPane(page, name) {
  if (!(await page.$('.changes-pane'))) await page.click('#paneBar button[title="Changes"]');
  const card = `.change-card:has(.change-name:text-is("${name}"))`;
  await page.waitForSelector(`${card} .change-counts`);
  await page.click(`${card} button[title="Undo this change"]`);
  await page.waitForSelector(`${card}.undone`);
}

test('edits of eight large files leave room for a long message: it and its reply survive a reload, and the edits still undo', async () => {
  const files = {};
  const names = Array.from({ length: 8 }, (_, i) => 'f' + i + '.txt');
  for (const n of names) files['/w/' + n] = n + ' old\n' + 'o'.repeat(310000);
  const calls = names.map((n, i) => ['write_file', { path: n, content: n + ' new\n' + 'n'.repeat(310000) }, 'call_' + i]);
  h.standin.script.chat = (body, req, n) => (n === 0 ? { lines: [handoff(calls)] } : n === 1 ? { lines: [delta('All eight done.')] } : null);
  const s = await open(files);
  const { page } = s;
  try {
    await sendText(page, 'Rewrite the files');
    await idle(page);
    assert.ok(names.every((n) => files['/w/' + n].startsWith(n + ' new')));
    const long = 'L'.repeat(300000);
    await sendText(page, long);
    await idle(page);
    await reload(s);
    const chat = (await stored(page, 'kx-ai-chats')).find((c) => c.id === 'c1');
    // Lengths, not texts: a failure should not print 300,000 characters.
    assert.equal(chat.messages.at(-2).content.length, long.length);
    assert.ok(chat.messages.at(-2).content === long);
    assert.match(chat.messages.at(-1).content, /^This is the local stand-in of vesk AI\. You said: \*\*L{200}\*\*$/);
    assert.equal(await page.$$eval('.msg.user .user-text', (els) => els.at(-1).textContent.length), 300000);
    // Local storage holds no file texts; after the reload the copies still undo.
    assert.ok(!(await page.evaluate(() => localStorage.getItem('vesk-changes'))).includes('nnnn'));
    await undoInPane(page, 'f0.txt');
    await undoInPane(page, 'f7.txt');
    assert.ok(files['/w/f0.txt'].startsWith('f0.txt old') && files['/w/f7.txt'].startsWith('f7.txt old'));
  } finally {
    await s.close();
  }
});

test('records of an earlier build move out of local storage and still undo; deleting the chat takes them with it', async () => {
  const files = { '/w/a.txt': 'after a', '/w/b.txt': 'made' };
  const old = {
    c1: [
      { id: 'xa', at: Date.now() - 2000, path: '/w/a.txt', before: 'before a', after: 'after a', tool: 'edit_file', big: false, undone: false },
      { id: 'xb', at: Date.now() - 1000, path: '/w/b.txt', before: null, after: 'made', tool: 'write_file', big: false, undone: false },
      { id: 'xc', at: Date.now(), path: '/w/c.bin', before: null, after: null, tool: 'write_file', big: true, undone: false },
    ],
  };
  const s = await open(files, { 'vesk-changes': old });
  const { page } = s;
  try {
    await page.waitForFunction(() => !localStorage.getItem('vesk-changes').includes('before a'));
    const moved = await stored(page, 'vesk-changes');
    assert.deepEqual(moved.c1.map((r) => [r.id, r.kept, 'after' in r]), [['xa', true, false], ['xb', true, false], ['xc', undefined, true]]);
    await reload(s);
    await undoInPane(page, 'a.txt');
    await undoInPane(page, 'b.txt');
    assert.equal(files['/w/a.txt'], 'before a');
    assert.ok(!('/w/b.txt' in files));
    const textIds = () =>
      page.evaluate(
        () =>
          new Promise((resolve, reject) => {
            const r = indexedDB.open('vesk-changes', 1);
            r.onsuccess = () => {
              const q = r.result.transaction('t').objectStore('t').getAllKeys();
              q.onsuccess = () => resolve(q.result);
              q.onerror = () => reject(q.error);
            };
            r.onerror = () => reject(r.error);
          }),
      );
    assert.deepEqual((await textIds()).sort(), ['xa', 'xb']);

    await page.click('#chatList .chat-item:has-text("Work chat")', { button: 'right' });
    await page.click('.menu-item:has-text("Delete")');
    assert.equal((await stored(page, 'vesk-changes')).c1, undefined);
    await page.waitForFunction(
      () =>
        new Promise((resolve) => {
          const r = indexedDB.open('vesk-changes', 1);
          r.onsuccess = () => {
            const q = r.result.transaction('t').objectStore('t').count();
            q.onsuccess = () => resolve(q.result === 0);
          };
        }),
    );
  } finally {
    await s.close();
  }
});

test('a chat that cannot be stored is told once, and the chat stays in the page', async () => {
  // Room taken by something this page cannot give up.
  const s = await open({}, { filler: 'f'.repeat(5240000) });
  const { page } = s;
  try {
    await sendText(page, 'x'.repeat(20000));
    await page.waitForFunction(() => document.getElementById('toast').classList.contains('show'));
    assert.equal(await page.textContent('#toast'), 'Your chats could not be saved on this computer: its storage for vesk AI is full. They stay only until vesk AI closes.');
    await idle(page);
    await page.evaluate(() => document.getElementById('toast').classList.remove('show'));
    await sendText(page, 'y'.repeat(20000));
    await idle(page);
    assert.equal(await page.evaluate(() => document.getElementById('toast').classList.contains('show')), false);
    assert.equal(await page.$$eval('.msg.user', (els) => els.length), 3);
  } finally {
    await s.close();
  }
});
