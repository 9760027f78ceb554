// The shared desktop core: escaping, ids, the event bus, path helpers, the project store, formats.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const store = new Map();
globalThis.localStorage = {
  getItem: (k) => (store.has(k) ? store.get(k) : null),
  setItem: (k, v) => store.set(k, String(v)),
};
store.set('vesk-projects', '{broken');
const desk = await import('../../app/desk.js');
const { esc, makeId, emit, on, sepOf, baseName, dirName, isAbs, join, relTo, projects, chatProject, MODES, sizeText, ago } = desk;

test('esc replaces the five markup characters', () => {
  assert.equal(esc(`<img src=x onerror='a("b")'>&`), '&lt;img src=x onerror=&#39;a(&quot;b&quot;)&#39;&gt;&amp;');
  assert.equal(esc(null), '');
  assert.equal(esc(undefined), '');
  assert.equal(esc(0), '0');
});

test('ids: prefix, base-36 time, random tail', () => {
  assert.equal(makeId('c', 6, 36 ** 3, 0.5), 'c1000' + (0.5).toString(36).slice(2, 8));
  assert.match(makeId('p', 4), /^p[0-9a-z]+$/);
  assert.equal(makeId('n', 0, 35, 0.9), 'nz');
});

test('event bus: in order, synchronous, unsubscribable, a throwing listener spares the rest', () => {
  const got = [];
  const off = on('t', (d) => got.push('a' + d));
  on('t', () => {
    throw new Error('boom');
  });
  on('t', (d) => got.push('c' + d));
  const err = console.error;
  console.error = () => {};
  try {
    emit('t', 1);
    off();
    emit('t', 2);
  } finally {
    console.error = err;
  }
  assert.deepEqual(got, ['a1', 'c1', 'c2']);
});

test('path helpers', () => {
  const cases = [
    [sepOf, ['C:\\a'], '\\'],
    [sepOf, ['/a'], '/'],
    [baseName, ['/a/b/'], 'b'],
    [baseName, ['C:\\x\\y.txt'], 'y.txt'],
    [baseName, ['/'], '/'],
    [dirName, ['/a/b/c/'], '/a/b'],
    [dirName, ['/a'], '/a'],
    [dirName, ['a'], 'a'],
    [isAbs, ['/x'], true],
    [isAbs, ['C:\\x'], true],
    [isAbs, ['\\\\srv\\x'], true],
    [isAbs, ['x/y'], false],
    [join, ['/a/b/', './c//d/./e'], '/a/b/c/d/e'],
    [join, ['/a/b', '../c'], '/a/b/../c'],
    [join, ['/a/b', ''], '/a/b'],
    [join, ['/a/b', './'], '/a/b'],
    [join, ['/a/b', '/etc/x'], '/etc/x'],
    [join, ['C:\\a\\', 'b/c'], 'C:\\a\\b\\c'],
    [relTo, ['/a/b', '/a/bc/d'], '/a/bc/d'],
    [relTo, ['/a/b/', '/a/b'], '.'],
    [relTo, ['/a/b', '/a/b/c/d'], 'c/d'],
    [relTo, ['C:\\Work', 'c:\\work\\src\\x.js'], 'src/x.js'],
    [relTo, ['/A', '/a/x'], '/a/x'],
    [relTo, ['/home/u/Notes', '/home/u/notes/a.md'], '/home/u/notes/a.md'],
    // A backslash in a Linux folder name does not make the path a Windows one.
    [relTo, ['/h/a\\B', '/h/a\\b/x'], '/h/a\\b/x'],
    [relTo, ['C:/Work', 'c:/WORK/x'], 'x'],
    [relTo, ['\\\\srv\\Share', '\\\\SRV\\share\\x'], 'x'],
  ];
  for (const [fn, args, want] of cases) assert.equal(fn(...args), want, `${fn.name}(${args.join(', ')})`);
});

test('paths judged by their text: inside a folder or not, with "." and ".." resolved', () => {
  const cases = [
    ['/a/b', '/a/b/c', true],
    ['/a/b/', '/a/b', true],
    ['/a/b', '/a/b/x/../y', true],
    ['/a/b', '/a/b/../c', false],
    ['/a/b', '/a/bc', false],
    ['/a/b', '/a/b/x/../../b/z', true],
    ['C:\\p', 'C:\\p\\x', true],
    ['/home/u/Notes', '/home/u/notes/a', false],
    ['', '/a', false],
  ];
  for (const [root, p, inside] of cases) assert.equal(desk.isInside(root, p), inside, root + ' ' + p);
});

test('text a person approves shows what changes its drawing', () => {
  const cases = [
    ['echo safe \u202E; fr- mr\u202C', 'echo safe [U+202E]; fr- mr[U+202C]'],
    ['a\u200Bb\u2066c\u2069\uFEFF', 'a[U+200B]b[U+2066]c[U+2069][U+FEFF]'],
    ['bell\u0007 del\u007F', 'bell[U+0007] del[U+007F]'],
    ['tab\tline\nkept, é 😀 日本', 'tab\tline\nkept, é 😀 日本'],
  ];
  for (const [text, shown] of cases) assert.equal(desk.visibleText(text), shown);
});

test('cuts never split a surrogate pair', () => {
  const cases = [
    ['abc', 5, 'abc'],
    ['abcdef', 3, 'abc'],
    ['ab😀cd', 3, 'ab'],
    ['ab😀cd', 4, 'ab😀'],
    ['😀😀', 1, ''],
  ];
  for (const [text, n, cut] of cases) assert.equal(desk.cutText(text, n), cut, text + ' ' + n);
});

test('project store', () => {
  // The broken stored value gave an empty list.
  assert.deepEqual(projects.list(), []);
  let heard = 0;
  on('projects', () => heard++);
  const a = projects.add({ folder: '/home/me/Code/site//' });
  assert.equal(a.name, 'site');
  assert.equal(a.mode, 'ask');
  assert.match(a.id, /^p/);
  const b = projects.add({ name: 'Named', folder: '' });
  const c = projects.add();
  assert.equal(c.name, 'Project');
  assert.deepEqual(projects.list().map((p) => p.id), [c.id, b.id, a.id]);
  // Folders match exactly, but for trailing separators; only Windows paths ignore letter case.
  assert.equal(projects.byFolder('/home/me/Code/site'), a);
  assert.equal(projects.byFolder('/home/me/code/site'), null);
  const w = projects.add({ folder: 'C:\\Users\\Me\\Notes' });
  assert.equal(projects.byFolder('c:\\users\\me\\notes\\'), w);
  projects.remove(w.id);
  assert.equal(projects.update('nope', { name: 'x' }), null);
  assert.equal(projects.update(a.id, { mode: 'all' }).mode, 'all');
  assert.equal(JSON.parse(store.get('vesk-projects'))[2].mode, 'all');
  assert.equal(chatProject({ projectId: a.id }), a);
  assert.equal(chatProject({ projectId: 'from-another-device' }), null);
  projects.remove(b.id);
  assert.equal(projects.get(b.id), null);
  assert.equal(heard, 7);
  // The top of the file system has no last segment to name it by.
  const top = projects.add({ folder: '/' });
  assert.equal(top.name, 'Project');
  projects.remove(top.id);
  assert.deepEqual(MODES.map((m) => m.id), ['ask', 'edits', 'all']);
});

test('sizes and ages', () => {
  assert.equal(sizeText(1023), '1023 B');
  assert.equal(sizeText(1536), '1.5 KB');
  assert.equal(sizeText(3 * 1048576), '3.0 MB');
  const now = 10 ** 10;
  const s = 1000;
  const min = 60 * s;
  // Each unit rounds to the nearest whole one and hands over to the next when it rounds up to it.
  const ages = [
    [20 * s, 'just now'],
    [-3600 * s, 'just now'],
    [30 * s, '1 min ago'],
    [5 * min, '5 min ago'],
    [59 * min + 29 * s, '59 min ago'],
    [59 * min + 30 * s, '1 h ago'],
    [90 * min, '2 h ago'],
    [1439 * min + 30 * s, '1 d ago'],
    [3 * 1440 * min, '3 d ago'],
    [400 * 1440 * min, '400 d ago'],
  ];
  for (const [age, want] of ages) assert.equal(ago(now - age, now), want, String(age));
});
