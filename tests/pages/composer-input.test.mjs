// What the composer turns its input into: deep research with a cited report, slash commands and
// their list, attached documents and images, and voice written down by the service. The browser
// gets Chromium's fake microphone, so recording runs for real.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { startHarness, startBrowser, engine, CHROMIUM_ARGS, sendText } from './harness.mjs';
import { delta } from '../../service/routes/chat.mjs';

let h;
let browser;
before(async () => {
  // WebKitGTK sessions always have the made-up microphone the program's tests use.
  browser =
    engine === 'chromium'
      ? await chromium.launch({
          executablePath: process.env.VESK_CHROMIUM || '/usr/bin/chromium',
          headless: true,
          args: [...CHROMIUM_ARGS.filter((a) => a !== '--headless'), '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'],
        })
      : await startBrowser();
  h = await startHarness({ browser });
});
after(async () => {
  await h.close();
  await browser.close();
});
afterEach(() => {
  for (const k of Object.keys(h.standin.script)) delete h.standin.script[k];
  h.standin.requests.length = 0;
});

const EMAIL = 'rae@example.com';
const TOKEN = 'google-id-token-composer';
const requests = (path) => h.standin.requests.filter((r) => r.path === path);
const storedChat = async (page) => (await page.evaluate(() => JSON.parse(localStorage.getItem('kx-ai-chats') || '[]'))).find((c) => c.messages.length) || { messages: [] };
const toastIs = (page, text) => page.waitForFunction((t) => document.getElementById('toast').textContent === t, text);
const idle = (page) => page.waitForFunction(() => document.getElementById('sendBtn').title === 'Send');

async function open(opts = {}) {
  const s = await h.open({ answers: { sign_in: TOKEN }, ...opts });
  await s.bridge.waitFor('ui_ready');
  return s;
}

async function signIn(page) {
  await fetch(h.origin + '/__test/cloud', { method: 'POST', body: JSON.stringify({ reset: true, accounts: { [TOKEN]: { email: EMAIL, displayName: 'Rae', photoURL: '' } } }) });
  await page.click('#acct');
  await page.click('.signin-card [data-act="google"]');
  await toastIs(page, 'Signed in');
}

const REPORT = 'Heat pumps move heat rather than make it [1]. Gas boilers burn fuel [3]. ' + 'Details follow. '.repeat(5);

test('deep research: needs sign-in, shows the plan and progress, stores a report with its cited sources', async () => {
  const s = await open({ storage: { 'vesk-desktop-settings': { model: 'deep' } } });
  const { page } = s;
  try {
    await sendText(page, '/research heat pumps');
    await page.waitForSelector('.msg.ai.live .bubble.error');
    assert.match(await page.textContent('.msg.ai.live .bubble.error'), /^Deep research needs a signed-in account/);
    assert.equal(requests('/api/research').length, 0);

    await signIn(page);
    let release;
    const held = new Promise((r) => (release = r));
    // The first two searches go out together, and the page found by both is kept from whichever
    // answer comes first: the second waits until the page has taken in the first.
    let firstTaken;
    const first = new Promise((r) => (firstTaken = r));
    h.standin.script.research = {
      plan: { body: { title: 'Heat <b>pumps</b>', steps: [{ question: 'How do they <img src=x onerror="window.__pwned=1"> work?', queries: ['how heat pumps work', 'boiler costs', 'efficiency'] }] } },
      // By query, not by arrival: two searches go out at once and may arrive either way round.
      gather: async (body) => {
        const n = ['how heat pumps work', 'boiler costs', 'efficiency'].indexOf(body.query);
        if (n === 1) await first;
        if (n === 2) await held;
        const pages = [
          [{ title: 'How it works', url: 'https://www.energy.example/heat-pumps/', text: 'a' }],
          [{ title: 'Same page again', url: 'https://energy.example/heat-pumps' }, { title: 'Boilers', url: 'javascript:alert(1)', text: 'b' }],
          [{ title: 'Costs [2024]', url: 'https://costs.example/?q=1', text: 'c' }],
        ][n];
        return { body: { sources: pages || [] } };
      },
      refine: { body: { queries: [] } },
      write: { lines: [delta('<think>outline</think>'), delta(REPORT)] },
    };
    // The two messages before the request go along as context.
    h.standin.script.chat = { lines: [delta('Sure, what about it?')] };
    await sendText(page, 'Compare heating');
    await idle(page);
    await sendText(page, '/deepresearch heat pumps vs boilers');
    await page.waitForFunction(() => /Searching and reading: 2 of 3 searches, 1 pages so far/.test(document.querySelector('.msg.ai.live .bubble').textContent));
    firstTaken();
    await page.waitForFunction(() => /Searching and reading: 3 of 3 searches, 2 pages so far/.test(document.querySelector('.msg.ai.live .bubble').textContent));
    const live = await page.$eval('.msg.ai.live .bubble', (b) => ({ text: b.textContent, imgs: b.querySelectorAll('img').length, bold: b.querySelector('strong')?.textContent }));
    assert.equal(live.bold, 'Researching: Heat <b>pumps</b>');
    assert.equal(live.imgs, 0);
    assert.ok(live.text.includes('How do they <img src=x onerror="window.__pwned=1"> work?'));
    release();
    await idle(page);

    const research = requests('/api/research');
    assert.ok(research.every((r) => r.auth && r.auth.startsWith('Bearer ') && r.type === 'application/json'));
    assert.deepEqual(research[0].body, { step: 'plan', question: 'heat pumps vs boilers', context: 'Person: Compare heating\nvesk AI: Sure, what about it?' });
    assert.deepEqual(research.map((r) => r.body.step), ['plan', 'gather', 'gather', 'gather', 'refine', 'write']);
    assert.equal(research.at(-1).body.model, 'deep');
    assert.deepEqual(research.at(-1).body.notes.map((n) => n.n + ' ' + n.url), ['1 https://www.energy.example/heat-pumps/', '2 javascript:alert(1)', '3 https://costs.example/?q=1']);

    const chat = await storedChat(page);
    assert.equal(chat.messages.length, 5);
    assert.equal(chat.messages[3].content, '/research heat pumps vs boilers');
    const sources = '\n\n## Sources\n[1] [How it works](https://www.energy.example/heat-pumps/)  \n[3] [Costs  2024](https://costs.example/?q=1)';
    assert.deepEqual(chat.messages[4], { role: 'assistant', content: REPORT.trim() + sources });
    const links = await page.$$eval('.msg.ai.live .answer a', (as) => as.map((a) => a.getAttribute('href')));
    assert.deepEqual(links, ['https://www.energy.example/heat-pumps/', 'https://costs.example/?q=1']);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(s.errors.filter((e) => !/Failed to load resource/.test(e)), []);
  } finally {
    await s.close();
  }
});

test('deep research stopped while it searches shows "(stopped)" and stores nothing', async () => {
  const s = await open();
  const { page } = s;
  try {
    await signIn(page);
    h.standin.script.research = { plan: { body: { title: 'T', steps: [{ question: 'Q', queries: ['a'] }] } }, gather: { hang: true } };
    await sendText(page, '/research anything');
    await page.waitForFunction(() => /Searching and reading/.test(document.querySelector('.msg.ai.live .bubble').textContent));
    await page.click('#sendBtn');
    await page.waitForFunction(() => document.querySelector('.msg.ai.live .bubble').textContent === '(stopped)');
    await idle(page);
    assert.deepEqual((await storedChat(page)).messages.map((m) => m.role), ['user']);
    assert.deepEqual(s.errors.filter((e) => !/Failed to load resource/.test(e)), []);
  } finally {
    await s.close();
  }
});

test('slash commands: the list under the composer, keys, picking, expansion before send and the Commands dialog', async () => {
  const evil = 'evil"><img src=x onerror="window.__pwned=1">';
  const s = await open({
    storage: {
      'kx-ai-slash': { tea: 'Make tea for {{input}}' },
      'vesk-plugins': { markets: [], installed: { p1: { id: 'p1', name: 'P', enabled: true, commands: [{ name: evil, description: '<b>loud</b>' }], skills: [], servers: [] } } },
    },
  });
  const { page } = s;
  try {
    await page.type('#input', '/t');
    await page.waitForSelector('#slashPop:not([hidden])');
    const rows = () => page.$$eval('#slashPop .slash-item', (els) => els.map((e) => (e.classList.contains('on') ? '*' : '') + e.dataset.name));
    assert.deepEqual(await rows(), ['*tldr', 'translate', 'teach', 'tea']);
    await page.keyboard.press('ArrowUp');
    assert.deepEqual(await rows(), ['tldr', 'translate', 'teach', '*tea']);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Tab');
    assert.equal(await page.inputValue('#input'), '/translate ');
    assert.ok(await page.$eval('#slashPop', (p) => p.hidden));

    // Escape closes the list and nothing else; Enter on a bare name picks instead of sending.
    await page.fill('#input', '');
    await page.type('#input', '/e');
    await page.keyboard.press('Escape');
    assert.ok(await page.$eval('#slashPop', (p) => p.hidden));
    assert.equal(await page.inputValue('#input'), '/e');
    await page.fill('#input', '');
    await page.type('#input', '/e');
    assert.deepEqual(await rows(), ['*' + evil, 'eli5', 'explain']);
    assert.equal(await page.textContent('#slashPop .slash-item span'), '<b>loud</b>');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue('#input'), '/eli5 ');
    assert.equal(requests('/api/chat').length, 0);

    // A press of a row with the mouse picks it.
    await page.fill('#input', '');
    await page.type('#input', '/te');
    await page.click('#slashPop .slash-item[data-name="tea"]');
    assert.equal(await page.inputValue('#input'), '/tea ');
    await page.type('#input', 'two');
    h.standin.script.chat = { lines: [delta('Done.')] };
    await page.keyboard.press('Enter');
    await idle(page);
    assert.deepEqual(requests('/api/chat')[0].body.messages.at(-1), { role: 'user', content: 'Make tea for two' });

    await sendText(page, '/cmd add Haiku = Write a haiku about {{input}}');
    await page.waitForSelector('.dialog');
    assert.equal(await page.textContent('.dialog h2'), 'Commands');
    assert.equal(await page.textContent('.dialog .dlg-text'), 'Saved /haiku. Use {{input}} in its prompt to say where your text goes.');
    assert.equal(await page.inputValue('#input'), '');
    assert.equal(requests('/api/chat').length, 1);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(s.errors.filter((e) => !/Failed to load resource/.test(e)), []);
  } finally {
    await s.close();
  }
});

// A small PDF with one line of text per page (an empty text makes a page with no text).
function makePdf(texts) {
  const objs = ['<< /Type /Catalog /Pages 2 0 R >>', `<< /Type /Pages /Kids [${texts.map((_, i) => 4 + i * 2 + ' 0 R').join(' ')}] /Count ${texts.length} >>`, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'];
  texts.forEach((t, i) => {
    const content = t ? `BT /F1 12 Tf 72 720 Td (${t.replace(/[()\\]/g, '\\$&')}) Tj ET` : '';
    objs.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${5 + i * 2} 0 R >>`);
    objs.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
  });
  let out = '%PDF-1.4\n';
  const at = [];
  objs.forEach((o, i) => {
    at.push(out.length);
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n` + at.map((o) => String(o).padStart(10, '0') + ' 00000 n \n').join('');
  out += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

// A 2x2 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==', 'base64');

test('attachments: documents and PDFs read here, images replaced and uploaded, a failed upload keeps everything', async () => {
  const s = await open();
  const { page } = s;
  const chips = () => page.$$eval('#attachRow .att-chip', (els) => els.map((e) => e.querySelector('.att-label').textContent + '|' + e.querySelector('.att-note').textContent));
  try {
    await page.setInputFiles('#fileInput', { name: 'notes <b>1</b>.txt', mimeType: 'text/plain', buffer: Buffer.from('Line one\r\n\r\n\r\n\r\nLine   two') });
    await page.waitForSelector('#attachRow .att-chip');
    assert.deepEqual(await chips(), ['notes <b>1</b>.txt|']);

    await page.setInputFiles('#fileInput', { name: 'report.pdf', mimeType: 'application/pdf', buffer: makePdf(['First page of the report.', 'Second page, with more words.']) });
    await page.waitForFunction(() => document.querySelector('#attachRow .att-label').textContent === 'report.pdf');
    assert.deepEqual(await chips(), ['report.pdf|2 pages']);
    await page.setInputFiles('#fileInput', { name: 'scan.pdf', mimeType: 'application/pdf', buffer: makePdf(['', '']) });
    await toastIs(page, 'this PDF has no selectable text (it looks scanned), and reading scanned PDFs isn’t supported yet');
    await page.setInputFiles('#fileInput', { name: 'broken.pdf', mimeType: 'application/pdf', buffer: Buffer.from('not a pdf at all') });
    await toastIs(page, 'this file couldn’t be read as a PDF');
    await page.setInputFiles('#fileInput', { name: 'empty.txt', mimeType: 'text/plain', buffer: Buffer.alloc(0) });
    await toastIs(page, 'that file is empty');
    assert.deepEqual(await chips(), ['report.pdf|2 pages']);

    // A dropped image, then a chosen one that replaces it.
    await page.evaluate((b64) => {
      const dt = new DataTransfer();
      dt.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], 'first.png', { type: 'image/png' }));
      window.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt }));
      window.__zone = !document.getElementById('dropZone').hidden;
      window.dispatchEvent(new DragEvent('drop', { dataTransfer: dt }));
    }, PNG.toString('base64'));
    assert.ok(await page.evaluate(() => window.__zone));
    await page.waitForFunction(() => document.querySelectorAll('#attachRow .att-chip').length === 2);
    assert.ok(await page.$eval('#dropZone', (z) => z.hidden));
    await page.setInputFiles('#fileInput', { name: 'second.png', mimeType: 'image/png', buffer: PNG });
    await page.waitForFunction(() => document.querySelectorAll('#attachRow img').length === 1);
    assert.deepEqual(await chips(), ['Image|', 'report.pdf|2 pages']);

    h.standin.script.upload = { status: 500, body: { error: 'disk full' } };
    await sendText(page, 'Look at these');
    await toastIs(page, 'Could not upload the image: disk full');
    assert.equal(await page.inputValue('#input'), 'Look at these');
    assert.deepEqual(await chips(), ['Image|', 'report.pdf|2 pages']);
    assert.equal(requests('/api/chat').length, 0);

    delete h.standin.script.upload;
    h.standin.script.chat = { lines: [delta('Got them.')] };
    await page.keyboard.press('Enter');
    await idle(page);
    assert.deepEqual(await chips(), []);
    const msg = (await storedChat(page)).messages[0];
    assert.equal(msg.content, 'Look at these\n\n<<one:report.pdf>>\n[Page 1]\nFirst page of the report.\n\n[Page 2]\nSecond page, with more words.\n<</one>>');
    assert.match(msg.imageUrl, /\/__uploads\/\d+$/);
    assert.equal(requests('/upload-file').at(-1).bytes > 0, true);
    assert.equal(await page.textContent('.msg.user .doc-chip'), 'descriptionreport.pdf');

    // Removing a chip drops that attachment.
    await page.setInputFiles('#fileInput', { name: 'a.md', mimeType: 'text/markdown', buffer: Buffer.from('# A') });
    await page.waitForSelector('#attachRow .att-chip');
    await page.click('#attachRow .att-remove');
    await page.waitForFunction(() => !document.querySelector('#attachRow .att-chip'));
    assert.deepEqual(s.errors.filter((e) => !/Failed to load resource/.test(e)), []);
  } finally {
    await s.close();
  }
});

test('the PDF reader runs only when its bytes match the pinned hash, and loads again after a failed load', async () => {
  const s = await open();
  const { page } = s;
  // The stand-in serves other bytes at the reader's address until the hook is removed.
  let unhook = h.standin.use((req, res, url, p) => {
    if (!p.endsWith('/legacy/build/pdf.min.mjs')) return false;
    res.writeHead(200, { 'Content-Type': 'text/javascript', 'Cache-Control': 'no-store', 'Access-Control-Allow-Origin': '*' });
    res.end('window.__pwned = 3; export const GlobalWorkerOptions = {};');
    return true;
  });
  try {
    const pdf = { name: 'one.pdf', mimeType: 'application/pdf', buffer: makePdf(['A single page with enough text to read.']) };
    await page.setInputFiles('#fileInput', pdf);
    await toastIs(page, 'could not load the PDF reader (check your connection and try again)');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    unhook();
    unhook = () => {};
    await page.setInputFiles('#fileInput', pdf);
    await page.waitForSelector('#attachRow .att-chip');
    assert.equal(await page.textContent('#attachRow .att-note'), '1 page');
  } finally {
    unhook();
    await s.close();
  }
});

test('voice: recorded with the microphone, written down into the composer; short, empty and signed-out cases', async () => {
  const s = await open();
  const { page } = s;
  try {
    await page.click('#micBtn');
    await toastIs(page, 'Sign in to use voice.');
    await signIn(page);

    h.standin.script.transcribe = { status: 200, body: { text: 'hello from the mic' } };
    await page.fill('#input', 'Note:');
    await page.click('#micBtn');
    await page.waitForFunction(() => document.getElementById('hint').textContent === 'Listening… tap the microphone again when you are done');
    assert.ok(await page.$eval('#micBtn', (b) => b.classList.contains('rec')));
    await page.waitForTimeout(1500);
    await page.click('#micBtn');
    await page.waitForFunction(() => document.getElementById('input').value === 'Note: hello from the mic');
    await page.waitForFunction(() => document.getElementById('hint').textContent === '');
    const [req] = requests('/api/transcribe');
    // Opus in WebM where the page records it (Chromium); else the page's own format and its type
    // (WebKitGTK records AAC in MP4).
    const opus = await page.evaluate(() => MediaRecorder.isTypeSupported('audio/webm;codecs=opus'));
    if (opus) assert.equal(req.type, 'audio/webm;codecs=opus');
    else assert.match(req.type, /^audio\/mp4/);
    assert.ok(req.bytes >= 1500);
    assert.ok(req.auth.startsWith('Bearer '));
    assert.ok(!(await page.$eval('#micBtn', (b) => b.classList.contains('rec'))));
    assert.equal(requests('/api/chat').length, 0);

    // A press and an immediate second press give too little to send. The second press is made
    // in the page the moment recording shows, so a loaded machine cannot stretch the gap.
    await page.evaluate(() => new Promise((resolve) => {
      const btn = document.getElementById('micBtn');
      const seen = new MutationObserver(() => {
        if (!btn.classList.contains('rec')) return;
        seen.disconnect();
        btn.click();
        resolve();
      });
      seen.observe(btn, { attributes: true, attributeFilter: ['class'] });
      btn.click();
    }));
    await page.waitForSelector('#micBtn:not(.rec)');
    await page.waitForTimeout(300);
    assert.equal(requests('/api/transcribe').length, 1);

    h.standin.script.transcribe = { status: 200, body: { text: '  ' } };
    await page.click('#micBtn');
    await page.waitForTimeout(1500);
    await page.click('#micBtn');
    await toastIs(page, 'I did not catch that.');
    h.standin.script.transcribe = { status: 503, body: { error: 'Transcription is busy' } };
    await page.click('#micBtn');
    await page.waitForTimeout(1500);
    await page.click('#micBtn');
    await toastIs(page, 'Transcription is busy');
    assert.equal(await page.inputValue('#input'), 'Note: hello from the mic');
    assert.deepEqual(s.errors.filter((e) => !/Failed to load resource/.test(e)), []);
  } finally {
    await s.close();
  }
});
