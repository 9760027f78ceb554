// Diagrams and charts drawn from the pinned Mermaid and Chart.js packages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHarness } from './harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const MERMAID = '/__lib/mermaid@11.4.1/dist/mermaid.min.js';
const CHART = '/__lib/chart.js@4.4.7/dist/chart.umd.js';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h && h.close());

async function openFixture() {
  const s = await h.open({ path: '/__fixtures/ai-diagrams.html', bridge: 'none' });
  const loads = [];
  s.page.on('request', (r) => loads.push(new URL(r.url()).pathname));
  await s.page.waitForFunction(() => window.fixtureReady);
  return { ...s, loads };
}

const settled = (page) => page.waitForFunction(() => !document.querySelector('#answer .ai-diagram-wait'), null, { timeout: 30000 });

const fence = (lang, body) => '```' + lang + '\n' + body + '\n```';
const PIE = JSON.stringify({ type: 'pie', title: 'Share', labels: ['a', 'b'], datasets: [{ label: 'x', data: [1, 3] }] });
const BAR = JSON.stringify({ type: 'bar', labels: ['Jan', 'Feb'], datasets: [{ label: '2025', data: [3, 5] }], yLabel: 'Units' });

test('a Mermaid diagram and charts draw from the pinned packages, once per source', async () => {
  const s = await openFixture();
  try {
    const text = ['Here:', fence('mermaid', 'graph TD\nA[Start] --> B{Ready?}\nB -->|yes| C[Go]'), fence('chart', PIE), fence('chart', BAR)].join('\n\n');
    await s.page.evaluate((t) => window.render(t), text);
    await settled(s.page);

    const svg = await s.page.$eval('#answer .ai-diagram-svg svg', (el) => ({ texts: el.textContent, width: el.getBoundingClientRect().width }));
    assert.match(svg.texts, /Start/);
    assert.match(svg.texts, /Ready\?/);
    assert.ok(svg.width > 50);

    // The pie is a 1280 x 680 PNG holding the first two palette colours.
    const pie = await s.page.$eval('#answer img.ai-diagram-img[alt="Share"]', async (img) => {
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const d = g.getImageData(0, 0, c.width, c.height).data;
      const seen = new Set();
      for (let i = 0; i < d.length; i += 4 * 7) seen.add('#' + [d[i], d[i + 1], d[i + 2]].map((v) => v.toString(16).padStart(2, '0')).join(''));
      return { w: img.naturalWidth, h: img.naturalHeight, src: img.src.slice(0, 22), blue: seen.has('#4f8cff'), orange: seen.has('#ff7a59') };
    });
    assert.deepEqual(pie, { w: 1280, h: 680, src: 'data:image/png;base64,', blue: true, orange: true });
    assert.equal(await s.page.$eval('#answer img.ai-diagram-img:not([alt="Share"])', (i) => i.alt), 'chart');
    assert.equal(await s.page.$$eval('#answer .ai-diagram[data-done="1"]', (l) => l.length), 3);

    // A later repaint of the same answer (streaming) is filled from the cache at once.
    const pending = await s.page.evaluate((t) => window.render(t + '\n\nmore text'), text);
    assert.equal(pending, 0);
    assert.equal(s.loads.filter((p) => p === MERMAID).length, 1);
    assert.equal(s.loads.filter((p) => p === CHART).length, 1);
    assert.equal(await s.page.$$eval('body > div:not(#answer)', (l) => l.length), 0, 'the off-screen chart box is gone');
  } finally {
    await s.close();
  }
});

test('broken diagrams show the failure note with the source', async () => {
  const s = await openFixture();
  try {
    const text = [fence('mermaid', 'graph TD\nA -->'), fence('chart', '{"type": bar}'), fence('chart', '{"type":"nope","datasets":[{"data":[1]}]}')].join('\n\n');
    await s.page.evaluate((t) => window.render(t), text);
    await settled(s.page);
    const notes = await s.page.$$eval('#answer .ai-diagram', (l) =>
      l.map((d) => [d.querySelector('.ai-diagram-fail').textContent, d.querySelector('.ai-diagram-src').textContent]),
    );
    assert.deepEqual(notes[0], ['I could not draw this (syntax problem). Here is what was written:', 'graph TD\nA -->']);
    assert.deepEqual(notes[1], ['I could not draw this (the data is not valid JSON). Here is what was written:', '{"type": bar}']);
    assert.match(notes[2][0], /^I could not draw this \(.*nope.*\)\. Here is what was written:$/);
    assert.equal(await s.page.$$eval('[id^="dm"]', (l) => l.length), 0, 'nothing Mermaid left behind');
  } finally {
    await s.close();
  }
});

test('diagram text cannot run script in the page', async () => {
  const s = await openFixture();
  try {
    const src = [
      'graph TD',
      'A["<img src=x onerror=window.pwned=1>"] --> B["<script>window.pwned=2</script>"]',
      'B --> C["<a href=javascript:window.pwned=3>go</a>"]',
      'click A call alert()',
      'click C "javascript:window.pwned=4"',
    ].join('\n');
    await s.page.evaluate((t) => window.render(t), fence('mermaid', src));
    await settled(s.page);
    assert.match(await s.page.$eval('#answer .ai-diagram-svg svg', (el) => el.textContent), /go/);
    await s.page.$$eval('#answer .ai-diagram a, #answer .ai-diagram .node', (l) => l.forEach((e) => e.dispatchEvent(new MouseEvent('click', { bubbles: true }))));
    const live = await s.page.$$eval('#answer .ai-diagram *', (l) =>
      l.flatMap((el) => [
        ...(el.tagName.toLowerCase() === 'script' ? ['script'] : []),
        ...[...el.attributes].filter((a) => /^on/i.test(a.name) || /javascript:/i.test(a.value)).map((a) => `${el.tagName} ${a.name}`),
      ]),
    );
    assert.deepEqual(live, []);
    assert.equal(await s.page.evaluate(() => window.pwned), undefined);
  } finally {
    await s.close();
  }
});

test('a library whose bytes differ from the pinned package is refused; the next diagram tries again', async () => {
  const s = await openFixture();
  // The stand-in serves altered bytes at the library's address until the hook is removed.
  const real = fs.readFileSync(path.join(root, 'node_modules/chart.js/dist/chart.umd.js'));
  let unhook = h.standin.use((req, res, url, p) => {
    if (p !== CHART) return false;
    res.writeHead(200, { 'Content-Type': 'text/javascript', 'Cache-Control': 'no-store', 'Access-Control-Allow-Origin': '*' });
    res.end(Buffer.concat([real, Buffer.from('\nwindow.tampered = true;')]));
    return true;
  });
  try {
    await s.page.evaluate((t) => window.render(t), fence('chart', BAR));
    await settled(s.page);
    assert.equal(
      await s.page.$eval('#answer .ai-diagram-fail', (el) => el.textContent),
      `I could not draw this (could not load ${CHART}). Here is what was written:`,
    );
    assert.equal(await s.page.evaluate(() => window.tampered === undefined && typeof window.Chart), 'undefined');

    unhook();
    unhook = () => {};
    await s.page.evaluate((t) => window.render(t), fence('chart', PIE));
    await settled(s.page);
    assert.equal(await s.page.$$eval('#answer img.ai-diagram-img', (l) => l.length), 1);
  } finally {
    unhook();
    await s.close();
  }
});

test('a theme switch draws charts again in the new text colour', async () => {
  const chart = JSON.stringify({ type: 'bar', title: 'Sales', labels: ['Jan', 'Feb'], datasets: [{ label: '2025', data: [3, 5] }] });
  const s = await h.open({
    colorScheme: 'dark',
    storage: {
      'kx-ai-chats': [{ id: 'c1', title: 'Chart', updatedAt: Date.now(), messages: [{ role: 'user', content: 'chart' }, { role: 'assistant', content: 'Here:\n\n' + fence('chart', chart) }] }],
      'kx-ai-current-chat': 'c1',
    },
  });
  const { page } = s;
  // How many pixels of the image have exactly each colour.
  const pixels = (colours) =>
    page.$eval(
      '.ai-diagram-img',
      async (img, colours) => {
        await img.decode();
        const c = document.createElement('canvas');
        c.width = img.naturalWidth;
        c.height = img.naturalHeight;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        const d = g.getImageData(0, 0, c.width, c.height).data;
        const count = Object.fromEntries(colours.map((k) => [k, 0]));
        for (let i = 0; i < d.length; i += 4) {
          if (d[i + 3] !== 255) continue;
          const hex = '#' + [d[i], d[i + 1], d[i + 2]].map((v) => v.toString(16).padStart(2, '0')).join('');
          if (hex in count) count[hex]++;
        }
        return count;
      },
      colours,
    );
  const DARK_TEXT = '#e2e2e6';
  const LIGHT_TEXT = '#1a1c22';
  try {
    await s.bridge.waitFor('ui_ready');
    await page.waitForSelector('.ai-diagram-img');
    const before = await pixels([DARK_TEXT, LIGHT_TEXT]);
    assert.ok(before[DARK_TEXT] > 0 && before[LIGHT_TEXT] === 0, JSON.stringify(before));
    const src = await page.getAttribute('.ai-diagram-img', 'src');

    await page.click('#settingsBtn');
    await page.selectOption('.set-row:has-text("Appearance") select', 'light');
    await page.waitForFunction((old) => {
      const img = document.querySelector('.ai-diagram-img');
      return img && img.getAttribute('src') !== old;
    }, src);
    const after = await pixels([DARK_TEXT, LIGHT_TEXT]);
    assert.ok(after[LIGHT_TEXT] > 0 && after[DARK_TEXT] === 0, JSON.stringify(after));
    assert.equal(await page.getAttribute('.ai-diagram', 'data-colour'), LIGHT_TEXT);
  } finally {
    await s.close();
  }
});
