// Attached files and voice input: documents are read on this computer into plain text that goes
// with the message, images are shrunk and uploaded on send, the screenshot shows in the same row;
// the microphone button records a message that the service writes down into the composer.
// The pure parts touch no page, so node can import them.
import { desk, el } from './desk.js';
import { resizeImage, transcribe } from './api.js';
import { state, toast, autosize } from './app.js';
import { failText } from './fail-text.js';

export const MAX_FILE_BYTES = 62914560;
export const MAX_FILE_CHARS = 24000;
export const MAX_PDF_PAGES = 80;
export const MIN_RECORDING = 1500;
export const RECORD_MS = 60000;

// The PDF reader, pinned and checked against its hashes before any of it runs.
const PDFJS_BASE = '/__lib/pdfjs-dist@5.6.205/';
const PDFJS = { url: PDFJS_BASE + 'legacy/build/pdf.min.mjs', integrity: 'sha384-6zU5bB1wEqUZzeK01BDZ2dc5AOrAbcMxbx0gu7x6eWz9+hNR0VYhfWaI/AkN+F++' };
const PDF_WORKER = { url: PDFJS_BASE + 'legacy/build/pdf.worker.min.mjs', integrity: 'sha384-QGrM6l+AboyGtbJadvQyoqHfn1ZWsw9wVXdUeqpGwaUGgXwageydCHusHcD4no2i' };

const TOO_BIG = 'that file is over 60 MB, which is too big to read here';
const NO_READER = 'could not load the PDF reader (check your connection and try again)';
const LOCKED = 'this PDF is password protected, so it can’t be read';
const NOT_PDF = 'this file couldn’t be read as a PDF';
const SCANNED = 'this PDF has no selectable text (it looks scanned), and reading scanned PDFs isn’t supported yet';

// ---- file kinds and text --------------------------------------------------------------------

const typeOf = (f) => String((f && f.type) || '');
const nameOf = (f) => String((f && f.name) || '');

export function isPdf(f) {
  return typeOf(f) === 'application/pdf' || /\.pdf$/i.test(nameOf(f));
}

export function isReadableText(f) {
  const t = typeOf(f);
  return t.startsWith('text/') || t === 'application/json' || /\.(txt|md|csv|tsv|json|log)$/i.test(nameOf(f));
}

export function isImage(f) {
  return typeOf(f).startsWith('image/');
}

export function tidyText(text) {
  return String(text ?? '')
    .replace(/\r\n?/g, '\n')
    .replace(/[ \t\u00a0]+/g, ' ')
    .replace(/ ?\n ?/g, '\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

// One PDF page's text items, each followed by a line end when it ends a line.
export function pageText(items) {
  return tidyText((Array.isArray(items) ? items : []).map((i) => String((i && i.str) ?? '') + (i && i.hasEOL ? '\n' : '')).join(''));
}

// Reads pages one by one (getPageText(n) gives a page's text) until the last allowed page or the
// character limit; the page markers only when there is more than one page.
export async function collectPages(count, getPageText, { maxChars = MAX_FILE_CHARS, maxPages = MAX_PDF_PAGES, onProgress } = {}) {
  const last = Math.min(count, maxPages);
  let text = '';
  let read = 0;
  for (let n = 1; n <= last; n++) {
    if (onProgress) onProgress(n, count);
    const body = tidyText(await getPageText(n));
    text += (n > 1 ? '\n\n' : '') + (count > 1 ? '[Page ' + n + ']\n' : '') + body;
    read = n;
    if (text.length >= maxChars) break;
  }
  if (text.replace(/^\[Page \d+\]$/gm, '').trim().length < 20) throw new Error(SCANNED);
  const note = read < count || text.length > maxChars ? 'pages 1-' + read + ' of ' + count : count + ' page' + (count === 1 ? '' : 's');
  return { text, note };
}

// Text over the limit is cut, and the note says so.
export function capText(text, note, maxChars = MAX_FILE_CHARS) {
  if (text.length <= maxChars) return { text, note };
  return { text: text.slice(0, maxChars), note: (note ? note + ', ' : '') + 'first ' + maxChars.toLocaleString() + ' characters' };
}

// ---- the PDF reader ---------------------------------------------------------------------------

let reader = null;
let reading = Promise.resolve();

// Streams read with `for await`, which the PDF reader does, on engines whose streams cannot be
// iterated (WebKitGTK 2.50): a reader takes the lock for the loop and gives it back after; a loop
// left early cancels the stream unless asked not to.
export function addStreamIteration(Stream = globalThis.ReadableStream) {
  const proto = Stream && Stream.prototype;
  if (!proto || typeof proto[Symbol.asyncIterator] === 'function') return;
  async function* values({ preventCancel = false } = {}) {
    const r = this.getReader();
    let ended = false;
    try {
      for (;;) {
        const { done, value } = await r.read();
        if (done) break;
        yield value;
      }
      ended = true;
    } catch (e) {
      ended = true;
      throw e;
    } finally {
      if (ended || preventCancel) r.releaseLock();
      else {
        const cancelled = r.cancel();
        r.releaseLock();
        await cancelled;
      }
    }
  }
  const method = typeof proto.values === 'function' ? proto.values : values;
  Object.defineProperty(proto, Symbol.asyncIterator, { value: method, writable: true, configurable: true });
  if (typeof proto.values !== 'function') Object.defineProperty(proto, 'values', { value: values, writable: true, configurable: true });
}

async function sri(bytes) {
  const d = new Uint8Array(await crypto.subtle.digest('SHA-384', bytes));
  let s = '';
  for (const b of d) s += String.fromCharCode(b);
  return 'sha384-' + btoa(s);
}

// A module address whose bytes matched their pinned hash.
async function checkedUrl({ url, integrity }) {
  const r = await fetch(url);
  if (!r.ok) throw new Error('HTTP ' + r.status);
  const bytes = await r.arrayBuffer();
  if ((await sri(bytes)) !== integrity) throw new Error('integrity check failed for ' + url);
  return URL.createObjectURL(new Blob([bytes], { type: 'text/javascript' }));
}

// Loaded once per page life; a failed load is tried again next time.
function loadReader() {
  if (!reader) {
    reader = (async () => {
      addStreamIteration();
      const [lib, worker] = await Promise.all([checkedUrl(PDFJS), checkedUrl(PDF_WORKER)]);
      const mod = await import(lib);
      mod.GlobalWorkerOptions.workerPort = new Worker(worker, { type: 'module' });
      return mod;
    })();
    reader.catch((e) => {
      console.warn('PDF reader not loaded', e);
      reader = null;
    });
  }
  return reader;
}

// Every document shares the one worker, and the reader refuses a new document while the last
// one is still being closed; so documents are read one at a time, each closed before the next.
function readPdf(file, opts) {
  const turn = reading.then(() => readPdfNow(file, opts));
  reading = turn.catch(() => {});
  return turn;
}

async function readPdfNow(file, opts) {
  let pdfjs;
  try {
    pdfjs = await loadReader();
  } catch {
    throw new Error(NO_READER);
  }
  let task;
  try {
    task = pdfjs.getDocument({
      data: new Uint8Array(await file.arrayBuffer()),
      isEvalSupported: false,
      cMapUrl: location.origin + PDFJS_BASE + 'cmaps/',
      cMapPacked: true,
      standardFontDataUrl: location.origin + PDFJS_BASE + 'standard_fonts/',
    });
  } catch (e) {
    console.warn('PDF not opened', e);
    throw new Error(NOT_PDF);
  }
  try {
    let doc;
    try {
      doc = await task.promise;
    } catch (e) {
      throw new Error(e && e.name === 'PasswordException' ? LOCKED : NOT_PDF);
    }
    return await collectPages(
      doc.numPages,
      async (n) => {
        const page = await doc.getPage(n);
        const content = await page.getTextContent();
        page.cleanup();
        return pageText(content.items);
      },
      opts,
    );
  } catch (e) {
    // Only our own words reach the person; the reader's go to the console.
    if (e && [LOCKED, SCANNED, NOT_PDF].includes(e.message)) throw e;
    console.warn('PDF not read', e);
    throw new Error(NOT_PDF);
  } finally {
    await task.destroy().catch((e) => console.warn('PDF reader not closed', e));
  }
}

const TEXT_CHUNK = 65536;

// The start of a text file: read piece by piece until it holds more than `maxChars` characters
// that tidying keeps (anything but white space), or to its end. Tidying the start gives the start
// of the tidied whole, so the cut is the same as if the whole file had been read.
export async function readTextStart(file, maxChars = MAX_FILE_CHARS) {
  const decoder = new TextDecoder();
  let text = '';
  let kept = 0;
  for (let at = 0; at < file.size && kept <= maxChars; at += TEXT_CHUNK) {
    const piece = decoder.decode(new Uint8Array(await file.slice(at, at + TEXT_CHUNK).arrayBuffer()), { stream: true });
    text += piece;
    kept += piece.replace(/\s+/g, '').length;
  }
  return text + decoder.decode();
}

// A chosen file as { title, text, note } for the message, or a failure fit to show.
export async function readFileForAI(file, { maxChars = MAX_FILE_CHARS, maxPages = MAX_PDF_PAGES, onProgress } = {}) {
  if (!file) throw new Error('no file chosen');
  if (file.size > MAX_FILE_BYTES) throw new Error(TOO_BIG);
  const title = nameOf(file) || 'file';
  let got;
  if (isPdf(file)) got = await readPdf(file, { maxChars, maxPages, onProgress });
  else if (isReadableText(file)) {
    const text = tidyText(await readTextStart(file, maxChars));
    if (!text) throw new Error('that file is empty');
    got = { text, note: '' };
  } else throw new Error('only PDFs, text files and images are supported right now');
  return { title, ...capText(got.text, got.note, maxChars) };
}

// ---- the composer's attachments ---------------------------------------------------------------

const $ = (id) => document.getElementById(id);
let shownUrls = [];

function focusInput() {
  const i = $('input');
  if (i) i.focus();
}

export async function attachFile(file) {
  try {
    if (isImage(file)) {
      let image;
      try {
        image = await resizeImage(file, 1024);
      } catch {
        image = file;
      }
      state.pending.image = image;
    } else {
      state.pending.doc = await readFileForAI(file, { maxChars: MAX_FILE_CHARS });
    }
    renderAttachments();
    focusInput();
  } catch (e) {
    toast(failText(e, 'Could not read that file.'));
  }
}

function chip(kind, { src, iconName, label, note }) {
  const c = el('div', 'att-chip');
  if (src) {
    const img = document.createElement('img');
    img.src = src;
    img.alt = '';
    c.append(img);
  } else {
    c.append(el('span', 'ms', iconName));
  }
  const words = el('div', 'att-text');
  words.append(el('span', 'att-label'), el('span', 'att-note'));
  words.firstChild.textContent = label;
  words.lastChild.textContent = note || '';
  const x = el('button', 'icon-btn small att-remove', '<span class="ms">close</span>');
  x.title = 'Remove';
  x.setAttribute('aria-label', 'Remove');
  x.addEventListener('click', async () => {
    if (c.animate) {
      const a = c.animate([{ opacity: 1, transform: 'scale(1)' }, { opacity: 0, transform: 'scale(0.8)' }], { duration: 180, easing: 'ease-in', fill: 'forwards' });
      await a.finished.catch(() => {});
    }
    state.pending[kind] = null;
    renderAttachments();
  });
  c.append(words, x);
  return c;
}

export function renderAttachments() {
  const row = $('attachRow');
  if (!row) return;
  for (const u of shownUrls) URL.revokeObjectURL(u);
  shownUrls = [];
  const p = state.pending;
  const chips = [];
  if (p.screen) chips.push(chip('screen', { src: String(p.screen), label: 'My screen', note: 'sent once, not saved' }));
  if (p.image) {
    const u = URL.createObjectURL(p.image);
    shownUrls.push(u);
    chips.push(chip('image', { src: u, label: 'Image' }));
  }
  if (p.doc) chips.push(chip('doc', { iconName: 'description', label: String(p.doc.title ?? ''), note: String(p.doc.note ?? '') }));
  row.replaceChildren(...chips);
}

function wireAttach() {
  $('input').addEventListener('paste', (e) => {
    const files = [...((e.clipboardData && e.clipboardData.files) || [])];
    const image = files.find(isImage);
    if (!image) return;
    e.preventDefault();
    attachFile(image);
  });
  const zone = $('dropZone');
  let depth = 0;
  const hasFiles = (e) => !!(e.dataTransfer && [...e.dataTransfer.types].includes('Files'));
  window.addEventListener('dragenter', (e) => {
    if (!hasFiles(e)) return;
    depth++;
    zone.hidden = false;
  });
  window.addEventListener('dragleave', (e) => {
    if (!hasFiles(e)) return;
    depth = Math.max(0, depth - 1);
    if (!depth) zone.hidden = true;
  });
  window.addEventListener('dragover', (e) => {
    if (hasFiles(e)) e.preventDefault();
  });
  window.addEventListener('drop', (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    depth = 0;
    zone.hidden = true;
    const f = e.dataTransfer.files && e.dataTransfer.files[0];
    if (f) attachFile(f);
  });
}

// ---- voice input ------------------------------------------------------------------------------

let recording = null;

function setHint(text) {
  const h = $('hint');
  if (h) h.textContent = text;
}

function appendSpoken(text) {
  const i = $('input');
  i.value = i.value ? i.value + ' ' + text : text;
  autosize();
  i.focus();
}

async function written(blob) {
  if (blob.size < MIN_RECORDING) return;
  setHint('Writing that down…');
  try {
    const text = String(await transcribe(blob)).trim();
    if (text) appendSpoken(text);
    else toast('I did not catch that.');
  } catch (e) {
    toast(failText(e, 'Could not write that down. Try again.'));
  } finally {
    setHint('');
  }
}

async function startRecording(btn) {
  if (!state.user) return toast('Sign in to use voice.');
  if (desk && desk.micAccess && !(await desk.micAccess())) return toast('Allow the microphone for vesk AI in your system settings.');
  const media = typeof navigator !== 'undefined' && navigator.mediaDevices;
  if (!media || !media.getUserMedia || typeof MediaRecorder === 'undefined') return toast('No microphone available.');
  let stream;
  try {
    stream = await media.getUserMedia({ audio: true });
  } catch (e) {
    return toast(e && e.name === 'NotAllowedError' ? 'Allow the microphone for vesk AI in your system settings.' : 'No microphone available.');
  }
  const opus = 'audio/webm;codecs=opus';
  const rec = MediaRecorder.isTypeSupported && MediaRecorder.isTypeSupported(opus) ? new MediaRecorder(stream, { mimeType: opus }) : new MediaRecorder(stream);
  const chunks = [];
  const limit = setTimeout(() => rec.state !== 'inactive' && rec.stop(), RECORD_MS);
  rec.addEventListener('dataavailable', (e) => {
    if (e.data && e.data.size) chunks.push(e.data);
  });
  rec.addEventListener('stop', () => {
    clearTimeout(limit);
    for (const t of stream.getTracks()) t.stop();
    recording = null;
    btn.classList.remove('rec');
    setHint('');
    written(new Blob(chunks, { type: rec.mimeType || 'audio/webm' }));
  });
  recording = rec;
  rec.start();
  btn.classList.add('rec');
  setHint('Listening… tap the microphone again when you are done');
}

function wireVoice() {
  const btn = $('micBtn');
  let starting = false;
  btn.addEventListener('click', async () => {
    if (recording) {
      if (recording.state !== 'inactive') recording.stop();
      return;
    }
    if (starting) return;
    starting = true;
    try {
      await startRecording(btn);
    } finally {
      starting = false;
    }
  });
}

if (typeof document !== 'undefined' && document.getElementById('attachRow') && document.getElementById('input')) {
  wireAttach();
  wireVoice();
}
