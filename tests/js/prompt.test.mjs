// Prompt assembly: the long-message cut, compaction and the wire messages with their system text.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import * as prompt from '../../app/prompt.js';

const realFetch = globalThis.fetch;
afterEach(() => {
  globalThis.fetch = realFetch;
});

const msgs = (n, size = 10) => Array.from({ length: n }, (_, i) => ({ role: i % 2 ? 'assistant' : 'user', content: String(i).padEnd(size, '.') }));

test('the long-message cut: 3,900 characters go whole, 3,901 become 3,562, a document is never cut', () => {
  const at = 'a'.repeat(3900);
  assert.equal(prompt.shortenForWire(at), at);
  const long = 'h'.repeat(2340) + 'm'.repeat(391) + 't'.repeat(1170);
  assert.equal(long.length, 3901);
  const cut = prompt.shortenForWire(long);
  assert.equal(cut.length, 3562);
  assert.equal(cut, 'h'.repeat(2340) + '\n[… the middle of this long message was left out …]\n' + 't'.repeat(1170));
  const doc = 'summarize\n\n<<one:notes.txt>>\n' + 'x'.repeat(10000) + '\n<</one>>';
  assert.equal(prompt.shortenForWire(doc), doc);
  // Activities fold to their one-line note before the length is measured.
  const activity = 'Here:\n```activity\n<title>Quiz</title>' + 'q'.repeat(5000) + '\n```';
  const folded = prompt.shortenForWire(activity);
  assert.match(folded, /^Here:\n\[you made an interactive activity here: "Quiz"/);
  assert.ok(folded.length < 200);
});

function asker(answer = 'The summary.') {
  const calls = [];
  const ask = async (messages) => {
    calls.push(messages);
    if (answer instanceof Error) throw answer;
    return answer;
  };
  return { ask, calls };
}

test('compaction: 18 small messages go as they are, the 19th folds all but the last 8', async () => {
  const a = asker();
  const small = { id: 'c', messages: msgs(18) };
  let saved = 0;
  const r18 = await prompt.compactChat(small, () => saved++, { ask: a.ask });
  assert.equal(r18.msgs.length, 18);
  assert.equal(a.calls.length, 0);

  const chat = { id: 'c', messages: msgs(19) };
  chat.messages[2] = { role: 'user', content: '', imageUrl: 'https://x/y.png' };
  chat.messages[4].content = 'L'.repeat(900);
  const r19 = await prompt.compactChat(chat, () => saved++, { ask: a.ask });
  assert.equal(saved, 1);
  assert.equal(chat.summarized, 11);
  assert.equal(chat.summary, 'The summary.');
  assert.deepEqual(r19.msgs, chat.messages.slice(11));
  assert.equal(r19.summary, 'The summary.');
  const [system, user] = a.calls[0];
  assert.equal(system.role, 'system');
  assert.equal(system.content, prompt.SUMMARY_SYSTEM);
  const lines = user.content.split('\n');
  assert.equal(lines[0], 'New messages:');
  assert.equal(lines.length, 12);
  assert.equal(lines[1], 'User: 0.........');
  assert.equal(lines[2], 'vesk AI: 1.........');
  assert.equal(lines[3], 'User: (image)');
  assert.equal(lines[5], 'User: ' + 'L'.repeat(700));

  // Cut back to fewer than 4 messages after the summarized ones: the summary is dropped.
  chat.messages = chat.messages.slice(0, 14);
  const back = await prompt.compactChat(chat, null, { ask: a.ask });
  assert.equal(chat.summary, undefined);
  assert.equal(back.msgs.length, 14);
  assert.equal(back.summary, '');
});

test('compaction by size, its failure, and a cut point that is not beyond the summary', async () => {
  const big = { messages: msgs(10, 1700) };
  const a = asker();
  const r = await prompt.compactChat(big, null, { ask: a.ask });
  assert.equal(a.calls.length, 1, 'more than 16,000 characters of content');
  assert.equal(big.summarized, 2);
  assert.equal(r.msgs.length, 8);

  const failing = { messages: msgs(19) };
  const f = await prompt.compactChat(failing, () => assert.fail('nothing to save'), { ask: asker(new Error('offline')).ask });
  assert.equal(f.msgs.length, 19);
  assert.equal(failing.summary, undefined);
  const empty = await prompt.compactChat({ messages: msgs(19) }, () => assert.fail('nothing to save'), { ask: asker('').ask });
  assert.equal(empty.msgs.length, 19);

  // Too many characters after the summary, but the last 8 are all there is: nothing more to fold.
  const later = { messages: msgs(10, 2100), summary: 'Old.', summarized: 2 };
  const same = asker();
  const l = await prompt.compactChat(later, null, { ask: same.ask });
  assert.equal(same.calls.length, 0);
  assert.deepEqual(l, { msgs: later.messages.slice(2), summary: 'Old.' });
});

test('a summary that does not come in time: the request is dropped, the old summary and every later message go', async () => {
  const chat = { messages: msgs(40, 700), summary: 'Old.', summarized: 12 };
  let seen = null;
  // Answers only when its signal is ignored; the limit must not wait for it.
  const ask = (messages, signal) => {
    seen = signal;
    return new Promise(() => {});
  };
  const r = await prompt.compactChat(chat, () => assert.fail('nothing to save'), { ask, timeoutMs: 30 });
  assert.deepEqual(r, { msgs: chat.messages.slice(12), summary: 'Old.', timedOut: true });
  assert.deepEqual([chat.summary, chat.summarized], ['Old.', 12]);
  assert.equal(seen.aborted, true);
  assert.equal(prompt.SUMMARY_MS, 30000);

  // An answer within the limit is kept.
  const quick = await prompt.compactChat(chat, null, { ask: asker('New.').ask, timeoutMs: 5000 });
  assert.deepEqual([quick.summary, quick.timedOut, chat.summarized], ['New.', undefined, 32]);
});

test('compaction keeps the old summary whole in a request of at most 3,800 characters', async () => {
  const old = 'S' + 'o'.repeat(1798) + 'E';
  const chat = { messages: msgs(40, 700), summary: old, summarized: 12 };
  const a = asker('New summary ' + 'n'.repeat(2000));
  await prompt.compactChat(chat, null, { ask: a.ask });
  const text = a.calls[0][1].content;
  assert.ok(text.startsWith('Summary so far:\n' + old + '\n\nNew messages:\n'), 'the old summary from its first character');
  assert.equal(text.length, 3800);
  assert.ok(text.endsWith('vesk AI: ' + '31'.padEnd(700, '.')), 'the newest folded message is last');
  assert.equal(chat.summarized, 32);
  assert.equal(chat.summary.length, 1800);
});

test('system text: the extra instructions are never cut, the part before them down to 4,000', () => {
  const extra = 'x'.repeat(14000);
  const sys = prompt.systemText({ extra, summary: 's'.repeat(1800), memoryFacts: ['a'] });
  assert.equal(sys.length, 18006);
  assert.ok(sys.endsWith('\n[…]\n\n' + extra));
  assert.equal(sys.slice(0, 4000), prompt.systemText({}).slice(0, 4000));

  const fits = prompt.systemText({ extra: 'short' });
  assert.ok(fits.endsWith('\n\nshort'));
  assert.ok(!fits.includes('[…]'));
  // The room is 15,800 - extra - 2: a system text that fits exactly stays whole.
  const base = prompt.systemText({});
  const exact = 'e'.repeat(15800 - base.length - 2);
  assert.equal(prompt.systemText({ extra: exact }).length, 15800);
  const over = prompt.systemText({ extra: exact + 'e' });
  assert.equal(over.length, base.length - 13 + 4 + 2 + exact.length + 1);
});

test('system text parts in order; facts stay with learning off, only the last 25 go', () => {
  const facts = Array.from({ length: 30 }, (_, i) => 'fact ' + i);
  const sys = prompt.systemText({ summary: 'We planned a trip.', selfContext: "You're talking to Ann, who is signed in right now.", memoryFacts: facts, memoryLearn: false, extra: prompt.sessionNote('linux') });
  const at = (s) => sys.indexOf(s);
  assert.ok(sys.startsWith(prompt.SYSTEM_PROMPT + '\n\n'));
  assert.ok(at(prompt.SUMMARY_INTRO + 'We planned a trip.') > 0);
  assert.ok(at(prompt.SUMMARY_INTRO) < at("You're talking to Ann"));
  assert.ok(at("You're talking to Ann") < at(prompt.FACTS_INTRO));
  assert.ok(sys.includes(prompt.FACTS_INTRO + '\n- fact 5\n- fact 6'));
  assert.ok(!sys.includes('- fact 4\n'));
  assert.ok(sys.endsWith('\n\n' + prompt.sessionNote('linux')));
});

test('the session note names the platform; the extra instructions add the hint and the agent text', () => {
  assert.match(prompt.sessionNote('linux'), /^\[Session: you are the vesk AI desktop app on the person's Linux computer, in your own window\. You cannot see/);
  assert.match(prompt.sessionNote('darwin'), /person's Mac, in/);
  assert.match(prompt.sessionNote('win32'), /person's Windows PC, in/);
  assert.equal(prompt.extraInstructions({ platform: 'linux' }), prompt.sessionNote('linux'));
  assert.equal(
    prompt.extraInstructions({ platform: 'linux', canLook: true, agent: 'AGENT' }),
    prompt.sessionNote('linux') + '\n\n' + prompt.SCREEN_HINT + '\n\nAGENT',
  );
});

test('wire messages: the last 30, pictures, drawn pictures and tool steps', async () => {
  globalThis.fetch = async (url) => {
    if (String(url).includes('gone')) throw new TypeError('Failed to fetch');
    return new Response(new Uint8Array([1, 2, 3]), { headers: { 'Content-Type': 'image/png' } });
  };
  const shot = { role: 'user', content: 'What is on my screen?', screen: true };
  const list = [
    ...msgs(5),
    shot,
    { role: 'user', content: '', imageUrl: 'https://up/ok.png' },
    { role: 'user', content: 'look', imageUrl: 'https://up/gone.png' },
    { role: 'assistant', content: 'Here.', images: [{ id: 'pic_1', prompt: 'a cat' }, { id: 'pic_2', prompt: 'p'.repeat(300) }] },
    { role: 'assistant', content: 'Done.', steps: [{ t: 'text', text: 'Done.' }, { t: 'tool', card: { label: 'Read a.txt', detail: '12 lines' } }, { t: 'tool', card: { label: 'Ran ls' } }] },
    { role: 'assistant', content: 'Drew one.', images: [{ id: 'pic_3', prompt: 'a dog' }] },
    ...msgs(24),
  ];
  const wire = await prompt.toWireMessages(list, { shots: new Map([[shot, 'data:image/jpeg;base64,SHOT']]) });
  assert.equal(wire.length, 31);
  assert.equal(wire[0].role, 'system');
  const hist = wire.slice(1);
  // The screenshot went with the request that answered its message, and goes with no later one.
  assert.deepEqual(hist[0], { role: 'user', content: 'What is on my screen?' });
  const now = await prompt.toWireMessages([...msgs(2), shot], { shots: new Map([[shot, 'data:image/jpeg;base64,SHOT']]) });
  assert.deepEqual(now.at(-1), { role: 'user', content: [{ type: 'text', text: 'What is on my screen?' }, { type: 'image_url', image_url: { url: 'data:image/jpeg;base64,SHOT' } }] });
  assert.deepEqual(hist[1].content, [{ type: 'text', text: '' }, { type: 'image_url', image_url: { url: 'data:image/png;base64,AQID' } }]);
  assert.equal(hist[2].content[1].image_url.url, 'https://up/gone.png', 'an unreadable picture sends its address');
  assert.equal(hist[3].content, 'Here.\n[you drew 2 pictures here: "a cat" ; "' + 'p'.repeat(200) + '"]');
  assert.equal(hist[4].content, 'Done.\n[what you did with tools: Read a.txt (12 lines); Ran ls]');
  assert.equal(hist[5].content, 'Drew one.\n[you drew 1 picture here: "a dog"]');
});
