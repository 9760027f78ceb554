// The send loop in the main page against the stand-in's chat stream: streaming, tool rounds, the
// outcomes of a stop, a stall and an error, the screen flow, and sending's preparation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, sendText, engine, chromiumOnly } from './harness.mjs';
import { delta, handoff } from '../../service/routes/chat.mjs';

const h = useHarness();

const chatRequests = () => h.standin.requests.filter((r) => r.path === '/api/chat');
const storedChats = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('kx-ai-chats') || '[]'));
const stored = async (page) => (await storedChats(page)).find((c) => c.messages.length) || { messages: [] };

async function open(opts = {}) {
  const s = await h.open(opts);
  await s.bridge.waitFor('ui_ready');
  return s;
}

// A reply of many tool rounds takes a while on a loaded machine.
const idle = (page) => page.waitForFunction(() => document.getElementById('sendBtn').title === 'Send', null, { timeout: 120000 });

test('a streamed reply: status, thinking while it grows, the answer stored with the model that answered', async () => {
  h.standin.script.chat = {
    delayMs: 60,
    noFinalNewline: true,
    // Each shown state (status, then thinking) is held long enough to be seen on a loaded machine.
    lines: [
      { status: 'Searching the web…' },
      { pauseMs: 1500 },
      { model: { key: 'deep', label: 'Deep', fellBack: false } },
      delta('', 'First I think. '),
      delta('', 'Then I think more.'),
      { pauseMs: 1500 },
      { status: 'not shown once text is there' },
      delta('The answer '),
      delta('is **42**.'),
    ],
  };
  const s = await open({
    storage: { 'vesk-desktop-settings': { model: 'deep', mode: 'brief', screen: 'ask', notify: true }, 'vesk-google': '1' },
    initScript: 'document.hasFocus = () => false;',
  });
  const { page, bridge } = s;
  try {
    await sendText(page, 'What is the answer?');
    await page.waitForFunction(() => document.querySelector('.msg.ai.live .status-line')?.textContent === 'Searching the web…');
    assert.equal(await page.getAttribute('#sendBtn', 'title'), 'Stop');
    await page.waitForSelector('.msg.ai.live .thinking .thinking-label:text("Thinking…")');
    await idle(page);
    const note = await bridge.waitFor('notify');
    assert.deepEqual(note.args, { title: 'vesk AI replied', body: 'The answer is 42.' });

    const [req] = chatRequests();
    assert.deepEqual(Object.keys(req.body), ['app', 'messages', 'model', 'mode', 'imageTools', 'googleTools', 'clientTools']);
    assert.deepEqual([req.body.model, req.body.mode], ['deep', 'brief']);
    assert.equal(req.body.messages[0].role, 'system');
    // The desktop page offers its tools, so the agent instructions follow the screen hint.
    assert.ok(req.body.messages[0].content.includes("person's Linux computer, in your own window. You cannot see their screen unless a screenshot is attached to their message.]\n\n" + (await page.evaluate(async () => (await import('/__vesk/prompt.js')).SCREEN_HINT)) + '\n\n[Working on the computer:'));
    assert.deepEqual(req.body.messages.slice(1), [{ role: 'user', content: 'What is the answer?' }]);

    const chat = await stored(page);
    assert.equal(chat.title, 'What is the answer?');
    // The last line came without its line end and still counts.
    assert.deepEqual(chat.messages[1], { role: 'assistant', content: 'The answer is **42**.', model: { label: 'Deep', fellBack: false } });
    assert.equal(await page.textContent('.msg.ai .answer'), 'The answer is 42.');
    assert.equal(await page.textContent('.msg.ai .model-tag'), 'Deep');
  } finally {
    await s.close();
  }
});

test('tool rounds: results go back with the service message, and the 41st hand-off stops the reply', async () => {
  h.standin.script.chat = (body, req, n) => ({ lines: [delta('Round ' + n + '.'), handoff([['list_files', { path: '.' }, 'call_' + n]], 'x'.repeat(5000))] });
  const s = await open();
  const { page } = s;
  try {
    await sendText(page, 'Do many things');
    await idle(page);
    const reqs = chatRequests();
    assert.equal(reqs.length, 41);
    const second = reqs[1].body.messages.slice(-2);
    assert.equal(second[0].role, 'assistant');
    assert.equal(second[0].content.length, 3900);
    assert.equal(second[0].tool_calls[0].id, 'call_0');
    assert.deepEqual(Object.keys(second[1]), ['role', 'tool_call_id', 'name', 'content']);
    assert.equal(second[1].tool_call_id, 'call_0');
    // System, person, then 40 rounds of two messages: within the 150 messages a request may hold.
    assert.equal(reqs[40].body.messages.length, 82);

    const reply = (await stored(page)).messages[1];
    assert.equal(reply.steps.filter((st) => st.t === 'tool').length, 40);
    assert.deepEqual(reply.steps.at(-1), { t: 'text', text: '*I stopped here: that was a lot of steps for one message. Say "go on" to let me continue.*' });
    assert.deepEqual(reply.steps.slice(0, 2), [{ t: 'text', text: 'Round 0.' }, { t: 'tool', card: { icon: 'error', label: 'list_files failed', ok: false, detail: 'No folder is open in this chat. Ask the person to open one.' } }]);
    assert.ok(reply.content.startsWith('Round 0.\n\nRound 1.'));
    assert.equal(await page.$$eval('.msg.ai .tool-card', (els) => els.length), 40);
  } finally {
    await s.close();
  }
});

const hang = (lines = []) => ({ lines, end: false });
const STALLED = 'The connection stalled and never responded. Try again.';

test('stop, stall and error: what the bubble shows and what is stored', async (t) => {
  const cases = [
    { name: 'stopped before text', chat: hang(), act: 'stop', bubble: '(stopped)', error: false, stored: null },
    { name: 'stopped with text', chat: hang([delta('Partial answer')]), wait: 'Partial answer', act: 'stop', bubble: 'Partial answer', error: false, stored: { role: 'assistant', content: 'Partial answer', stopped: true } },
    { name: 'stalled before text', chat: hang(), act: 'stall', bubble: STALLED, error: true, stored: null },
    { name: 'stalled with text', chat: hang([delta('Half of it')]), wait: 'Half of it', act: 'stall', bubble: 'Half of it', error: true, stored: { role: 'assistant', content: 'Half of it', stopped: true } },
    { name: 'service error', chat: { status: 503, body: { error: 'Overloaded' } }, bubble: 'Could not reach vesk AI: Overloaded', error: true, stored: null },
    {
      name: 'stopped after tools',
      chat: [{ lines: [delta('Looking.'), handoff([['read_file', {}]])] }, hang([delta('Half')])],
      wait: 'Half',
      act: 'stop',
      bubble: 'Half',
      error: false,
      stored: { role: 'assistant', content: 'Looking.\n\nHalf', stopped: true, steps: [{ t: 'text', text: 'Looking.' }, { t: 'tool', card: { icon: 'error', label: 'read_file failed', ok: false, detail: 'No folder is open in this chat. Ask the person to open one.' } }, { t: 'text', text: 'Half' }] },
    },
    {
      name: 'error after tools',
      chat: [{ lines: [handoff([['read_file', {}]])] }, { status: 500, body: 'down' }],
      bubble: 'Could not reach vesk AI: Server error (500)',
      error: true,
      stored: { role: 'assistant', content: '', stopped: true, steps: [{ t: 'tool', card: { icon: 'error', label: 'read_file failed', ok: false, detail: 'No folder is open in this chat. Ask the person to open one.' } }] },
    },
  ];
  for (const c of cases) {
    if (c.act === 'stall' && engine !== 'chromium') {
      t.diagnostic(`"${c.name}" is Chromium only: it runs the page clock on with page.clock`);
      continue;
    }
    h.standin.script.chat = c.chat;
    h.standin.requests.length = 0;
    const s = await open();
    const { page } = s;
    try {
      if (c.act === 'stall') await page.clock.install();
      await sendText(page, 'Question');
      await page.waitForFunction(() => !!document.querySelector('.msg.ai.live'));
      if (c.wait) await page.waitForSelector(`.msg.ai.live .bubble:has-text("${c.wait}")`);
      while (!chatRequests().length) await new Promise((r) => setTimeout(r, 20));
      if (c.act === 'stop') await page.click('#sendBtn');
      if (c.act === 'stall') {
        // 44 seconds of silence are not yet a stall; by 50 it is.
        await page.clock.runFor(44000);
        assert.equal(await page.getAttribute('#sendBtn', 'title'), 'Stop', c.name);
        await page.clock.runFor(6000);
      }
      await idle(page);
      const bubble = page.locator('.msg.ai.live .bubble').last();
      assert.equal((await bubble.textContent()).trim(), c.bubble, c.name);
      assert.equal(await bubble.evaluate((b) => b.classList.contains('error')), c.error, c.name);
      const chat = await stored(page);
      assert.deepEqual(chat.messages.slice(1)[0] || null, c.stored, c.name);
      assert.equal(await page.locator('.msg.ai.live [title="Try again"]').count(), 1, c.name);
    } finally {
      await s.close();
    }
  }
});

test('the screen flow: no thanks, show my screen, automatic, and never', async () => {
  const SHOT = 'data:image/jpeg;base64,U0NSRUVO';
  const screenThenAnswer = (body) => {
    const sys = body.messages[0].content;
    const last = body.messages.at(-1);
    if (sys.includes('<<screen>> and nothing else')) return { lines: [delta('<<scr'), delta('een>>')] };
    return { lines: [delta(Array.isArray(last.content) ? 'I see your terminal.' : 'No screen here.')] };
  };
  const run = async (setting, click) => {
    h.standin.script.chat = screenThenAnswer;
    h.standin.requests.length = 0;
    const s = await open({ storage: { 'vesk-desktop-settings': { screen: setting } }, answers: { capture: { dataUrl: SHOT } } });
    await sendText(s.page, "What's this error?");
    if (click) {
      await s.page.waitForSelector('.screen-card:has-text("vesk AI wants to look at your screen to answer.")');
      await s.page.click(`.screen-card button:text("${click}")`);
    }
    await idle(s.page);
    if (setting !== 'off' && click !== 'No thanks') await s.page.waitForFunction(() => JSON.parse(localStorage.getItem('kx-ai-chats')).some((c) => c.messages.length === 2));
    return s;
  };

  let s = await run('ask', 'No thanks');
  try {
    const chat = await stored(s.page);
    assert.deepEqual(chat.messages, [
      { role: 'user', content: "What's this error?", noScreen: true },
      { role: 'assistant', content: "No problem. Tell me what you mean, or attach what you're looking at, and I'll help." },
    ]);
    assert.equal(chatRequests().length, 1);
    assert.equal(s.bridge.of('capture').length, 0);
  } finally {
    await s.close();
  }

  for (const [setting, click] of [
    ['ask', 'Show my screen'],
    ['auto', null],
  ]) {
    s = await run(setting, click);
    try {
      assert.deepEqual(s.bridge.of('capture').map((c) => c.args), [{ opts: { hideWindow: true } }], setting);
      const reqs = chatRequests();
      assert.equal(reqs.length, 2, setting);
      assert.ok(!reqs[1].body.messages[0].content.includes('<<screen>> and nothing else'), 'the second try may not ask again');
      assert.deepEqual(reqs[1].body.messages.at(-1).content, [
        { type: 'text', text: "What's this error?" },
        { type: 'image_url', image_url: { url: SHOT } },
      ]);
      const chat = await stored(s.page);
      assert.deepEqual(chat.messages, [
        { role: 'user', content: "What's this error?", screen: true },
        { role: 'assistant', content: 'I see your terminal.' },
      ]);
      assert.equal(await s.page.$('.screen-card'), null);
    } finally {
      await s.close();
    }
  }

  h.standin.script.chat = { lines: [delta('<<screen>>')] };
  h.standin.requests.length = 0;
  s = await open({ storage: { 'vesk-desktop-settings': { screen: 'off' } } });
  try {
    await sendText(s.page, "What's this error?");
    await idle(s.page);
    await s.page.waitForFunction(() => JSON.parse(localStorage.getItem('kx-ai-chats')).some((c) => c.messages.length === 2));
    assert.ok(!chatRequests()[0].body.messages[0].content.includes('<<screen>> and nothing else'));
    assert.equal((await stored(s.page)).messages[1].content, '<<screen>>');
  } finally {
    await s.close();
  }

  // A refused capture: the six-second toast and the privacy settings, nothing sent again.
  h.standin.script.chat = screenThenAnswer;
  h.standin.requests.length = 0;
  s = await open({ storage: { 'vesk-desktop-settings': { screen: 'auto' } }, answers: { capture: { error: 'permission' } } });
  try {
    await sendText(s.page, "What's this error?");
    await s.bridge.waitFor('screen_settings');
    assert.equal(await s.page.textContent('#toast'), 'Allow vesk AI to record the screen in System Settings → Privacy & Security → Screen Recording, then try again.');
    assert.equal(chatRequests().length, 1);
    assert.equal((await stored(s.page)).messages.length, 1);
  } finally {
    await s.close();
  }
});

test('preparing a send: a failed upload keeps the text and picture, and a second press starts nothing', async () => {
  h.standin.script.upload = { status: 500, body: { error: 'disk full' } };
  const s = await open();
  const { page } = s;
  try {
    await page.evaluate(async () => {
      const app = await import('/__vesk/app.js');
      app.state.pending.image = new File([new Uint8Array([137, 80, 78, 71])], 'a.png', { type: 'image/png' });
    });
    await sendText(page, 'look at this');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Could not upload'));
    assert.equal(await page.textContent('#toast'), 'Could not upload the image: disk full');
    assert.equal(await page.inputValue('#input'), 'look at this');
    assert.equal(await page.evaluate(async () => (await import('/__vesk/app.js')).state.pending.image.name), 'a.png');
    assert.equal(await page.getAttribute('#sendBtn', 'title'), 'Send');
    assert.equal((await stored(page)).messages.length, 0);

    // The upload works now: the message carries the picture's address.
    delete h.standin.script.upload;
    await page.keyboard.press('Enter');
    await idle(page);
    const sent = (await stored(page)).messages[0];
    assert.match(sent.imageUrl, /\/__uploads\/\d+$/);
    assert.equal(chatRequests().at(-1).body.messages.at(-1).content[1].image_url.url, 'data:image/png;base64,iVBORw==');

    // A plugin command that takes its time: pressing Send again meanwhile starts nothing.
    h.standin.requests.length = 0;
    const counts = await page.evaluate(async () => {
      const app = await import('/__vesk/app.js');
      let asked = 0;
      app.mods.plugins = { expandCommand: () => (asked++, new Promise((r) => setTimeout(() => r('Do the thing.'), 300))) };
      const input = document.getElementById('input');
      input.value = '/thing now';
      const first = app.send();
      input.value = '/thing again';
      await app.send();
      await first;
      delete app.mods.plugins;
      return asked;
    });
    assert.equal(counts, 1);
    await idle(page);
    assert.equal(chatRequests().length, 1);
    const chat = await stored(page);
    assert.equal(chat.messages.filter((m) => m.role === 'user').length, 2);
    assert.equal(chat.messages.at(-2).content, '/thing now\n\n<<one:/thing command>>\nDo the thing.\n<</one>>');
  } finally {
    await s.close();
  }
});

// A summary that never comes in time: the reply goes on without it, says nothing is lost, and
// every message not yet summarised is sent.
test('a summary has a time limit', chromiumOnly('runs the page clock on with page.clock'), async () => {
  const long = Array.from({ length: 19 }, (_, i) => ({ role: i % 2 ? 'assistant' : 'user', content: 'message ' + i }));
  let releaseSummary;
  const summaryHeld = new Promise((r) => {
    releaseSummary = r;
  });
  h.standin.script.chat = async (body) => {
    if (body.quiet) await summaryHeld;
    return { lines: [delta(body.quiet ? 'They chatted.' : 'Fine answer.')] };
  };
  const t = await open({ storage: { 'kx-ai-chats': [{ id: 'c1', title: 'Long', updatedAt: 1, messages: long }], 'kx-ai-current-chat': 'c1' } });
  try {
    await t.page.clock.install();
    await sendText(t.page, 'one more');
    while (!h.standin.requests.some((r) => r.body && r.body.quiet)) await new Promise((r) => setTimeout(r, 20));
    await t.page.clock.runFor(60000);
    await idle(t.page);
    const late = await t.page.evaluate(async () => (await import('/__vesk/prompt.js')).SUMMARY_LATE);
    assert.equal(await t.page.textContent('#toast'), late);
    assert.match(late, /Nothing is lost\.$/);
    const chat = (await storedChats(t.page)).find((c) => c.id === 'c1');
    assert.deepEqual([chat.summary, chat.summarized], [undefined, undefined]);
    assert.deepEqual(chat.messages.at(-1), { role: 'assistant', content: 'Fine answer.' });
    const sent = chatRequests().filter((r) => !r.body.quiet).at(-1).body.messages;
    assert.equal(sent.length, 1 + 20);
  } finally {
    releaseSummary();
    await t.close();
  }
});
