// The agent in the desktop page: approval cards per permission mode, the write going through the
// bridge, undo from the Changes pane, a stop that denies the open card, results back to the service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileAnswers, useHarness, sendText } from './harness.mjs';
import { delta, handoff } from '../../service/routes/chat.mjs';

const h = useHarness();

const chatRequests = () => h.standin.requests.filter((r) => r.path === '/api/chat');
const idle = (page) => page.waitForFunction(() => document.getElementById('sendBtn').title === 'Send');

// A project folder /w held by a fake file system in the recording bridge.
async function open(mode, files) {
  const answers = {
    ...fileAnswers(files),
    run_command: () => ({ code: 0, cutChars: 0, ms: 20, output: 'ok\n', timedOut: false }),
  };
  const s = await h.open({
    answers,
    storage: {
      'vesk-projects': [{ id: 'p1', name: 'Work', folder: '/w', instructions: '', mode, createdAt: 1 }],
      'kx-ai-chats': [{ id: 'c1', title: 'new chat', messages: [], updatedAt: 1, projectId: 'p1' }],
      'kx-ai-current-chat': 'c1',
    },
  });
  await s.bridge.waitFor('ui_ready');
  return s;
}

test('an edit asks in mode "ask"; Allow writes it, the result goes back, and Undo in the Changes pane restores the file', async () => {
  const files = { '/w/a.txt': 'one\ntwo\n' };
  h.standin.script.chat = [{ lines: [handoff([['edit_file', { path: 'a.txt', old_text: 'two', new_text: '<b>2</b>' }, 'call_1']])] }, { lines: [delta('Done'), delta('.')], delayMs: 400 }];
  const s = await open('ask', files);
  const { page, bridge } = s;
  try {
    await sendText(page, 'Change it');
    await page.waitForSelector('.approval');
    assert.equal(await page.textContent('.approval .tool-title'), 'edit_documentEdit a.txt+1-1');
    // The file's text is shown as text inside the diff.
    assert.equal(await page.$$eval('.approval .dl.add .dt', (els) => els.map((e) => e.textContent)).then((t) => t[0]), '<b>2</b>');
    assert.equal(await page.$('.approval b'), null);
    assert.equal(bridge.of('fs_write').length, 0);
    // A script's click does not answer the card.
    await page.evaluate(() => document.querySelector('.approval .btn.primary').click());
    assert.equal(await page.$('.approval.answered'), null);
    await page.click('.approval >> text=Allow');
    // The card stays answered in the live reply; saved chats keep only the finished steps.
    await page.waitForSelector('.approval.answered.allowed');
    assert.equal(await page.textContent('.approval .approval-answer'), 'Allowed');
    await idle(page);
    assert.equal(files['/w/a.txt'], 'one\n<b>2</b>\n');
    const back = chatRequests()[1].body.messages.at(-1);
    assert.deepEqual(back, { role: 'tool', tool_call_id: 'call_1', name: 'edit_file', content: 'Updated a.txt (+1 -1 lines).' });
    assert.equal(await page.textContent('.msg.ai .tool-step .tool-label'), 'Edited a.txt');

    await page.click('.msg.ai .tool-step');
    await page.waitForSelector('.change-card');
    assert.equal(await page.textContent('.change-card .change-counts'), '+1-1');
    await page.click('.change-card button[title="Undo this change"]');
    await page.waitForSelector('.change-card.undone');
    assert.equal(files['/w/a.txt'], 'one\ntwo\n');
  } finally {
    await s.close();
  }
});

test('modes: "edits" writes without a card but still asks for a command; "Allow commands in this chat" stops the next card', async () => {
  const files = {};
  h.standin.script.chat = [
    { lines: [handoff([['write_file', { path: 'n.md', content: 'hi' }], ['run_command', { command: 'make' }]])] },
    { lines: [handoff([['run_command', { command: 'make again' }]])] },
    { lines: [delta('Done'), delta('.')], delayMs: 400 },
  ];
  const s = await open('edits', files);
  const { page, bridge } = s;
  try {
    await sendText(page, 'Go');
    await page.waitForSelector('.approval');
    assert.equal(files['/w/n.md'], 'hi');
    assert.equal(await page.$$eval('.approval', (els) => els.length), 1);
    assert.equal(await page.textContent('.approval pre'), 'make');
    assert.equal(await page.textContent('.approval .approval-where'), 'in /w');
    await page.click('.approval >> text=Allow commands in this chat');
    await bridge.waitFor('run_command', (a) => a.command === 'make again');
    assert.equal(await page.$$eval('.approval', (els) => els.length), 1);
    await idle(page);
    assert.deepEqual(bridge.of('run_command').map((c) => c.args), [
      { cwd: '/w', command: 'make', timeoutMs: 120000 },
      { cwd: '/w', command: 'make again', timeoutMs: 120000 },
    ]);
  } finally {
    await s.close();
  }
});

test('a card shows characters that change how a command is drawn, so what is approved is what runs', async () => {
  const command = 'echo safe \u202E; fr- mr\u202C\u200B';
  h.standin.script.chat = [{ lines: [handoff([['run_command', { command }]])] }, { lines: [delta('Ok.')] }];
  const s = await open('ask', {});
  const { page, bridge } = s;
  try {
    await sendText(page, 'Go');
    await page.waitForSelector('.approval');
    assert.equal(await page.textContent('.approval pre'), 'echo safe [U+202E]; fr- mr[U+202C][U+200B]');
    await page.click('.approval >> text=Allow');
    // What runs is the command itself, not its shown form.
    assert.equal((await bridge.waitFor('run_command')).args.command, command);
    // The reply ends here: its last request must not reach the stand-in during the next test.
    await idle(page);
  } finally {
    await s.close();
  }
});

test('Stop while a card waits answers it "Denied"; nothing runs and the declined text is kept', async () => {
  h.standin.script.chat = [{ lines: [handoff([['run_command', { command: 'rm -rf build' }]])] }, { lines: [delta('Fine.')] }];
  const s = await open('ask', {});
  const { page, bridge } = s;
  try {
    await sendText(page, 'Clean');
    await page.waitForSelector('.approval');
    await page.click('#sendBtn');
    await idle(page);
    assert.equal(await page.textContent('.approval .approval-answer'), 'Denied');
    assert.equal(bridge.of('run_command').length, 0);
    const chats = await page.evaluate(() => JSON.parse(localStorage.getItem('kx-ai-chats')));
    const reply = chats.find((c) => c.id === 'c1').messages[1];
    assert.deepEqual(reply.steps[0], { t: 'tool', card: { icon: 'block', label: 'Declined: rm -rf build', ok: false } });
  } finally {
    await s.close();
  }
});

test('browser steps show what the page answered: a refused click is a failed step, a done one succeeds', async () => {
  h.standin.script.chat = [
    { lines: [handoff([['browser_open', { url: 'https://example.test/' }, 'call_1']])] },
    { lines: [handoff([['browser_click', { ref: 9 }, 'call_2'], ['browser_press', { key: 'Enter' }, 'call_3']])] },
    { lines: [delta('Done.')], delayMs: 300 },
  ];
  const s = await h.open({
    answers: {
      fs_list: ({ path }) => ({ path, items: [] }),
      browser_open: ({ url }) => url,
      browser_act: ({ call }) =>
        ({
          snapshot: 'page text',
          click: { ok: false, error: 'No element [9] on the page any more.' },
          press: { ok: true, text: 'Pressed Enter' },
        })[call],
    },
    storage: { 'kx-ai-chats': [{ id: 'c1', title: 'new chat', messages: [], updatedAt: 1 }], 'kx-ai-current-chat': 'c1' },
  });
  const { page } = s;
  try {
    await s.bridge.waitFor('ui_ready');
    await sendText(page, 'Click it');
    await idle(page);
    const steps = await page.$$eval('.msg.ai .tool-step', (els) =>
      els.map((e) => [e.querySelector('.tool-label').textContent, e.classList.contains('failed'), (e.querySelector('.tool-detail') || {}).textContent || '']),
    );
    assert.deepEqual(steps, [
      ['Opened example.test/', false, ''],
      ['Clicked [9]', true, 'No element [9] on the page any more.'],
      ['Pressed Enter', false, ''],
    ]);
  } finally {
    await s.close();
  }
});
