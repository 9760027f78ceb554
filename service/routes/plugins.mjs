// A stand-in for the two GitHub hosts that plugin installs use, serving the repositories under
// tests/fixtures/github/<owner>/<repo>/ (the ref is ignored):
//   GET /__github/api/repos/<owner>/<repo>/git/trees/<ref>?recursive=1   the repository tree
//   GET /__github/raw/<owner>/<repo>/<ref>/<path>                         one file
// Tests may script `script.githubTree` and `script.githubRaw` (see scripted() in standin.mjs).
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { scripted, sendJson } from '../standin.mjs';

const NAME = /^[A-Za-z0-9_.-]+$/;

function repoDir(root, owner, repo) {
  if (!NAME.test(owner) || !NAME.test(repo) || /^\.+$/.test(owner) || /^\.+$/.test(repo)) return null;
  const dir = path.join(root, 'tests', 'fixtures', 'github', owner, repo);
  return fs.existsSync(dir) ? dir : null;
}

export function blobSha(bytes) {
  return crypto.createHash('sha1').update(`blob ${bytes.length}\0`).update(bytes).digest('hex');
}

// The tree as the REST API lists it: folders and files, parents first, names in byte order.
export function treeOf(dir) {
  const out = [];
  const walk = (abs, rel) => {
    for (const name of fs.readdirSync(abs).sort()) {
      const a = path.join(abs, name);
      const r = rel ? rel + '/' + name : name;
      if (fs.statSync(a).isDirectory()) {
        out.push({ path: r, mode: '040000', type: 'tree', sha: '0'.repeat(40) });
        walk(a, r);
      } else {
        const bytes = fs.readFileSync(a);
        // Git knows two file modes: executable or not.
        const mode = fs.statSync(a).mode & 0o100 ? '100755' : '100644';
        out.push({ path: r, mode, type: 'blob', sha: blobSha(bytes), size: bytes.length });
      }
    }
  };
  walk(dir, '');
  return out;
}

// A scripted answer, or null to serve the fixture (a script function may answer only some requests).
async function override(ctx, name, req, url) {
  let a = ctx.script[name];
  if (typeof a === 'function') a = await a(req, url, ctx);
  return a || null;
}

const segments = (url, prefix) => url.pathname.slice(prefix.length).split('/').map(decodeURIComponent);

export const routes = [
  {
    method: 'GET',
    path: /^\/__github\/api\/repos\/[^/]+\/[^/]+\/git\/trees\/.+$/,
    async handle(req, res, ctx, url) {
      ctx.requests.push({ method: 'GET', path: url.pathname, query: url.search, accept: req.headers.accept || '' });
      const [owner, repo] = segments(url, '/__github/api/repos/');
      const dir = repoDir(ctx.root, owner, repo);
      const a = await override(ctx, 'githubTree', req, url);
      if (a) return scripted(res, { script: { a } }, 'a', req, url, a);
      if (!dir) return sendJson(res, 404, { message: 'Not Found' });
      return sendJson(res, 200, { sha: 'fixture', tree: treeOf(dir), truncated: false });
    },
  },
  {
    method: 'GET',
    path: /^\/__github\/raw\/[^/]+\/[^/]+\/[^/]+\/.+$/,
    async handle(req, res, ctx, url) {
      ctx.requests.push({ method: 'GET', path: url.pathname });
      const a = await override(ctx, 'githubRaw', req, url);
      if (a) return scripted(res, { script: { a } }, 'a', req, url, a);
      const [owner, repo, , ...rest] = segments(url, '/__github/raw/');
      const dir = repoDir(ctx.root, owner, repo);
      const file = dir && path.resolve(dir, rest.join('/'));
      if (!file || !file.startsWith(dir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        return res.end('404: Not Found');
      }
      res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8', 'Cache-Control': 'no-store' });
      return res.end(fs.readFileSync(file));
    },
  },
];
