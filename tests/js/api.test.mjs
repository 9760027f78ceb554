// The service client: reading the reply stream, the chat request's body, and the failure texts of
// every route helper.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import * as api from '../../app/api.js';

const realFetch = globalThis.fetch;
afterEach(() => {
  globalThis.fetch = realFetch;
  api.setTokenSource(null);
});

function bodyOf(chunks) {
  return new ReadableStream({
    start(c) {
      for (const ch of chunks) c.enqueue(ch);
      c.close();
    },
  });
}

async function read(chunks) {
  const deltas = [];
  const events = [];
  let reads = 0;
  const r = await api.readStream(bodyOf(chunks), {
    onDelta: (c, t) => deltas.push([c, t]),
    onEvent: (e) => events.push(e),
    onActivity: () => reads++,
  });
  return { ...r, deltas, events, reads };
}

const line = (v) => 'data: ' + JSON.stringify(v) + '\n';
const delta = (content, reasoning) => ({ choices: [{ delta: { content, reasoning_content: reasoning } }] });

const STREAM =
  ': a comment the service sends to keep the line open\n' +
  line(delta('', 'Hmm, ')) +
  line(delta('', 'let me think.')) +
  'data: [DONE]\n' +
  'data:\n' +
  'data: {"choices": [broken\n' +
  '   data:   ' + JSON.stringify(delta('Grüße 👋 ', '')) + '   \r\n' +
  line({ meta: { id: 'm1' }, status: 'not an event: meta wins' }) +
  line({ remember: 'likes tea', image: { mime: 'image/png', data: 'AAAA' } }) +
  line({ meta: { id: 'm2' } }) +
  line({ status: '' , model: { key: 'deep', label: 'Deep', fellBack: true } }) +
  line(delta('und tschüss', null)) +
  'data: ' + JSON.stringify(delta('!', ''));

test('the stream reads the same whatever the chunk borders, even inside a UTF-8 sequence', async () => {
  const bytes = new TextEncoder().encode(STREAM);
  const whole = await read([bytes]);
  assert.equal(whole.content, 'Grüße 👋 und tschüss!');
  assert.equal(whole.reasoning, 'Hmm, let me think.');
  assert.deepEqual(whole.meta, { id: 'm2' });
  // A line holding meta and an event is meta only; of several event keys the first in order counts.
  assert.deepEqual(whole.events.map(api.eventKind), ['remember', 'model']);
  assert.deepEqual(whole.deltas.at(-1), ['Grüße 👋 und tschüss!', 'Hmm, let me think.']);
  assert.equal(whole.deltas.length, 5);
  assert.equal(whole.reads, 2, 'one call per read, the last empty read included');
  // Every two-chunk split, and one byte at a time.
  for (let i = 1; i < bytes.length; i++) {
    const r = await read([bytes.subarray(0, i), bytes.subarray(i)]);
    assert.equal(r.content, whole.content, 'split at ' + i);
    assert.equal(r.reasoning, whole.reasoning, 'split at ' + i);
    assert.equal(r.events.length, 2, 'split at ' + i);
  }
  const bytewise = await read([...bytes].map((b) => new Uint8Array([b])));
  assert.equal(bytewise.content, whole.content);
  assert.equal(bytewise.reads, bytes.length + 1);
});

test('which payloads are events, and in what order they win', () => {
  const cases = [
    [{ clientCalls: { calls: [] }, status: 'x' }, 'clientCalls'],
    [{ status: 'Searching…', model: { key: 'k' } }, 'status'],
    [{ status: '', model: { key: 'k' } }, 'model'],
    [{ profile: { section: 'About you', text: 'x' }, forget: 'y' }, 'profile'],
    [{ updateMemory: { old: 'a', new: 'b' }, image: { data: 'x' } }, 'updateMemory'],
    [{ setFollow: { handle: 'ann', follow: false } }, 'setFollow'],
    [{ image: {} }, null],
    [{ choices: [{ delta: { content: 'x' } }] }, null],
  ];
  for (const [payload, kind] of cases) assert.equal(api.eventKind(payload), kind, JSON.stringify(payload));
  assert.deepEqual(api.readLine('data: ' + JSON.stringify({ meta: {}, remember: 'x' })), { meta: {} });
  assert.equal(api.readLine('event: data: {}'), null);
});

test('the chat request body keeps its key order; a quiet one holds only app, messages and quiet', () => {
  const messages = [{ role: 'user', content: 'hi' }];
  const full = api.chatBody({ messages, model: 'deep', mode: 'brief', clientTools: [{ name: 't' }], lastPicture: 'data:x', google: true });
  assert.deepEqual(Object.keys(full), ['app', 'messages', 'model', 'mode', 'imageTools', 'googleTools', 'clientTools', 'lastPicture']);
  assert.equal(full.app, 'veskai');
  const bare = api.chatBody({ messages, model: '', mode: '', clientTools: [], lastPicture: null, google: false });
  assert.deepEqual(Object.keys(bare), ['app', 'messages', 'imageTools']);
  const quiet = api.chatBody({ messages, quiet: true, model: 'deep', mode: 'brief', clientTools: [{ name: 't' }] });
  assert.deepEqual(quiet, { app: 'veskai', messages, quiet: true });
});

test('askQuiet drops thinking, closed blocks and an unopened head alike', async () => {
  const cases = [
    ['<think>a</think> Summary <think>b</think>', 'Summary'],
    ['stray thoughts</think>  The summary.  ', 'The summary.'],
    ['<think>x</think>left</think>kept', 'kept'],
    ['plain', 'plain'],
  ];
  for (const [input, want] of cases) assert.equal(api.stripThinking(input), want);
  let sent = null;
  globalThis.fetch = async (url, init) => {
    sent = JSON.parse(init.body);
    return new Response(line(delta('<think>x</think> Short summary.')));
  };
  assert.equal(await api.askQuiet([{ role: 'user', content: 'q' }]), 'Short summary.');
  assert.deepEqual(Object.keys(sent), ['app', 'messages', 'quiet']);
});

// A fetch that answers `status` with `body` (JSON unless a string), or fails like a lost network.
function answer(status, body) {
  return async () => {
    if (status === 'offline') throw new TypeError('Failed to fetch');
    return new Response(body === undefined ? null : typeof body === 'string' ? body : JSON.stringify(body), { status });
  };
}

async function failure(fn) {
  try {
    await fn();
  } catch (e) {
    return { message: e.message, status: e.status };
  }
  return null;
}

test('failure texts of each helper', async () => {
  api.setTokenSource(() => 'tok');
  const image = new Blob(['x'], { type: 'image/png' });
  const cases = [
    ['streamChat error', () => api.streamChat({ messages: [] }), answer(429, { error: 'Slow down.' }), 'Slow down.'],
    ['streamChat status', () => api.streamChat({ messages: [] }), answer(502, '<html>'), 'Server error (502)'],
    ['transcribe offline', () => api.transcribe(image), answer('offline'), "Couldn't reach the server."],
    ['transcribe error', () => api.transcribe(image), answer(400, { error: 'Too long.' }), 'Too long.'],
    ['transcribe status', () => api.transcribe(image), answer(500), 'Server answered 500'],
    ['upload error', () => api.uploadImage(image), answer(413, { error: 'too big' }), 'too big'],
    ['upload status', () => api.uploadImage(image), answer(500, 'oops'), 'upload failed (HTTP 500)'],
    ['upload without url', () => api.uploadImage(image), answer(200, { ok: true }), 'upload failed (HTTP 200)'],
    ['upload offline', () => api.uploadImage(image), answer('offline'), 'The service did not answer. Check your connection and try again.'],
    ['image offline', () => api.urlToDataUrl('http://127.0.0.1:9/x.png'), answer('offline'), 'Failed to fetch'],
    ['image missing', () => api.urlToDataUrl('http://127.0.0.1:9/x.png'), answer(404, 'nope'), 'could not read image'],
    ['workerCall offline', () => api.workerCall('POST', '/api/share', {}), answer('offline'), "Couldn't reach the server. Check your connection and try again."],
    ['workerCall error', () => api.workerCall('POST', '/api/share', {}), answer(403, { error: 'Not yours.' }), 'Not yours.'],
    ['workerCall status', () => api.workerCall('GET', '/api/share/x'), answer(404), 'Server answered 404'],
    ['call error', () => api.call('GET', '/api/inbox'), answer(401, { error: 'Sign in.' }), 'Sign in.'],
    ['call status', () => api.call('GET', '/api/inbox'), answer(500, 'x'), 'Something went wrong (500).'],
    ['call offline', () => api.call('GET', '/api/inbox'), answer('offline'), 'The service did not answer. Check your connection and try again.'],
    ['streamChat offline', () => api.streamChat({ messages: [] }), answer('offline'), 'The service did not answer. Check your connection and try again.'],
    ['google error', () => api.googleStatus(), answer(503, { error: 'Google is down.' }), 'Google is down.'],
    ['google status', () => api.googleConnectUrl(), answer(500), 'Something went wrong (500).'],
  ];
  for (const [name, fn, fetcher, want] of cases) {
    globalThis.fetch = fetcher;
    const f = await failure(fn);
    assert.ok(f, name + ': should fail');
    assert.equal(f.message, want, name);
  }
  globalThis.fetch = answer(404);
  assert.equal((await failure(() => api.workerCall('GET', '/x'))).status, 404, 'workerCall errors carry the status');

  // Without a token the Google routes ask nothing of the service.
  api.setTokenSource(async () => {
    throw new Error('token refresh failed');
  });
  let fetched = 0;
  globalThis.fetch = async () => {
    fetched++;
    return new Response('{}');
  };
  for (const fn of [api.googleStatus, api.googleConnectUrl, api.googleDisconnect]) assert.equal((await failure(fn)).message, 'Sign in first.');
  assert.equal(fetched, 0);
});

test('answers: empty bodies, the model list, ratings and the Authorization header', async () => {
  const seen = [];
  globalThis.fetch = async (url, init = {}) => {
    seen.push({ url: String(url), auth: (init.headers && init.headers.Authorization) || null, body: init.body });
    return new Response(null, { status: 200 });
  };
  assert.deepEqual(await api.call('DELETE', '/api/inbox/1'), {});
  assert.equal(await api.workerCall('DELETE', '/api/share/1'), null);
  assert.equal(await api.models(), null);
  api.setTokenSource(() => 'tok');
  await api.sendRating('');
  assert.deepEqual(JSON.parse(seen.at(-1).body), { kind: 'rating', message: '👍 Helpful answer', app: 'desktop', version: '' });
  assert.deepEqual(seen.map((s) => s.auth), [null, null, null, 'Bearer tok']);
  globalThis.fetch = answer('offline');
  await api.sendRating('1.2.4');
  assert.equal(await api.models(), null);
  globalThis.fetch = answer(200, { text: 'hello there' });
  assert.equal(await api.transcribe(new Blob(['x'])), 'hello there');
  globalThis.fetch = answer(200, { url: 'https://up.example/a.png' });
  assert.equal(await api.uploadImage(new Blob(['x'])), 'https://up.example/a.png');
});

test('pictures shrink to the longest side, keeping their proportions', () => {
  assert.deepEqual(api.fitSize(800, 600, 1024), { w: 800, h: 600 });
  assert.deepEqual(api.fitSize(4000, 3000, 1024), { w: 1024, h: 768 });
  assert.deepEqual(api.fitSize(999, 3001, 1024), { w: 341, h: 1024 });
});
