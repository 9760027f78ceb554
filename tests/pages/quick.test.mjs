// The quick-entry page in Chromium with a recording bridge: texts, the send button's state,
// growing, the screenshot toggle, keys, and the two faults it must not have (a repeated Enter
// sending twice, Escape during composition losing the text).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h && h.close());

async function openQuick(platform = 'linux') {
  const s = await h.open({ path: '/__vesk/quick.html', bridge: 'stub', platform, viewport: { width: 640, height: 132 } });
  await s.page.waitForSelector('#t');
  return s;
}

const state = (s) =>
  s.page.evaluate(() => ({
    focused: document.activeElement && document.activeElement.id,
    disabled: document.getElementById('go').disabled,
    on: document.getElementById('screen').classList.contains('on'),
  }));

// A key event as an input method sends it while it composes.
const composingKey = (s, key) =>
  s.page.evaluate((k) => {
    const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, isComposing: true });
    document.getElementById('t').dispatchEvent(e);
  }, key);

test('loads empty and focused with the texts of the box; the tooltip names the platform keys', async () => {
  for (const [platform, keys] of [['linux', 'Ctrl+Shift+S'], ['darwin', '⌘⇧S']]) {
    const s = await openQuick(platform);
    try {
      const texts = await s.page.evaluate(() => ({
        title: document.title,
        placeholder: document.getElementById('t').placeholder,
        hint: document.getElementById('hint').textContent,
        toggle: document.getElementById('screen').textContent,
        toggleTip: document.getElementById('screen').title,
        goTip: document.getElementById('go').title,
      }));
      assert.deepEqual(texts, {
        title: 'vesk AI quick entry',
        placeholder: 'Ask vesk AI anything',
        hint: 'Enter to ask · Esc to close',
        toggle: 'screenshot_monitorShow my screen',
        toggleTip: `Include a screenshot of your screen (${keys})`,
        goTip: 'Ask',
      });
      assert.deepEqual(await state(s), { focused: 't', disabled: true, on: false });
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  }
});

test('sends the trimmed text once, however often Enter is pressed; spaces alone send nothing', async () => {
  const s = await openQuick();
  try {
    await s.page.keyboard.type('   ');
    await s.page.keyboard.press('Enter');
    assert.equal((await state(s)).disabled, true);
    assert.deepEqual(s.bridge.of('quick_submit'), []);
    assert.equal(await s.page.inputValue('#t'), '   ', 'Enter puts no line break in');

    await s.page.keyboard.type('hello  ');
    assert.equal((await state(s)).disabled, false);
    await s.page.keyboard.press('Enter');
    await s.page.keyboard.press('Enter');
    await s.page.click('#go');
    await s.bridge.waitFor('quick_submit');
    await new Promise((r) => setTimeout(r, 200));
    assert.deepEqual(s.bridge.of('quick_submit').map((c) => c.args), [{ text: 'hello', screen: false }]);
    assert.deepEqual(s.bridge.of('quick_close'), []);
  } finally {
    await s.close();
  }
});

test('the toggle alone enables sending, by click or Ctrl+Shift+S, and gives the focus back', async () => {
  const s = await openQuick();
  try {
    await s.page.click('#screen');
    assert.deepEqual(await state(s), { focused: 't', disabled: false, on: true });
    await s.page.keyboard.press('Control+Shift+S');
    assert.deepEqual(await state(s), { focused: 't', disabled: true, on: false });
    await s.page.keyboard.press('Control+Shift+s');
    assert.equal((await state(s)).on, true);
    await s.page.keyboard.press('Enter');
    const call = await s.bridge.waitFor('quick_submit');
    assert.deepEqual(call.args, { text: '', screen: true });
  } finally {
    await s.close();
  }
});

test('Shift+Enter adds lines; the field stops growing at 120 px and scrolls', async () => {
  const s = await openQuick();
  try {
    const height = () => s.page.evaluate(() => document.getElementById('t').getBoundingClientRect().height);
    const first = await height();
    assert.ok(first >= 36 && first < 40, String(first));
    await s.page.keyboard.type('one');
    await s.page.keyboard.press('Shift+Enter');
    await s.page.keyboard.type('two');
    const two = await height();
    assert.ok(two > first, `${two} > ${first}`);
    for (const line of ['three', 'four', 'five', 'six']) {
      await s.page.keyboard.press('Shift+Enter');
      await s.page.keyboard.type(line);
    }
    const six = await s.page.evaluate(() => {
      const t = document.getElementById('t');
      return { height: t.getBoundingClientRect().height, scrolls: t.scrollHeight > t.clientHeight, lines: t.value.split('\n').length };
    });
    assert.deepEqual(six, { height: 120, scrolls: true, lines: 6 });
    assert.deepEqual(s.bridge.of('quick_submit'), []);
  } finally {
    await s.close();
  }
});

test('while an input method composes, Enter does not send and Escape does not close', async () => {
  const s = await openQuick();
  try {
    await s.page.keyboard.type('にほんご');
    await composingKey(s, 'Enter');
    await composingKey(s, 'Escape');
    await new Promise((r) => setTimeout(r, 200));
    assert.deepEqual(s.bridge.names(), []);
    assert.equal(await s.page.inputValue('#t'), 'にほんご');

    // Escape closes from anywhere else, the toggle included.
    await s.page.focus('#screen');
    await s.page.keyboard.press('Escape');
    await s.bridge.waitFor('quick_close');
    assert.deepEqual(s.bridge.of('quick_submit'), []);
  } finally {
    await s.close();
  }
});

test('a text over 8,000 characters is announced before sending; emoji count as one', async () => {
  const s = await openQuick();
  const hint = () => s.page.$eval('#hint', (e) => ({ text: e.textContent, over: e.classList.contains('over') }));
  const fill = (text) => s.page.fill('#t', text);
  try {
    await fill('😀'.repeat(8000));
    assert.deepEqual(await hint(), { text: 'Enter to ask · Esc to close', over: false });
    await fill('😀'.repeat(8000) + 'x');
    assert.deepEqual(await hint(), { text: 'Too long: only the first 8,000 characters are sent', over: true });
    // The longer hint still fits its row beside the toggle and the button.
    assert.ok(await s.page.$eval('#bottom', (r) => r.scrollWidth <= r.clientWidth && [...r.children].every((c) => c.getBoundingClientRect().right <= r.getBoundingClientRect().right + 0.5)));
    await fill('short');
    assert.equal((await hint()).over, false);
  } finally {
    await s.close();
  }
});
