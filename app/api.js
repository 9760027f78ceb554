// The page's client of the AI service and of the upload service: the chat stream and every other
// route the page uses. Nothing here touches the page when the module loads, so node can import it.
import { readText, writeText } from './desk.js';
import { fetchOr } from './fail-text.js';

export const GOOGLE_KEY = 'vesk-google';

const here = typeof location !== 'undefined' && /^https?:$/.test(location.protocol) ? location.origin : '';

// The two service endpoints. The page is served from the AI service's own origin, and the upload
// service lives there too; tests point them elsewhere.
export const endpoints = { ai: here, upload: here };

let tokenSource = null;

// The account hands over how to get the signed-in person's ID token (none when signed out).
export function setTokenSource(fn) {
  tokenSource = typeof fn === 'function' ? fn : null;
}

async function token() {
  if (!tokenSource) return null;
  try {
    return (await tokenSource()) || null;
  } catch {
    // No token: the request goes without it.
    return null;
  }
}

async function authHeaders(extra = {}) {
  const t = await token();
  return t ? { ...extra, Authorization: 'Bearer ' + t } : { ...extra };
}

async function jsonOf(r) {
  try {
    const text = await r.text();
    return text ? JSON.parse(text) : null;
  } catch {
    return null;
  }
}

function fail(message, status) {
  const e = new Error(message);
  if (status !== undefined) e.status = status;
  return e;
}

const NO_ANSWER = 'The service did not answer. Check your connection and try again.';

const reach = (url, init) => fetchOr(NO_ANSWER, url, init);

function errorText(a) {
  return a && typeof a === 'object' && typeof a.error === 'string' && a.error ? a.error : null;
}

// ---- the reply stream -----------------------------------------------------------------------

// Keys that make a payload an event of the send loop, in the order the loop acts on them.
export const EVENT_KEYS = ['clientCalls', 'status', 'model', 'profile', 'remember', 'updateMemory', 'forget', 'setFollow', 'image'];

function filled(v) {
  if (v === undefined || v === null || v === '' || v === false) return false;
  if (typeof v === 'object' && !Array.isArray(v) && !Object.keys(v).length) return false;
  return true;
}

// The event a payload stands for: the first event key it holds, or null.
export function eventKind(payload) {
  if (!payload || typeof payload !== 'object') return null;
  for (const k of EVENT_KEYS) if (filled(payload[k])) return k;
  return null;
}

// What one line of the stream says: null (not a data line, empty, "[DONE]" or broken JSON),
// { meta }, { event } or { content, reasoning } (the pieces of this line).
export function readLine(line) {
  const t = String(line).trim();
  if (!t.startsWith('data:')) return null;
  const payload = t.slice(5).trim();
  if (!payload || payload === '[DONE]') return null;
  let v;
  try {
    v = JSON.parse(payload);
  } catch {
    return null;
  }
  if (!v || typeof v !== 'object') return null;
  if (v.meta !== undefined && v.meta !== null) return { meta: v.meta };
  if (eventKind(v)) return { event: v };
  const first = Array.isArray(v.choices) ? v.choices[0] : null;
  const d = first && first.delta && typeof first.delta === 'object' ? first.delta : {};
  return {
    content: typeof d.content === 'string' ? d.content : '',
    reasoning: typeof d.reasoning_content === 'string' ? d.reasoning_content : '',
  };
}

// Reads a stream body (a ReadableStream of bytes) line by line. A last line without its line end
// is still read: a service that closes right after its final line must not lose it.
export async function readStream(body, { onDelta, onEvent, onActivity } = {}) {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let buf = '';
  let content = '';
  let reasoning = '';
  let meta = null;
  const take = (line) => {
    const r = readLine(line);
    if (!r) return;
    if (r.meta !== undefined) meta = r.meta;
    else if (r.event) {
      if (onEvent) onEvent(r.event);
    } else {
      content += r.content;
      reasoning += r.reasoning;
      if ((r.content || r.reasoning) && onDelta) onDelta(content, reasoning);
    }
  };
  for (;;) {
    const { done, value } = await reader.read();
    if (onActivity) onActivity();
    if (done) break;
    buf += decoder.decode(value, { stream: true });
    const lines = buf.split(/\r?\n/);
    buf = lines.pop();
    for (const line of lines) take(line);
  }
  buf += decoder.decode();
  for (const line of buf.split(/\r?\n/)) take(line);
  return { content, reasoning, meta };
}

// The chat request's body, its keys in the order the service documents.
export function chatBody({ messages, quiet, model, mode, clientTools, lastPicture, google }) {
  const b = { app: 'veskai', messages };
  if (quiet) {
    b.quiet = true;
    return b;
  }
  if (model) b.model = model;
  if (mode) b.mode = mode;
  b.imageTools = true;
  if (google) b.googleTools = true;
  if (Array.isArray(clientTools) && clientTools.length) b.clientTools = clientTools;
  if (lastPicture) b.lastPicture = lastPicture;
  return b;
}

export async function streamChat({ messages, signal, quiet = false, model, mode, clientTools, lastPicture, onDelta, onEvent, onActivity } = {}) {
  const body = chatBody({ messages, quiet, model, mode, clientTools, lastPicture, google: readText(GOOGLE_KEY) === '1' });
  const r = await reach(endpoints.ai + '/api/chat', {
    method: 'POST',
    headers: await authHeaders({ 'Content-Type': 'application/json' }),
    body: JSON.stringify(body),
    signal,
  });
  if (!r.ok || !r.body) throw fail(errorText(await jsonOf(r)) || 'Server error (' + r.status + ')', r.status);
  return readStream(r.body, { onDelta, onEvent, onActivity });
}

// The answer text without the model's thinking.
export function stripThinking(text) {
  let s = String(text ?? '').replace(/<think>[\s\S]*?<\/think>/g, '');
  const close = s.indexOf('</think>');
  if (close >= 0) s = s.slice(close + '</think>'.length);
  return s.trim();
}

export async function askQuiet(messages, signal) {
  const r = await streamChat({ messages, signal, quiet: true });
  return stripThinking(r.content);
}

// ---- other routes ---------------------------------------------------------------------------

export async function transcribe(blob) {
  let r;
  try {
    r = await fetch(endpoints.ai + '/api/transcribe', {
      method: 'POST',
      headers: await authHeaders({ 'Content-Type': (blob && blob.type) || 'audio/webm' }),
      body: blob,
    });
  } catch {
    throw fail("Couldn't reach the server.");
  }
  const a = await jsonOf(r);
  if (!r.ok) throw fail(errorText(a) || 'Server answered ' + r.status, r.status);
  return a && typeof a.text === 'string' ? a.text : '';
}

export async function uploadImage(file) {
  const form = new FormData();
  form.append('file', file);
  const r = await reach(endpoints.upload + '/upload-file', { method: 'POST', body: form });
  const a = await jsonOf(r);
  if (!r.ok || !a || typeof a.url !== 'string' || !a.url) throw fail(errorText(a) || 'upload failed (HTTP ' + r.status + ')', r.status);
  return a.url;
}

function base64Of(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

export async function urlToDataUrl(url) {
  const r = await fetch(url);
  // An error page is no picture; the caller then sends the address itself.
  if (!r.ok) throw fail('could not read image', r.status);
  try {
    const blob = await r.blob();
    const bytes = new Uint8Array(await blob.arrayBuffer());
    return 'data:' + (blob.type || 'application/octet-stream') + ';base64,' + base64Of(bytes);
  } catch {
    throw fail('could not read image');
  }
}

// The size a picture is drawn at so that neither side exceeds `max`.
export function fitSize(w, h, max) {
  if (w <= max && h <= max) return { w, h };
  const f = max / Math.max(w, h);
  return { w: Math.round(w * f), h: Math.round(h * f) };
}

export async function resizeImage(file, max = 1024, quality = 0.85) {
  try {
    const bmp = await createImageBitmap(file);
    const { w, h } = fitSize(bmp.width, bmp.height, max);
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    canvas.getContext('2d').drawImage(bmp, 0, 0, w, h);
    if (bmp.close) bmp.close();
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', quality));
    if (!blob) throw new Error('no picture');
    return new File([blob], 'image.jpg', { type: 'image/jpeg' });
  } catch {
    throw fail('could not read image');
  }
}

async function request(method, path, body) {
  const init = { method, headers: await authHeaders() };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  return reach(endpoints.ai + path, init);
}

export async function workerCall(method, path, body) {
  let r;
  try {
    r = await request(method, path, body);
  } catch {
    throw fail("Couldn't reach the server. Check your connection and try again.");
  }
  const a = await jsonOf(r);
  if (!r.ok) throw fail(errorText(a) || 'Server answered ' + r.status, r.status);
  return a;
}

export async function call(method, path, body) {
  const r = await request(method, path, body);
  const a = await jsonOf(r);
  if (!r.ok) throw fail(errorText(a) || 'Something went wrong (' + r.status + ').', r.status);
  return a === null ? {} : a;
}

export async function sendRating(version) {
  try {
    await workerCall('POST', '/api/feedback', { kind: 'rating', message: '👍 Helpful answer', app: 'desktop', version: version || '' });
  } catch {
    // A lost rating is not worth a word to the person.
  }
}

export async function models() {
  try {
    const r = await fetch(endpoints.ai + '/api/models', { headers: await authHeaders() });
    if (!r.ok) return null;
    const a = await jsonOf(r);
    return a && typeof a === 'object' ? a : null;
  } catch {
    return null;
  }
}

// The Google routes need a signed-in person; without a token no request is made.
async function google(method, path) {
  if (!(await token())) throw fail('Sign in first.');
  return call(method, path);
}

export async function googleStatus() {
  const a = await google('GET', '/api/google/status');
  writeText(GOOGLE_KEY, a.connected ? '1' : '0');
  return a;
}

export async function googleConnectUrl() {
  const a = await google('POST', '/api/google/connect');
  return a.url;
}

export async function googleDisconnect() {
  await google('POST', '/api/google/disconnect');
  writeText(GOOGLE_KEY, '0');
}
