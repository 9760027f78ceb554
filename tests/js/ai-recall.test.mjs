import { test } from 'node:test';
import assert from 'node:assert/strict';
import { recallPrompt, words, asksAboutPast, clip, recallAge } from '../../app/ai-recall.js';

const NOW = Date.UTC(2025, 5, 15);
const DAY = 86400000;
const chat = (id, title, msgs, ago = 1, extra = {}) => ({
  id,
  title,
  updatedAt: NOW - ago * DAY,
  messages: msgs.map(([role, content, more]) => ({ role, content, ...more })),
  ...extra,
});

test('words, past questions, clipping and ages', () => {
  assert.deepEqual(words("The C++ course's 'notes' -- and C# .NET, ok? 数学课"), ['c++', "course's", 'notes', 'net', '数学课']);
  assert.deepEqual(words('what is it, tell me'), []);
  for (const [q, want] of [
    ['what did we discuss yesterday', true],
    ['as I told you', true],
    ['did i mention it', true],
    ['previously, you said', true],
    ['beforehand', false],
    ['we talk', false],
  ]) {
    assert.equal(asksAboutPast(q), want, q);
  }
  assert.equal(clip('a <<screen>> b <b>c</b>\n\n d', 100), 'a b c d');
  assert.equal(clip('abcdef', 4), 'abc…');
  assert.deepEqual([0, 1, 5, 20, 100].map((d) => recallAge(NOW - d * DAY, NOW)), ['today', 'yesterday', '5 days ago', '3 weeks ago', '3 months ago']);
});

test('recall picks matching chats, best passages first, skips the open chat and errors', () => {
  const chats = [
    chat('open', 'Quantum homework', [['user', 'quantum homework again']]),
    chat('a', 'Physics', [
      ['user', 'my quantum mechanics homework is hard'],
      ['assistant', 'quantum mechanics homework tips'],
      ['assistant', 'quantum mechanics secret', { error: true }],
    ], 2, { summary: 'They study quantum mechanics.' }),
    chat('b', 'Cooking', [['user', 'pasta recipe please']]),
    chat('c', 'Quantum mechanics homework', [['user', 'nothing else']]),
    chat('empty', 'Quantum mechanics homework', []),
  ];
  const out = recallPrompt(chats, 'open', 'help with quantum mechanics homework', 1700, NOW);
  assert.ok(out.startsWith("\n\nFrom this person's OTHER chats with you"));
  const body = out.slice(out.indexOf('ignore it:') + 'ignore it:'.length);
  assert.equal(
    body,
    '\n- Chat "Quantum mechanics homework" (yesterday):' +
      '\n- Chat "Physics" (2 days ago):\n    you: my quantum mechanics homework is hard\n    vesk AI: quantum mechanics homework tips',
  );
  assert.doesNotMatch(out, /secret|pasta/);
  // One shared word is not enough for a query of several words.
  assert.equal(recallPrompt(chats, 'open', 'pasta quantum', 1700, NOW).includes('Cooking'), false);
});

test('recall: stop words bring nothing; a question about the past lists recent chats; the maximum holds', () => {
  const chats = [chat('x', 'Trip <b>plans</b>', [['user', 'Paris in <<screen>> May']], 3), chat('y', 'Garden', [['user', 'roses']], 1), chat('z', 'Open', [['user', 'hi']])];
  assert.equal(recallPrompt(chats, 'z', 'what is it to me', 1700, NOW), '');
  assert.equal(recallPrompt(chats, 'z', 'xyzzy', 1700, NOW), '');
  const past = recallPrompt(chats, 'z', 'what did we talk about yesterday?', 1700, NOW);
  assert.ok(past.endsWith('\n- "Garden" (yesterday): roses\n- "Trip plans" (3 days ago): Paris in May'), past);
  const many = Array.from({ length: 8 }, (_, i) => chat('m' + i, 'Topic ' + 'w'.repeat(60), [['user', 'long '.repeat(200)], ['assistant', 'words topic '.repeat(100)]], i));
  const fixed = recallPrompt(many, 'none', 'x', 1700, NOW).length;
  const out = recallPrompt(many, 'none', 'topic words', 400, NOW);
  assert.equal(fixed, 0);
  assert.ok(out.length > 0);
  const opening = recallPrompt(many, 'none', 'topic words', 1700, NOW).indexOf('ignore it:') + 'ignore it:'.length;
  assert.ok(out.length - opening <= 400, String(out.length - opening));
});
