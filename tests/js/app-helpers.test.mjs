// Pure helpers of the main module: versions, settings, document blocks, speech text, model picker.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isNewer, mergeSettings, splitDocBlock, titleFrom, speechText, modelView, pictureName, downloadPath, quickShortcut } from '../../app/app.js';

test('version comparison uses the first three numbers', () => {
  const cases = [
    ['1.2.10', '1.2.4', true],
    ['1.3', '1.2.9', true],
    ['1.2.4.1', '1.2.4', false],
    ['1.2.4', '1.2.4', false],
    ['1.2.3', '1.2.4', false],
    ['2', '1.9.9', true],
    ['1.x.5', '1.0.4', true], // a part that is not a number counts as 0
    ['garbage', '0.0.0', false],
  ];
  for (const [a, b, want] of cases) assert.equal(isNewer(a, b), want, `${a} vs ${b}`);
});

test('stored settings lie over the defaults and keep keys of others', () => {
  assert.deepEqual(mergeSettings({ theme: 'dark' }), { screen: 'ask', theme: 'dark', notify: true, model: '', mode: '' });
  assert.equal(mergeSettings({ future: 7 }).future, 7);
  for (const bad of [null, 'text', [1, 2], 3]) assert.equal(mergeSettings(bad).theme, 'system');
});

test('a document block is taken out of a message for display, copying and editing', () => {
  assert.deepEqual(splitDocBlock('Summarize\n\n<<one:notes.txt>>\nline 1\nline 2\n<</one>>'), { text: 'Summarize', title: 'notes.txt' });
  assert.deepEqual(splitDocBlock('<<one:a.md>>x<</one>>\n'), { text: '', title: 'a.md' });
  assert.deepEqual(splitDocBlock('plain text'), { text: 'plain text', title: null });
  assert.deepEqual(splitDocBlock(undefined), { text: '', title: null });
});

test('a chat is named after its first message', () => {
  assert.equal(titleFrom('short'), 'short');
  assert.equal(titleFrom('x'.repeat(41)), 'x'.repeat(40) + '…');
  // A title never keeps half an emoji.
  assert.equal(titleFrom('x'.repeat(39) + '😀 and more'), 'x'.repeat(39) + '…');
  assert.equal(titleFrom('x'.repeat(40)), 'x'.repeat(40));
  assert.equal(titleFrom('Read this\n<<one:r.txt>>body<</one>>'), 'Read this');
});

test('speech text drops code, thinking and markup', () => {
  assert.equal(
    speechText('# Title\n<think>hmm</think>Use **this** [link](http://a.b/c_d) | ok\n```js\ncode()\n```\n> done_'),
    'Title Use this link ok done',
  );
  assert.equal(speechText('```\nonly code\n```'), '');
});

test('model picker view', () => {
  const models = [{ key: 'a', label: 'A', note: 'fast' }, { key: 'b', label: 'B' }];
  assert.deepEqual(modelView(null, ''), { models: [], def: null, selected: null, hidden: true, tip: 'Model' });
  assert.equal(modelView({ models: [] }, '').hidden, true);
  assert.deepEqual(modelView({ models, default: 'b' }, ''), { models, def: 'b', selected: 'b', hidden: false, tip: 'Model' });
  assert.equal(modelView({ models }, 'a').tip, 'fast');
  assert.equal(modelView({ models }, 'gone').selected, 'a');
  assert.equal(modelView({ models: [models[0]] }, '').hidden, true);
});

test('names and addresses by platform', () => {
  assert.equal(pictureName('image/png'), 'vesk-ai-picture.png');
  assert.equal(pictureName('image/webp'), 'vesk-ai-picture.webp');
  assert.equal(pictureName(undefined), 'vesk-ai-picture.jpg');
  assert.equal(downloadPath('darwin'), '/download/vesk-ai-mac.dmg');
  assert.equal(downloadPath('win32'), '/download/vesk-ai-windows.exe');
  assert.match(downloadPath('linux'), /^\//);
  assert.equal(quickShortcut('linux'), 'Ctrl+Shift+Space');
  assert.equal(quickShortcut('darwin'), '⌘⇧Space');
});

test('texts cut for notifications, memory sections and tool cards keep whole emoji', async () => {
  const { notificationBody } = await import('../../app/chat-send.js');
  const { applySection, SECTION_MAX } = await import('../../app/ai-memory.js');
  const emoji = (before) => 'x'.repeat(before) + '😀'.repeat(400);
  const whole = (s) => assert.ok(!/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/.test(s), JSON.stringify(s.slice(-4)));
  whole(notificationBody(emoji(139)));
  whole(applySection('', 'Notes', emoji(SECTION_MAX - 1 - '- '.length)));
  whole(applySection('## Big\n' + 'y'.repeat(5990), 'Notes', emoji(1)));
});

test('the picture store drops its oldest pictures and leaves a capped mark for each', async () => {
  const { pruneKeys } = await import('../../app/chat-pictures.js');
  const cases = [
    [['pic_b', 'pic_a'], { removed: [], marksDropped: [] }],
    [['pic_c', 'pic_a', 'pic_b'], { removed: ['pic_a'], marksDropped: [] }],
    // Marks are not pictures: they never count towards the pictures' limit.
    [['gone:pic_0', 'gone:pic_1', 'pic_a', 'pic_b'], { removed: [], marksDropped: [] }],
    [['gone:pic_0', 'gone:pic_1', 'pic_c', 'pic_a', 'pic_b', 'pic_d'], { removed: ['pic_a', 'pic_b'], marksDropped: ['gone:pic_0', 'gone:pic_1'] }],
  ];
  for (const [keys, want] of cases) assert.deepEqual(pruneKeys(keys, 2, 2), want, keys.join());
});
