// What the Files and Browser panes must not lose or leave behind: edits overwritten by a Save or
// dropped by a chat switch or a closed tab, and a native page still running after its tab closed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h.close();
});

// A small disk behind fs_list/fs_read/fs_write; every write moves the file's modification time on
// and, like the program, answers the time it left.
function fakeDisk(files) {
  const disk = Object.fromEntries(Object.entries(files).map(([p, text]) => [p, { text, mtime: 1000 }]));
  const answers = {
    fs_list: ({ path }) => ({
      path,
      items: Object.keys(disk)
        .filter((p) => p.startsWith(path + '/'))
        .map((p) => ({ name: p.slice(path.length + 1), dir: false, size: disk[p].text.length, mtime: disk[p].mtime })),
    }),
    fs_read: ({ path, max }) => {
      const f = disk[path];
      if (!f) throw new Error('No such file');
      const text = max ? f.text.slice(0, max) : f.text;
      return { path, size: f.text.length, mtime: f.mtime, binary: false, truncated: text.length < f.text.length, text };
    },
    fs_write: ({ path, text }) => {
      disk[path] = { text, mtime: (disk[path] ? disk[path].mtime : 0) + 1 };
      return { path, created: false, size: text.length, mtime: disk[path].mtime };
    },
  };
  return { disk, answers };
}

async function openFiles(answers) {
  const s = await h.open({
    answers,
    storage: {
      'vesk-projects': [
        { id: 'p1', name: 'Work', folder: '/w', instructions: '', mode: 'ask', createdAt: 1 },
        { id: 'p2', name: 'Other', folder: '/v', instructions: '', mode: 'ask', createdAt: 2 },
      ],
      'kx-ai-chats': [
        { id: 'c1', title: 'First', messages: [{ role: 'user', content: 'hi' }], updatedAt: 2, projectId: 'p1' },
        { id: 'c2', title: 'Second', messages: [{ role: 'user', content: 'hey' }], updatedAt: 1, projectId: 'p2' },
      ],
      'kx-ai-current-chat': 'c1',
    },
  });
  await s.bridge.waitFor('ui_ready');
  await s.page.click('#paneBar button[title="Files"]');
  await s.page.click('.file-row[data-path="/w/a.txt"]');
  await s.page.waitForSelector('.editor-text');
  return s;
}

const dialog = (page) =>
  page.waitForSelector('#overlay .dialog').then(() => page.$eval('#overlay .dialog', (d) => [d.querySelector('h2').textContent, d.querySelector('.dlg-text').textContent, d.querySelector('[data-act="ok"]').textContent]));
const answer = async (page, act) => {
  await page.click(`#overlay [data-act="${act}"]`);
  await page.waitForFunction(() => document.getElementById('overlay').hidden);
};
const noDialog = async (page) => assert.equal(await page.$eval('#overlay', (o) => o.hidden), true);
const tabs = (page) => page.$$eval('#paneTabs .pane-tab', (els) => els.map((e) => e.dataset.pane));

test('Save asks before overwriting a file changed on disk since it was opened, and not after its own writes', async () => {
  const { disk, answers } = fakeDisk({ '/w/a.txt': 'one\n' });
  const s = await openFiles(answers);
  const { page, bridge } = s;
  const writes = () => bridge.of('fs_write').map((c) => c.args.text);
  try {
    // Unchanged on disk: saved without a question, twice in a row (the second save knows the first's time).
    for (const text of ['two\n', 'three\n']) {
      await page.fill('.editor-text', text);
      await page.press('.editor-text', 'Control+s');
      await bridge.waitFor('fs_write', (a) => a.text === text);
      await page.waitForFunction(() => document.querySelector('.viewer-head button[title^="Save"]').hidden);
      await noDialog(page);
    }

    // Changed meanwhile, by a later time or by a different size under the same time.
    const changes = [
      ['a later modification time', (f) => (f.mtime += 5)],
      ['another size', (f) => (f.text = 'longer text from elsewhere\n')],
    ];
    for (const [what, change] of changes) {
      change(disk['/w/a.txt']);
      const mine = 'mine after ' + what + '\n';
      await page.fill('.editor-text', mine);
      const before = writes().length;
      await page.click('.viewer-head button[title^="Save"]');
      assert.deepEqual(await dialog(page), ['Overwrite a.txt?', 'a.txt changed on disk since you opened it. Saving replaces those changes.', 'Overwrite'], what);
      await answer(page, 'cancel');
      assert.equal(writes().length, before, what);
      assert.equal(await page.inputValue('.editor-text'), mine, what);
      assert.equal(await page.$eval('.viewer-head button[title^="Save"]', (b) => b.hidden), false, what);

      await page.press('.editor-text', 'Control+s');
      await dialog(page);
      await answer(page, 'ok');
      await bridge.waitFor('fs_write', (a) => a.text === mine);
      assert.equal(disk['/w/a.txt'].text, mine, what);
      // Saved once the pane knows the write's time; a Save pressed before that is not a new one.
      await page.waitForFunction(() => document.querySelector('.viewer-head button[title^="Save"]').hidden);
    }
    // Both confirmed writes were remembered: an edit now saves without asking.
    await page.fill('.editor-text', 'last\n');
    await page.press('.editor-text', 'Control+s');
    await bridge.waitFor('fs_write', (a) => a.text === 'last\n');
    await noDialog(page);
    assert.deepEqual(s.errors.filter((e) => !e.includes('404')), []);
  } finally {
    await s.close();
  }
});

test("a change on disk during or just after a save is not taken for the save's own: the next save asks", async () => {
  // Changed once the save is done, or right after the write, before any look at the file could
  // tell the two apart; at the same size too. A program whose write answers no time (an older
  // one) still has the pane look at the file, which tells a change of size.
  const cases = [
    ['after', 'from elsewhere\n', true],
    ['during', 'from elsewhere\n', true],
    ['during, at the same size', 'TWO\n', true],
    ['during, without the time in the answer', 'from elsewhere\n', false],
  ];
  for (const [when, theirs, answersTime] of cases) {
    const { disk, answers } = fakeDisk({ '/w/a.txt': 'one\n' });
    // A look at the file (one byte read) takes its time, as over a busy bridge.
    const read = answers.fs_read;
    let slow = false;
    answers.fs_read = async (args) => {
      if (slow && args.max === 1) await new Promise((r) => setTimeout(r, 500));
      return read(args);
    };
    if (!answersTime) {
      const write = answers.fs_write;
      answers.fs_write = (args) => {
        const r = write(args);
        delete r.mtime;
        return r;
      };
    }
    const elsewhere = () => (disk['/w/a.txt'] = { text: theirs, mtime: disk['/w/a.txt'].mtime + 5 });
    const s = await openFiles(answers);
    const { page, bridge } = s;
    try {
      slow = true;
      await page.fill('.editor-text', 'two\n');
      await page.press('.editor-text', 'Control+s');
      if (when.startsWith('during')) {
        await bridge.waitFor('fs_write');
        elsewhere();
      }
      await page.waitForFunction(() => document.querySelector('.viewer-head button[title^="Save"]').hidden);
      if (when === 'after') elsewhere();
      await page.fill('.editor-text', 'three\n');
      await page.click('.viewer-head button[title^="Save"]');
      assert.equal((await dialog(page))[0], 'Overwrite a.txt?', when);
      await answer(page, 'cancel');
      assert.equal(disk['/w/a.txt'].text, theirs, when);
    } finally {
      await s.close();
    }
  }
});

test('unsaved edits survive reopening the file and a chat switch, and closing the Files tab asks first', async () => {
  const { answers } = fakeDisk({ '/w/a.txt': 'one\n', '/v/b.txt': 'bee\n' });
  const s = await openFiles(answers);
  const { page, bridge } = s;
  try {
    await page.fill('.editor-text', 'edited\n');
    // Clicking the open file's row again only moves the caret.
    await page.click('.file-row[data-path="/w/a.txt"]');
    await noDialog(page);
    assert.equal(await page.inputValue('.editor-text'), 'edited\n');

    // Another chat, another folder: the tree follows it, the edited file stays with its edits.
    await page.click('.chat-item[data-id="c2"]');
    await page.waitForSelector('.file-row[data-path="/v/b.txt"]');
    await noDialog(page);
    assert.equal(await page.inputValue('.editor-text'), 'edited\n');
    assert.equal(await page.textContent('.viewer-name'), '/w/a.txt');
    assert.equal(await page.$eval('.viewer-head button[title^="Save"]', (b) => b.hidden), false);

    // Closing the tab, by its cross or by the toolbar button: Cancel keeps tab and edits, Discard closes.
    const closers = ['#paneTabs .pane-tab[data-pane="files"] .pane-tab-close', '#paneBar button[title="Files"]'];
    for (const closer of closers) {
      await page.click(closer);
      assert.deepEqual(await dialog(page), ['Discard your changes?', 'Your edits to a.txt are not saved.', 'Discard'], closer);
      await answer(page, 'cancel');
      assert.deepEqual(await tabs(page), ['files'], closer);
      assert.equal(await page.inputValue('.editor-text'), 'edited\n', closer);
    }
    await page.click('#paneClose');
    await dialog(page);
    await answer(page, 'ok');
    await page.waitForFunction(() => !document.querySelector('#paneTabs .pane-tab'));
    assert.deepEqual(bridge.of('fs_write'), []);

    // Without edits the tab closes at once.
    await page.click('#paneBar button[title="Files"]');
    await page.click('.file-row[data-path="/v/b.txt"]');
    await page.waitForSelector('.editor-text');
    await page.click('#paneTabs .pane-tab[data-pane="files"] .pane-tab-close');
    await page.waitForFunction(() => !document.querySelector('#paneTabs .pane-tab'));
    await noDialog(page);
  } finally {
    await s.close();
  }
});

test('"New file" never empties a file that is there, in a folder too big for one listing', async () => {
  // 6,000 files in the system's order; like the program, a listing gives the first 5,000 only,
  // and notes.md, an existing file, comes after them.
  const names = Array.from({ length: 6000 }, (_, i) => 'f' + String(i).padStart(4, '0') + '.txt');
  names.splice(5500, 0, 'notes.md');
  const disk = new Map(names.map((n) => ['/w/' + n, 'kept ' + n + '\n']));
  disk.set('/w/sub', null);
  const missing = () => new Error('No such file or directory (os error 2)');
  const answers = {
    fs_list: ({ path }) => ({
      path,
      items: [...disk.keys()]
        .filter((p) => p.startsWith(path + '/'))
        .slice(0, 5000)
        .map((p) => ({ name: p.slice(path.length + 1), dir: disk.get(p) === null, size: 1, mtime: 1000 })),
    }),
    fs_read: ({ path, max }) => {
      if (!disk.has(path)) throw missing();
      const text = disk.get(path);
      if (text === null) throw new Error('that is a folder');
      return { path, size: text.length, mtime: 1000, binary: false, truncated: max < text.length, text: text.slice(0, max) };
    },
    fs_write: ({ path, text }) => {
      disk.set(path, text);
      return { path, created: true, size: text.length };
    },
  };
  const s = await h.open({
    answers,
    storage: {
      'vesk-projects': [{ id: 'p1', name: 'Work', folder: '/w', instructions: '', mode: 'ask', createdAt: 1 }],
      'kx-ai-chats': [{ id: 'c1', title: 'First', messages: [{ role: 'user', content: 'hi' }], updatedAt: 2, projectId: 'p1' }],
      'kx-ai-current-chat': 'c1',
    },
  });
  const { page, bridge } = s;
  const newFile = async (name) => {
    await page.click('.files-pane button[title="New file"]');
    await page.fill('#overlay .ask-input', name);
    await page.click('#overlay [data-act="ok"]');
    await page.waitForFunction(() => document.getElementById('overlay').hidden);
  };
  try {
    await bridge.waitFor('ui_ready');
    await page.click('#paneBar button[title="Files"]');
    await page.waitForSelector('.file-row[data-path="/w/f0000.txt"]');
    assert.equal(await page.$('.file-row[data-path="/w/notes.md"]'), null);

    // The existing file opens as it is.
    await newFile('notes.md');
    await page.waitForFunction(() => document.querySelector('.editor-text') && document.querySelector('.editor-text').value === 'kept notes.md\n');
    assert.equal(disk.get('/w/notes.md'), 'kept notes.md\n');

    // A folder of that name is refused; a name that is free is created empty and opened.
    await newFile('sub');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'that is a folder');
    await newFile('fresh.md');
    await bridge.waitFor('fs_write', (a) => a.path === '/w/fresh.md');
    await page.waitForFunction(() => document.querySelector('.viewer-name') && document.querySelector('.viewer-name').textContent === 'fresh.md');
    assert.deepEqual(
      bridge.of('fs_write').map((c) => [c.args.path, c.args.text]),
      [['/w/fresh.md', '']],
    );
    assert.equal(disk.get('/w/sub'), null);
  } finally {
    await s.close();
  }
});

test('a Browser tab closed while its page is opening closes the native view once the opening answers, unless a newer tab owns it', async () => {
  const gates = [];
  let answered = -1;
  const s = await h.open({
    answers: {
      browser_open: async ({ url }, _call, bridge) => {
        if (url === 'slow.example') await new Promise((r) => gates.push(r));
        if (url === 'slow.example') answered = bridge.calls.length;
        return 'https://' + url + '/';
      },
    },
  });
  const { page, bridge } = s;
  const visit = async (url) => {
    await page.fill('.browser-url', url);
    await page.press('.browser-url', 'Enter');
    await bridge.waitFor('browser_open', (a) => a.url === url);
  };
  const closeTab = () => page.click('#paneTabs .pane-tab[data-pane="browser"] .pane-tab-close');
  try {
    await bridge.waitFor('ui_ready');
    await page.click('#paneBar button[title="Browser"]');
    await visit('slow.example');
    await closeTab();
    await page.waitForFunction(() => !document.querySelector('.browser-pane'));
    gates.shift()();
    const closed = await bridge.waitFor('browser_close', () => true, 15000);
    assert.ok(bridge.calls.indexOf(closed) >= answered, 'browser_close comes after the opening answered');

    // A late answer for a closed tab leaves alone the view a new Browser tab opened meanwhile.
    bridge.clear();
    await page.click('#paneBar button[title="Browser"]');
    await visit('slow.example');
    await closeTab();
    await page.click('#paneBar button[title="Browser"]');
    await visit('fast.example');
    await page.waitForFunction(() => document.querySelector('.browser-url').value === 'https://fast.example/');
    gates.shift()();
    await page.waitForTimeout(300);
    assert.deepEqual(bridge.of('browser_close'), []);
    await closeTab();
    await bridge.waitFor('browser_close');
    assert.equal(bridge.of('browser_close').length, 1);
  } finally {
    await s.close();
  }
});
