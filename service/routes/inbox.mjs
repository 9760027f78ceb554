// Share links, the inbox and scheduled tasks of the AI service, as the stand-in plays them. Every
// request is kept in `requests`. Tests script answers by name (see `scripted` in standin.mjs):
//   script.share        POST /api/share            default { id: "s1", "s2", ... } (the given id when updating)
//   script.shareDelete  DELETE /api/share/<id>     default 204
//   script.inbox        GET /api/inbox             default { items: [], tasks: [] }
//   script.unread       GET /api/inbox/unread      default { unread: 0 }
//   script.inboxRead    POST /api/inbox/read       default { ok: true }
//   script.inboxDelete  POST /api/inbox/delete     default { ok: true }
//   script.taskDelete   DELETE /api/tasks/<id>     default { ok: true }
import { readJson, scripted } from '../standin.mjs';

async function record(req, ctx, url) {
  let body = null;
  if (req.method === 'POST') body = await readJson(req);
  ctx.requests.push({ method: req.method, path: url.pathname, body, auth: req.headers.authorization || null });
  return body;
}

const route = (method, path, name, fallback) => ({
  method,
  path,
  async handle(req, res, ctx, url) {
    const body = await record(req, ctx, url);
    return scripted(res, ctx, name, req, url, typeof fallback === 'function' ? fallback(body, ctx) : fallback);
  },
});

export const routes = [
  route('POST', '/api/share', 'share', (body, ctx) => {
    ctx.shareCount = (ctx.shareCount || 0) + 1;
    return { status: 200, body: { id: (body && body.id) || 's' + ctx.shareCount } };
  }),
  route('DELETE', /^\/api\/share\/[^/]+$/, 'shareDelete', { status: 204 }),
  route('GET', '/api/inbox', 'inbox', { status: 200, body: { items: [], tasks: [] } }),
  route('GET', '/api/inbox/unread', 'unread', { status: 200, body: { unread: 0 } }),
  route('POST', '/api/inbox/read', 'inboxRead', { status: 200, body: { ok: true } }),
  route('POST', '/api/inbox/delete', 'inboxDelete', { status: 200, body: { ok: true } }),
  route('DELETE', /^\/api\/tasks\/[^/]+$/, 'taskDelete', { status: 200, body: { ok: true } }),
];
