// Diagram placeholders, chart configuration, colours, and the pinning of the two libraries (the
// drawing itself runs in the page tests).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import crypto from 'node:crypto';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseFragment } from 'parse5';
import { CHART_PALETTE, DIAGRAM_LIBS, chartConfig, diagramPlaceholder, hexColour, isDarkText, isDiagramKind } from '../../app/ai-diagrams.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

test('diagram kinds', () => {
  for (const k of ['mermaid', 'Mermaid', 'CHART']) assert.ok(isDiagramKind(k), k);
  for (const k of ['', 'graph', 'charts', null]) assert.ok(!isDiagramKind(k), String(k));
});

test('a placeholder carries its source intact through the attribute', () => {
  const sources = ['graph TD\nA["x"] --> B<br>&amp;', `{"title":"it's \\"q\\""}`, 'half \ud83d emoji'];
  for (const src of sources) {
    const el = parseFragment(diagramPlaceholder('Chart', src)).childNodes[0];
    const attr = Object.fromEntries(el.attrs.map((a) => [a.name, a.value]));
    assert.deepEqual(Object.keys(attr), ['class', 'data-kind', 'data-src']);
    assert.equal(attr['data-kind'], 'chart');
    assert.equal(decodeURIComponent(attr['data-src']), src.replace('\ud83d', '\ufffd'));
    assert.equal(el.childNodes[0].childNodes[0].value, 'Drawing…');
  }
});

test('chart configuration: pie-like, bar, line and radar', () => {
  const t = '#eeeeee';
  const pie = chartConfig({ type: 'pie', labels: ['a', 'b'], datasets: [{ label: 'x', data: [1, 2] }] }, t);
  assert.deepEqual(pie.data.datasets[0].backgroundColor, CHART_PALETTE.slice(0, 2));
  assert.equal(pie.data.datasets[0].borderColor, 'transparent');
  assert.equal(pie.options.plugins.legend.display, true);
  assert.deepEqual(pie.options.scales, {});

  const bar = chartConfig({ labels: ['a'], datasets: [{ data: [3] }], yLabel: 'Units' }, t);
  assert.equal(bar.type, 'bar');
  assert.equal(bar.options.plugins.legend.display, false);
  assert.equal(bar.options.plugins.title.display, false);
  assert.equal(bar.options.scales.y.beginAtZero, true);
  assert.deepEqual(bar.options.scales.y.title, { display: true, text: 'Units', color: t });
  assert.equal(bar.options.scales.x.title.display, false);
  assert.equal(bar.options.scales.x.grid.color, '#eeeeee26');
  assert.equal(bar.data.datasets[0].label, '');
  assert.equal(chartConfig({ beginAtZero: false }, t).options.scales.y.beginAtZero, false);

  const nine = Array.from({ length: 9 }, (_, i) => ({ data: [i] }));
  const line = chartConfig({ type: 'line', fill: true, datasets: nine }, t);
  assert.equal(line.data.datasets[0].backgroundColor, '#4f8cff33');
  assert.equal(line.data.datasets[8].borderColor, CHART_PALETTE[0], 'the palette repeats after eight');
  assert.equal(line.data.datasets[0].fill, true);
  assert.equal(line.options.plugins.legend.display, true);

  const radar = chartConfig({ type: 'radar', datasets: [{ data: [1] }] }, t);
  assert.equal(radar.data.datasets[0].fill, true);
  assert.deepEqual(Object.keys(radar.options.scales), ['r']);
  assert.equal(radar.options.scales.r.ticks.backdropColor, 'transparent');

  // JSON that is not an object draws an empty chart rather than failing on a property read.
  assert.deepEqual(chartConfig(null, t).data, { labels: [], datasets: [] });
  assert.deepEqual(chartConfig({ labels: 'ab', datasets: {} }, t).data, { labels: [], datasets: [] });
});

test('text colours: reading and dark or light', () => {
  assert.equal(hexColour('rgb(238, 238, 238)'), '#eeeeee');
  assert.equal(hexColour('rgba(1, 2, 3, 0.5)'), '#010203');
  assert.equal(hexColour('color(srgb 1 1 1)'), null);
  assert.ok(isDarkText('#eeeeee'));
  assert.ok(!isDarkText('#222222'));
  assert.ok(!isDarkText('#808080'), '128 exactly is not dark');
});

test('the pinned libraries match the installed packages byte for byte', () => {
  const pkg = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  for (const { url, integrity } of Object.values(DIAGRAM_LIBS)) {
    const m = /^\/__lib\/([^@/]+)@([^/]+)\/(.+)$/.exec(url);
    assert.ok(m, url);
    assert.equal(pkg.dependencies[m[1]], m[2], `${m[1]} is pinned at ${m[2]} in package.json`);
    const body = fs.readFileSync(path.join(root, 'node_modules', m[1], m[3]));
    assert.equal(integrity, 'sha384-' + crypto.createHash('sha384').update(body).digest('base64'), url);
  }
  assert.deepEqual(
    Object.values(DIAGRAM_LIBS).map((l) => l.url),
    ['/__lib/mermaid@11.4.1/dist/mermaid.min.js', '/__lib/chart.js@4.4.7/dist/chart.umd.js'],
  );
});
