// GET /api/models: the models the person can pick. Tests script it as `script.models`.
import { scripted } from '../standin.mjs';

export const DEFAULT_MODELS = {
  models: [
    { key: 'swift', label: 'Swift', note: 'Fast answers for everyday questions' },
    { key: 'deep', label: 'Deep', note: 'Slower, thinks harder' },
  ],
  modes: ['', 'gentle', 'roast', 'brief', 'study'],
  default: 'swift',
};

export const routes = [
  {
    method: 'GET',
    path: '/api/models',
    handle(req, res, ctx, url) {
      ctx.requests.push({ method: 'GET', path: url.pathname, auth: req.headers.authorization || null });
      return scripted(res, ctx, 'models', req, url, { status: 200, body: DEFAULT_MODELS });
    },
  },
];
