// Deep research of the AI service, one step per request (POST /api/research with `step` plan,
// gather, refine or write), as the stand-in plays it. Every request body is kept in `requests`.
// Tests script it per step as `script.research = { plan, gather, refine, write }`, each a reply or a
// function of (body, n) giving one, n counting that step's requests from 0. A reply is
//   { status, body, delayMs }         a JSON answer (after delayMs; `hang: true` never answers), or
//   { lines, delayMs, end: false }    for write: a chat-style stream (payload objects or raw lines).
// Without a script the run plans two searches, finds two pages each and writes a short report.
import { readJson, sendJson } from '../standin.mjs';
import { delta } from './chat.mjs';

const wait = (ms) => new Promise((r) => setTimeout(r, ms));

function fallback(body) {
  const q = String((body && (body.question || body.query)) ?? '').slice(0, 80);
  switch (body && body.step) {
    case 'plan':
      return { body: { title: q || 'Research', steps: [{ question: 'What is known about it?', queries: [q + ' overview', q + ' evidence'] }] } };
    case 'gather': {
      const slug = encodeURIComponent(q.replace(/\s+/g, '-').toLowerCase());
      return { body: { sources: [1, 2].map((i) => ({ title: q + ' (page ' + i + ')', url: 'https://example.org/' + slug + '/' + i, text: 'Text of page ' + i + '.' })) } };
    }
    case 'refine':
      return { body: { queries: [] } };
    case 'write':
      return { lines: [delta('This is the local stand-in of deep research. '), delta('It read the pages it was given [1] and wrote this short report from them [2].'), 'data: [DONE]'] };
    default:
      return { status: 400, body: { error: 'unknown step' } };
  }
}

async function answer(req, res, reply) {
  if (reply.hang) return new Promise((resolve) => res.on('close', resolve));
  if (reply.lines) {
    res.writeHead(reply.status || 200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-store' });
    let closed = false;
    res.on('close', () => {
      closed = true;
    });
    for (const l of reply.lines) {
      if (closed) return;
      res.write((typeof l === 'string' ? l : 'data: ' + JSON.stringify(l)) + '\n\n');
      if (reply.delayMs) await wait(reply.delayMs);
    }
    if (reply.end !== false) res.end();
    return;
  }
  if (reply.delayMs) await wait(reply.delayMs);
  return sendJson(res, reply.status || 200, reply.body ?? {});
}

export const routes = [
  {
    method: 'POST',
    path: '/api/research',
    async handle(req, res, ctx, url) {
      const body = await readJson(req);
      const step = body && body.step;
      const n = ctx.requests.filter((r) => r.path === url.pathname && r.body && r.body.step === step).length;
      ctx.requests.push({ method: 'POST', path: url.pathname, body, auth: req.headers.authorization || null, type: req.headers['content-type'] || '' });
      let reply = ctx.script.research && ctx.script.research[step];
      if (typeof reply === 'function') reply = await reply(body, n);
      return answer(req, res, reply || fallback(body));
    },
  },
];
