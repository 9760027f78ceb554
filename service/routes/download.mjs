// The update announcement, GET /download/vesk-ai-desktop.json. Unless a test scripts
// `script.update`, it announces the version in package.json, so nothing looks newer.
import fs from 'node:fs';
import path from 'node:path';
import { scripted } from '../standin.mjs';

export const routes = [
  {
    method: 'GET',
    path: '/download/vesk-ai-desktop.json',
    handle(req, res, ctx, url) {
      ctx.requests.push({ method: 'GET', path: url.pathname, query: url.search });
      let version = '0.0.0';
      try {
        version = JSON.parse(fs.readFileSync(path.join(ctx.root, 'package.json'), 'utf8')).version;
      } catch {
        // Keep the lowest version.
      }
      return scripted(res, ctx, 'update', req, url, { status: 200, body: { version } });
    },
  },
];
