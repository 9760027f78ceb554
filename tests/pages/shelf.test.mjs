// Sharing and the inbox in the main page, against the stand-in's share, inbox and cloud routes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, until, assertAgo } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h.close();
});

const EMAIL = 'ada@example.com';
const TOKEN = 'google-id-token-shelf';
const NOW = Date.now();
const chat = { id: 'c1', title: 'Trip', updatedAt: NOW, messages: [{ role: 'user', content: 'plan a trip' }, { role: 'assistant', content: '<think>hm</think>Go to Oslo.' }] };

async function open(signIn) {
  await fetch(h.origin + '/__test/cloud', { method: 'POST', body: JSON.stringify({ reset: true, accounts: { [TOKEN]: { email: EMAIL, displayName: 'Ada' } } }) });
  const s = await h.open({ answers: { sign_in: TOKEN }, storage: { 'kx-ai-chats': [chat], 'kx-ai-current-chat': 'c1' } });
  await s.bridge.waitFor('ui_ready');
  if (signIn) {
    await s.page.click('#acct');
    await s.page.click('.signin-card [data-act="google"]');
    await s.page.waitForFunction(() => document.getElementById('acctName').textContent === 'Ada');
  }
  return s;
}

const shareMenu = async (page) => {
  await page.click('#chatList .chat-title >> text=Trip', { button: 'right' });
  await page.click('.menu-item >> text=Share conversation');
};
const requests = (path) => h.standin.requests.filter((r) => r.path === path || r.path.startsWith(path + '/'));

test('sharing a chat: signed-out refusal, link made and kept, stop sharing of a link already gone', async () => {
  const s = await open(false);
  const { page, bridge } = s;
  try {
    await shareMenu(page);
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Sign in to share a conversation.'));
    await page.click('#acct');
    await page.click('.signin-card [data-act="google"]');
    await page.waitForFunction(() => document.getElementById('acctName').textContent === 'Ada');

    h.standin.requests.length = 0;
    h.standin.script.share = { status: 200, body: { id: 'sh-1' } };
    await shareMenu(page);
    await page.waitForSelector('.share-link');
    assert.equal(await page.inputValue('.share-link'), h.origin + '/share?c=sh-1');
    assert.equal(await page.textContent('.share-note'), 'Copy it and send it to anyone.');
    const [req] = requests('/api/share');
    assert.deepEqual(req.body, {
      title: 'Trip',
      messages: [
        { role: 'user', text: 'plan a trip' },
        { role: 'assistant', text: 'Go to Oslo.' },
      ],
      app: 'desktop',
    });
    assert.match(req.auth, /^Bearer /);
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('kx-ai-shelf')).shares), { c1: 'sh-1' });
    await page.click('.share-actions button >> text=Open');
    assert.equal((await bridge.waitFor('open_link')).args.url, h.origin + '/share?c=sh-1');

    // Opened again, the stored link shows at once; an update sends its id; a failure offers a retry.
    await page.click('[data-close]');
    await shareMenu(page);
    await page.waitForSelector('.share-link');
    assert.match(await page.textContent('.share-note'), /already shared/);
    h.standin.script.share = { status: 500, body: { error: 'Share service is down.' } };
    await page.click('.share-actions button >> text=Update with new messages');
    await page.waitForSelector('.share-error');
    assert.equal(await page.textContent('.share-error'), 'Share service is down.');
    h.standin.script.share = { status: 200, body: { id: 'sh-1' } };
    await page.click('.share-body button >> text=Try again');
    await page.waitForSelector('.share-link');
    assert.equal(await page.textContent('.share-note'), 'The link now shows the conversation as it is.');
    assert.equal(requests('/api/share').at(-1).body.id, 'sh-1');

    // Stopping a link the service no longer knows still clears it here.
    h.standin.script.shareDelete = { status: 404, body: { error: 'not found' } };
    await page.click('.share-actions button >> text=Stop sharing');
    await page.click('.dialog .btn.danger >> text=Stop sharing');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Sharing stopped.');
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('kx-ai-shelf')).shares), {});
    assert.equal(requests('/api/share').at(-1).method, 'DELETE');
  } finally {
    delete h.standin.script.share;
    delete h.standin.script.shareDelete;
    await s.close();
  }
});

test('deleting shared chats: signed out the links wait, at sign-in they are withdrawn, a failed withdrawal keeps its link', async () => {
  const chats = ['c1', 'c2', 'c3'].map((id) => ({ ...chat, id, title: 'Trip ' + id }));
  await fetch(h.origin + '/__test/cloud', { method: 'POST', body: JSON.stringify({ reset: true, accounts: { [TOKEN]: { email: EMAIL, displayName: 'Ada' } } }) });
  const s = await h.open({
    answers: { sign_in: TOKEN },
    storage: { 'kx-ai-chats': chats, 'kx-ai-current-chat': 'c1', 'kx-ai-shelf': { shares: { c1: 'sh-1', c2: 'sh-2', c3: 'sh-3' } } },
  });
  const { page } = s;
  const shares = () => page.evaluate(() => JSON.parse(localStorage.getItem('kx-ai-shelf')).shares);
  const withdrawn = () => requests('/api/share').map((r) => r.method + ' ' + r.path);
  const remove = async (id) => {
    await page.click(`#chatList .chat-title >> text=Trip ${id}`, { button: 'right' });
    await page.click('.menu-item:has-text("Delete")');
    await page.waitForFunction((id) => !JSON.parse(localStorage.getItem('kx-ai-chats')).some((c) => c.id === id), id);
  };
  try {
    await s.bridge.waitFor('ui_ready');
    h.standin.requests.length = 0;
    await remove('c1');
    await remove('c2');
    assert.deepEqual(await shares(), { c1: 'sh-1', c2: 'sh-2', c3: 'sh-3' });
    assert.deepEqual(withdrawn(), []);

    h.standin.script.shareDelete = (req, url) => (url.pathname.endsWith('/sh-2') ? { status: 500, body: { error: 'Share service is down.' } } : null);
    await page.click('#acct');
    await page.click('.signin-card [data-act="google"]');
    await until(() => withdrawn().length === 2);
    assert.deepEqual(withdrawn().sort(), ['DELETE /api/share/sh-1', 'DELETE /api/share/sh-2']);
    await page.waitForFunction(() => !('c1' in JSON.parse(localStorage.getItem('kx-ai-shelf')).shares));
    assert.deepEqual(await shares(), { c2: 'sh-2', c3: 'sh-3' });

    // Signed in, a link the service no longer knows is gone as well; the failing one is tried again.
    const fail = h.standin.script.shareDelete;
    h.standin.script.shareDelete = (req, url) => (url.pathname.endsWith('/sh-3') ? { status: 404, body: { error: 'not found' } } : fail(req, url));
    await remove('c3');
    await until(() => withdrawn().length === 4);
    assert.deepEqual(withdrawn().slice(2).sort(), ['DELETE /api/share/sh-2', 'DELETE /api/share/sh-3']);
    await page.waitForFunction(() => !('c3' in JSON.parse(localStorage.getItem('kx-ai-shelf')).shares));
    assert.deepEqual(await shares(), { c2: 'sh-2' });
  } finally {
    delete h.standin.script.shareDelete;
    await s.close();
  }
});

test('answer links: kept in the shelf, found again and stopped; a deleted chat withdraws them with its own link', async () => {
  await fetch(h.origin + '/__test/cloud', { method: 'POST', body: JSON.stringify({ reset: true, accounts: { [TOKEN]: { email: EMAIL, displayName: 'Ada' } } }) });
  const other = { ...chat, id: 'c2', title: 'Other' };
  const s = await h.open({ answers: { sign_in: TOKEN }, storage: { 'kx-ai-chats': [chat, other], 'kx-ai-current-chat': 'c1' } });
  const { page } = s;
  const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('kx-ai-shelf')));
  const answerIds = async () => Object.fromEntries(Object.entries((await stored()).answers).map(([c, l]) => [c, l.map((a) => a.id)]));
  const shareAnswer = async () => {
    await page.hover('.msg.ai');
    await page.click('.msg.ai [title="Share this answer"]');
    await page.waitForSelector('.share-link');
  };
  const signIn = async () => {
    await page.click('#acct');
    await page.click('.signin-card [data-act="google"]');
    await page.waitForFunction(() => document.getElementById('acctName').textContent === 'Ada');
  };
  try {
    await s.bridge.waitFor('ui_ready');
    await signIn();
    h.standin.requests.length = 0;
    h.standin.script.share = { status: 200, body: { id: 'ans-1' } };
    await shareAnswer();
    assert.equal(await page.inputValue('.share-link'), h.origin + '/share?c=ans-1');
    assert.deepEqual(await answerIds(), { c1: ['ans-1'] });

    // Closed and opened again, the same answer shows its link instead of making another.
    await page.click('[data-close]');
    await shareAnswer();
    assert.equal(await page.inputValue('.share-link'), h.origin + '/share?c=ans-1');
    assert.equal(await page.textContent('.share-note'), 'This answer is already shared.');
    assert.equal(requests('/api/share').length, 1);
    await page.click('.share-actions button >> text=Stop sharing');
    await page.click('.dialog .btn.danger >> text=Stop sharing');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Sharing stopped.');
    assert.equal(requests('/api/share').at(-1).method + ' ' + requests('/api/share').at(-1).path, 'DELETE /api/share/ans-1');
    assert.deepEqual(await answerIds(), {});

    // A new answer link and a chat link; the chat deleted while signed out keeps both until sign-in.
    h.standin.script.share = { status: 200, body: { id: 'ans-2' } };
    await shareAnswer();
    await page.click('[data-close]');
    h.standin.script.share = { status: 200, body: { id: 'sh-1' } };
    await shareMenu(page);
    await page.waitForSelector('.share-link');
    await page.click('[data-close]');
    await page.click('#acct');
    await page.click('.dialog [data-act="out"]');
    await page.waitForFunction(() => document.getElementById('acctName').textContent === 'Guest');
    h.standin.requests.length = 0;
    await page.click('#chatList .chat-title >> text=Trip', { button: 'right' });
    await page.click('.menu-item:has-text("Delete")');
    await page.waitForFunction(() => !JSON.parse(localStorage.getItem('kx-ai-chats')).some((c) => c.id === 'c1'));
    assert.deepEqual(await answerIds(), { c1: ['ans-2'] });
    assert.deepEqual((await stored()).shares, { c1: 'sh-1' });
    assert.deepEqual(requests('/api/share'), []);

    await signIn();
    await until(() => requests('/api/share').length === 2);
    assert.deepEqual(requests('/api/share').map((r) => r.method + ' ' + r.path).sort(), ['DELETE /api/share/ans-2', 'DELETE /api/share/sh-1']);
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('kx-ai-shelf')).withdraw.length === 0);
    assert.deepEqual(await answerIds(), {});
    assert.deepEqual((await stored()).shares, {});
  } finally {
    delete h.standin.script.share;
    await s.close();
  }
});

test('inbox: badge follows the account, the panel shows items as text and marks them read', async () => {
  h.standin.script.unread = { status: 200, body: { unread: 2 } };
  // Ages count from now, not from when the file was loaded: earlier tests can take minutes.
  const now = Date.now();
  h.standin.script.inbox = {
    status: 200,
    body: {
      items: [
        { title: 'Morning brief', body: '**Sunny** <img src=x onerror="window.__pwned=1">', ts: now - 5 * 60000, read: false },
        { title: '', body: 'old', ts: now - 3 * 86400000, read: true },
      ],
      tasks: [
        { id: 't1', title: 'Daily brief', kind: 'brief', every_h: 6, runs: 3 },
        { id: 't2', title: 'Price watch', kind: 'watch', every_h: 12, runs: 1 },
      ],
    },
  };
  const s = await open(false);
  const { page } = s;
  try {
    assert.equal(await page.isHidden('#inboxBadge'), true);
    page.once('dialog', (d) => d.accept());
    const alerted = page.waitForEvent('dialog');
    await page.click('#inboxBtn');
    assert.equal((await alerted).message(), 'Sign in to use your inbox.');
    await page.click('#acct');
    await page.click('.signin-card [data-act="google"]');
    await page.waitForFunction(() => document.getElementById('inboxBadge').textContent === '2' && !document.getElementById('inboxBadge').hidden);

    h.standin.requests.length = 0;
    h.standin.script.unread = { status: 200, body: { unread: 0 } };
    await page.click('#inboxBtn');
    await page.waitForSelector('.inbox-item');
    assert.deepEqual(await page.$$eval('.inbox-title', (e) => e.map((x) => x.textContent)), ['Morning brief', 'Message']);
    assert.equal(await page.$$eval('.inbox-dot', (e) => e.length), 1);
    assertAgo(await page.textContent('.inbox-age'), '', 5, now);
    assert.equal(await page.$$eval('.inbox-body img', (e) => e.length), 0);
    assert.equal(await page.textContent('.inbox-body strong'), 'Sunny');
    assert.deepEqual(await page.$$eval('.inbox-task-line', (e) => e.map((x) => x.textContent)), ['daily · ran 3 times', 'every 12 h · ran 1 times']);
    await page.waitForFunction(() => document.getElementById('inboxBadge').hidden);
    assert.deepEqual(requests('/api/inbox/read')[0].body, { ids: 'all' });

    // A stop or a clear that fails says so, and the task stays listed.
    h.standin.script.taskDelete = { status: 500, body: { error: 'busy' } };
    h.standin.script.inboxDelete = { status: 500, body: { error: 'busy' } };
    await page.click('.inbox-task >> nth=0 >> button');
    await page.waitForSelector('.inbox-act-error:text("Could not stop that task. It is still running; try again.")');
    await page.click('.inbox-clear');
    await page.waitForSelector('.inbox-act-error:text("Could not clear your inbox. Try again.")');
    assert.equal(await page.locator('.inbox-act-error').count(), 1);
    assert.equal(await page.locator('.inbox-task').count(), 2);
    delete h.standin.script.taskDelete;
    delete h.standin.script.inboxDelete;
    h.standin.requests.length = 0;

    await page.click('.inbox-task >> nth=0 >> button');
    const stop = await (async () => {
      for (let i = 0; i < 100; i++) {
        const r = h.standin.requests.find((x) => x.method === 'DELETE' && x.path.startsWith('/api/tasks/'));
        if (r) return r;
        await new Promise((res) => setTimeout(res, 50));
      }
      return null;
    })();
    assert.equal(stop.path, '/api/tasks/t1');
    await page.click('.inbox-clear');
    await page.waitForFunction(() => document.querySelector('.inbox-card h2'));
    await until(() => h.standin.requests.some((r) => r.path === '/api/inbox/delete' && r.body.id === 'all'));
    await page.click('.inbox-close');
    assert.equal(await page.isHidden('.inbox-layer'), true);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  } finally {
    for (const k of ['unread', 'inbox']) delete h.standin.script[k];
    await s.close();
  }
});

test('inbox actions apply to the items shown, not to ones that arrived since; a failed load of scheduled tasks says so', async () => {
  const now = Date.now();
  const item = (id, read) => ({ id, title: 'Item ' + id, body: 'text ' + id, ts: now - 60000, read });
  h.standin.script.inbox = { status: 200, body: { items: [item('i1', false), item('i2', true)], tasks: [] } };
  const s = await open(true);
  const { page } = s;
  const bodies = (path) => requests(path).map((r) => r.body);
  try {
    h.standin.requests.length = 0;
    await page.click('#inboxBtn');
    await page.waitForFunction(() => document.querySelectorAll('.inbox-item').length === 2);
    await until(() => requests('/api/inbox/read').length === 1);
    assert.deepEqual(bodies('/api/inbox/read'), [{ ids: ['i1'] }]);

    // A new item arrives while the panel is open; "clear all" deletes only the two drawn.
    h.standin.script.inbox = { status: 200, body: { items: [item('i3', false), item('i1', true), item('i2', true)], tasks: [] } };
    await page.click('.inbox-clear');
    await page.waitForFunction(() => document.querySelectorAll('.inbox-item').length === 3);
    assert.deepEqual(bodies('/api/inbox/delete').sort((a, b) => a.id.localeCompare(b.id)), [{ id: 'i1' }, { id: 'i2' }]);
    await page.click('.inbox-close');

    h.standin.script.inbox = { status: 503, body: { error: 'Inbox is down.' } };
    await page.click('#paneBar .pane-btn[data-pane="tasks"]');
    await page.waitForSelector('.tasks-pane .tasks-note >> text=Could not load your scheduled tasks.');
    assert.equal(await page.$('.tasks-pane .tasks-note >> text=Ask vesk AI to do something every day'), null);
  } finally {
    delete h.standin.script.inbox;
    await s.close();
  }
});
