// The chat list's layout, day groups and the chat store's reading rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { layoutChatList, dayGroup, parseChatList, loadChats, CHATS_KEY, CHATS_BACKUP_KEY } from '../../app/app.js';

// 15 March 2024, 10:30 local time.
const NOW = new Date(2024, 2, 15, 10, 30).getTime();
const at = (y, m, d, h = 0, min = 0, s = 0) => new Date(y, m, d, h, min, s).getTime();
const chat = (id, updatedAt, extra = {}) => ({ id, title: id, messages: [{ role: 'user', content: 'x' }], updatedAt, ...extra });
const brief = (rows) =>
  rows.map((r) =>
    r.type === 'chat' ? (r.pinned ? '*' : '') + r.chat.id : r.type === 'head' || r.type === 'empty' ? '# ' + r.text : r.type === 'project' ? 'P ' + r.project.id : r.type === 'more' ? r.count + ' more…' : 'F ' + r.notebook.id,
  );

test('day groups follow local midnights', () => {
  const cases = [
    [at(2024, 2, 15, 0, 0, 0), 'Today'],
    [at(2024, 2, 14, 23, 59, 59), 'Yesterday'],
    [at(2024, 2, 14, 0, 0, 0), 'Yesterday'],
    [at(2024, 2, 13, 23, 59, 59), 'Previous 7 days'],
    [at(2024, 2, 8, 0, 0, 0), 'Previous 7 days'],
    [at(2024, 2, 7, 23, 59, 59), 'Older'],
    [at(2024, 2, 7, 10, 30), 'Older'], // eight days ago
    [undefined, 'Older'],
    [at(2024, 2, 16, 9), 'Today'], // a clock ahead of ours
  ];
  for (const [t, want] of cases) assert.equal(dayGroup(t, NOW), want, new Date(t).toString());
});

test('chat list layout', () => {
  const seven = Array.from({ length: 7 }, (_, i) => chat('p' + i, NOW - i * 1000, { projectId: 'P1' }));
  const cases = [
    {
      name: 'no chats, or only empty ones',
      input: { chats: [{ id: 'e', title: 'new chat', messages: [], updatedAt: NOW }] },
      want: ['# Your chats show up here.'],
    },
    {
      name: 'day headings, written when the group changes, newest first',
      input: { chats: [chat('old', at(2024, 1, 1)), chat('a', at(2024, 2, 15, 0, 0, 0)), chat('y', at(2024, 2, 14, 23, 59, 59)), chat('b', at(2024, 2, 15, 9))] },
      want: ['# Today', 'b', 'a', '# Yesterday', 'y', '# Older', 'old'],
    },
    {
      name: 'a project with seven chats shows five and "2 more…"; its pinned chat only under Pinned',
      input: {
        chats: [...seven, chat('loose', NOW - 50)],
        pinned: ['p6'],
        projectList: [{ id: 'P1', name: 'One' }],
        desktop: true,
      },
      want: ['# Pinned', '*p6', '# Projects', 'P P1', 'p0', 'p1', 'p2', 'p3', 'p4', '1 more…', '# Today', 'loose'],
    },
    {
      name: 'pins across projects, a project id unknown here counts as none, projects in store order',
      input: {
        chats: [chat('a', NOW - 1, { projectId: 'P2' }), chat('b', NOW - 2, { projectId: 'P1' }), chat('c', NOW - 3, { projectId: 'gone' }), chat('d', NOW - 4, { projectId: 'P1' })],
        pinned: ['d', 'a'],
        projectList: [{ id: 'P1', name: 'One' }, { id: 'P2', name: 'Two' }],
        desktop: true,
      },
      want: ['# Pinned', '*a', '*d', '# Projects', 'P P1', 'b', '# Today', 'c'],
    },
    {
      name: 'a stored list out of order in one place: the newer chat comes first, equal times keep store order, no time counts as oldest',
      input: { chats: [chat('a', NOW - 1), chat('b', NOW - 1), chat('z', undefined), chat('c', NOW - 3), chat('d', NOW)] },
      want: ['# Today', 'd', 'a', 'b', 'c', '# Older', 'z'],
    },
    {
      name: 'pinned chats stored among unpinned ones: first, and newest first among themselves',
      input: { chats: [chat('a', NOW - 1), chat('p', NOW - 3), chat('b', NOW - 4), chat('q', NOW - 2)], pinned: ['p', 'q'] },
      want: ['# Pinned', '*q', '*p', '# Today', 'a', 'b'],
    },
    {
      name: 'without the desktop build projects are not grouped',
      input: { chats: [chat('a', NOW - 1, { projectId: 'P1' }), chat('b', NOW - 2)], projectList: [{ id: 'P1', name: 'One' }], desktop: false },
      want: ['# Today', 'a', 'b'],
    },
    {
      name: 'a notebook filter shows only its chats, not grouped by project',
      input: {
        chats: [chat('a', NOW - 1, { projectId: 'P1' }), chat('b', NOW - 2), chat('c', NOW - 3)],
        notebooks: [{ id: 'n1', name: 'Reading', chats: ['a', 'c', 'missing'] }],
        filterId: 'n1',
        projectList: [{ id: 'P1', name: 'One' }],
        desktop: true,
      },
      want: ['F n1', '# Today', 'a', 'c'],
    },
    {
      name: 'a notebook holding only missing chats shows the notebook hint',
      input: { chats: [chat('a', NOW)], notebooks: [{ id: 'n1', name: 'R', chats: ['zz'] }], filterId: 'n1' },
      want: ['F n1', "# Open a chat's menu and choose Add to notebook."],
    },
    {
      name: 'a filter naming no notebook is dropped',
      input: { chats: [chat('a', NOW)], notebooks: [], filterId: 'n9' },
      want: ['# Today', 'a'],
    },
  ];
  for (const c of cases) {
    const { rows, filter } = layoutChatList({ now: NOW, ...c.input });
    assert.deepEqual(brief(rows), c.want, c.name);
    if (c.input.filterId === 'n9') assert.equal(filter, null);
  }
});

test('reading the stored chat list', () => {
  const good = JSON.stringify([{ id: 'c1', title: 't', messages: [], updatedAt: 1 }]);
  const cases = [
    [null, 0, false],
    [good, 1, false],
    ['{not json', 0, true],
    ['{"id":"c1"}', 0, true],
    ['[{"id":"c1","messages":[]}, 5, null]', 1, true],
  ];
  for (const [raw, count, bad] of cases) {
    const r = parseChatList(raw);
    assert.equal(r.chats.length, count, String(raw));
    assert.equal(r.bad, bad, String(raw));
  }
});

test('an unreadable chat list is kept under a backup key before anything overwrites it', () => {
  const store = new Map();
  globalThis.localStorage = {
    getItem: (k) => (store.has(k) ? store.get(k) : null),
    setItem: (k, v) => store.set(k, String(v)),
  };
  try {
    store.set(CHATS_KEY, '[{"id":"c1","messages":[{"role":"user"');
    assert.deepEqual(loadChats(), []);
    assert.equal(store.get(CHATS_BACKUP_KEY), '[{"id":"c1","messages":[{"role":"user"');
    // A second, different broken value does not replace the first backup.
    store.set(CHATS_KEY, 'garbage');
    loadChats();
    assert.equal(store.get(CHATS_BACKUP_KEY), '[{"id":"c1","messages":[{"role":"user"');
    assert.ok([...store.keys()].some((k) => k.startsWith(CHATS_BACKUP_KEY + '-') && store.get(k) === 'garbage'));
  } finally {
    delete globalThis.localStorage;
  }
});
