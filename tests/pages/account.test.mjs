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

test('settings whose write fails show the real state and say so: learning switch and start at login', async () => {
  await cloud({ reset: true, accounts: { [TOKEN]: { email: EMAIL, displayName: 'Sam' } }, docs: { [`aiMemory/${EMAIL}`]: { facts: [], learn: true } } });
  // The registration as the system holds it; `refuse` makes the next change not take.
  let registered = false;
  let refuse = true;
  const s = await signedIn({
    answers: {
      sign_in: TOKEN,
      get_login: () => registered,
      set_login: (a) => {
        if (!refuse) registered = a.on;
      },
    },
  });
  const { page } = s;
  const pageLearns = () => page.evaluate(async () => (await import('/__vesk/app.js')).state.memory.learn);
  try {
    await cloud({ failWrites: [`aiMemory/${EMAIL}`] });
    await page.click('#acct');
    await page.waitForSelector('.acct-learn input:checked');
    await page.click('.acct-learn input');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Could not switch learning off.');
    assert.equal(await page.isChecked('.acct-learn input'), true);
    assert.equal(await pageLearns(), true);
    assert.equal((await cloudDoc(`aiMemory/${EMAIL}`)).learn, true);
    await cloud({ failWrites: [] });
    await page.click('.acct-learn input');
    await until(async () => (await cloudDoc(`aiMemory/${EMAIL}`)).learn === false);
    assert.equal(await page.isChecked('.acct-learn input'), false);
    assert.equal(await pageLearns(), false);
    await page.click('[data-close]');

    await page.click('#settingsBtn');
    const login = '.set-row:has-text("Start vesk AI") .switch';
    const desc = '.set-row:has-text("Start vesk AI") .set-desc';
    await page.click(login);
    await until(async () => (await page.textContent(desc)) === 'Could not turn this on.');
    assert.equal(await page.getAttribute(login, 'aria-checked'), 'false');
    refuse = false;
    await page.click(login);
    // Read back once when the dialog opened and once after each change.
    await until(() => s.bridge.of('get_login').length === 3);
    assert.equal(registered, true);
    await until(async () => (await page.textContent(desc)) === '' && (await page.getAttribute(login, 'aria-checked')) === 'true');
  } finally {
    await cloud({ failWrites: [] });
    await s.close();
  }
});

test('quick facts: a correction is one write and a failed one keeps the fact; the Add box keeps its text until saved', async () => {
  await cloud({ reset: true, accounts: { [TOKEN]: { email: EMAIL, displayName: 'Sam' } }, docs: { [`aiMemory/${EMAIL}`]: { facts: ['lives in Bergen'], factTimes: {} } } });
  const s = await signedIn();
  const { page } = s;
  const facts = async () => (await cloudDoc(`aiMemory/${EMAIL}`)).facts;
  const toastIs = (t) => page.waitForFunction((t) => document.getElementById('toast').textContent === t, t);
  try {
    await page.click('#acct');
    await page.waitForSelector('.acct-fact');
    await cloud({ failWrites: [`aiMemory/${EMAIL}`] });
    await page.fill('.acct-add input', 'likes tea');
    await page.click('.acct-add button');
    await toastIs('Could not save that. Try again.');
    assert.equal(await page.inputValue('.acct-add input'), 'likes tea');

    h.standin.requests.length = 0;
    await page.click('.acct-fact button:text("Edit")');
    await page.fill('.acct-fact-edit', 'lives in Oslo');
    await page.press('.acct-fact-edit', 'Enter');
    await toastIs('Could not change that fact.');
    // The correction waits in its box again, and the old fact is still stored.
    await page.waitForSelector('.acct-fact-edit');
    assert.equal(await page.inputValue('.acct-fact-edit'), 'lives in Oslo');
    assert.deepEqual(await facts(), ['lives in Bergen']);

    await cloud({ failWrites: [] });
    h.standin.requests.length = 0;
    await page.press('.acct-fact-edit', 'Enter');
    await until(async () => (await facts()).includes('lives in Oslo'));
    assert.deepEqual(await facts(), ['lives in Oslo']);
    const memoryWrites = h.standin.requests.filter((r) => r.path === '/__cloud/batch' || (r.path === '/__cloud/write' && r.body.path.startsWith('aiMemory/')));
    assert.deepEqual(memoryWrites.map((r) => r.path), ['/__cloud/batch']);
    await page.click('.acct-add button');
    await until(async () => (await facts()).includes('likes tea'));
    await page.waitForFunction(() => document.querySelector('.acct-add input').value === '');
  } finally {
    await cloud({ failWrites: [] });
    await s.close();
  }
});

test('the Google row follows the service: connected, then not set up, then unreachable', async () => {
  await cloud({ reset: true, accounts: { [TOKEN]: { email: EMAIL, displayName: 'Sam', photoURL: '' } } });
  const s = await signedIn();
  const { page } = s;
  let answer = { configured: true, connected: true, googleEmail: 'sam@example.com' };
  // The stand-in answers the route, or drops the connection unanswered.
  const unhook = h.standin.use((req, res, url, p) => {
    if (p !== '/api/google/status') return false;
    if (answer) {
      res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
      res.end(JSON.stringify(answer));
    } else req.socket.destroy();
    return true;
  });
  const row = '.set-row:has-text("Google Docs")';
  try {
    await page.click('#settingsBtn');
    await page.waitForFunction(() => [...document.querySelectorAll('.set-row .btn')].some((b) => b.textContent === 'Disconnect'));
    assert.match(await page.textContent(row + ' .set-desc'), /^Connected as sam@example\.com\./);
    answer = { configured: false };
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForFunction(() => [...document.querySelectorAll('.set-desc')].some((d) => d.textContent === 'Not set up yet.'));
    assert.equal(await page.textContent(row + ' button'), 'Connect');
    assert.equal(await page.isDisabled(row + ' button'), true);
    // No answer at all: our sentence, never the engine's "Failed to fetch".
    answer = null;
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForFunction(() => [...document.querySelectorAll('.set-desc')].some((d) => /Check your connection/.test(d.textContent)));
    assert.equal(await page.textContent(row + ' .set-desc'), 'The service did not answer. Check your connection and try again.');
  } finally {
    unhook();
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
  // The memory part of the prompt goes with the account's own context, which a loaded machine may
  // bring after the composer is ready.
  await until(() => page.evaluate(async () => !!(await import('/__vesk/app.js')).state.selfContext), 60000);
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
