// The stores of the person's data against a small fake local storage: undo copies give way to
// them, a write that still fails is told once, and a deleted chat's change records go with it.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const store = new Map();
let room = Infinity;
let refuse = null;
const used = () => [...store].reduce((n, [k, v]) => n + k.length + v.length, 0);
globalThis.localStorage = {
  getItem: (k) => (store.has(k) ? store.get(k) : null),
  setItem: (k, v) => {
    if (refuse) throw refuse;
    const old = store.has(k) ? k.length + store.get(k).length : 0;
    if (used() - old + k.length + String(v).length > room) throw Object.assign(new Error('full'), { name: 'QuotaExceededError', code: 22 });
    store.set(k, String(v));
  },
  removeItem: (k) => store.delete(k),
};
globalThis.veskDesktop = { fs: {} };

const desk = await import('../../app/desk.js');
const chatStore = await import('../../app/chat-store.js');
const plugins = await import('../../app/plugins.js');
const { changes, host, projects } = desk;
const toasts = [];
host.toast = (t) => toasts.push(t);

const text = (n) => 'x'.repeat(n);

test('a full storage: undo texts go first, oldest chat first, then whole records; a write that still fails is told once', () => {
  changes.reset({});
  store.clear();
  room = 30000;
  changes.add('old', { path: '/o', before: text(5000), after: text(5000), tool: 'edit_file' });
  changes.add('new', { path: '/n', before: text(5000), after: text(5000), tool: 'edit_file' });
  changes.all().old[0].at = 1;
  chatStore.state.chats = [{ id: 'c', title: 't', messages: [{ role: 'user', content: text(12000) }], updatedAt: 1 }];
  chatStore.save();
  assert.equal(JSON.parse(store.get('kx-ai-chats'))[0].messages[0].content.length, 12000);
  assert.deepEqual([changes.all().old[0].big, changes.all().new[0].big], [true, false]);
  assert.equal(JSON.parse(store.get('vesk-changes')).old[0].before, null);
  assert.deepEqual(toasts, []);

  // Nothing but records without texts left to give up: they go too, and then the person is told, once.
  chatStore.state.chats[0].messages[0].content = text(30000);
  chatStore.save();
  chatStore.save();
  assert.deepEqual(changes.all(), {});
  assert.deepEqual(toasts, ['Your chats could not be saved on this computer: its storage for vesk AI is full. They stay only until vesk AI closes.']);
  assert.equal(JSON.parse(store.get('kx-ai-chats'))[0].messages[0].content.length, 12000);
  // A write that succeeds again ends the failure; the next one is told again.
  chatStore.state.chats[0].messages[0].content = 'short';
  chatStore.save();
  chatStore.state.chats[0].messages[0].content = text(30000);
  chatStore.save();
  assert.equal(toasts.length, 2);
  room = Infinity;
});

test('projects, plugins and settings are saved the same way, and any refusal is told', () => {
  const cases = [
    ['Your projects', () => projects.add({ folder: '/w/site' }), 'vesk-projects'],
    ['Your plugins', () => plugins.removeMarket('nobody/none'), 'vesk-plugins'],
    ['Your settings', () => chatStore.saveSettings(), 'vesk-desktop-settings'],
  ];
  for (const [what, act, key] of cases) {
    // Storage switched off: nothing to free, told all the same.
    toasts.length = 0;
    changes.reset({ keep: [{ id: 'x1', at: 1, path: '/k', before: text(1000), after: 'K' + text(999), tool: 'edit_file' }] });
    refuse = Object.assign(new Error('The operation is insecure.'), { name: 'SecurityError', code: 18 });
    act();
    refuse = null;
    assert.deepEqual(toasts, [what + ' could not be saved on this computer. They stay only until vesk AI closes.'], what);
    assert.equal(changes.all().keep[0].after[0], 'K', what);
    // Full, with undo texts to give up: stored, nothing told.
    store.clear();
    store.set('vesk-changes', JSON.stringify(changes.all()));
    room = used() + 2;
    toasts.length = 0;
    act();
    room = Infinity;
    assert.ok(store.has(key), what);
    assert.deepEqual(toasts, [], what);
    assert.equal(changes.all().keep[0].big, true, what);
  }
});

test('deleting a chat takes its change records with it', () => {
  store.clear();
  changes.reset({});
  changes.add('gone', { path: '/g', before: 'a', after: 'b', tool: 'edit_file' });
  changes.add('stays', { path: '/s', before: 'a', after: 'b', tool: 'edit_file' });
  changes.forget('gone');
  assert.deepEqual(Object.keys(JSON.parse(store.get('vesk-changes'))), ['stays']);
  assert.deepEqual(changes.forChat('gone'), []);
});
