// The browser pane in the real program under Xvfb. The main page (tests/fixtures/pane-app) drives
// the pane through the real page bridge and reports each step; the pane shows the reader fixtures
// and a page at the app's own address that tries to reach the bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStandin } from '../../service/standin.mjs';
import { launchDesktop, programState } from './desktop.mjs';
import { BASIC_ELEMENTS } from '../fixtures/reader-expected.mjs';

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');

let standin;
let desktop;
let origin;

before(async () => {
  standin = await startStandin({ port: 0, appDir: path.join(fixtures, 'pane-app'), fixtures: true });
  origin = standin.origin;
  desktop = await launchDesktop({ origin });
});

after(async () => {
  await desktop?.close();
  await standin?.close();
});

// The outcome of one step of the driver page; a step that threw fails the test with its message.
async function step(what) {
  let hit;
  try {
    // A step may wait out a frozen page, a load and a time-out, each slow on a loaded machine.
    hit = await standin.waitFor((r) => r.what === what, 180000);
  } catch (e) {
    e.message += '\n' + programState(desktop);
    throw e;
  }
  assert.equal(hit.value?.thrown, undefined, `${what} threw`);
  return hit.value;
}

const ok = (text) => ({ ok: { ok: true, text } });
const fail = (error) => ({ ok: { ok: false, error } });
const elements = (snap) => snap.slice(snap.indexOf('Elements'), snap.indexOf('\n\nVisible text:') >>> 0).split('\n').slice(1);
const SECRET = fail('That is a password / card / secret field. vesk AI never fills those; ask the person to do it.');

test('commands answer their errors, and nothing is open before the first opening', async () => {
  assert.deepEqual(await step('before'), {
    url: { ok: null }, act: { err: "The browser pane isn't open. Open a page first." },
  });
  assert.deepEqual(await step('refused'), {
    overlay: { err: 'unknown browser action' },
    object: { err: 'args must be a JSON array' },
    ftp: { err: 'only web addresses (http/https) open here' },
    empty: { err: 'empty host' },
    sentence: { err: 'relative URL without a base' },
    url: { ok: null },
  });
});

test('the pane opens at its rectangle, is resized at run time and keeps it while hidden', async () => {
  const url = origin + '/__fixtures/reader-scroll.html';
  const r = await step('open');
  assert.deepEqual(r.opened, { ok: url });
  assert.deepEqual(r.pushes.filter((p) => 'url' in p), [{ loading: true, url }, { loading: false, url }]);
  assert.deepEqual(r.pushes.filter((p) => 'title' in p).at(-1), { title: 'Scrolling' });
  // A 5000 px page: one pixel tall, then 500 px; hiding keeps the last rectangle.
  assert.match(r.tiny, /\nScroll: 0% down \(page is 5000 screens tall\)\n/);
  assert.match(r.resized, /\nScroll: 0% down \(page is 10 screens tall\)\n/);
  assert.match(r.hidden, /\nScroll: 0% down \(page is 10 screens tall\)\n/);
  assert.deepEqual(r.url, { ok: url });
});

test('the reader fixtures through the real pane', async () => {
  const basic = await step('basic');
  assert.deepEqual(elements(basic.snap), BASIC_ELEMENTS);
  assert.equal(basic.same, true, 'an unchanged page numbers alike');
  assert.match(basic.far, /\nElements matching "FAR":\n\[15\] button "Far away"$/);
  assert.deepEqual(basic.under, ok('Clicked button "Under" (something else, "Cookie banner", was drawn on top of it)'));
  assert.equal(basic.docs.ok.href, origin + '/docs/page?x=1#frag');

  const forms = await step('forms');
  assert.deepEqual(forms.password, SECRET);
  assert.deepEqual(forms.code, SECRET);
  assert.deepEqual(forms.card, fail('That looks like a card number. vesk AI never types card numbers.'));
  assert.deepEqual(forms.notCard, ok('Typed into input[text] "Query"'));
  assert.deepEqual(forms.submit, ok('Typed into input[text] "Query"; Pressed Enter (form submitted)'));
  assert.deepEqual(forms.value, ok('first more'));
  assert.deepEqual(forms.checkbox, fail('[5] is a checkbox, not a text box. Use click.'));
  assert.deepEqual(forms.select, ok('Chose "Banana split"'));
  assert.match(forms.fruit, /select "Fruit" value="Banana split"/);
  assert.deepEqual(forms.enter, ok('Pressed Enter (form submitted)'));
  assert.deepEqual(forms.tab, ok('Pressed Tab'));

  const shadow = await step('shadow');
  assert.deepEqual(elements(shadow.snap).map((l) => l.replace(/^\[\d+\] /, '')), [
    'button "Light"', 'button "Shadow one"', 'input[text] "Deep field"', 'button "Deep button"',
    ...[1, 2, 3, 4, 5, 6, 7].map((n) => 'button "Level ' + n + '"'),
  ]);
  assert.deepEqual(shadow.deep, ok('Clicked button "Deep button"'));
  assert.deepEqual(shadow.typed, ok('Typed into input[text] "Deep field"'));

  const many = await step('many');
  const lines = elements(many.snap);
  assert.equal(lines.length, 141);
  assert.equal(lines[140], '…and 10 more');
  assert.ok(many.snap.endsWith('\n…(7499 more characters; read_text with offset 4500 continues)'));
  assert.ok(many.read.ok.text.endsWith('\n…(2999 more characters; read_text with offset 9000 continues)'));

  assert.deepEqual(await step('scroll'), {
    two: ok('Scrolled down; now 27% down'),
    px: ok('Scrolled down; now 36% down'),
    bottom: ok('Scrolled bottom; now 100% down'),
    end: ok('Scrolled down; now 100% down (it did not move: already at the end)'),
  });
});

test('a page cannot forge the reader or weaken its guards', async () => {
  const r = await step('hostile');
  assert.match(r.snap, /\n\[1\] input\[password\] "Password" \(secret field: never fill\)\n/);
  assert.deepEqual(r.password, SECRET);
  assert.deepEqual(r.again, SECRET);
  assert.deepEqual(r.plain, ok('Typed into input[text] "Plain"'));
});

test('page dialogs are answered at once and hold up nothing', async () => {
  const r = await step('dialogs');
  assert.deepEqual(r.alert, { clicked: ok('Clicked button "Alert"'), title: 'Title: alerted undefined' });
  assert.deepEqual(r.confirm, { clicked: ok('Clicked button "Confirm"'), title: 'Title: confirmed false' });
  assert.deepEqual(r.prompt, { clicked: ok('Clicked button "Prompt"'), title: 'Title: prompted null' });
});

test('frames stay out of the pushes; mailto and javascript: do nothing; new windows load in the pane', async () => {
  const r = await step('frames');
  const loads = r.pushes.filter((p) => 'url' in p);
  assert.deepEqual(loads, [{ loading: true, url: r.url }, { loading: false, url: r.url }]);
  assert.deepEqual(r.mail, ok('Clicked link "Mail"'));
  assert.deepEqual(r.afterMail, { pushes: [], url: { ok: r.url } });
  assert.deepEqual(r.script, ok('Clicked link "Script window"'));
  assert.deepEqual(r.afterScript, { ran: false, url: { ok: r.url } });
  assert.deepEqual(r.afterBlank, { ok: origin + '/__fixtures/reader-scroll.html' });
  assert.deepEqual(r.back, { ok: r.url });
  assert.deepEqual(desktop.opened(), [], 'nothing went to the system browser');
});

test('text that is no address is searched', async () => {
  assert.deepEqual(await step('search'), {
    opened: { ok: origin + '/?q=weather+in+paris' },
    host: { ok: origin + '/?q=localhost%3A3000' },
  });
});

test("a page at the app's own address, shown in the pane, cannot reach any command", async () => {
  await step('probe');
  const hit = await standin.waitFor((r) => r.what === 'frame' && r.value.who === 'pane', 10000);
  assert.deepEqual(hit.value.r, { r: 'no handler', desktop: 'undefined' });
});

test('hiding and showing the pane, and opening it again, reach the page', async () => {
  assert.equal(await step('visible'), 'visible');
});

test('a page that never answers times out; closing ends the pane', async () => {
  const frozen = await step('frozen');
  assert.deepEqual(frozen.frozen, { err: 'the page did not answer in time' });
  assert.ok(frozen.seconds >= 14, String(frozen.seconds));
  const closing = await step('closeWhileWaiting');
  assert.deepEqual(closing.answer, { err: 'the page did not answer in time' });
  assert.deepEqual(await step('close'), {
    url: { ok: null }, act: { err: "The browser pane isn't open. Open a page first." },
  });
});
