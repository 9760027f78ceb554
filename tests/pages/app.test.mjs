// The main page in Chromium against the stand-in, with the native shell's real init script and a
// recording bridge behind it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, sendText, chromiumOnly } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h.close();
});

const NOW = Date.now();
const chat = (id, title, extra = {}) => ({
  id,
  title,
  messages: [
    { role: 'user', content: 'question ' + id },
    { role: 'assistant', content: 'answer ' + id },
  ],
  updatedAt: NOW,
  ...extra,
});

async function open(opts = {}) {
  const s = await h.open(opts);
  await s.bridge.waitFor('ui_ready');
  return s;
}

const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key);
const listTitles = (page) => page.$$eval('#chatList .chat-title', (els) => els.map((e) => e.textContent));

test('start sequence: quick payloads queued before load start chats in order, info comes first, ui_ready after', async () => {
  const seenAtInfo = [];
  const payload = (text) => ({ text, screen: null, screenError: null });
  const s = await open({
    pushes: [
      ['quick', payload('first question')],
      ['quick', payload('second question')],
    ],
    answers: {
      // By the time the start sequence asks for `info`, the handlers are registered and the queue drained.
      info: async (_args, _call, bridge) => {
        seenAtInfo.push(await bridge.page.evaluate(() => JSON.parse(localStorage.getItem('kx-ai-chats') || '[]').map((c) => c.title)));
        return { platform: 'linux', shell: 'webkitgtk', shortcut: 'Ctrl+Shift+Space', version: '1.2.4' };
      },
    },
  });
  try {
    const names = s.bridge.names();
    assert.ok(names.indexOf('info') < names.indexOf('ui_ready'), names.join());
    assert.ok(names.indexOf('set_theme') < names.indexOf('ui_ready'), names.join());
    assert.equal(s.bridge.of('ui_ready').length, 1);
    assert.deepEqual(seenAtInfo, [['second question', 'first question']]);
    const chats = await stored(s.page, 'kx-ai-chats');
    // Only the questions: on a slow machine the stand-in's replies may already be stored too.
    assert.deepEqual(
      chats.map((c) => c.messages.filter((m) => m.role === 'user').map((m) => m.content)),
      [['second question'], ['first question']],
    );
    // A later push goes straight to the handler and makes a fresh chat even though one is open.
    await s.bridge.push('quick', { text: '', screen: null, screenError: null });
    const after = await stored(s.page, 'kx-ai-chats');
    assert.equal(after.length, 3);
    assert.deepEqual(after[0].messages, []);
    assert.equal(await s.page.evaluate(() => document.activeElement.id), 'input');
    assert.deepEqual(s.errors.filter((e) => !/Failed to load resource/.test(e)), []);
  } finally {
    await s.close();
  }
});

test('menu names from the bridge and the init script shortcuts', async () => {
  const s = await open({ storage: { 'kx-ai-chats': [chat('c1', 'One')], 'kx-ai-current-chat': 'c1' } });
  const { page, bridge } = s;
  try {
    await bridge.push('menu', 'settings');
    await page.waitForSelector('.dialog.settings');
    await page.keyboard.press('Escape');
    assert.equal(await page.$('.dialog'), null);

    await page.keyboard.press('Control+Comma');
    await page.waitForSelector('.dialog.settings');
    await page.click('.dialog [data-close]');

    const closed = () => page.evaluate(() => document.body.classList.contains('side-closed'));
    assert.equal(await closed(), false);
    await page.keyboard.press('Control+b');
    assert.equal(await closed(), true);
    await bridge.push('menu', 'sidebar');
    assert.equal(await closed(), false);

    await bridge.push('menu', 'no-such-name');
    await bridge.push('menu', 'search');
    assert.equal(await page.textContent('#title'), 'One');
    await page.keyboard.press('Control+n');
    assert.equal(await page.textContent('#title'), 'New chat');
    await page.waitForSelector('.greeting');
    // The empty chat at the head of the list is reused, not doubled.
    await bridge.push('menu', 'new-chat');
    const chats = await stored(page, 'kx-ai-chats');
    assert.deepEqual(chats.map((c) => c.messages.length), [0, 2]);
    assert.deepEqual(await listTitles(page), ['One']);
  } finally {
    await s.close();
  }
});

test('chat menu: items in order, rename, pin, delete', async () => {
  const s = await open({
    storage: { 'kx-ai-chats': [chat('c1', 'One'), chat('c2', 'Two'), chat('c3', 'Three')], 'kx-ai-current-chat': 'c1' },
  });
  const { page } = s;
  const menuOf = async (title) => {
    await page.hover(`#chatList .chat-item:has-text("${title}")`);
    await page.click(`#chatList .chat-item:has-text("${title}") .more`);
    return page.$$eval('.menu .menu-label', (els) => els.map((e) => e.textContent));
  };
  try {
    assert.deepEqual(await menuOf('Two'), ['Share conversation', 'Pin', 'Add to notebook', 'Rename', 'Delete']);
    await page.click('.menu-item:has-text("Rename")');
    assert.equal(await page.inputValue('.dialog input'), 'Two');
    await page.fill('.dialog input', '  <b>Renamed</b> ' + 'x'.repeat(80));
    await page.keyboard.press('Enter');
    const renamed = (await stored(page, 'kx-ai-chats')).find((c) => c.id === 'c2');
    // The box takes at most 60 characters; the title is what it held, trimmed.
    assert.equal(renamed.title, ('  <b>Renamed</b> ' + 'x'.repeat(80)).slice(0, 60).trim());
    assert.ok((await listTitles(page)).includes(renamed.title));

    // A blank rename changes nothing.
    await menuOf(renamed.title);
    await page.click('.menu-item:has-text("Rename")');
    await page.fill('.dialog input', '   ');
    await page.click('.dialog [data-act="ok"]');
    assert.equal((await stored(page, 'kx-ai-chats')).find((c) => c.id === 'c2').title, renamed.title);

    await menuOf('Three');
    await page.click('.menu-item:has-text("Pin")');
    assert.deepEqual((await stored(page, 'kx-ai-shelf')).pinned, ['c3']);
    assert.equal(await page.textContent('#chatList .list-head'), 'Pinned');
    assert.deepEqual(await menuOf('Three'), ['Share conversation', 'Unpin', 'Add to notebook', 'Rename', 'Delete']);
    await page.keyboard.press('Escape');

    // Deleting the open chat opens the first remaining one and drops it from the pins.
    await menuOf('Three');
    await page.click('.menu-item:has-text("Delete")');
    await menuOf('One');
    await page.click('.menu-item:has-text("Delete")');
    const left = await stored(page, 'kx-ai-chats');
    assert.deepEqual(left.map((c) => c.id), ['c2']);
    assert.equal(await page.evaluate(() => localStorage.getItem('kx-ai-current-chat')), 'c2');
    assert.deepEqual((await stored(page, 'kx-ai-shelf')).pinned, []);
    assert.equal(await page.textContent('#title'), renamed.title);

    // Deleting the last chat shows the greeting; the next message makes a new chat.
    await menuOf(renamed.title);
    await page.click('.menu-item:has-text("Delete")');
    await page.waitForSelector('.greeting');
    assert.equal(await page.textContent('#chatList'), 'Your chats show up here.');
    await page.fill('#input', 'hello again');
    await page.keyboard.press('Enter');
    assert.deepEqual(await listTitles(page), ['hello again']);
  } finally {
    await s.close();
  }
});

test('deleting a chat stops the reply still running in it, and only that one', async () => {
  const s = await open({ storage: { 'kx-ai-chats': [chat('c1', 'One'), chat('c2', 'Two')], 'kx-ai-current-chat': 'c1' } });
  try {
    const r = await s.page.evaluate(async () => {
      const app = await import('/__vesk/app.js');
      const a = app.startReply('c1');
      app.deleteChat('c2');
      const keptOther = !a.signal.aborted;
      app.deleteChat('c1');
      return { keptOther, aborted: a.signal.aborted, running: !!app.state.reply.abort };
    });
    assert.deepEqual(r, { keptOther: true, aborted: true, running: false });
  } finally {
    await s.close();
  }
});

test('theme: set_theme then chrome_colors with the colour set, following the system while "system"', chromiumOnly('changes the system colour scheme with page.emulateMedia'), async () => {
  const s = await open({ colorScheme: 'dark' });
  const { page, bridge } = s;
  try {
    await bridge.waitFor('chrome_colors');
    assert.deepEqual(bridge.of('set_theme').map((c) => c.args), [{ mode: 'system' }]);
    assert.deepEqual(bridge.of('chrome_colors')[0].args, { bg: '#111318', fg: '#e2e2e6' });
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    bridge.clear();

    await page.emulateMedia({ colorScheme: 'light' });
    await bridge.waitFor('chrome_colors');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    assert.deepEqual(bridge.names(), ['set_theme', 'chrome_colors']);
    assert.deepEqual(bridge.of('chrome_colors')[0].args, { bg: '#f7f8fb', fg: '#1a1c22' });
    bridge.clear();

    await bridge.push('menu', 'settings');
    await page.selectOption('.set-row:has-text("Appearance") select', 'dark');
    await bridge.waitFor('chrome_colors');
    assert.deepEqual(bridge.of('set_theme').map((c) => c.args), [{ mode: 'dark' }]);
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    assert.equal((await stored(page, 'vesk-desktop-settings')).theme, 'dark');
    // With a fixed theme, the system's preference no longer matters.
    bridge.clear();
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForTimeout(100);
    assert.deepEqual(bridge.names(), []);
  } finally {
    await s.close();
  }
});

test('texts from storage and the service go in as text', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  // Titles of attached documents never hold angle brackets; quotes and ampersands they may.
  const docTitle = 'a" onmouseover="window.__pwned=1" & b.txt';
  h.standin.script.models = { status: 200, body: { models: [{ key: 'a', label: evil }, { key: 'b', label: 'B', note: evil }], default: 'a' } };
  const s = await open({
    storage: {
      'kx-ai-chats': [
        chat('c1', evil, {
          messages: [
            { role: 'user', content: evil + '\n\n<<one:' + docTitle + '>>\ndoc\n<</one>>' },
            { role: 'assistant', content: 'fine', model: { label: evil, fellBack: true } },
            { role: 'assistant', content: evil, error: 'x' },
          ],
        }),
      ],
      'kx-ai-current-chat': 'c1',
      'vesk-desktop-settings': { model: 'b' },
    },
  });
  const { page } = s;
  try {
    await page.waitForFunction(() => document.querySelectorAll('#modelPick option').length === 2);
    assert.equal(await page.textContent('#title'), evil);
    assert.deepEqual(await listTitles(page), [evil]);
    assert.equal(await page.textContent('.user-text'), evil);
    assert.equal(await page.textContent('.doc-chip span:last-child'), docTitle);
    assert.equal(await page.textContent('.model-tag'), 'answered by ' + evil + ' (your pick was busy)');
    assert.equal(await page.textContent('.ai-bubble.error'), evil);
    assert.equal(await page.textContent('#modelPick option[value="a"]'), evil);
    assert.equal(await page.getAttribute('#modelPick', 'title'), evil);
    assert.equal(await page.$$eval('#app img', (els) => els.length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  } finally {
    delete h.standin.script.models;
    await s.close();
  }
});

test('model picker: default from the list, a choice stored unless it is the default', async () => {
  h.standin.script.models = {
    status: 200,
    body: { models: [{ key: 'a', label: 'A' }, { key: 'b', label: 'B', note: 'Thinks longer' }], default: 'a' },
  };
  const s = await open();
  const { page } = s;
  try {
    await page.waitForFunction(() => !document.getElementById('modelPick').hidden);
    assert.equal(await page.inputValue('#modelPick'), 'a');
    await page.selectOption('#modelPick', 'b');
    await page.waitForFunction(() => document.getElementById('modelPick').title === 'Thinks longer');
    assert.equal((await stored(page, 'vesk-desktop-settings')).model, 'b');
    await page.selectOption('#modelPick', 'a');
    await page.waitForFunction(() => document.getElementById('modelPick').title === 'Model');
    assert.equal((await stored(page, 'vesk-desktop-settings')).model, '');

    h.standin.script.models = { status: 500, body: { error: 'down' } };
    await page.evaluate(async () => (await import('/__vesk/app.js')).loadModels());
    assert.equal(await page.isHidden('#modelPick'), true);
  } finally {
    delete h.standin.script.models;
    await s.close();
  }
});

test('ratings: only a new thumbs-up reaches the service', async () => {
  const s = await open({ storage: { 'kx-ai-chats': [chat('c1', 'One')], 'kx-ai-current-chat': 'c1' } });
  const { page } = s;
  const feedback = () => h.standin.requests.filter((r) => r.path === '/api/feedback');
  const before = feedback().length;
  const rating = async () => (await stored(page, 'kx-ai-chats'))[0].messages[1].rating;
  try {
    await page.click('.msg.ai [title="Good answer"]');
    assert.equal(await rating(), 1);
    await page.waitForFunction(() => document.querySelector('.msg.ai [title="Good answer"]').classList.contains('on'));
    for (let i = 0; i < 50 && feedback().length === before; i++) await page.waitForTimeout(20);
    assert.deepEqual(feedback().slice(before).map((r) => r.body), [{ kind: 'rating', message: '👍 Helpful answer', app: 'desktop', version: '1.2.4' }]);
    await page.click('.msg.ai [title="Good answer"]');
    assert.equal(await rating(), 0);
    await page.click('.msg.ai [title="Not good"]');
    assert.equal(await rating(), -1);
    await page.waitForTimeout(100);
    assert.equal(feedback().length, before + 1);
  } finally {
    await s.close();
  }
});

test('update check: silent before info, a newer version shows the bar, "Not now" skips only that version', async () => {
  let release;
  const infoGate = new Promise((r) => (release = r));
  const s = await h.open({
    answers: {
      info: async () => {
        await infoGate;
        return { platform: 'linux', shell: 'webkitgtk', shortcut: 'Ctrl+Shift+Space', version: '1.2.4' };
      },
    },
  });
  const { page, bridge } = s;
  const check = () => page.evaluate(async () => (await import('/__vesk/app.js')).checkForUpdate());
  const bar = () => page.$$eval('.update-bar', (els) => els.map((e) => e.textContent));
  try {
    h.standin.script.update = { status: 200, body: { version: '1.3.0' } };
    await page.waitForFunction(() => window.veskDesktop && document.getElementById('messages'));
    await check();
    assert.deepEqual(await bar(), []);
    release();
    await bridge.waitFor('ui_ready');
    await check();
    await check();
    assert.deepEqual(await bar(), ['vesk AI 1.3.0 is out.DownloadNot now']);
    assert.match(h.standin.requests.filter((r) => r.path === '/download/vesk-ai-desktop.json').at(-1).query, /^\?t=\d+$/);
    await page.click('.update-bar >> text=Not now');
    assert.equal(await page.evaluate(() => localStorage.getItem('vesk-update-skip')), '1.3.0');
    await check();
    assert.deepEqual(await bar(), []);
    h.standin.script.update = { status: 200, body: { version: '1.3.1' } };
    await check();
    assert.deepEqual(await bar(), ['vesk AI 1.3.1 is out.DownloadNot now']);
    await page.click('.update-bar >> text=Download');
    const link = await bridge.waitFor('open_link');
    assert.ok(link.args.url.startsWith(h.origin + '/'), link.args.url);
    assert.deepEqual(await bar(), []);
    for (const bad of [{ status: 500, body: { version: '9.9.9' } }, { status: 200, body: 'not json' }, { status: 200, body: { version: 10 } }]) {
      h.standin.script.update = bad;
      await check();
      assert.deepEqual(await bar(), []);
    }
  } finally {
    delete h.standin.script.update;
    await s.close();
  }
});

test('settings dialog rows and effects', async () => {
  let registered = true;
  const s = await open({
    answers: { get_login: () => registered, set_login: (a) => void (registered = a.on) },
    storage: { 'vesk-desktop-settings': { theme: 'light', custom: 'kept' } },
  });
  const { page, bridge } = s;
  try {
    await page.click('#settingsBtn');
    await page.waitForSelector('.dialog.settings');
    assert.equal(await page.textContent('.set-version'), 'vesk AI 1.2.4');
    const titles = await page.$$eval('.set-title', (els) => els.map((e) => e.textContent));
    assert.deepEqual(titles, [
      'Appearance',
      'Looking at your screen',
      'Notify me when an answer is ready',
      'Start vesk AI when I sign in to my computer',
      'Google Docs and Sheets',
      'Quick entry',
      'Help',
    ]);
    assert.match(await page.textContent('.set-row:has-text("Quick entry") .set-desc'), /^Press Ctrl\+Shift\+Space anywhere/);
    assert.equal(await page.textContent('.set-row:has-text("Google Docs") .set-desc'), 'Sign in to connect.');
    assert.equal(await page.isDisabled('.set-row:has-text("Google Docs") button'), true);
    const login = '.set-row:has-text("Start vesk AI") .switch';
    assert.equal(await page.getAttribute(login, 'aria-checked'), 'true');
    await page.click(login);
    assert.deepEqual((await bridge.waitFor('set_login')).args, { on: false });
    assert.equal(await page.getAttribute(login, 'aria-checked'), 'false');
    await page.click('.set-row:has-text("Notify me") .switch');
    await page.selectOption('.set-row:has-text("Looking at your screen") select', 'off');
    assert.deepEqual(await stored(page, 'vesk-desktop-settings'), { screen: 'off', theme: 'light', notify: false, model: '', mode: '', custom: 'kept' });
    await page.click('.set-row:has-text("Help") button');
    assert.deepEqual((await bridge.waitFor('open_link')).args, { url: h.origin + '/feedback' });
    // A click on the dimmed area closes the dialog.
    await page.mouse.click(5, 5);
    assert.equal(await page.$('.dialog'), null);
  } finally {
    await s.close();
  }
});

test('projects: the folder chip picks a folder, reuses a project of the same folder, and the mode chip sets its mode', async () => {
  const s = await open({
    answers: { pick_folder: '/home/me/site/' },
    storage: { 'vesk-projects': [{ id: 'pold', name: 'Old', folder: '/home/me/site', instructions: '', mode: 'ask', createdAt: 1 }] },
  });
  const { page } = s;
  try {
    assert.equal(await page.textContent('#folderChip'), 'create_new_folderOpen a folder');
    assert.equal(await page.isHidden('#modeChip'), true);
    await page.click('#folderChip');
    assert.equal(await page.textContent('.menu-title'), 'Folder for this chat');
    assert.deepEqual(await page.$$eval('.menu .menu-label', (els) => els.map((e) => e.textContent)), ['Old', 'Open a folder…']);
    await page.click('.menu-item:has-text("Open a folder…")');
    await page.waitForFunction(() => document.getElementById('folderChip').classList.contains('set'));
    assert.equal(await page.textContent('#folderChip span:last-child'), 'Old');
    assert.equal((await stored(page, 'vesk-projects')).length, 1);
    assert.equal((await stored(page, 'kx-ai-chats'))[0].projectId, 'pold');
    assert.equal(await page.textContent('#modeChip span:last-child'), 'Ask first');

    await page.click('#modeChip');
    assert.deepEqual(await page.$$eval('.menu .menu-item', (els) => els.map((e) => e.textContent)), [
      'checkAsk before edits and commands',
      'shieldAccept edits, ask before commands',
      'warningAllow everything',
    ]);
    await page.click('.menu-item:has-text("Allow everything")');
    assert.equal(await page.textContent('#modeChip span:last-child'), 'Allow everything');
    assert.equal(await page.evaluate(() => document.getElementById('modeChip').classList.contains('warn')), true);
    assert.equal((await stored(page, 'vesk-projects'))[0].mode, 'all');

    await page.click('#folderChip');
    assert.deepEqual(await page.$$eval('.menu .menu-label', (els) => els.map((e) => e.textContent)), ['Old', 'Open a folder…', 'No folder', 'Project settings']);
    await page.click('.menu-item:has-text("No folder")');
    assert.equal((await stored(page, 'kx-ai-chats'))[0].projectId, undefined);
    assert.equal(await page.isHidden('#modeChip'), true);

    // A folder whose name differs only in letter case is another folder, with its own project.
    s.bridge.answer('pick_folder', '/home/me/Site');
    await page.click('#folderChip');
    await page.click('.menu-item:has-text("Open a folder…")');
    await page.waitForFunction(() => document.getElementById('folderChip').classList.contains('set'));
    assert.equal(await page.textContent('#folderChip span:last-child'), 'Site');
    assert.deepEqual((await stored(page, 'vesk-projects')).map((p) => p.folder), ['/home/me/Site', '/home/me/site']);
  } finally {
    await s.close();
  }
});

test('the confirmation box answers once: true for its button, false for any other way out', async () => {
  const s = await open();
  const { page } = s;
  try {
    const ask = () =>
      page.evaluate(() => {
        window.__answer = undefined;
        import('/__vesk/desk.js').then((d) => d.confirmBox('Remove <b>x</b>?', 'Its chats stay.', 'Remove', true).then((v) => (window.__answer = v)));
      });
    const answer = () => page.waitForFunction(() => window.__answer !== undefined && { v: window.__answer }).then(async (h) => (await h.jsonValue()).v);
    await ask();
    await page.waitForSelector('.dialog h2');
    assert.equal(await page.textContent('.dialog h2'), 'Remove <b>x</b>?');
    await page.click('.dialog .danger');
    assert.equal(await answer(), true);
    await ask();
    await page.waitForSelector('.dialog h2');
    await page.keyboard.press('Escape');
    assert.equal(await answer(), false);
    await ask();
    await page.waitForSelector('.dialog h2');
    await page.click('.dialog >> text=Cancel');
    assert.equal(await answer(), false);
  } finally {
    await s.close();
  }
});

test('outside the desktop windows the page still works, without desktop features', async () => {
  const s = await h.open({ bridge: 'none' });
  const { page } = s;
  try {
    await page.waitForSelector('.greeting');
    assert.equal(await page.evaluate(() => document.body.classList.contains('no-desk')), true);
    assert.equal(await page.isHidden('#folderChip'), true);
    await page.fill('#input', 'hi');
    await page.keyboard.press('Enter');
    assert.deepEqual(await listTitles(page), ['hi']);
  } finally {
    await s.close();
  }
});

test('conversation actions: copy, edit, try again', async () => {
  const s = await open({
    storage: {
      'kx-ai-chats': [
        {
          id: 'c1',
          title: 'Two rounds',
          updatedAt: NOW,
          messages: [
            { role: 'user', content: 'first\n\n<<one:notes.txt>>\nbody\n<</one>>' },
            { role: 'assistant', content: 'answer one' },
            { role: 'user', content: 'second' },
            { role: 'assistant', content: 'answer two' },
          ],
        },
        chat('c2', 'Other'),
      ],
      'kx-ai-current-chat': 'c1',
    },
  });
  const { page } = s;
  const messages = async () => (await stored(page, 'kx-ai-chats')).find((c) => c.id === 'c1').messages.map((m) => m.content);
  try {
    assert.equal(await page.$$eval('.msg.ai', (els) => els.map((e) => !!e.querySelector('[title="Try again"]')).join()), 'false,true');
    await page.click('.msg.user >> nth=0 >> [title="Copy"]');
    await page.waitForFunction(() => document.getElementById('toast').classList.contains('show'));
    assert.equal(await page.textContent('#toast'), 'Copied');
    // Both ways of copying refused: the failure is shown, never "Copied".
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error('refused'));
      document.execCommand = () => false;
      document.getElementById('toast').textContent = '';
    });
    for (const which of ['.msg.user >> nth=0', '.msg.ai >> nth=0']) {
      await page.click(which + ' >> [title="Copy"]');
      await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
      assert.equal(await page.textContent('#toast'), 'Could not copy: select the text and copy it by hand.', which);
      await page.evaluate(() => (document.getElementById('toast').textContent = ''));
    }

    await page.click('.msg.ai >> nth=1 >> [title="Try again"]');
    assert.deepEqual(await messages(), ['first\n\n<<one:notes.txt>>\nbody\n<</one>>', 'answer one', 'second']);
    // The new answer replaces the old one; editing waits for it.
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('kx-ai-chats'))[0].messages.length === 4);
    assert.equal((await messages())[3], 'This is the local stand-in of vesk AI. You said: **second**');

    // Pressing Edit only fills the composer: the stored chat keeps every message.
    const all = await messages();
    await page.click('.msg.user >> nth=0 >> [title="Edit"]');
    assert.equal(await page.inputValue('#input'), 'first');
    assert.deepEqual(await messages(), all);
    assert.deepEqual(await listTitles(page), ['Two rounds', 'Other']);

    // The edit is sent: the edited message and everything after it give way to it.
    await page.click('.msg.user >> nth=1 >> [title="Edit"]');
    assert.equal(await page.inputValue('#input'), 'second');
    await sendText(page, 'second, reworded');
    await page.waitForFunction(() => document.getElementById('sendBtn').title === 'Send' && !document.querySelector('.msg.ai.live'));
    assert.deepEqual(await messages(), ['first\n\n<<one:notes.txt>>\nbody\n<</one>>', 'answer one', 'second, reworded', 'This is the local stand-in of vesk AI. You said: **second, reworded**']);

    // An edit left behind when another chat is opened is dropped: sending there cuts nothing.
    await page.click('.msg.user >> nth=0 >> [title="Edit"]');
    await page.click('#chatList .chat-item:has-text("Other")');
    await sendText(page, 'in the other chat');
    await page.waitForFunction(() => document.getElementById('sendBtn').title === 'Send' && !document.querySelector('.msg.ai.live'));
    assert.equal((await messages()).length, 4);
  } finally {
    await s.close();
  }
});

test('pictures: the store keeps the newest 80, a removed one says so, one drawn elsewhere says where it is', async () => {
  const s = await open();
  const { page } = s;
  try {
    const kept = await page.evaluate(async () => {
      const { PicStore } = await import('/__vesk/app.js');
      const tiny = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
      for (let i = 0; i < 81; i++) await PicStore.put({ id: 'pic_' + String(i).padStart(3, '0'), mime: 'image/png', data: tiny, w: 1, h: 1, best: i === 80, prompt: 'a dot ' + i });
      return { first: await PicStore.get('pic_000'), second: !!(await PicStore.get('pic_001')), last: !!(await PicStore.get('pic_080')) };
    });
    assert.deepEqual(kept, { first: null, second: true, last: true });

    const long = 'q'.repeat(200);
    await page.evaluate(
      ([long, now]) => {
        localStorage.setItem(
          'kx-ai-chats',
          JSON.stringify([
            {
              id: 'c9',
              title: 'Drawing',
              updatedAt: now,
              messages: [
                { role: 'user', content: 'draw' },
                {
                  role: 'assistant',
                  content: 'Here you go',
                  images: [{ id: 'pic_080', w: 1, h: 1, best: true, prompt: 'a dot 80' }, { id: 'pic_000', prompt: long }, { id: 'pic_elsewhere', prompt: 'a cat' }],
                },
              ],
            },
          ]),
        );
        localStorage.setItem('kx-ai-current-chat', 'c9');
      },
      [long, NOW],
    );
    await page.reload();
    await page.waitForSelector('.pic img');
    assert.equal(await page.getAttribute('.pic img', 'alt'), 'a dot 80');
    assert.equal(await page.getAttribute('.pic-bar a', 'download'), 'vesk-ai-picture.png');
    assert.equal(await page.textContent('.pic-bar .tag'), 'best quality');
    await page.waitForFunction(() => document.querySelectorAll('.pic-missing').length === 2);
    assert.deepEqual(await page.$$eval('.pic-missing', (e) => e.map((x) => x.textContent)), [
      'This picture was removed from this computer to make room for newer ones: only the newest 80 are kept. It was drawn from: “' + 'q'.repeat(160) + '”',
      'This picture is saved on the device where it was made. It was drawn from: “a cat”',
    ]);
  } finally {
    await s.close();
  }
});
