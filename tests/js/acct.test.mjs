import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cloudBehind, cutPieces, mergeChatLists, memoryFromDoc, packChats, unpackChats, profileOf, newestTitles, selfText, normHandle } from '../../app/acct.js';
import { shareMessages, shareTitle, scaleFor } from '../../app/shelf.js';
import { DELETED_KEEP_MS, mergeDeleted } from '../../app/chat-store.js';

const c = (id, updatedAt, title = id) => ({ id, title, messages: [{ role: 'user', content: 'q ' + id }], updatedAt });

test('merging the cloud chat list: newer wins, local wins ties, new ones follow, nothing removed', () => {
  const local = [c('a', 5, 'local a'), c('b', 5, 'local b'), c('keep', 1)];
  const cloud = [c('new1', 1), c('b', 5, 'cloud b'), c('a', 6, 'cloud a'), c('new2', 2)];
  assert.deepEqual(
    mergeChatLists(local, cloud).map((x) => x.title),
    ['cloud a', 'local b', 'keep', 'new1', 'new2'],
  );
  // A missing time counts as 0; the echo of our own upload changes nothing.
  assert.equal(mergeChatLists(local, [{ ...c('a', 0), updatedAt: undefined }]), null);
  assert.equal(mergeChatLists(local, JSON.parse(JSON.stringify(local))), null);
  assert.deepEqual(mergeChatLists([], cloud).map((x) => x.id), ['new1', 'b', 'a', 'new2']);
});

test('deleted chats: dropped on both sides unless changed since, deletions merged and kept for a while', () => {
  const local = [c('a', 5), c('b', 5), c('live', 5)];
  const cloud = [c('a', 5), c('b', 9, 'b changed after'), c('c', 4), c('d', 7), c('live', 5)];
  const deleted = { a: 6, b: 8, c: 4, d: 6, live: 6 };
  // a: deleted here after its last change; b: changed elsewhere after the deletion; c and d: deleted
  // here, still in the cloud (d changed later); live: its reply is still arriving.
  assert.deepEqual(mergeChatLists(local, cloud, 'live', deleted).map((x) => x.title), ['live', 'b changed after', 'd']);
  assert.equal(mergeChatLists([c('b', 5)], [c('a', 5)], null, { a: 5 }), null);
  // The cloud is behind when it lacks a deletion or still holds a deleted chat.
  assert.equal(cloudBehind([c('b', 5)], { a: 5 }, { a: 5 }), false);
  assert.equal(cloudBehind([c('b', 5)], {}, { a: 5 }), true);
  assert.equal(cloudBehind([c('a', 5)], { a: 5 }, { a: 5 }), true);
  const now = 10 * DELETED_KEEP_MS;
  assert.deepEqual(mergeDeleted({ a: now - 5, b: now - DELETED_KEEP_MS - 1, c: 'x' }, { a: now - 9, d: now, e: null }, now), { a: now - 5, d: now });
  assert.deepEqual(mergeDeleted(null, ['x'], now), {});
});

test('a chat list too big for one cloud document: whole chats first, the rest in pieces of the same upload', () => {
  const big = (id, n) => ({ id, title: id, updatedAt: 1, messages: [{ role: 'user', content: '😀é'.repeat(n) }] });
  const list = [big('a', 100), big('b', 400), big('c', 50), big('d', 300)];
  const bytes = (v) => Buffer.byteLength(JSON.stringify(v));
  const { doc, pieces } = packChats(list, { x: 1 }, 'r1', 1200, 101);
  // What fits stays whole in the document, in order; a surrogate pair is never cut apart.
  assert.deepEqual(doc.chats.map((c) => c.id), ['a', 'c']);
  assert.deepEqual(doc.deleted, { x: 1 });
  assert.ok(bytes(doc) <= 1200);
  assert.ok(pieces.every((p) => p.length <= 101 && !/[\uD800-\uDBFF]$/.test(p)));
  const stored = pieces.map((text) => ({ rev: 'r1', text }));
  assert.deepEqual(doc.parts, { rev: 'r1', count: pieces.length });
  assert.deepEqual(unpackChats(doc, stored), [list[0], list[2], list[1], list[3]]);
  // Pieces of another upload, or missing ones, give the document's own chats.
  assert.deepEqual(unpackChats(doc, stored.map((p, i) => (i ? p : { ...p, rev: 'r0' }))).map((c) => c.id), ['a', 'c']);
  assert.deepEqual(unpackChats(doc, stored.slice(1)).map((c) => c.id), ['a', 'c']);
  // A list that fits is written as before: no parts.
  assert.deepEqual(packChats([list[2]], {}, 'r2'), { doc: { chats: [list[2]], deleted: {} }, pieces: [] });
  assert.deepEqual(unpackChats({ chats: [list[2]] }, null), [list[2]]);
  assert.deepEqual(cutPieces('ab😀', 3), ['ab', '😀']);
});

test('a chat whose reply is arriving takes a newer cloud copy message by message', () => {
  const m = (content, role = 'user') => ({ role, content });
  const live = { id: 'a', title: 'here', updatedAt: 5, messages: [m('q1'), m('a1', 'assistant'), m('ok'), m('q2')] };
  const cloud = { id: 'a', title: 'renamed', updatedAt: 9, messages: [m('q1'), m('a1', 'assistant'), m('ok'), m('ok'), m('note')] };
  const [merged] = mergeChatLists([live], [cloud], 'a');
  assert.equal(merged.title, 'renamed');
  // The cloud's in its order, then what only this side has; a repeated message counts twice.
  assert.deepEqual(merged.messages.map((x) => x.content), ['q1', 'a1', 'ok', 'ok', 'note', 'q2']);
  // Any other chat is replaced whole by a newer cloud copy.
  assert.deepEqual(mergeChatLists([live], [cloud])[0].messages, cloud.messages);
});

test('malformed cloud chats are refused and never replace a local chat', () => {
  const local = [c('a', 5)];
  const bad = [null, 'x', { id: 7, messages: [] }, { id: 'a', updatedAt: 99 }, { id: 'a', messages: 'oops', updatedAt: 99 }, { id: 'a', messages: [null], updatedAt: 99 }, { id: '', messages: [] }];
  assert.equal(mergeChatLists(local, bad), null);
  assert.equal(mergeChatLists(local, { chats: 'not a list' }), null);
  assert.deepEqual(local, [c('a', 5)]);
});

test('the memory document is read field by field', () => {
  assert.deepEqual(memoryFromDoc(null), { facts: [], times: {}, profile: '', learn: true });
  assert.deepEqual(memoryFromDoc({ facts: ['a', 3, null, 'b'], factTimes: { fa: 1, fb: 'x' }, profile: 7, learn: 'no' }), {
    facts: ['a', 'b'],
    times: { fa: 1 },
    profile: '',
    learn: true,
  });
  assert.equal(memoryFromDoc({ facts: 'x', factTimes: [], learn: false }).learn, false);
});

test('profile, self description and handles', () => {
  const u = { email: 'sam@x.org', displayName: 'Sam G', photoURL: 'p.png' };
  assert.deepEqual(profileOf(u, null), { name: 'Sam G', photo: 'p.png', bio: '', handle: null });
  assert.deepEqual(profileOf({}, { displayName: 'Sam', bio: 'hi', handle: 'sam' }), { name: 'Sam', photo: '', bio: 'hi', handle: 'sam' });
  assert.equal(profileOf({}, 'broken').name, 'User');
  const posts = [
    { title: 'old', createdAt: 1 },
    { title: 'none' },
    { title: 'newest', createdAt: { toMillis: () => 9 } },
    { title: '', createdAt: 8 },
    { title: 'mid', createdAt: { seconds: 0.005 } },
    { title: 'x', createdAt: 0 },
  ];
  assert.deepEqual(newestTitles(posts), ['newest', 'mid', 'old', 'x']);
  assert.equal(
    selfText({ name: 'Sam', handle: 'sam', bio: 'maths' }, ['A', 'B'], 'vesk.example'),
    'You\'re talking to Sam (@sam on vesk.example), who is signed in right now. Their profile bio: "maths" Their most recent post title(s), newest first: "A", "B".',
  );
  assert.equal(selfText({ name: 'User', handle: null, bio: '' }, []), "You're talking to User, who is signed in right now.");
  assert.equal(normHandle('  @SamG '), 'samg');
  assert.equal(normHandle('@'), '');
});

test('shared messages: thinking and document blocks left out, at most six pictures from the store', async () => {
  const pic = (i) => ({ id: 'p' + i, w: 10, h: 20, prompt: 'pic ' + i });
  const messages = [
    { role: 'user', content: 'draw things\n\n<<one:notes.txt>>secret file<</one>>' },
    { role: 'assistant', content: '<think>hmm</think> Here they are', images: [pic(0), pic(1), pic(2), pic(3), pic(4)] },
    { role: 'assistant', content: '', images: [pic(5), pic(6), pic(7), pic(8), pic(9)] },
    { role: 'assistant', content: '  ' },
  ];
  const store = (note) => (note.id === 'p1' ? null : { mime: 'image/png', data: 'D' + note.id, w: note.w, h: note.h, prompt: note.prompt });
  const out = await shareMessages(messages, 0, 4, store);
  assert.equal(out.length, 3);
  assert.deepEqual(out[0], { role: 'user', text: 'draw things' });
  assert.equal(out[1].text, 'Here they are');
  assert.deepEqual(
    out.flatMap((m) => (m.images || []).map((p) => p.data)),
    ['Dp0', 'Dp2', 'Dp3', 'Dp4', 'Dp5', 'Dp6'],
  );
  const chat = { title: 'Chat title' };
  assert.equal(shareTitle(chat, messages, 0, 2, false), 'draw things');
  assert.equal(shareTitle(chat, messages, 1, 2, false), 'Chat title');
  assert.equal(shareTitle(chat, messages, 1, 2, true), 'Chat title');
  assert.deepEqual(scaleFor(2048, 1000), { w: 1024, h: 500 });
  assert.deepEqual(scaleFor(300, 200), { w: 300, h: 200 });
});
