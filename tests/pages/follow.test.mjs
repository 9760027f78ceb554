// Following asked for by the reply stream, against the stand-in's chat and cloud routes: nothing is
// written to the cloud until the person at the keyboard agrees.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, until } from './harness.mjs';

const h = useHarness();

const EMAIL = 'sam@example.com';
const TOKEN = 'google-id-token-follow';
const ANN = 'ann@example.com';
const BOB = 'bob@example.com';

const link = (to) => `follows/${EMAIL}__${to}`;
const exists = async (path) => (await (await fetch(h.origin + '/__test/cloud?path=' + encodeURIComponent(path))).json()).exists;
const followReply = (handle, follow) => ({ lines: [{ setFollow: { handle, follow } }, { choices: [{ delta: { content: 'Ok.' } }] }, 'data: [DONE]'] });


async function send(page, text) {
  await page.fill('#input', text);
  await page.press('#input', 'Enter');
  await page.waitForFunction(() => document.getElementById('sendBtn').title === 'Send');
}

// The question the reply raised: its title, text and buttons.
const question = (page) =>
  page.$eval('#overlay .dialog', (d) => ({
    title: d.querySelector('h2').textContent,
    text: d.querySelector('.dlg-text')?.textContent ?? '',
    buttons: [...d.querySelectorAll('.dlg-actions button')].map((b) => b.textContent),
  }));

test('a follow or unfollow from the reply stream is asked first, naming the handle; signed out nothing is asked', async () => {
  await fetch(h.origin + '/__test/cloud', {
    method: 'POST',
    body: JSON.stringify({
      reset: true,
      accounts: { [TOKEN]: { email: EMAIL, displayName: 'Sam' } },
      docs: { 'handles/ann': { email: ANN }, 'handles/bob': { email: BOB } },
    }),
  });
  const s = await h.open({ answers: { sign_in: TOKEN } });
  const { page } = s;
  try {
    await s.bridge.waitFor('ui_ready');
    h.standin.script.chat = followReply('ann', true);
    await send(page, 'follow ann');
    assert.equal(await page.isHidden('#overlay'), true);

    await page.click('#acct');
    await page.click('.signin-card [data-act="google"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Signed in');

    // Cancelled: bob is never followed, checked once a later confirmed follow has landed.
    h.standin.script.chat = followReply('bob', true);
    await send(page, 'follow bob');
    await page.waitForSelector('#overlay .dialog');
    assert.deepEqual(await question(page), { title: 'Follow @bob?', text: 'They will be told that you follow them.', buttons: ['Cancel', 'Follow'] });
    await page.click('#overlay [data-act="cancel"]');

    h.standin.script.chat = followReply('@Ann', true);
    await send(page, 'follow ann');
    assert.equal((await question(page)).title, 'Follow @Ann?');
    assert.equal(await exists(link(ANN)), false);
    await page.click('#overlay [data-act="ok"]');
    await until(() => exists(link(ANN)));
    assert.equal(await exists(link(BOB)), false);

    h.standin.script.chat = followReply('ann', false);
    await send(page, 'unfollow ann');
    assert.deepEqual(await question(page), { title: 'Unfollow @ann?', text: '', buttons: ['Cancel', 'Unfollow'] });
    assert.equal(await exists(link(ANN)), true);
    await page.click('#overlay [data-act="ok"]');
    await until(async () => !(await exists(link(ANN))));
  } finally {
    delete h.standin.script.chat;
    await s.close();
  }
});
