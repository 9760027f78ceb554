// The chat stream of the AI service, the upload service and transcription, as the stand-in plays
// them. Every request body is kept in `requests`. Tests script the chat as `script.chat`:
//   - one reply, a list of replies taken one per request (the last one repeats), or a function of
//     (body, req, n) giving one, where n counts the chat requests from 0;
//   - a reply is { status, body } for an error answer, or a stream:
//       { lines: [payload | raw line, ...], delayMs, chunkBytes, end: false, noFinalNewline }
//     where a payload object becomes one "data: <json>" line, a text is sent as the line itself, `delayMs`
//     waits between lines, `chunkBytes` writes the bytes in pieces of that size, `end: false` keeps
//     the connection open after the lines (a stalled service), and `noFinalNewline` leaves the line
//     end off the last line; an entry `{ pauseMs }` sends nothing and holds the stream that long.
// From another process (the desktop tests) a script is set with POST /__test/chat (a JSON reply or
// list of replies) and dropped with DELETE /__test/chat.
// Without a script the reply repeats the person's last message, so the program is usable locally.
import { readBody, readJson, scripted, sendJson } from '../standin.mjs';

export const delta = (content = '', reasoning = '') => ({ choices: [{ delta: { content, ...(reasoning ? { reasoning_content: reasoning } : {}) } }] });

// A hand-off of client tool calls: `calls` as [name, argsObject, id?].
export function handoff(calls, content = '') {
  const list = calls.map(([name, args = {}, id], i) => ({ id: id || 'call_' + i, name, arguments: JSON.stringify(args) }));
  return {
    clientCalls: {
      calls: list,
      assistant: {
        content,
        tool_calls: list.map((c) => ({ id: c.id, type: 'function', function: { name: c.name, arguments: c.arguments } })),
      },
      results: [],
    },
  };
}

function lastText(body) {
  const msgs = Array.isArray(body && body.messages) ? body.messages : [];
  for (let i = msgs.length - 1; i >= 0; i--) {
    const m = msgs[i];
    if (m && m.role === 'user') {
      if (typeof m.content === 'string') return m.content;
      const part = Array.isArray(m.content) && m.content.find((p) => p && p.type === 'text');
      return part ? String(part.text) : '';
    }
  }
  return '';
}

export function defaultReply(body) {
  if (body && body.quiet) return { lines: [delta('The person and vesk AI talked about several things.'), 'data: [DONE]'] };
  const said = lastText(body).replace(/\s+/g, ' ').trim().slice(0, 200);
  const text = said ? 'This is the local stand-in of vesk AI. You said: **' + said + '**' : 'This is the local stand-in of vesk AI.';
  const words = text.split(/(?<= )/);
  return { lines: [{ model: { key: 'swift', label: 'Swift', fellBack: false } }, ...words.map((w) => delta(w)), 'data: [DONE]'], delayMs: 20 };
}

function pick(script, body, req, n) {
  if (typeof script === 'function') return script(body, req, n);
  if (Array.isArray(script)) return script.length ? script[Math.min(n, script.length - 1)] : null;
  return script || null;
}

const wait = (ms) => new Promise((r) => setTimeout(r, ms));

async function stream(req, res, reply) {
  res.writeHead(reply.status || 200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-store' });
  let closed = false;
  res.on('close', () => {
    closed = true;
  });
  // `{ pauseMs }` entries are no lines: they hold the stream that long where they stand.
  const entries = reply.lines || [];
  const pauses = entries.map((l, i) => (l && typeof l === 'object' && 'pauseMs' in l ? i : -1)).filter((i) => i >= 0);
  const pauseAfter = new Map();
  const lines = [];
  for (const [i, l] of entries.entries()) {
    if (pauses.includes(i)) pauseAfter.set(lines.length - 1, (pauseAfter.get(lines.length - 1) || 0) + l.pauseMs);
    else lines.push(typeof l === 'string' ? l : 'data: ' + JSON.stringify(l));
  }
  let text = '';
  for (let i = 0; i < lines.length; i++) {
    const last = i === lines.length - 1;
    const piece = lines[i] + (last && reply.noFinalNewline ? '' : '\n\n');
    if (reply.delayMs || reply.chunkBytes) {
      const bytes = Buffer.from(piece);
      const size = reply.chunkBytes || bytes.length;
      for (let o = 0; o < bytes.length && !closed; o += size) {
        res.write(bytes.subarray(o, o + size));
        if (reply.chunkBytes) await wait(5);
      }
      if (reply.delayMs) await wait(reply.delayMs);
    } else text += piece;
    if (pauseAfter.has(i)) {
      if (text) res.write(text);
      text = '';
      await wait(pauseAfter.get(i));
    }
    if (closed) return;
  }
  if (text) res.write(text);
  if (reply.end === false) return;
  res.end();
}

export const routes = [
  {
    method: 'POST',
    path: '/api/chat',
    async handle(req, res, ctx, url) {
      const body = await readJson(req);
      const n = ctx.requests.filter((r) => r.path === '/api/chat').length;
      ctx.requests.push({ method: 'POST', path: url.pathname, body, auth: req.headers.authorization || null });
      const reply = (await pick(ctx.script.chat, body, req, n)) || defaultReply(body);
      if (reply.lines === undefined && (reply.body !== undefined || reply.status)) return scripted(res, { script: {} }, 'chat', req, url, reply);
      return stream(req, res, reply);
    },
  },
  {
    method: 'POST',
    path: '/__test/chat',
    async handle(req, res, ctx) {
      try {
        ctx.script.chat = JSON.parse(await readBody(req));
      } catch {
        return sendJson(res, 400, { error: 'not JSON' });
      }
      return sendJson(res, 200, { ok: true });
    },
  },
  {
    method: 'DELETE',
    path: '/__test/chat',
    handle(req, res, ctx) {
      delete ctx.script.chat;
      return sendJson(res, 200, { ok: true });
    },
  },
  {
    method: 'POST',
    path: '/upload-file',
    async handle(req, res, ctx, url) {
      const chunks = [];
      for await (const c of req) chunks.push(c);
      const raw = Buffer.concat(chunks);
      ctx.requests.push({ method: 'POST', path: url.pathname, bytes: raw.length, type: req.headers['content-type'] || '', auth: req.headers.authorization || null });
      if (ctx.script.upload) return scripted(res, ctx, 'upload', req, url, {});
      // Keep the file part's bytes and answer where they can be read again.
      const m = /filename="[^"]*"\r\nContent-Type: ([^\r\n]+)\r\n\r\n/.exec(raw.toString('latin1'));
      const start = m ? m.index + m[0].length : 0;
      const end = raw.lastIndexOf(Buffer.from('\r\n--'));
      ctx.uploads = ctx.uploads || [];
      ctx.uploads.push({ type: m ? m[1] : 'application/octet-stream', data: raw.subarray(start, end > start ? end : raw.length) });
      const host = req.headers.host ? 'http://' + req.headers.host : '';
      return sendJson(res, 200, { url: host + '/__uploads/' + (ctx.uploads.length - 1) });
    },
  },
  {
    method: 'GET',
    path: /^\/__uploads\/\d+$/,
    handle(req, res, ctx, url) {
      const f = (ctx.uploads || [])[Number(url.pathname.split('/').pop())];
      if (!f) return sendJson(res, 404, { error: 'not found' });
      res.writeHead(200, { 'Content-Type': f.type, 'Content-Length': f.data.length });
      return res.end(f.data);
    },
  },
  {
    method: 'POST',
    path: '/api/transcribe',
    async handle(req, res, ctx, url) {
      const chunks = [];
      for await (const c of req) chunks.push(c);
      ctx.requests.push({ method: 'POST', path: url.pathname, bytes: Buffer.concat(chunks).length, type: req.headers['content-type'] || '', auth: req.headers.authorization || null });
      return scripted(res, ctx, 'transcribe', req, url, { status: 200, body: { text: '' } });
    },
  },
];
