// POST /api/feedback: ratings and feedback from the app. The bodies are kept in `requests`;
// tests script the answer as `script.feedback`.
import { readJson, scripted } from '../standin.mjs';

export const routes = [
  {
    method: 'POST',
    path: '/api/feedback',
    async handle(req, res, ctx, url) {
      const body = await readJson(req);
      ctx.requests.push({ method: 'POST', path: url.pathname, body, auth: req.headers.authorization || null });
      return scripted(res, ctx, 'feedback', req, url, { status: 200, body: { ok: true } });
    },
  },
];
