// The side panel's rules: the stored state, the grip's width and which tab comes to the front.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readState, dragWidth, afterClose } from '../../app/layout.js';

const known = ['tasks', 'terminal', 'changes', 'browser', 'files'];

test('stored state: defaults, key by key, unknown ids dropped, a lost front tab replaced', () => {
  const cases = [
    [null, { open: [], active: null, width: 480, max: false }],
    ['junk', { open: [], active: null, width: 480, max: false }],
    [{ width: 600 }, { open: [], active: null, width: 600, max: false }],
    [{ open: ['gone', 'files', 'terminal'], active: 'gone', max: true }, { open: ['files', 'terminal'], active: 'files', width: 480, max: true }],
    [{ open: ['files'], active: 'files', width: 'wide' }, { open: ['files'], active: 'files', width: 480, max: false }],
    [{ open: [], active: 'files', max: true }, { open: [], active: null, width: 480, max: false }],
  ];
  for (const [stored, want] of cases) assert.deepEqual(readState(stored, known), want, JSON.stringify(stored));
});

test('grip: far left of 1000 px gives 620, the right edge 300, a narrow window always 300', () => {
  assert.equal(dragWidth(1000, 0), 620);
  assert.equal(dragWidth(1000, 1000), 300);
  assert.equal(dragWidth(1000, 449.6), 550);
  for (const x of [0, 200, 679]) assert.equal(dragWidth(679, x), 300);
});

test('closing a tab: the next one takes its place in front, or the new last one', () => {
  assert.deepEqual(afterClose(['a', 'b', 'c'], 'b', 'b'), { open: ['a', 'c'], active: 'c' });
  assert.deepEqual(afterClose(['a', 'b', 'c'], 'c', 'c'), { open: ['a', 'b'], active: 'b' });
  assert.deepEqual(afterClose(['a', 'b', 'c'], 'a', 'c'), { open: ['a', 'b'], active: 'a' });
  assert.deepEqual(afterClose(['a'], 'a', 'a'), { open: [], active: null });
});
