// The change log, the line diff, the command log and undo, against a fake bridge and storage.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const store = new Map();
let quota = Infinity;
globalThis.localStorage = {
  getItem: (k) => (store.has(k) ? store.get(k) : null),
  setItem: (k, v) => {
    if (String(v).length > quota) throw new Error('QuotaExceededError');
    store.set(k, String(v));
  },
};
// A fake file system behind the page bridge.
const files = new Map();
const calls = [];
globalThis.veskDesktop = {
  fs: {
    read: async (p) => {
      calls.push(['read', p]);
      if (!files.has(p)) throw 'No such file or directory (os error 2)';
      const f = files.get(p);
      return typeof f === 'string' ? { path: p, text: f, binary: false, truncated: false, size: f.length, mtime: 0 } : { path: p, size: 9, mtime: 0, binary: false, truncated: false, ...f };
    },
    write: async (p, t) => {
      calls.push(['write', p]);
      if (p.includes('locked')) throw 'Permission denied (os error 13)';
      files.set(p, String(t));
      return { path: p, created: false, size: 0 };
    },
    remove: async (p) => {
      calls.push(['remove', p]);
      files.delete(p);
      return null;
    },
  },
};
const desk = await import('../../app/desk.js');
const { lineDiff, diffHtml, changes, saveChanges, addRun, runs, undoChange, host, on } = desk;

const events = [];
on('changes', (id) => events.push(['changes', id]));
on('fileChanged', (p) => events.push(['fileChanged', p]));
let confirmAnswer = true;
const asked = [];
const toasts = [];
host.dialog = (html) => {
  asked.push(html);
  const buttons = {};
  const root = { querySelector: (sel) => (buttons[sel] ||= { addEventListener: (_e, fn) => (buttons[sel].fn = fn) }) };
  queueMicrotask(() => buttons[confirmAnswer ? '[data-act="ok"]' : '[data-act="cancel"]'].fn());
  return { root, close() {} };
};
host.toast = (t) => toasts.push(t);

test('line diff: context, tie order, trimmed ends, the all-out fallback and equal texts', () => {
  assert.deepEqual(lineDiff('a\nb\nc', 'a\nx\nc'), { ops: [[' ', 'a'], ['-', 'b'], ['+', 'x'], [' ', 'c']], firstLine: 1, adds: 1, dels: 1 });
  // Ten equal lines before the change: three of them are context, counted from line 8.
  const head = Array.from({ length: 10 }, (_, i) => 'l' + i).join('\n');
  const d = lineDiff(head + '\nold\ntail', head + '\nnew\ntail');
  assert.equal(d.firstLine, 8);
  assert.deepEqual(d.ops.map((o) => o[0]).join(''), '   -+ ');
  // An empty text is one empty line; a new file is all additions.
  assert.deepEqual(lineDiff('', 'x\ny'), { ops: [['-', ''], ['+', 'x'], ['+', 'y']], firstLine: 1, adds: 2, dels: 1 });
  const same = lineDiff('1\n2\n3\n4\n5', '1\n2\n3\n4\n5');
  assert.deepEqual(same, { ops: [[' ', '3'], [' ', '4'], [' ', '5']], firstLine: 3, adds: 0, dels: 0 });
  // 3,000 × 3,000 differing lines are past the table's limit.
  const a = Array.from({ length: 3000 }, (_, i) => 'a' + i).join('\n');
  const b = Array.from({ length: 3000 }, (_, i) => 'b' + i).join('\n');
  const big = lineDiff(a, b);
  assert.equal(big.ops.length, 6000);
  assert.ok(big.ops.slice(0, 3000).every((o) => o[0] === '-') && big.ops.slice(3000).every((o) => o[0] === '+'));
});

test('diff view escapes file text, numbers old lines, and cuts at the row limit', () => {
  const html = diffHtml(lineDiff('<b>x</b>\nkeep', '<script>y</script>\nkeep'));
  assert.ok(!html.includes('<script>') && html.includes('&lt;script&gt;y&lt;/script&gt;'));
  assert.match(html, /<div class="dl del"><span class="dn">1<\/span><span class="dk">-<\/span>/);
  assert.match(html, /<div class="dl add"><span class="dn"><\/span>/);
  const long = diffHtml(lineDiff('', Array.from({ length: 10 }, (_, i) => 'n' + i).join('\n')), 4);
  assert.equal((long.match(/class="dl/g) || []).length, 5);
  assert.ok(long.includes('… 7 more lines'));
});

test('change log: ids, the 120 cut, big texts, updates, events, and what is stored', () => {
  changes.reset({});
  events.length = 0;
  const first = changes.add('c1', { path: '/p/a.txt', before: null, after: 'hi', tool: 'write_file' });
  assert.match(first.id, /^x[0-9a-z]+$/);
  assert.equal(first.before, null);
  for (let i = 0; i < 120; i++) changes.add('c1', { path: '/p/n' + i, before: 'a', after: 'b', tool: 'edit_file' });
  assert.equal(changes.forChat('c1').length, 120);
  assert.ok(!changes.forChat('c1').includes(first));
  const big = changes.add('c2', { path: '/p/big', before: 'x'.repeat(400001), after: 'y'.repeat(400001), tool: 'edit_file' });
  assert.deepEqual([big.before, big.after, big.big], [null, null, true]);
  changes.update('c2', big.id, { undone: true });
  changes.update('c2', 'nope', { undone: true });
  assert.deepEqual(events.at(-1), ['changes', 'c2']);
  assert.equal(events.filter((e) => e[1] === 'c2').length, 2);
  const saved = JSON.parse(store.get('vesk-changes'));
  assert.equal(saved.c1.length, 120);
  assert.equal(saved.c2[0].undone, true);
  assert.deepEqual(changes.forChat('none'), []);
  // All texts together stay within 40,000,000 characters: the oldest records give theirs up.
  const half = 'h'.repeat(400000);
  changes.reset({ a: Array.from({ length: 50 }, (_, i) => ({ id: 'xa' + i, at: i + 1, path: '/a', before: half, after: half, tool: 'edit_file' })) });
  changes.add('b', { path: '/b', before: 'b', after: half, tool: 'edit_file' });
  assert.deepEqual(changes.forChat('a').map((r) => !!r.big).indexOf(false), 1);
  assert.equal(changes.forChat('b')[0].after, half);
});

test('a full storage drops texts of the chat with the oldest change first, and at worst empties the log', () => {
  changes.reset({
    old: [{ id: 'x1', at: 1, path: '/o', before: 'o'.repeat(500), after: 'O'.repeat(500), tool: 'edit_file' }],
    mid: [{ id: 'x2', at: 5, path: '/m', before: null, after: 'm'.repeat(900), tool: 'write_file' }],
    fresh: [{ id: 'x3', at: 9, path: '/f', before: 'f', after: 'F', tool: 'edit_file' }],
  });
  quota = 1000;
  saveChanges();
  const saved = JSON.parse(store.get('vesk-changes'));
  assert.deepEqual([saved.old[0].big, saved.old[0].before, saved.old[0].after], [true, null, null]);
  assert.equal(saved.mid[0].big, true);
  assert.equal(saved.fresh[0].after, 'F');
  quota = 10;
  saveChanges();
  assert.deepEqual(changes.all(), {});
  quota = Infinity;
  // Any other refusal (storage switched off, a security error) keeps the whole log.
  changes.reset({ keep: [{ id: 'x4', at: 1, path: '/k', before: 'k', after: 'K', tool: 'edit_file' }] });
  const security = Object.assign(new Error('The operation is insecure.'), { name: 'SecurityError', code: 18 });
  saveChanges(() => ({ ok: false, quota: false }));
  assert.equal(changes.all().keep[0].after, 'K');
  const setItem = globalThis.localStorage.setItem;
  globalThis.localStorage.setItem = () => {
    throw security;
  };
  saveChanges();
  assert.equal(changes.all().keep[0].after, 'K');
  globalThis.localStorage.setItem = setItem;
  // Adding never fails because of storage.
  quota = 5;
  assert.doesNotThrow(() => changes.add('c9', { path: '/q', before: 'a', after: 'b', tool: 'edit_file' }));
  quota = Infinity;
});

test('command log: newest first, at most 60, "runs" on each addition', () => {
  let n = 0;
  const off = on('runs', () => n++);
  for (let i = 0; i < 65; i++) addRun({ chatId: 'c', command: 'echo ' + i, status: 'pending', at: i, output: '' });
  off();
  assert.equal(runs.length, 60);
  assert.equal(runs[0].command, 'echo 64');
  assert.equal(n, 65);
});

test('undo: created files are removed, edits restored, changed files asked about, failures leave the record', async () => {
  changes.reset({});
  // Three edits of one file undone newest first give back the first text.
  files.set('/p/f.txt', 'v0');
  const recs = ['v1', 'v2', 'v3'].map((v, i) => {
    files.set('/p/f.txt', v);
    return changes.add('c', { path: '/p/f.txt', before: 'v' + i, after: v, tool: 'edit_file' });
  });
  for (const r of recs.slice().reverse()) assert.equal(await undoChange('c', r), true);
  assert.equal(files.get('/p/f.txt'), 'v0');
  assert.ok(recs.every((r) => r.undone));
  assert.equal(await undoChange('c', recs[0]), false);

  const created = changes.add('c', { path: '/p/new.txt', before: null, after: 'n', tool: 'write_file' });
  files.set('/p/new.txt', 'n');
  events.length = 0;
  assert.equal(await undoChange('c', created), true);
  assert.ok(!files.has('/p/new.txt'));
  assert.deepEqual(events.at(-1), ['fileChanged', '/p/new.txt']);

  // Changed by the person since: asked first; "Cancel" keeps their text.
  const edit = changes.add('c', { path: '/p/g.txt', before: 'old', after: 'ai', tool: 'edit_file' });
  files.set('/p/g.txt', 'person');
  asked.length = 0;
  confirmAnswer = false;
  assert.equal(await undoChange('c', edit), false);
  assert.equal(files.get('/p/g.txt'), 'person');
  assert.ok(asked[0].includes('The file changed since') && asked[0].includes('/p/g.txt was changed after vesk AI&#39;s edit.'));
  confirmAnswer = true;
  assert.equal(await undoChange('c', edit), true);
  assert.equal(files.get('/p/g.txt'), 'old');

  // Deleted since: written back without asking.
  const gone = changes.add('c', { path: '/p/h.txt', before: 'h0', after: 'h1', tool: 'edit_file' });
  asked.length = 0;
  assert.equal(await undoChange('c', gone), true);
  assert.equal(asked.length, 0);
  assert.equal(files.get('/p/h.txt'), 'h0');

  // Binary now, too big to read whole, or emptied: each differs from the recorded text and asks.
  for (const [name, now] of [['binary', { text: '', binary: true }], ['cut', { text: 'ai', truncated: true }], ['emptied', '']]) {
    const rec = changes.add('c', { path: '/p/' + name, before: 'old', after: 'ai', tool: 'edit_file' });
    files.set('/p/' + name, now);
    asked.length = 0;
    confirmAnswer = false;
    assert.equal(await undoChange('c', rec), false, name);
    assert.equal(asked.length, 1, name);
    assert.deepEqual(files.get('/p/' + name), now, name);
  }
  confirmAnswer = true;

  const locked = changes.add('c', { path: '/p/locked', before: 'a', after: 'b', tool: 'edit_file' });
  files.set('/p/locked', 'b');
  assert.equal(await undoChange('c', locked), false);
  assert.equal(toasts.at(-1), 'Permission denied (os error 13)');
  assert.equal(locked.undone, false);
  const big = changes.add('c', { path: '/p/big', before: 'x'.repeat(400001), after: 'y', tool: 'edit_file' });
  calls.length = 0;
  assert.equal(await undoChange('c', big), false);
  assert.equal(calls.length, 0);
});

test('the Changes pane makes the diff of each record once, again only when its texts change', async () => {
  const { diffCache } = await import('../../app/pane-changes.js');
  let made = 0;
  const diffs = diffCache((a, b) => ({ made: ++made, a, b }));
  const a = { id: 'x1', before: 'one', after: 'two' };
  const b = { id: 'x2', before: null, after: 'new' };
  assert.deepEqual(diffs.of(a), { made: 1, a: 'one', b: 'two' });
  assert.deepEqual(diffs.of(b), { made: 2, a: '', b: 'new' });
  for (let i = 0; i < 5; i++) diffs.of(a), diffs.of(b);
  assert.equal(made, 2);
  // A record whose texts were dropped for space is diffed anew; one no longer drawn is forgotten.
  a.before = null;
  a.after = null;
  assert.equal(diffs.of(a).made, 3);
  diffs.keepOnly(new Set(['x1']));
  assert.equal(diffs.of(a).made, 3);
  assert.equal(diffs.of(b).made, 4);
});
