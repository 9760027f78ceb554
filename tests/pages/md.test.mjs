// An answer in Chromium: maths typeset by the pinned KaTeX with mhchem, and the code block's copy
// button with its fallbacks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h && h.close());

async function openFixture() {
  const s = await h.open({ path: '/__fixtures/md.html', bridge: 'none' });
  await s.page.waitForFunction(() => window.fixtureReady && window.katex);
  await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.origin });
  return s;
}

const CODE = 'def f(x):\n    return x  # "same"\n    return x  # "same"';

test('maths is typeset by the pinned KaTeX, chemistry by mhchem', async () => {
  const s = await openFixture();
  try {
    await s.page.evaluate(() => window.render('Water is $\\ce{H2O}$ and $x^2$.\n\n$$\\frac{1}{2}$$\n\nCosts $5 and $10'));
    const r = await s.page.evaluate(() => ({
      inline: document.querySelectorAll('.math-inline .katex').length,
      block: document.querySelectorAll('.math-block .katex-display').length,
      errors: document.querySelectorAll('.katex-error').length,
      last: document.querySelector('#answer p:last-child').textContent,
    }));
    assert.deepEqual(r, { inline: 2, block: 1, errors: 0, last: 'Costs $5 and $10' });
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('the copy button copies the block and shows the result for 1.5 seconds', async () => {
  const s = await openFixture();
  // Every label the button shows, in order: a label shown for 1.5 s can come and go before a
  // busy machine gets back from the click.
  const watch = () =>
    s.page.evaluate(() => {
      window.labels = [];
      const btn = document.querySelector('.code-block-copy-btn');
      new MutationObserver(() => window.labels.push(btn.textContent)).observe(btn, { subtree: true, childList: true, characterData: true });
    });
  const shown = (...labels) =>
    s.page.waitForFunction((want) => {
      let at = 0;
      for (const l of window.labels) if (l === want[at]) at += 1;
      return at === want.length;
    }, labels, { timeout: 30000 });
  try {
    await s.page.evaluate((c) => window.render('Here:\n```python\n' + c + '\n```'), CODE);
    await watch();
    await s.page.locator('.code-block-copy-btn').click();
    await shown('checkcopied', 'content_copycopy');
    assert.equal(await s.page.evaluate(() => navigator.clipboard.readText()), CODE);

    // A block drawn later is served by the same handler; a refused clipboard falls back to the
    // copy command.
    await s.page.evaluate(() => {
      window.render('```\nsecond block\n```');
      navigator.clipboard.writeText = () => Promise.reject(new Error('refused'));
    });
    await watch();
    await s.page.locator('.code-block-copy-btn').click();
    await shown('checkcopied', 'content_copycopy');
    assert.equal(await s.page.evaluate(() => navigator.clipboard.readText()), 'second block');
    assert.equal(await s.page.$$eval('textarea', (l) => l.length), 0);

    // Both ways failing shows the failure, and two quick clicks still restore the first label.
    await s.page.evaluate(() => {
      document.execCommand = () => false;
    });
    await watch();
    await s.page.locator('.code-block-copy-btn').click();
    await s.page.locator('.code-block-copy-btn').click();
    await shown("errorcouldn't copy", 'content_copycopy');
    await s.page.waitForFunction(() => document.querySelector('.code-block-copy-btn').textContent === 'content_copycopy');
    assert.equal(await s.page.$$eval('#code-block-styles', (l) => l.length), 1);
  } finally {
    await s.close();
  }
});

test('a stored reply nested past any limit still lets the page start and shows the chat', async () => {
  const poison = { id: 'cDeep', title: 'deep', updatedAt: 1, messages: [{ role: 'user', content: 'q' }, { role: 'assistant', content: '>'.repeat(100000) + ' end' }] };
  const s = await h.open({ storage: { 'kx-ai-chats': [poison], 'kx-ai-current-chat': 'cDeep' } });
  try {
    await s.bridge.waitFor('ui_ready');
    await s.page.waitForFunction(() => document.querySelector('#messages .answer')?.textContent.includes('end'));
    assert.ok(await s.page.$('#chatList .chat-title'));
  } finally {
    await s.close();
  }
});
