// The side panel in the desktop page: toolbar, tabs, the grip, what a reload remembers, and the
// terminal, Browser and Files panes against the recording bridge.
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

async function open(opts = {}) {
  const s = await h.open(opts);
  await s.bridge.waitFor('ui_ready');
  return s;
}

const tabs = (page) => page.$$eval('#paneTabs .pane-tab', (els) => els.map((e) => e.dataset.pane + (e.classList.contains('on') ? '*' : '')));
const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('vesk-panes')));

test('toolbar toggles panes, tabs close to their neighbour, the grip resizes, and a reload restores only the front pane', async () => {
  const s = await open({ answers: { term_open: 1 } });
  const { page, bridge } = s;
  try {
    assert.deepEqual(await page.$$eval('#top #paneBar button', (els) => els.map((e) => e.title)), ['Tasks', 'Terminal (Ctrl+`)', 'Changes', 'Browser', 'Files', 'More']);
    for (const t of ['Tasks', 'Changes', 'Files']) await page.click(`#paneBar button[title="${t}"]`);
    assert.deepEqual(await tabs(page), ['tasks', 'changes', 'files*']);
    assert.ok(await page.$('.pane-head #paneBar'));
    assert.ok(await page.evaluate(() => document.body.classList.contains('panes-open')));
    // The button of an open pane behind brings it forward; the button of the front pane closes it.
    await page.click('#paneBar button[title="Changes"]');
    assert.deepEqual(await tabs(page), ['tasks', 'changes*', 'files']);
    await page.click('#paneBar button[title="Changes"]');
    assert.deepEqual(await tabs(page), ['tasks', 'files*']);
    await page.click('#paneTabs .pane-tab[data-pane="files"] .pane-tab-close');
    assert.deepEqual(await tabs(page), ['tasks*']);

    // Drag the grip to the far left: the chat keeps 380 of the 1280 pixels.
    const grip = await page.$('#paneGrip');
    const box = await grip.boundingBox();
    await page.mouse.move(box.x + 2, box.y + 50);
    await page.mouse.down();
    await page.mouse.move(600, box.y + 50);
    assert.ok(await page.evaluate(() => document.body.classList.contains('resizing')));
    await page.mouse.move(0, box.y + 50);
    await page.mouse.up();
    assert.ok(!(await page.evaluate(() => document.body.classList.contains('resizing'))));
    assert.equal((await stored(page)).width, 900);
    assert.equal(await page.$eval('#panes', (e) => e.getBoundingClientRect().width), 900);

    await page.click('#paneMax');
    assert.ok(await page.evaluate(() => document.body.classList.contains('panes-max')));
    assert.ok(await page.$eval('#paneGrip', (e) => e.hidden));
    await page.click('#paneBar button[title="Terminal (Ctrl+`)"]');
    await bridge.waitFor('term_open');
    assert.deepEqual(await stored(page), { open: ['tasks', 'terminal'], active: 'terminal', width: 900, max: true });

    // After a reload only the front pane is built; its terminal starts at once.
    bridge.clear();
    await page.reload();
    await bridge.waitFor('term_open');
    assert.deepEqual(await tabs(page), ['tasks', 'terminal*']);
    assert.deepEqual(await page.$$eval('#paneBody .pane', (els) => els.map((e) => e.dataset.pane)), ['terminal']);
    // Closing the last tab hides the panel and ends the maximized state; the width stays.
    await page.click('#paneClose');
    await page.click('#paneClose');
    assert.ok(await page.$eval('#panes', (e) => e.hidden));
    assert.deepEqual(await stored(page), { open: [], active: null, width: 900, max: false });
    assert.deepEqual(bridge.of('term_close').map((c) => c.args), [{ id: 1 }]);
    assert.deepEqual(s.errors.filter((e) => !e.includes('404')), []);
  } finally {
    await s.close();
  }
});

test('terminal: the first prompt before term_open answers, output across pushes, the exit line, and a second terminal in a folder', async () => {
  let next = 0;
  // The shell's first prompt is pushed before the terminal's id is known to the page.
  const term_open = async (_args, _call, bridge) => {
    const id = ++next;
    if (id === 1) await bridge.push('term', 1, 'first-prompt$ ');
    return id;
  };
  const s = await open({ answers: { term_open } });
  const { page, bridge } = s;
  try {
    await page.keyboard.press('Control+`');
    const first = await bridge.waitFor('term_open');
    assert.deepEqual(first.args, { cwd: null, cols: first.args.cols, rows: first.args.rows });
    assert.ok(first.args.cols > 10 && first.args.rows > 4);
    await page.waitForFunction(() => document.querySelector('.term-tab.on')?.textContent.includes('Terminal 1'));
    await page.waitForTimeout(50);
    await bridge.push('term', 1, 'caf');
    await bridge.push('term', 1, 'é ok\r\n');
    await bridge.push('termExit', 1, 0);
    await page.waitForFunction(() => document.querySelector('.term-box .xterm-rows')?.textContent.includes('[process exited with code 0]'));
    assert.match(await page.textContent('.term-box .xterm-rows'), /first-prompt\$ café ok/);
    assert.ok(await page.$('.term-tab.exited'));
    await page.evaluate(async () => (await import('/__vesk/layout.js')).open('terminal', { cwd: '/w' }));
    const second = await bridge.waitFor('term_open', (a) => a.cwd === '/w');
    assert.ok(second);
    assert.deepEqual(await page.$$eval('.term-tab', (els) => els.map((e) => e.textContent.replace(/terminal|close/g, ''))), ['Terminal 1', 'Terminal 2']);
  } finally {
    await s.close();
  }
});

test('terminal: a tab closed before term_open answers still ends its shell', async () => {
  let answer;
  const term_open = () => new Promise((resolve) => (answer = resolve));
  const s = await open({ answers: { term_open } });
  const { page, bridge } = s;
  try {
    await page.keyboard.press('Control+`');
    await bridge.waitFor('term_open');
    await page.click('.term-tab .term-tab-close');
    answer(7);
    await bridge.waitFor('term_close');
    assert.deepEqual(bridge.of('term_close').map((c) => c.args), [{ id: 7 }]);
  } finally {
    await s.close();
  }
});

test('terminal: Ctrl+V pastes once, through xterm, as a bracketed paste when the shell asked for one', async () => {
  const s = await open({ answers: { term_open: 1, term_write: null } });
  const { page, bridge, context } = s;
  try {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: h.origin });
    await page.keyboard.press('Control+`');
    await bridge.waitFor('term_open');
    await page.waitForFunction(() => document.querySelector('.term-tab.on')?.textContent.includes('Terminal 1'));
    // The shell turns bracketed paste on, as bash's line editor does.
    await bridge.push('term', 1, '\x1b[?2004h$ ');
    await page.waitForFunction(() => document.querySelector('.term-box .xterm-rows')?.textContent.includes('$'));
    await page.evaluate(() => navigator.clipboard.writeText('echo a\necho b'));
    await page.focus('.term-box .xterm-helper-textarea');
    await page.keyboard.press('Control+V');
    // A key typed after the paste marks the end: every write of the paste came before it.
    await bridge.waitFor('term_write');
    await page.keyboard.type('x');
    await bridge.waitFor('term_write', (a) => a.data === 'x');
    assert.deepEqual(
      bridge.of('term_write').map((c) => c.args.data),
      ['\x1b[200~echo a\recho b\x1b[201~', 'x'],
    );
  } finally {
    await s.close();
  }
});

test('browser: an address opens at the frame, bounds follow, a dialog hides the view; files: tree and read-only cut file', async () => {
  const s = await open({
    answers: {
      browser_open: ({ url }) => 'https://' + url + '/',
      pick_folder: '/w',
      fs_list: ({ path }) =>
        path === '/w'
          ? { path, items: [{ name: 'src', dir: true, size: 0, mtime: 0 }, { name: 'node_modules', dir: true, size: 0, mtime: 0 }, { name: 'big.log', dir: false, size: 3000000, mtime: 0 }] }
          : { path, items: [] },
      fs_read: ({ path }) => ({ path, text: 'start <b>x</b>', binary: false, truncated: true, size: 3000000, mtime: 0 }),
    },
  });
  const { page, bridge } = s;
  try {
    await page.click('#paneBar button[title="Browser"]');
    assert.equal(await page.textContent('.browser-view'), 'languageType an address above, or ask vesk AI to look something up here.');
    await page.fill('.browser-url', 'example.org');
    await page.press('.browser-url', 'Enter');
    const opened = await bridge.waitFor('browser_open');
    const frame = await page.$eval('.browser-view', (e) => e.getBoundingClientRect().toJSON());
    assert.deepEqual([opened.args.x, opened.args.y, opened.args.w, opened.args.h], [frame.x, frame.y, frame.width, frame.height]);
    assert.equal(await page.inputValue('.browser-url'), 'https://example.org/');
    const shown = await bridge.waitFor('browser_bounds', (a) => a.visible);
    assert.equal(shown.args.w, Math.round(frame.width));
    bridge.clear();
    await page.evaluate(() => {
      import('/__vesk/desk.js').then((d) => d.confirmBox('Sure?'));
    });
    await bridge.waitFor('browser_bounds', (a) => !a.visible);
    await page.keyboard.press('Escape');
    await bridge.waitFor('browser_bounds', (a) => a.visible);
    await bridge.push('browser', { loading: true, url: 'https://example.org/next' });
    assert.equal(await page.textContent('.browser-pane button[title="Reload"]'), 'close');
    assert.equal(await page.inputValue('.browser-url'), 'https://example.org/next');

    // Files: no folder yet, then the picked one; node_modules stays out; a cut file is read-only.
    await page.click('#paneBar button[title="Files"]');
    assert.equal(await page.textContent('.files-crumb'), 'No folder');
    await page.click('.files-tree button');
    await page.waitForSelector('.file-row[data-path="/w/big.log"]');
    assert.deepEqual(await page.$$eval('.file-row', (els) => els.map((e) => e.textContent)), ['chevron_rightsrc', 'draftbig.log']);
    await page.click('.file-row[data-path="/w/big.log"]');
    await page.waitForSelector('.editor-text');
    assert.equal(await page.textContent('.viewer-size'), '2.9 MB (only the start is shown)');
    assert.ok(await page.$eval('.editor-text', (e) => e.readOnly));
    assert.equal(await page.inputValue('.editor-text'), 'start <b>x</b>');
    // "Copy path" with both ways of copying refused says so.
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error('refused'));
      document.execCommand = () => false;
    });
    await page.click('.file-row[data-path="/w/big.log"]', { button: 'right' });
    await page.click('.menu-item:has-text("Copy path")');
    await page.waitForFunction(() => document.getElementById('toast').classList.contains('show'));
    assert.equal(await page.textContent('#toast'), 'Could not copy: select the text and copy it by hand.');
    // Closing the Browser tab closes the native view.
    await page.click('#paneTabs .pane-tab[data-pane="browser"] .pane-tab-close');
    await bridge.waitFor('browser_close');
  } finally {
    await s.close();
  }
});

test('the Changes pane draws only while shown: changes made behind another pane appear when it comes forward', async () => {
  const rec = (id, path) => ({ id, path, before: 'a\nb', after: 'a\nc', tool: 'edit_file', at: Date.now() });
  const s = await open({
    storage: {
      'kx-ai-chats': [{ id: 'c1', title: 'Edits', updatedAt: Date.now(), messages: [{ role: 'user', content: 'edit' }] }],
      'kx-ai-current-chat': 'c1',
      'vesk-changes': { c1: [rec('x1', '/w/a.txt')] },
    },
  });
  const { page } = s;
  const cards = () => page.$$eval('.changes-pane .change-card', (els) => els.map((e) => e.querySelector('.change-name').textContent + (e.dataset.mark ? '*' : '')));
  try {
    await page.click('#paneBar button[title="Changes"]');
    await page.waitForSelector('.changes-pane .change-card');
    await page.$eval('.changes-pane .change-card', (e) => (e.dataset.mark = '1'));
    await page.click('#paneBar button[title="Tasks"]');
    await page.evaluate(async (r) => (await import('/__vesk/desk.js')).changes.add('c1', r), { path: '/w/b.txt', before: 'x', after: 'y', tool: 'edit_file' });
    // Behind the Tasks pane nothing was drawn again.
    assert.deepEqual(await cards(), ['/w/a.txt*']);
    await page.click('#paneTabs .pane-tab[data-pane="changes"]');
    assert.deepEqual(await cards(), ['/w/b.txt', '/w/a.txt']);
    assert.equal(await page.textContent('.changes-pane .change-card .change-counts'), '+1-1');
  } finally {
    await s.close();
  }
});
