// Account, cloud sync and memory in the main page, against the stand-in's cloud project and a
// recording bridge whose sign_in answers a scripted Google ID token.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, until } from './harness.mjs';
import { delta } from '../../service/routes/chat.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h.close();
});

const EMAIL = 'sam@example.com';
const TOKEN = 'google-id-token-7f3a';
const NOW = Date.now();
const chat = (id, title, updatedAt, extra = {}) => ({ id, title, messages: [{ role: 'user', content: 'q ' + id }, { role: 'assistant', content: 'a ' + id }], updatedAt, ...extra });

async function cloud(body) {
  const r = await fetch(h.origin + '/__test/cloud', { method: 'POST', body: JSON.stringify(body) });
  assert.equal(r.status, 200);
}
const cloudDoc = async (path) => (await (await fetch(h.origin + '/__test/cloud?path=' + encodeURIComponent(path))).json()).data;


async function signedIn(opts = {}) {
  const s = await h.open({ answers: { sign_in: TOKEN }, ...opts });
  await s.bridge.waitFor('ui_ready');
  await s.page.click('#acct');
  await s.page.click('.signin-card [data-act="google"]');
  await s.page.waitForFunction(() => document.getElementById('toast').textContent === 'Signed in');
  return s;
}

test('sign-in round trip: token through the bridge, cloud chats merged both ways, self description, sign-out', async () => {
  await cloud({
    reset: true,
    accounts: { [TOKEN]: { email: EMAIL, displayName: 'Sam', photoURL: '' } },
    docs: {
      [`aiChats/${EMAIL}`]: {
        chats: [
          chat('c1', 'cloud copy of c1 (older)', NOW - 5000),
          chat('c2', 'Only in the cloud', NOW - 1000, { error: 'kept as is' }),
          { id: 'c1', messages: 'broken', updatedAt: NOW + 99999 },
          { id: 'bad', messages: [null], updatedAt: 1 },
        ],
      },
      [`users/${EMAIL}`]: { displayName: 'Sam <b>Doe</b>', handle: 'samd', bio: 'maths student' },
      'posts/p1': { authorEmail: EMAIL, title: 'First post', createdAt: { __ts: 1000 } },
      'posts/p2': { authorEmail: EMAIL, title: 'Second post', createdAt: { __ts: 2000 } },
      'posts/p3': { authorEmail: 'other@example.com', title: 'Not theirs', createdAt: { __ts: 3000 } },
    },
  });
  const s = await h.open({
    answers: { sign_in: TOKEN },
    storage: { 'kx-ai-chats': [chat('c1', 'Local c1', NOW)], 'kx-ai-current-chat': 'c1' },
  });
  const { page, bridge } = s;
  try {
    await bridge.waitFor('ui_ready');
    assert.equal(await page.textContent('#acctName'), 'Guest');
    await page.click('#acct');
    await page.waitForSelector('.signin-card');
    // The small print's links open the service's pages in the system browser.
    await page.click('.signin-card [data-link="/terms"]');
    assert.equal((await bridge.waitFor('open_link')).args.url, h.origin + '/terms');
    await page.click('.signin-card [data-act="google"]');
    await bridge.waitFor('sign_in');
    await page.waitForFunction(() => document.getElementById('acctName').textContent === 'Sam <b>Doe</b>');
    assert.equal(await page.textContent('#toast'), 'Signed in');

    const titles = () => page.evaluate(() => JSON.parse(localStorage.getItem('kx-ai-chats')).map((c) => c.title));
    await until(async () => (await titles()).length === 2);
    assert.deepEqual(await titles(), ['Local c1', 'Only in the cloud']);
    const local = await page.evaluate(() => JSON.parse(localStorage.getItem('kx-ai-chats')));
    assert.equal(local[1].error, 'kept as is');
    // The merge is uploaded, so both sides hold the same list.
    await until(async () => ((await cloudDoc(`aiChats/${EMAIL}`)).chats || []).length === 2);
    assert.deepEqual((await cloudDoc(`aiChats/${EMAIL}`)).chats.map((c) => c.title), ['Local c1', 'Only in the cloud']);

    // A chat changed on another device arrives; the page's own echo changes nothing.
    await cloud({ docs: { [`aiChats/${EMAIL}`]: { chats: [chat('c1', 'Edited elsewhere', NOW + 5000), chat('c3', 'Third', NOW)] } } });
    await until(async () => (await titles()).join() === 'Edited elsewhere,Only in the cloud,Third');
    await page.waitForFunction(() => [...document.querySelectorAll('#chatList .chat-title')].some((e) => e.textContent === 'Third'));

    // The request carries the session's token and tells the assistant who is signed in.
    h.standin.requests.length = 0;
    await page.fill('#input', 'hello');
    await page.press('#input', 'Enter');
    const req = await until(() => h.standin.requests.find((r) => r.path === '/api/chat' && !r.body.quiet));
    assert.match(req.auth, /^Bearer session-/);
    const sys = req.body.messages[0].content;
    assert.ok(
      sys.includes(`You're talking to Sam <b>Doe</b> (@samd on 127.0.0.1), who is signed in right now. Their profile bio: "maths student" Their most recent post title(s), newest first: "Second post", "First post".`),
      sys,
    );
    assert.doesNotMatch(sys, /Not theirs/);

    // The dialog shows the profile as text.
    await page.click('#acct');
    await page.waitForSelector('.acct-dlg');
    assert.equal(await page.textContent('.acct-name'), 'Sam <b>Doe</b>');
    assert.equal(await page.textContent('.acct-mail'), EMAIL + ' · @samd');
    await page.click('.acct-dlg [data-act="out"]');
    await page.waitForFunction(() => document.getElementById('acctName').textContent === 'Guest');
    assert.equal(await page.textContent('#toast'), 'Signed out');
    assert.equal((await titles()).length, 3);

    // The Google token itself is kept nowhere in the page and never logged.
    const kept = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    assert.ok(!kept.includes(TOKEN));
    assert.ok(!s.errors.some((e) => e.includes(TOKEN)));
  } finally {
    await s.close();
  }
});

test('a failed sign-in shows the command error and enables the button again', async () => {
  await cloud({ reset: true });
  const s = await h.open();
  try {
    s.bridge.fail('sign_in', 'sign-in timed out');
    await s.bridge.waitFor('ui_ready');
    await s.page.click('#acct');
    await s.page.click('.signin-card [data-act="google"]');
    await s.page.waitForFunction(() => document.getElementById('toast').textContent === 'sign-in timed out');
    assert.equal(await s.page.isEnabled('.signin-card [data-act="google"]'), true);
    // A token the cloud refuses is reported too.
    s.bridge.answer('sign_in', 'unknown-token');
    await s.page.click('.signin-card [data-act="google"]');
    await s.page.waitForFunction(() => /invalid-credential/.test(document.getElementById('toast').textContent));
  } finally {
    await s.close();
  }
});

test('memory events of the reply stream change the memory document, within the learning switch', async () => {
  const old = 'old fact';
  await cloud({
    reset: true,
    accounts: { [TOKEN]: { email: EMAIL, displayName: 'Sam' } },
    docs: { [`aiMemory/${EMAIL}`]: { facts: [old, 'wrong city'], factTimes: {}, profile: '## About you\n- Sam' } },
  });
  const s = await signedIn();
  const { page } = s;
  try {
    // Memory events count only once the memory document has been read.
    await until(() => page.evaluate(async () => (await import('/__vesk/app.js')).state.memory.loaded));
    h.standin.script.chat = {
      lines: [
        { remember: 'likes green tea' },
        { updateMemory: { old: 'wrong city', new: 'lives in Oslo' } },
        { forget: old },
        { profile: { section: 'preferences', text: '- short answers' } },
        { choices: [{ delta: { content: 'Noted.' } }] },
        'data: [DONE]',
      ],
    };
    await page.fill('#input', 'I like green tea');
    await page.press('#input', 'Enter');
    const mem = () => cloudDoc(`aiMemory/${EMAIL}`);
    await until(async () => {
      const m = await mem();
      return m.facts.includes('lives in Oslo') && m.facts.includes('likes green tea') && !m.facts.includes(old) && /Preferences|preferences/.test(m.profile);
    });
    const m = await mem();
    assert.deepEqual(m.facts.sort(), ['likes green tea', 'lives in Oslo']);
    assert.equal(Object.keys(m.factTimes).length, 2);
    assert.equal(m.profile, '## About you\n- Sam\n\n## preferences\n- short answers');

    // The dialog lists the facts from the snapshot; learning off stops new facts, forgetting still works.
    await page.click('#acct');
    await page.waitForSelector('.acct-fact');
    assert.deepEqual(await page.$$eval('.acct-group', (e) => e.map((x) => x.textContent)), ['Today']);
    await page.click('.acct-learn input');
    await until(async () => (await mem()).learn === false);
    // Escape while editing a fact cancels the edit and keeps the dialog.
    await page.click('.acct-fact button:text("Edit")');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('.acct-dlg'), true);
    await page.click('[data-close]');
    h.standin.script.chat = { lines: [{ remember: 'should not be kept' }, { forget: 'likes green tea' }, { choices: [{ delta: { content: 'Ok.' } }] }, 'data: [DONE]'] };
    await page.fill('#input', 'second');
    await page.press('#input', 'Enter');
    await until(async () => !(await mem()).facts.includes('likes green tea'));
    assert.deepEqual((await mem()).facts, ['lives in Oslo']);
  } finally {
    delete h.standin.script.chat;
    await s.close();
  }
});

test('memory events before the memory document is read, or while its watch has failed, leave it alone', async () => {
  const FILE = '## About you\n- Sam\n\n## Interests\n- chess\n\n## Preferences\n- short answers';
  const path = `aiMemory/${EMAIL}`;
  await cloud({
    reset: true,
    accounts: { [TOKEN]: { email: EMAIL, displayName: 'Sam' } },
    docs: { [path]: { facts: ['old fact'], factTimes: {}, profile: FILE, learn: false } },
    // The first snapshot comes late enough for a whole reply to arrive before it.
    slowFirstReads: { [path]: 20000 },
  });
  const learning = { lines: [{ profile: { section: 'Goals', text: '- finish the thesis' } }, { remember: 'is writing a thesis' }, delta('Noted.'), 'data: [DONE]'] };
  h.standin.script.chat = learning;
  const s = await signedIn();
  const { page } = s;
  const memory = () => page.evaluate(async () => (await import('/__vesk/app.js')).state.memory);
  const ask = async (text) => {
    h.standin.requests.length = 0;
    await page.fill('#input', text);
    await page.press('#input', 'Enter');
    await page.waitForFunction(() => document.getElementById('sendBtn').title === 'Send' && !document.querySelector('.msg.ai.live'));
    return h.standin.requests.find((r) => r.path === '/api/chat' && !r.body.quiet).body.messages[0].content;
  };
  try {
    // Before the first snapshot: learning counts as off, in the request too.
    const sys = await ask('I am writing a thesis');
    assert.equal((await memory()).loaded, false, 'the reply ended before the document was read');
    assert.match(sys, /The user has switched learning off/);
    await until(async () => (await memory()).loaded, 60000);
    assert.deepEqual(await cloudDoc(path), { facts: ['old fact'], factTimes: {}, profile: FILE, learn: false });

    // Learning on, then the watch fails: the events of a reply meanwhile are not applied.
    await cloud({ slowFirstReads: {}, failReads: [path] });
    await cloud({ docs: { [path]: { facts: ['old fact'], factTimes: {}, profile: FILE, learn: true } } });
    await until(async () => (await memory()).loaded === false);
    await ask('Still writing it');
    assert.deepEqual(await cloudDoc(path), { facts: ['old fact'], factTimes: {}, profile: FILE, learn: true });

    // Once it is read again, learning works on the stored file.
    await cloud({ failReads: [] });
    await until(async () => (await memory()).loaded, 60000);
    await ask('One more thing');
    await until(async () => (await cloudDoc(path)).facts.includes('is writing a thesis'));
    assert.equal((await cloudDoc(path)).profile, FILE + '\n\n## Goals\n- finish the thesis');
  } finally {
    delete h.standin.script.chat;
    await cloud({ slowFirstReads: {}, failReads: [] });
    await s.close();
  }
});
