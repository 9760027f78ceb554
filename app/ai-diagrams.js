// Diagrams and charts inside answers: the Markdown renderer leaves a placeholder for every fenced
// "mermaid" or "chart" block, and hydrateDiagrams draws them (Mermaid as SVG, Chart.js as a PNG
// image) in the text colour of the moment; redrawDiagrams follows a theme switch. Touches no DOM
// at import.
import { esc, escText } from './desk.js';

export const DIAGRAM_PROMPT =
  'Diagrams and charts (the page draws them for you with automatic layout): for a flowchart, process, sequence of messages, timeline, mind map, state machine, class or ER diagram, org chart or gantt, write a fenced code block with the language mermaid containing plain Mermaid text (for example: graph TD, A[Start] --> B{Ready?}, B -->|yes| C[Go]; or sequenceDiagram, timeline, mindmap, stateDiagram-v2, erDiagram, gantt). Keep labels short, put any label with brackets, quotes or punctuation in double quotes, and use at most about 12 nodes. For numbers (bar, line, pie, doughnut, radar, scatter) write a fenced block with the language chart containing only JSON like {"type":"bar","title":"Sales","labels":["Jan","Feb"],"datasets":[{"label":"2025","data":[3,5]}],"xLabel":"Month","yLabel":"Units"}. Never draw diagrams as ASCII art. Use them only when they really help, and add a sentence or two of normal text around them.';

// The libraries are served by the service origin from the pinned npm packages, and each load is
// checked against the package file's digest, so a changed file is refused rather than run.
export const DIAGRAM_LIBS = {
  mermaid: {
    url: '/__lib/mermaid@11.4.1/dist/mermaid.min.js',
    integrity: 'sha384-rbtjAdnIQE/aQJGEgXrVUlMibdfTSa4PQju4HDhN3sR2PmaKFzhEafuePsl9H/9I',
  },
  chart: {
    url: '/__lib/chart.js@4.4.7/dist/chart.umd.js',
    integrity: 'sha384-zYPBGXwO4633CABX/5Spf6emCKUJCfoOkhOMYyxMsatqQZPnDblmmOewfjsIVWCM',
  },
};

export const CHART_PALETTE = ['#4f8cff', '#ff7a59', '#34c38f', '#f1c40f', '#a66cff', '#ff5fa2', '#2ec4d6', '#9aa5b1'];

const PIE_LIKE = new Set(['pie', 'doughnut', 'polarArea']);

// encodeURIComponent throws on a lone surrogate; a half-received emoji must not break the answer.
export function encodeSource(src) {
  const s = String(src);
  const well = typeof s.toWellFormed === 'function' ? s.toWellFormed() : s.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd');
  return encodeURIComponent(well);
}

export function isDiagramKind(lang) {
  return /^(?:mermaid|chart)$/i.test(String(lang == null ? '' : lang));
}

export function diagramPlaceholder(kind, src) {
  return (
    `<div class="ai-diagram" data-kind="${esc(String(kind).toLowerCase())}" data-src="${esc(encodeSource(src))}">` +
    '<div class="ai-diagram-wait">Drawing…</div></div>'
  );
}

export function failureNote(reason, src) {
  return (
    `<div class="ai-diagram-fail">I could not draw this (${escText(reason)}). Here is what was written:</div>` +
    `<pre class="ai-diagram-src">${escText(src)}</pre>`
  );
}

// "#rrggbb" of a computed CSS colour, or null when it cannot be read.
export function hexColour(css) {
  const m = /^rgba?\(\s*([\d.]+)[,\s]+([\d.]+)[,\s]+([\d.]+)/i.exec(String(css || '').trim());
  if (!m) return null;
  return '#' + [m[1], m[2], m[3]].map((v) => Math.max(0, Math.min(255, Math.round(Number(v)))).toString(16).padStart(2, '0')).join('');
}

export function isDarkText(hex) {
  const n = parseInt(hex.slice(1), 16);
  const r = (n >> 16) & 255;
  const g = (n >> 8) & 255;
  const b = n & 255;
  return (299 * r + 587 * g + 114 * b) / 1000 > 128;
}

const scriptLoads = new Map();

function loadScript({ url, integrity }) {
  if (scriptLoads.has(url)) return scriptLoads.get(url);
  const p = new Promise((resolve, reject) => {
    const el = document.createElement('script');
    el.src = url;
    el.integrity = integrity;
    el.crossOrigin = 'anonymous';
    el.async = true;
    el.onload = () => resolve();
    el.onerror = () => {
      el.remove();
      reject(new Error('could not load ' + url));
    };
    document.head.appendChild(el);
  });
  // A failed load is forgotten so the next diagram tries again.
  p.catch(() => scriptLoads.delete(url));
  scriptLoads.set(url, p);
  return p;
}

export function mermaidConfig(t) {
  const dark = isDarkText(t);
  const pick = (d, l) => (dark ? d : l);
  return {
    startOnLoad: false,
    suppressErrorRendering: true,
    securityLevel: 'strict',
    theme: 'base',
    fontFamily: 'inherit',
    themeVariables: {
      darkMode: dark,
      background: 'transparent',
      textColor: t,
      primaryTextColor: t,
      secondaryTextColor: t,
      tertiaryTextColor: t,
      lineColor: t,
      edgeLabelBackground: 'transparent',
      fontSize: '15px',
      primaryColor: pick('#3b4252', '#e4e9f4'),
      primaryBorderColor: pick('#8892a8', '#8a96b4'),
      secondaryColor: pick('#33463f', '#e0f0e8'),
      tertiaryColor: pick('#4a3b52', '#f0e4f4'),
      noteBkgColor: pick('#4a4630', '#fff6c8'),
      noteTextColor: pick('#f0ecd0', '#333'),
      clusterBkg: pick('#2c313c', '#f3f5fa'),
      clusterBorder: pick('#5a6378', '#b8c0d4'),
    },
    flowchart: { useMaxWidth: true, htmlLabels: true, curve: 'basis' },
    sequence: { useMaxWidth: true },
    gantt: { useMaxWidth: true },
  };
}

// Mermaid is configured per drawing (colours), so drawings run one after another.
let mermaidQueue = Promise.resolve();

function drawMermaid(src, t) {
  const run = async () => {
    await loadScript(DIAGRAM_LIBS.mermaid);
    const mermaid = globalThis.mermaid;
    mermaid.initialize(mermaidConfig(t));
    const id = 'm' + Math.random().toString(36).slice(2, 10);
    try {
      const { svg } = await mermaid.render(id, src);
      return `<div class="ai-diagram-svg">${svg}</div>`;
    } catch {
      const left = document.getElementById('d' + id);
      if (left) left.remove();
      throw new Error('syntax problem');
    }
  };
  const p = mermaidQueue.then(run, run);
  mermaidQueue = p.catch(() => {});
  return p;
}

// The Chart.js configuration for a chart block's JSON, with text colour t.
export function chartConfig(chartSpec, t) {
  const s = chartSpec && typeof chartSpec === 'object' && !Array.isArray(chartSpec) ? chartSpec : {};
  const type = s.type || 'bar';
  const pieLike = PIE_LIKE.has(type);
  const grid = t + '26';
  const list = Array.isArray(s.datasets) ? s.datasets : [];
  const datasets = list.map((d, i) => {
    const ds = d && typeof d === 'object' ? d : {};
    const data = Array.isArray(ds.data) ? ds.data : [];
    const colour = CHART_PALETTE[i % CHART_PALETTE.length];
    let background = colour;
    if (pieLike) background = data.map((_, j) => CHART_PALETTE[j % CHART_PALETTE.length]);
    else if (type === 'line' || type === 'radar') background = colour + '33';
    return {
      label: ds.label == null ? '' : String(ds.label),
      data,
      backgroundColor: background,
      borderColor: pieLike ? 'transparent' : colour,
      borderWidth: 2,
      tension: 0.3,
      fill: type === 'radar' || s.fill === true,
      pointRadius: 3,
    };
  });
  const axis = (label) => ({
    ticks: { color: t },
    grid: { color: grid },
    border: { color: grid },
    title: { display: !!label, text: label ? String(label) : '', color: t },
  });
  let scales = {};
  if (type === 'radar') {
    scales = {
      r: {
        ticks: { color: t, backdropColor: 'transparent' },
        grid: { color: grid },
        angleLines: { color: grid },
        pointLabels: { color: t },
      },
    };
  } else if (!pieLike) {
    scales = { x: axis(s.xLabel), y: { ...axis(s.yLabel), beginAtZero: s.beginAtZero !== false } };
  }
  return {
    type,
    data: { labels: Array.isArray(s.labels) ? s.labels : [], datasets },
    options: {
      responsive: true,
      maintainAspectRatio: false,
      animation: false,
      devicePixelRatio: 2,
      plugins: {
        title: { display: !!s.title, text: s.title ? String(s.title) : '', color: t, font: { size: 15 } },
        legend: { display: datasets.length > 1 || pieLike, labels: { color: t } },
      },
      scales,
    },
  };
}

async function drawChart(src, t) {
  await loadScript(DIAGRAM_LIBS.chart);
  let chartSpec;
  try {
    chartSpec = JSON.parse(src);
  } catch {
    throw new Error('the data is not valid JSON');
  }
  const box = document.createElement('div');
  box.style.cssText = 'position:fixed;left:-9999px;top:0;width:640px;height:340px';
  const canvas = document.createElement('canvas');
  box.appendChild(canvas);
  document.body.appendChild(box);
  let chart = null;
  try {
    chart = new globalThis.Chart(canvas, chartConfig(chartSpec, t));
    const png = canvas.toDataURL('image/png');
    const alt = chartSpec && chartSpec.title ? String(chartSpec.title) : 'chart';
    return `<img class="ai-diagram-img" alt="${esc(alt)}" src="${esc(png)}">`;
  } finally {
    if (chart) chart.destroy();
    box.remove();
  }
}

const drawings = new Map();
const inFlight = new Map();

function reasonOf(e) {
  const m = e && e.message ? String(e.message) : typeof e === 'string' ? e : '';
  return m || 'error';
}

function textColourOf(el) {
  try {
    return hexColour(getComputedStyle(el).color) || '#888888';
  } catch {
    return '#888888';
  }
}

// A placeholder not yet on the page has no text colour to read: it is drawn on the next frame,
// once the reply that holds it has been put on the page. One still off the page then is dropped.
const waiting = new Set();

function drawLater(ph) {
  if (!waiting.size) {
    requestAnimationFrame(() => {
      const list = [...waiting];
      waiting.clear();
      for (const p of list) if (p.isConnected && !p.hasAttribute('data-done')) hydrateOne(p);
    });
  }
  waiting.add(ph);
}

// Drawings are kept per text colour as well, so a theme switch finds or makes ones that match it.
export function hydrateDiagrams(root) {
  if (!root || !root.querySelectorAll) return;
  for (const ph of root.querySelectorAll('.ai-diagram:not([data-done])')) {
    if (!ph.isConnected && typeof requestAnimationFrame === 'function') drawLater(ph);
    else hydrateOne(ph);
  }
}

function hydrateOne(ph) {
  let src;
  try {
    src = decodeURIComponent(ph.getAttribute('data-src') || '');
  } catch {
    return;
  }
  const kind = (ph.getAttribute('data-kind') || '').toLowerCase();
  const t = textColourOf(ph);
  const key = kind + '\n' + t + '\n' + src;
  ph.setAttribute('data-colour', t);
  if (drawings.has(key)) {
    ph.innerHTML = drawings.get(key);
    ph.setAttribute('data-done', '1');
    return;
  }
  ph.setAttribute('data-done', '1');
  let job = inFlight.get(key);
  if (!job) {
    const draw = kind === 'mermaid' ? drawMermaid(src, t) : kind === 'chart' ? drawChart(src, t) : Promise.reject(new Error('error'));
    job = draw
      .catch((e) => failureNote(reasonOf(e), src))
      .then((html) => {
        drawings.set(key, html);
        inFlight.delete(key);
        return html;
      });
    inFlight.set(key, job);
  }
  job.then((html) => {
    // A theme switch since the request asked for a drawing in the new colour instead.
    if (ph.isConnected && ph.getAttribute('data-colour') === t) ph.innerHTML = html;
  });
}

// Draws again, in the current text colour, every drawing under root made with another one (after
// a theme switch the old text would hardly stand out from the new background).
export function redrawDiagrams(root) {
  if (!root || !root.querySelectorAll) return;
  let stale = false;
  for (const ph of root.querySelectorAll('.ai-diagram[data-done]')) {
    if (ph.getAttribute('data-colour') === textColourOf(ph)) continue;
    ph.removeAttribute('data-done');
    stale = true;
  }
  if (stale) hydrateDiagrams(root);
}
