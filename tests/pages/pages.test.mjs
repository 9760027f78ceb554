// The full pages in the main column (Projects, one project, Plugins, Artifacts) and the search
// dialog, against the recording bridge with chats, projects and changes put in storage.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, chromiumOnly, assertAgo } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h.close();
});

const HOSTILE = '<img src=x onerror="window.__owned=1">';
const say = (content) => ({ role: 'user', content });
const reply = (content, extra = {}) => ({ role: 'assistant', content, ...extra });

// When the last fixture was made: the page's "N min ago" counts from then.
let fixtureAt;
function fixture() {
  const now = (fixtureAt = Date.now());
  return {
    'vesk-projects': [
      { id: 'p1', name: 'Garden ' + HOSTILE, folder: '/w/garden', instructions: 'be kind', mode: 'edits', createdAt: 2 },
      { id: 'p2', name: 'Taxes', folder: '', instructions: '', mode: 'ask', createdAt: 1 },
    ],
    'kx-ai-chats': [
      { id: 'c0', title: 'new chat', messages: [], updatedAt: now, projectId: 'p1' },
      {
        id: 'c1',
        title: 'Quiz ' + HOSTILE,
        updatedAt: now - 5 * 60000,
        projectId: 'p1',
        messages: [say('make a quiz'), reply('Here:\n```activity\n<title>Capital quiz</title><p>Q1</p>\n```', { images: [{ id: 'pic_x', prompt: 'a red barn' }] })],
      },
      { id: 'c2', title: 'Soup', updatedAt: now - 60 * 60000, messages: [say('what goes into a minestrone'), reply('Beans, pasta and ' + 'vegetables '.repeat(20))] },
    ],
    'kx-ai-current-chat': 'c0',
    'vesk-changes': {
      c1: [
        { id: 'x1', at: now - 9 * 60000, path: '/w/garden/beds/plan.md', before: '', after: 'a', tool: 'write_file', big: false, undone: false },
        { id: 'x2', at: now - 2 * 60000, path: '/w/garden/beds/plan.md', before: 'a', after: 'b', tool: 'edit_file', big: false, undone: false },
      ],
    },
  };
}

async function open(answers = {}) {
  const s = await h.open({ storage: fixture(), answers: { fs_list: { path: '/w/garden', items: [] }, fs_read: { text: 'b' }, term_open: 1, ...answers } });
  await s.bridge.waitFor('ui_ready');
  return s;
}

const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key);
const projectOf = async (page, id) => (await stored(page, 'vesk-projects')).find((p) => p.id === id);

test('projects: list, new project from a folder, rename, folder, instructions, mode, terminal, remove', async () => {
  const s = await open({ pick_folder: '/w/new-thing' });
  const { page, bridge } = s;
  try {
    await page.click('.nav-page[data-page="projects"]');
    assert.ok(await page.evaluate(() => document.body.classList.contains('on-page') && !document.getElementById('page').hidden));
    assert.equal(await page.textContent('#title'), 'Projects');
    assert.ok(await page.$('.nav-page[data-page="projects"].active'));
    assert.deepEqual(await texts(page, '.proj-card-name'), ['Garden ' + HOSTILE, 'Taxes']);
    assert.deepEqual(await texts(page, '.proj-card-folder'), ['/w/garden', 'No folder']);
    // The empty chat of the project is not counted.
    assert.deepEqual(await texts(page, '.proj-card-count'), ['1 chat', '0 chats']);

    // New project: the picked folder becomes a project whose page shows.
    await page.click('.projects-page button:has-text("New project")');
    await page.waitForSelector('.project-page');
    assert.equal(await page.textContent('#title'), 'new-thing');
    assert.equal((await stored(page, 'vesk-projects'))[0].folder, '/w/new-thing');
    await page.click('.project-page button[title="All projects"]');
    assert.equal((await texts(page, '.proj-card-name')).length, 3);

    // Rename: blanks leave the name; 80 characters are cut to 60; Enter ends the edit.
    await page.click('.proj-card[data-id="p1"]');
    assert.equal(await page.textContent('#title'), 'Garden ' + HOSTILE);
    assert.deepEqual(await texts(page, '.proj-chat-title'), ['Quiz ' + HOSTILE]);
    await page.fill('.proj-title', '   ');
    await page.press('.proj-title', 'Enter');
    assert.equal(await page.textContent('.proj-title'), 'Garden ' + HOSTILE);
    await page.fill('.proj-title', 'G'.repeat(80));
    await page.press('.proj-title', 'Enter');
    assert.equal((await projectOf(page, 'p1')).name, 'G'.repeat(60));
    assert.equal(await page.textContent('#title'), 'G'.repeat(60));
    assert.equal(await page.textContent('.proj-title'), 'G'.repeat(60));

    // Instructions are saved cut to 6,000 characters once typing pauses.
    await page.fill('.proj-instructions', 'i'.repeat(7000));
    assert.equal((await projectOf(page, 'p1')).instructions, 'be kind');
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('vesk-projects')).find((p) => p.id === 'p1').instructions.length === 6000);

    await page.selectOption('.proj-mode', 'all');
    assert.equal((await projectOf(page, 'p1')).mode, 'all');

    bridge.answer('pick_folder', '/w/moved');
    const before = (await stored(page, 'vesk-projects')).length;
    await page.click('.project-page button:has-text("Change")');
    await page.waitForSelector('.proj-folder:has-text("/w/moved")');
    assert.equal((await projectOf(page, 'p1')).folder, '/w/moved');
    assert.equal((await stored(page, 'vesk-projects')).length, before);

    await page.click('.project-page button:has-text("Terminal here")');
    assert.equal((await bridge.waitFor('term_open')).args.cwd, '/w/moved');

    // Remove: its chats stay, without a project; the list shows again.
    await page.click('.project-page button:has-text("Remove project")');
    await page.waitForSelector('.dialog h2');
    assert.equal(await page.textContent('.dialog h2'), 'Remove ' + 'G'.repeat(60) + '?');
    await page.click('.dialog button:has-text("Remove")');
    await page.waitForSelector('.projects-page');
    assert.equal(await projectOf(page, 'p1'), undefined);
    const chats = await stored(page, 'kx-ai-chats');
    assert.deepEqual(chats.map((c) => [c.id, c.projectId]), [['c0', undefined], ['c1', undefined], ['c2', undefined]]);
    assert.equal(bridge.of('fs_remove').length, 0);

    // The navigation button of the page shown closes it.
    await page.click('.nav-page[data-page="projects"]');
    assert.ok(await page.evaluate(() => !document.body.classList.contains('on-page') && document.getElementById('page').hidden));
    assert.equal(await page.$('.nav-page.active'), null);
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    assert.deepEqual(s.errors.filter((e) => !e.includes('404')), []);
  } finally {
    await s.close();
  }
});

test('instructions typed just before the page closes or the window reloads are saved', chromiumOnly('holds the page clock with page.clock'), async () => {
  const s = await open();
  const { page } = s;
  try {
    // Time stands still: the pause after typing never ends by itself.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60000);
    await page.click('.nav-page[data-page="projects"]');
    await page.click('.proj-card[data-id="p2"]');
    await page.fill('.proj-instructions', 'use tabs');
    assert.equal((await projectOf(page, 'p2')).instructions, '');
    await page.click('.nav-page[data-page="projects"]');
    assert.equal((await projectOf(page, 'p2')).instructions, 'use tabs');

    await page.click('.nav-page[data-page="projects"]');
    await page.click('.proj-card[data-id="p2"]');
    await page.fill('.proj-instructions', 'use spaces');
    await page.reload();
    assert.equal((await projectOf(page, 'p2')).instructions, 'use spaces');
  } finally {
    await s.close();
  }
});

test('plugins page is reachable; artifacts list what was made and open it', async () => {
  const s = await open();
  const { page, bridge } = s;
  try {
    await page.click('.nav-page[data-page="plugins"]');
    await page.waitForSelector('#page .plugins-page .plugin-tabs');
    assert.equal(await page.textContent('#title'), 'Plugins');

    await page.click('.nav-page[data-page="artifacts"]');
    assert.equal(await page.textContent('#title'), 'Artifacts');
    assert.equal(await page.$('#page .plugins-page'), null);
    assert.deepEqual(
      await page.$$eval('.art-row', (rows) => rows.map((r) => [r.dataset.kind, r.querySelector('.art-title').textContent, r.querySelector('.art-sub').textContent])),
      [
        ['file', 'beds/plan.md', 'File · Quiz ' + HOSTILE],
        ['activity', 'Capital quiz', 'Activity · Quiz ' + HOSTILE],
        ['picture', 'a red barn', 'Picture · Quiz ' + HOSTILE],
      ],
    );
    await page.click('.art-row[data-kind="activity"]');
    await page.waitForSelector('.ai-activity-overlay');
    await page.click('.ai-activity-overlay [data-act="close"]');

    await page.click('.art-row[data-kind="file"]');
    await bridge.waitFor('fs_read', (a) => a.path === '/w/garden/beds/plan.md');
    assert.ok(await page.evaluate(() => document.getElementById('page').hidden));
    assert.equal(await page.textContent('#title'), 'Quiz ' + HOSTILE);
    assert.equal(await page.evaluate(() => window.__owned), undefined);
  } finally {
    await s.close();
  }
});

test('search: Ctrl+K once, by title and by content, keys wrap, Enter and clicks open, Escape and outside close', async () => {
  const s = await open();
  const { page, bridge } = s;
  try {
    await page.keyboard.press('Control+k');
    await page.waitForSelector('.search-dialog .search-field:focus');
    await page.keyboard.press('Control+k');
    assert.equal(await page.locator('.search-dialog').count(), 1);
    // Empty query: every project, then the chats with messages, newest first; the first is marked.
    assert.deepEqual(await texts(page, '.search-row .search-title'), ['Garden ' + HOSTILE, 'Taxes', 'Quiz ' + HOSTILE, 'Soup']);
    assert.deepEqual(await texts(page, '.search-row.on .search-title'), ['Garden ' + HOSTILE]);
    assertAgo(await page.textContent('.search-row:nth-child(3) .search-sub'), 'Garden ' + HOSTILE + ' · ', 5, fixtureAt);

    await page.keyboard.press('ArrowUp');
    assert.deepEqual(await texts(page, '.search-row.on .search-title'), ['Soup']);
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await texts(page, '.search-row.on .search-title'), ['Garden ' + HOSTILE]);

    // A query that only a message holds gives a snippet; markup in the query stays text.
    await page.fill('.search-field', 'MINESTRONE');
    assert.deepEqual(await texts(page, '.search-row .search-title'), ['Soup']);
    assert.equal(await page.textContent('.search-row .search-sub'), 'what goes into a minestrone');
    await page.fill('.search-field', '<img src=x');
    assert.deepEqual(await texts(page, '.search-row .search-title'), ['Garden ' + HOSTILE, 'Quiz ' + HOSTILE]);
    await page.fill('.search-field', 'zzzz');
    assert.equal(await page.textContent('.search-list'), 'Nothing found.');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('.search-dialog').count(), 0);

    await page.click('#navSearch');
    await page.fill('.search-field', 'soup');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('.search-dialog').count(), 0);
    assert.equal(await page.textContent('#title'), 'Soup');

    // Choosing a project shows its page; a press outside the box and Escape close.
    await page.keyboard.press('Control+k');
    await page.click('.search-row:has-text("Taxes")');
    await page.waitForSelector('.project-page');
    assert.equal(await page.textContent('#title'), 'Taxes');
    await page.keyboard.press('Control+k');
    await page.mouse.click(5, 5);
    assert.equal(await page.locator('.search-dialog').count(), 0);
    assert.equal(await page.evaluate(() => window.__owned), undefined);

    // The native browser view steps aside while the dialog is up.
    bridge.answer('browser_open', ({ url }) => 'https://' + url + '/');
    await page.click('#paneBar button[title="Browser"]');
    await page.fill('.browser-url', 'example.org');
    await page.press('.browser-url', 'Enter');
    await bridge.waitFor('browser_bounds', (a) => a.visible);
    bridge.clear();
    await page.keyboard.press('Control+k');
    await bridge.waitFor('browser_bounds', (a) => !a.visible);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.search-dialog').count(), 0);
    await bridge.waitFor('browser_bounds', (a) => a.visible);
  } finally {
    await s.close();
  }
});
