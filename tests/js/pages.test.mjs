// The pages' pure logic: chat counts, renaming, the artifact list and the search rows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chatCountText, collectArtifacts, cutStart, renamed, searchRows, snippet } from '../../app/pages.js';

const MIN = 60000;
const chat = (id, updatedAt, messages, extra = {}) => ({ id, title: 'chat ' + id, updatedAt, messages, ...extra });
const say = (content) => ({ role: 'user', content });
const reply = (content, images) => ({ role: 'assistant', content, ...(images ? { images } : {}) });

test('counts, folder cut at its start, rename rules', () => {
  assert.deepEqual([0, 1, 2].map(chatCountText), ['0 chats', '1 chat', '2 chats']);
  const long = '/home/person/' + 'deep/'.repeat(20) + 'the-end';
  const cut = cutStart(long, 30);
  assert.equal(cut.length, 30);
  assert.ok(cut.startsWith('…') && cut.endsWith('/the-end'));
  assert.equal(cutStart('/short'), '/short');
  const cases = [
    ['   ', 'Old', null],
    ['Old', 'Old', null],
    ['  Old  ', 'Old', null],
    ['  New name ', 'Old', 'New name'],
    ['x'.repeat(80), 'Old', 'x'.repeat(60)],
  ];
  for (const [typed, name, want] of cases) assert.equal(renamed(typed, name), want, JSON.stringify(typed));
});

test('artifacts: activities and pictures by chat time, one file per path by its newest change, newest first', () => {
  const quiz = '<html><title>Capital <b>quiz</b></title><script>go()</script></html>';
  const chats = [
    chat('c1', 1000, [say('make a quiz'), reply('Here:\n```activity\n' + quiz + '\n```\nand\n```js\nx()\n```', [{ id: 'pic_1', prompt: 'a cat ' + 'z'.repeat(100) }, { id: 'pic_2', prompt: '' }])]),
    chat('c2', 500, [say('fix it'), reply('done')], { projectId: 'p1' }),
    chat('c3', 100, [reply('```activity\nno title here\n```')]),
    chat('c4', 50, [say('```activity\nthe person wrote this\n```')]),
  ];
  const log = {
    c2: [
      { path: '/w/app/src/a.js', at: 2000 },
      { path: '/w/app/src/a.js', at: 4000 },
      { path: '/elsewhere/b.txt', at: 300 },
      { path: '/w/app/src/a.js', at: 3000 },
    ],
    c3: [{ path: 'C:\\x\\y.md', at: 10 }],
  };
  const projectOf = (c) => (c.projectId === 'p1' ? { id: 'p1', folder: '/w/app' } : null);
  const items = collectArtifacts(chats, (id) => log[id] || [], projectOf);
  assert.deepEqual(
    items.map((i) => [i.kind, i.title, i.at, i.chat.id]),
    [
      ['file', 'src/a.js', 4000, 'c2'],
      ['activity', 'Capital quiz', 1000, 'c1'],
      ['picture', 'a cat ' + 'z'.repeat(74), 1000, 'c1'],
      ['picture', 'Picture', 1000, 'c1'],
      ['file', '/elsewhere/b.txt', 300, 'c2'],
      ['activity', 'Activity', 100, 'c3'],
      ['file', 'y.md', 10, 'c3'],
    ],
  );
  assert.equal(items[1].src, quiz + '\n');
  assert.equal(items[0].path, '/w/app/src/a.js');
  // A project without a folder names files by their base name; the list is capped.
  const bare = collectArtifacts(chats, (id) => log[id] || [], () => ({ folder: '' }));
  assert.equal(bare[0].title, 'a.js');
  assert.equal(collectArtifacts(chats, () => [], undefined, 2).length, 2);
});

test('artifacts find an activity block exactly where the chat shows its card', async () => {
  const { parseAiMarkdown } = await import('../../app/md.js');
  const page = '<title>Quiz</title><p>Q</p>';
  const replies = [
    'Here:\n```activity quiz v2\n' + page + '\n```',
    '```ACTIVITY\r\n' + page + '\n```',
    'inline ```activity<h2>Inline</h2>``` too',
    '```activity\n   \n```',
    '```js\nconst s = "```activity\\n<p>not one</p>\\n";\n```',
    '```activity\n' + page + '\n``` and ```activity\n<h1>Second</h1>\n```',
    '```activity\nstill being written',
  ];
  for (const text of replies) {
    const cards = (parseAiMarkdown(text).match(/<div class="ai-activity"/g) || []).length;
    const items = collectArtifacts([chat('c', 1, [reply(text)])], () => []);
    assert.equal(items.length, cards, text);
    const shown = [...parseAiMarkdown(text).matchAll(/data-src="([^"]*)"/g)].map((m) => decodeURIComponent(m[1].replace(/&amp;/g, '&').replace(/&quot;/g, '"').replace(/&lt;/g, '<')));
    assert.deepEqual(items.map((i) => i.src), shown, text);
  }
  assert.equal(collectArtifacts([chat('c', 1, [reply(replies[0])])], () => [])[0].title, 'Quiz');
});

test('snippets: from the start when the match is near it, else "…" and 30 characters before', () => {
  const text = 'a'.repeat(10) + 'NEEDLE' + ' tail';
  assert.equal(snippet(text, 10), text);
  const long = 'x'.repeat(70) + 'y'.repeat(30) + 'NEEDLE' + '\n\n  spaced   out ' + 'z'.repeat(100);
  const s = snippet(long, 100);
  assert.ok(s.startsWith('…' + 'y'.repeat(30) + 'NEEDLE spaced out '));
  assert.equal(s.length, 1 + 100 - 5);
});

test('search rows: projects first, titles before message text, the cap, chats without messages skipped', () => {
  const now = 10 * 60 * MIN;
  const projects = [
    { id: 'p1', name: 'Garden Planner' },
    { id: 'p2', name: 'Taxes' },
  ];
  const chats = [
    chat('old', now - 120 * MIN, [say('plant tomatoes in the garden'), reply('Tomatoes like sun.')], { title: 'Planting' }),
    chat('new', now - 5 * MIN, [say('hello')], { title: 'Garden ideas', projectId: 'p1' }),
    chat('empty', now, [], { title: 'garden empty' }),
    chat('none', now - MIN, [say('nothing here')], { title: '' }),
  ];
  const projectOf = (c) => projects.find((p) => p.id === c.projectId) || null;
  const rows = searchRows('  GARDEN ', projects, chats, { projectOf, now });
  assert.deepEqual(
    rows.map((r) => [r.kind, r.id, r.icon, r.title, r.sub]),
    [
      ['project', 'p1', 'folder', 'Garden Planner', 'Project'],
      ['chat', 'new', 'chat_bubble', 'Garden ideas', 'Garden Planner · 5 min ago'],
      ['chat', 'old', 'chat_bubble', 'Planting', 'plant tomatoes in the garden'],
    ],
  );
  // An empty query lists everything with at least one message; a chat without a title is "new chat".
  assert.deepEqual(
    searchRows('', projects, chats, { projectOf, now }).map((r) => r.title),
    ['Garden Planner', 'Taxes', 'new chat', 'Garden ideas', 'Planting'],
  );
  assert.deepEqual(searchRows('zebra', projects, chats, { projectOf, now }), []);

  const many = Array.from({ length: 70 }, (_, i) => chat('m' + i, i, [say('match me')]));
  assert.equal(searchRows('match', [], many).length, 61);
  assert.equal(searchRows('match', [{ id: 'p', name: 'match' }], many).length, 61);
});
