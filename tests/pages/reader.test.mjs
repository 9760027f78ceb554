// The page reader/actor in headless Chromium against fixture pages. Actions run the way the pane
// runs them: the whole script wrapped around one call, evaluated in an isolated script world.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startStandin } from '../../service/standin.mjs';
import { BASIC_ELEMENTS } from '../fixtures/reader-expected.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const READER = fs.readFileSync(path.join(root, 'src/browser/reader.js'), 'utf8');

// The same text the native side builds for browser_act.
function actionScript(call, args) {
  return '(function(){try{' + READER + '\n;var r=window.__vesk.' + call + '.apply(null,' + JSON.stringify(args) +
    ');return JSON.stringify(r===undefined?null:r);}catch(e){return JSON.stringify({ok:false,error:String(e&&e.message||e)});}})()';
}

let standin;
let browser;

before(async () => {
  standin = await startStandin({ port: 0, fixtures: true });
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  await standin?.close();
});

// A page with the reader reachable only through an isolated world of its main frame.
async function open(name) {
  const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
  const cdp = await page.context().newCDPSession(page);
  let world = null;
  const ensureWorld = async () => {
    const { frameTree } = await cdp.send('Page.getFrameTree');
    const { executionContextId } = await cdp.send('Page.createIsolatedWorld', {
      frameId: frameTree.frame.id, worldName: 'vesk-reader',
    });
    world = { id: executionContextId, url: frameTree.frame.url, loader: frameTree.frame.loaderId };
  };
  const act = async (call, ...args) => {
    const { frameTree } = await cdp.send('Page.getFrameTree');
    if (!world || world.loader !== frameTree.frame.loaderId) await ensureWorld();
    const { result, exceptionDetails } = await cdp.send('Runtime.evaluate', {
      expression: actionScript(call, args), contextId: world.id, returnByValue: true,
    });
    if (exceptionDetails) throw new Error(exceptionDetails.text);
    return JSON.parse(result.value);
  };
  const go = async (fixture) => {
    await page.goto(standin.origin + '/__fixtures/' + fixture);
  };
  // Runs `expression` in the reader's world, as the reader's own code would.
  const run = async (expression) => {
    if (!world) await ensureWorld();
    await cdp.send('Runtime.evaluate', { expression, contextId: world.id });
  };
  await go(name);
  return { page, act, go, run, close: () => page.close() };
}

const elements = (snap) => snap.slice(snap.indexOf('Elements'), snap.indexOf('\n\nVisible text:') >>> 0).split('\n').slice(1);
const numberOf = (snap, needle) => {
  const line = snap.split('\n').find((l) => l.includes(needle));
  assert.ok(line, 'no line with ' + needle + ' in\n' + snap);
  return Number(/^\[(\d+)\]/.exec(line)[1]);
};

test('a snapshot lists numbered lines with roles, labels and states', async () => {
  const p = await open('reader-basic.html');
  try {
    const snap = await p.act('snapshot');
    const head = snap.split('\n').slice(0, 4);
    assert.deepEqual(head.slice(0, 2), ['URL: ' + standin.origin + '/__fixtures/reader-basic.html', 'Title: Reader basics']);
    assert.match(head[2], /^Scroll: 0% down \(page is \d+(\.\d)? screens tall\)$/);
    assert.equal(head[3], 'Elements:');
    assert.deepEqual(elements(snap), BASIC_ELEMENTS);
    assert.match(snap, /\n\nVisible text:\nReader basics\n\nPlain words for the visible text\./);
    // Unchanged page, same numbers.
    assert.equal(await p.act('snapshot'), snap);
    // A query searches the whole page, off-screen too, and drops the visible text.
    const q = await p.act('snapshot', { query: 'FAR' });
    assert.match(q, /\nElements matching "FAR":\n\[15\] button "Far away"$/);
    assert.match(await p.act('snapshot', { query: 'nothing like it' }), /:\n\(none found\)$/);
  } finally {
    await p.close();
  }
});

test('numbers stay with their elements and are never reused', async () => {
  const p = await open('reader-basic.html');
  try {
    await p.act('snapshot');
    await p.page.evaluate(() => {
      const b = document.createElement('button');
      b.textContent = 'Added';
      document.querySelector('h1').after(b);
      window.moved = document.getElementById('go');
      window.moved.remove();
    });
    let snap = await p.act('snapshot');
    // Off-screen elements got no line and so no number; the new button takes the next one.
    assert.equal(numberOf(snap, '"Added"'), 15);
    assert.ok(!snap.includes('"Go"'));
    assert.deepEqual(await p.act('click', 3), {
      ok: false, error: 'No element [3] on the page any more. Take a fresh snapshot and use a current number.',
    });
    assert.equal(await p.act('info', '3'), null);
    await p.page.evaluate(() => document.querySelector('main').append(window.moved));
    snap = await p.act('snapshot', { query: 'go' });
    assert.match(snap, /\[3\] button "Go"/);
    assert.equal((await p.act('click', '3')).ok, true);
    // A new document numbers from 1 again; an old number is gone.
    await p.go('reader-scroll.html');
    assert.equal(numberOf(await p.act('snapshot'), 'Top button'), 1);
    assert.equal((await p.act('click', 14)).ok, false);
  } finally {
    await p.close();
  }
});

test('click dispatches the pointer sequence and tells when something covers the element', async () => {
  const p = await open('reader-basic.html');
  try {
    const snap = await p.act('snapshot');
    assert.deepEqual(await p.act('click', numberOf(snap, '"Under"')), {
      ok: true, text: 'Clicked button "Under" (something else, "Cookie banner", was drawn on top of it)',
    });
    assert.deepEqual(await p.act('info', numberOf(snap, '"Docs"')), {
      label: 'Docs', role: 'link', href: standin.origin + '/docs/page?x=1#frag', secret: false, type: '',
      inForm: false, submitLabels: [], host: '127.0.0.1',
    });
    await p.go('reader-forms.html');
    const forms = await p.act('snapshot');
    assert.deepEqual(await p.act('click', numberOf(forms, '"Plain"')), { ok: true, text: 'Clicked button "Plain"' });
    assert.deepEqual(await p.page.evaluate(() => window.log.filter((l) => !l.startsWith('key'))),
      ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click', 'plain clicked']);
    const info = await p.act('info', numberOf(forms, '"Query"'));
    assert.equal(info.inForm, true);
    assert.deepEqual(info.submitLabels, ['Search', 'Clear']);
    assert.deepEqual(await p.act('hover', numberOf(forms, '"Plain"')), { ok: true, text: 'Hovered "Plain"' });
  } finally {
    await p.close();
  }
});

test('the snapshot caps element lines at 140 and visible text at 4,500 characters', async () => {
  const p = await open('reader-many.html');
  try {
    const snap = await p.act('snapshot');
    const lines = elements(snap);
    assert.equal(lines.length, 141);
    assert.equal(lines[139], '[140] button "b140"');
    assert.equal(lines[140], '…and 10 more');
    const text = snap.slice(snap.indexOf('Visible text:\n') + 'Visible text:\n'.length);
    const note = '\n…(7499 more characters; read_text with offset 4500 continues)';
    assert.ok(text.endsWith(note), text.slice(-120));
    assert.equal(text.length, 4500 + note.length);
    assert.equal(elements(await p.act('snapshot', { max: 5, textLimit: 10 })).at(-1), '…and 145 more');
    // Without arguments readText gives 9,000 characters; an offset carries on from there.
    const all = await p.act('readText');
    assert.ok(all.text.endsWith('\n…(2999 more characters; read_text with offset 9000 continues)'));
    const rest = await p.act('readText', 0, 9000);
    assert.equal(rest.text.length, 2999);
    assert.equal(await p.act('pageText', 5, 0), 'xxxxx\n…(11994 more characters; read_text with offset 5 continues)');
  } finally {
    await p.close();
  }
});

test('on a very large page the snapshot stops looking after its time and says so', async () => {
  const p = await open('reader-many.html');
  try {
    await p.page.evaluate(() => {
      const frag = document.createDocumentFragment();
      for (let i = 0; i < 20000; i++) frag.append(Object.assign(document.createElement('button'), { textContent: 'x' + i }));
      document.body.append(frag);
    });
    // A clock in the reader's world that runs 20 ms per look, so the walk is cut the same way on
    // any machine: 2,500 ms are over after about 8,000 of the 20,150 buttons.
    await p.run('{ let t = 0; performance.now = () => (t += 20); }');
    for (const query of [undefined, 'nothing like it']) {
      const snap = await p.act('snapshot', query ? { query } : {});
      const note = /\n\(the page is very large: (\d+) more elements were not looked at; [^)]*\)/.exec(snap);
      assert.ok(note, snap.slice(-400));
      assert.ok(Number(note[1]) > 10000 && Number(note[1]) < 20150, note[0]);
    }
  } finally {
    await p.close();
  }
});

test('open shadow roots are searched seven levels down and their elements act', async () => {
  const p = await open('reader-shadow.html');
  try {
    const snap = await p.act('snapshot');
    const names = elements(snap).map((l) => l.replace(/^\[\d+\] /, ''));
    assert.deepEqual(names, [
      'button "Light"', 'button "Shadow one"', 'input[text] "Deep field"', 'button "Deep button"',
      ...[1, 2, 3, 4, 5, 6, 7].map((n) => 'button "Level ' + n + '"'),
    ]);
    assert.deepEqual(await p.act('click', numberOf(snap, 'Deep button')), { ok: true, text: 'Clicked button "Deep button"' });
    assert.deepEqual(await p.act('type', numberOf(snap, 'Deep field'), 'hi'), { ok: true, text: 'Typed into input[text] "Deep field"' });
    assert.deepEqual(await p.page.evaluate(() => window.log), ['deep click', 'deep input hi']);
    assert.equal(await p.act('activeRef'), numberOf(snap, 'Deep field'));
  } finally {
    await p.close();
  }
});

test('secret fields and card numbers are never filled', async () => {
  const p = await open('reader-forms.html');
  try {
    const snap = await p.act('snapshot');
    const secret = { ok: false, error: 'That is a password / card / secret field. vesk AI never fills those; ask the person to do it.' };
    const card = { ok: false, error: 'That looks like a card number. vesk AI never types card numbers.' };
    for (const field of ['"Password"', '"Card"', '"Code"']) {
      assert.deepEqual(await p.act('type', numberOf(snap, field), 'abc'), secret, field);
    }
    const q = numberOf(snap, '"Query"');
    for (const digits of ['4111 1111 1111 1111', '4111-1111-1111-1111', '4111111111111111', '378282246310005']) {
      assert.deepEqual(await p.act('type', q, digits), card, digits);
    }
    assert.equal(await p.page.evaluate(() => document.getElementById('q').value + '|' + document.getElementById('card').value), '|');
    // Sixteen digits that fail the card test are only digits.
    assert.equal((await p.act('type', q, '1234 5678 9012 3456')).ok, true);
    assert.equal(await p.page.evaluate(() => document.getElementById('q').value), '1234 5678 9012 3456');
    assert.deepEqual(await p.act('type', numberOf(snap, '"Remember"'), 'x'),
      { ok: false, error: '[' + numberOf(snap, '"Remember"') + '] is a checkbox, not a text box. Use click.' });
    assert.deepEqual(await p.act('type', numberOf(snap, '"Search"'), 'x'),
      { ok: false, error: '[' + numberOf(snap, '"Search"') + '] is not something you can type into.' });
    // Reading a secret field never hands out its value.
    assert.deepEqual(await p.act('readText', numberOf(snap, '"Password"')), { ok: true, text: '' });
  } finally {
    await p.close();
  }
});

test('a page cannot pre-empt the reader or weaken its guards from its own world', async () => {
  const p = await open('reader-hostile.html');
  try {
    const snap = await p.act('snapshot');
    assert.match(snap, /\[1\] input\[password\] "Password" \(secret field: never fill\)/);
    for (const field of ['"Password"', '"Again"']) {
      assert.equal((await p.act('type', numberOf(snap, field), 'x')).ok, false, field);
    }
    assert.deepEqual(await p.act('type', numberOf(snap, '"Plain"'), 'fine'), { ok: true, text: 'Typed into input[text] "Plain"' });
    assert.equal(await p.page.evaluate(() => window.captured), undefined);
  } finally {
    await p.close();
  }
});

test('type sets values with events, appends, edits rich text and can submit', async () => {
  const p = await open('reader-forms.html');
  try {
    const snap = await p.act('snapshot');
    const q = numberOf(snap, '"Query"');
    await p.act('type', q, 'first');
    assert.deepEqual(await p.act('type', q, ' more', true, true), {
      ok: true, text: 'Typed into input[text] "Query"; Pressed Enter (form submitted)',
    });
    const log = await p.page.evaluate(() => window.log);
    assert.deepEqual(log.filter((l) => !l.startsWith('key')),
      ['input q insertText', 'change q', 'input q insertText', 'change q', 'submit f']);
    assert.equal(await p.page.evaluate(() => document.getElementById('q').value), 'first more');
    await p.act('type', numberOf(snap, '"Notes"'), 'new');
    assert.equal(await p.page.evaluate(() => document.getElementById('notes').value), 'new');
    const ed = numberOf(snap, 'editor');
    assert.deepEqual(await p.act('type', ed, 'Bye'), { ok: true, text: 'Typed into editor "Bye"' });
    await p.act('type', ed, '!', false, true);
    assert.equal(await p.page.evaluate(() => document.getElementById('ed').textContent), 'Bye!');
  } finally {
    await p.close();
  }
});

test('select chooses by value, text or part of the text', async () => {
  const p = await open('reader-forms.html');
  try {
    const snap = await p.act('snapshot');
    const s = numberOf(snap, '"Fruit"');
    const value = () => p.page.evaluate(() => document.getElementById('fruit').value);
    assert.deepEqual(await p.act('select', s, 'CH'), { ok: true, text: 'Chose "Cherry"' });
    assert.equal(await value(), 'ch');
    assert.deepEqual(await p.act('select', s, 'apple'), { ok: true, text: 'Chose "Apple"' });
    assert.deepEqual(await p.act('select', s, 'split'), { ok: true, text: 'Chose "Banana split"' });
    assert.equal(await value(), 'bn');
    assert.deepEqual(await p.act('select', s, 'Kiwi'),
      { ok: false, error: 'No option "Kiwi". Options: Pick one, Apple, Banana split, Cherry' });
    assert.deepEqual(await p.act('select', numberOf(snap, '"Query"'), 'x'),
      { ok: false, error: '[' + numberOf(snap, '"Query"') + '] is not a drop-down list. Click it instead.' });
    assert.match(await p.act('snapshot', { query: 'fruit' }), /select "Fruit" value="Banana split" options=\["Pick one", "Apple", "Banana split", "Cherry"\]/);
  } finally {
    await p.close();
  }
});

test('scroll moves screens or pixels, reports the end and finds a scrolling panel', async () => {
  const p = await open('reader-scroll.html');
  try {
    const y = () => p.page.evaluate(() => window.scrollY);
    // 5000 px page, 600 px viewport: 4400 px of travel.
    assert.deepEqual(await p.act('scroll', 'down', 2), { ok: true, text: 'Scrolled down; now 27% down' });
    assert.equal(await y(), 1200);
    await p.act('scroll', 'down', 400);
    assert.equal(await y(), 1600);
    await p.act('scroll', 'up');
    assert.equal(await y(), 1120);
    assert.deepEqual(await p.act('scroll', 'bottom'), { ok: true, text: 'Scrolled bottom; now 100% down' });
    assert.deepEqual(await p.act('scroll', 'down'),
      { ok: true, text: 'Scrolled down; now 100% down (it did not move: already at the end)' });
    assert.match(await p.act('snapshot'), /\nScroll: 100% down \(page is 8\.3 screens tall\)\n/);
    assert.deepEqual(await p.act('scroll', 'sideways'),
      { ok: false, error: 'direction must be up, down, left, right, top or bottom' });
    await p.go('reader-panel.html');
    assert.deepEqual(await p.act('scroll', 'down', 1),
      { ok: true, text: "Scrolled down (inside the page's scrolling panel); now 18% down" });
    assert.equal(await p.page.evaluate(() => document.getElementById('panel').scrollTop), 600);
    assert.match(await p.act('snapshot'), /\nA dialog\/popup is open on top of the page\.\nElements:\n/);
  } finally {
    await p.close();
  }
});

test('press sends key events, submits forms, presses buttons and moves focus', async () => {
  const p = await open('reader-forms.html');
  try {
    const snap = await p.act('snapshot');
    await p.act('click', numberOf(snap, '"Query"'));
    assert.deepEqual(await p.act('press', 'Enter'), { ok: true, text: 'Pressed Enter (form submitted)' });
    const log = await p.page.evaluate(() => window.log);
    assert.deepEqual(log.filter((l) => l.startsWith('key') || l.startsWith('submit')),
      ['keydown Enter 13 q', 'keypress Enter 13 q', 'keyup Enter 13 q', 'submit f']);
    // A form that cannot be sent is not reported as sent.
    await p.act('click', numberOf(await p.act('snapshot'), '"Required"'));
    assert.deepEqual(await p.act('press', 'Enter'), { ok: true, text: 'Pressed Enter' });
    assert.ok(!(await p.page.evaluate(() => window.log)).includes('submit strict'));
    await p.page.evaluate(() => document.getElementById('plain').focus());
    assert.deepEqual(await p.act('press', 'Enter'), { ok: true, text: 'Pressed Enter on the focused button' });
    assert.ok((await p.page.evaluate(() => window.log)).includes('plain clicked'));
    assert.deepEqual(await p.act('press', 'Tab'), { ok: true, text: 'Pressed Tab' });
    assert.equal(await p.page.evaluate(() => document.activeElement.id), 'q');
    assert.deepEqual(await p.act('press', 'Space'), { ok: true, text: 'Pressed  ' });
    assert.ok((await p.page.evaluate(() => window.log)).includes('keydown   32 q'));
  } finally {
    await p.close();
  }
});
