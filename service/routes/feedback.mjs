// POST /api/feedback: ratings and feedback from the app. The bodies are kept in `requests`;
// tests script the answer as `script.feedback`.
import { readBody, scripted } from '../standin.mjs';

export const routes = [
  {
    method: 'POST',
    path: '/api/feedback',
    async handle(req, res, ctx, url) {
      const text = await readBody(req);
      let body;
      try {
        body = JSON.parse(text);
      } catch {
        body = { raw: text };
      }
      ctx.requests.push({ method: 'POST', path: url.pathname, body, auth: req.headers.authorization || null });
      return scripted(res, ctx, 'feedback', req, url, { status: 200, body: { ok: true } });
    },
  },
];
