// Slash commands: parsing, built-in and own commands, managing own commands, suggestions and the
// command list's rows.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

const store = new Map();
globalThis.localStorage = { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, String(v)) };
const { slashExpand, slashSuggest, customCommands, listCandidates, rowsHtml, BUILTINS, SLASH_KEY, RESEARCH_HELP } = await import('../../app/ai-slash.js');

const stored = () => JSON.parse(store.get(SLASH_KEY) || 'null');
const setOwn = (v) => store.set(SLASH_KEY, typeof v === 'string' ? v : JSON.stringify(v));

beforeEach(() => store.clear());

test('what counts as a command, and how built-ins expand', () => {
  const sum = BUILTINS[0].prompt;
  const cases = [
    ['//summarize this', undefined],
    ['/ summarize', undefined],
    ['plain text', undefined],
    ['/', undefined],
    ['/nosuchcommand hello', undefined],
    ['  /SUMMARIZE   the text  ', { kind: 'send', text: sum + '\n\nthe text' }],
    ['/summarize', { kind: 'send', text: sum }],
    ['/translate', { kind: 'send', text: 'Translate the following into English. Return only the translation.' }],
    ['/translate German', { kind: 'send', text: 'Translate the following into German. Return only the translation.' }],
    ['/translate hello there\nfriend', { kind: 'send', text: 'Translate the following into hello. Return only the translation.\n\nthere\nfriend' }],
    ['/research heat pumps vs boilers', { kind: 'research', topic: 'heat pumps vs boilers' }],
    ['/DeepResearch  x ', { kind: 'research', topic: 'x' }],
    ['/research', { kind: 'local', message: RESEARCH_HELP }],
  ];
  for (const [typed, want] of cases) assert.deepEqual(slashExpand(typed), want, typed);
  assert.ok(RESEARCH_HELP.endsWith('writes a cited report.'));
});

test('own commands: add, refuse, run with {{input}}, remove, list', () => {
  assert.equal(slashExpand('/cmd ADD Fix-It = Fix this: {{input}} and again {{input}}').message, 'Saved /fix-it. Use {{input}} in its prompt to say where your text goes.');
  assert.deepEqual(stored(), { 'fix-it': 'Fix this: {{input}} and again {{input}}' });
  assert.deepEqual(slashExpand('/fix-it my code'), { kind: 'send', text: 'Fix this: my code and again my code' });

  slashExpand('/commands add poem:  Write a poem  ');
  assert.deepEqual(slashExpand('/poem about cats'), { kind: 'send', text: 'Write a poem\n\nabout cats' });
  assert.deepEqual(slashExpand('/poem'), { kind: 'send', text: 'Write a poem' });

  for (const [typed, msg] of [
    ['/cmd add cmd = x', '"/cmd" can\'t be used as a command name.'],
    ['/cmd add Summarize = x', '"/summarize" can\'t be used as a command name.'],
    // Names handled before own commands would be saved and never run.
    ['/cmd add research = x', '"/research" can\'t be used as a command name.'],
    ['/cmd add DeepResearch = x', '"/deepresearch" can\'t be used as a command name.'],
    ['/cmd add commands = x', '"/commands" can\'t be used as a command name.'],
    ['/cmd add ___ = x', 'Saved /___. Use {{input}} in its prompt to say where your text goes.'],
  ]) assert.equal(slashExpand(typed).message, msg, typed);
  for (const name of ['research', 'deepresearch', 'commands']) assert.equal(customCommands()[name], undefined, name);
  assert.equal(slashExpand('/research x').kind, 'research');

  // A name without a prompt is not an add: the list is shown.
  const list = slashExpand('/cmd add lonely').message;
  assert.ok(list.startsWith('Commands: /summarize /tldr /eli5'));
  assert.ok(list.includes('\n\nYours:\n/fix-it: Fix this: {{input}} and again {{input}}\n/poem: Write a poem\n'));
  assert.ok(list.endsWith('\n\nAdd your own: /cmd add name = your prompt (use {{input}} for your text). Remove: /cmd remove name.'));
  assert.equal(customCommands().lonely, undefined);

  assert.equal(slashExpand('/cmd remove poem').message, 'Removed /poem.');
  assert.equal(slashExpand('/cmd delete poem').message, 'No command called /poem.');
  assert.equal(slashExpand('/poem x'), undefined);

  const long = slashExpand('/cmd add ' + 'n'.repeat(30) + ' = ' + 'p'.repeat(2000));
  assert.equal(long.message, 'Saved /' + 'n'.repeat(24) + '. Use {{input}} in its prompt to say where your text goes.');
  assert.equal(customCommands()['n'.repeat(24)].length, 1500);
});

test('stored own commands that are not an object count as none; names never reach the prototype', () => {
  for (const bad of ['not json', '[1,2]', 'null', '"text"', '7']) {
    setOwn(bad);
    assert.deepEqual(customCommands(), {}, bad);
    assert.ok(slashExpand('/cmd').message.startsWith('Commands: '));
  }
  setOwn({ ok: 'Fine', bad: 42 });
  for (const name of ['constructor', 'tostring', '__proto__', 'bad']) assert.equal(slashExpand('/' + name + ' x'), undefined, name);
  assert.deepEqual(slashExpand('/ok'), { kind: 'send', text: 'Fine' });
});

test('suggestions and the command list: plugin commands first, names escaped in the rows', () => {
  setOwn({ tea: 'Make tea' });
  assert.deepEqual(slashSuggest('/t'), [
    { name: 'tldr', desc: 'one-sentence summary' },
    { name: 'translate', desc: '/translate <language> <text>' },
    { name: 'teach', desc: 'teach me step by step' },
    { name: 'tea', desc: 'yours' },
  ]);
  assert.deepEqual(slashSuggest('/C').map((c) => c.name), ['critique', 'cmd']);
  assert.equal(slashSuggest('/').length, 8);
  assert.equal(slashSuggest('/').at(0).name, 'research');
  for (const s of ['/t ', 'x/t', '/t.x', '']) assert.deepEqual(slashSuggest(s), [], s);

  const plugins = Array.from({ length: 8 }, (_, i) => ({ name: 'tool' + i, desc: 'plugin ' + i, plugin: 'p' }));
  const rows = listCandidates('/t', plugins);
  assert.equal(rows.length, 10);
  assert.deepEqual(rows.slice(0, 7).map((r) => r.name), ['tool0', 'tool1', 'tool2', 'tool3', 'tool4', 'tool5', 'tldr']);
  assert.deepEqual(listCandidates('/rev:a', [{ name: 'rev:all', desc: 'd' }]), [{ name: 'rev:all', desc: 'd' }]);
  assert.deepEqual(listCandidates('/t x', plugins), []);

  const html = rowsHtml([{ name: 'x"><img src=x onerror=alert(1)>', desc: '<b>bold</b>' }]);
  assert.equal(html, '<div class="slash-item on" data-name="x&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"><b>/x&quot;&gt;&lt;img src=x onerror=alert(1)&gt;</b><span>&lt;b&gt;bold&lt;/b&gt;</span></div>');
});
