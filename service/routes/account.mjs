// The cloud project as the stand-in plays it: the Firebase web SDK's modules (small stand-ins from
// service/cloud-sdk, at the SDK's own file names), sign-in with a Google ID token, documents with
// merge writes and the SDK's sentinels, one-field queries, and watches by long polling.
// The page's development settings point the SDK's address here.
//
// Tests script it over HTTP (shared by every page of one stand-in):
//   POST /__test/cloud  { reset, accounts: { googleIdToken: { email, displayName, photoURL } },
//                         docs: { "col/id": data | null }, failWrites: [path], failReads: [path],
//                         slowFirstReads: { path: ms } }  (a watch's first answer comes that late)
//   GET  /__test/cloud?path=col/id   -> { exists, data }
// A set document wakes its watchers. Times are { "__ts": ms }; every write and batch of writes
// (POST /__cloud/batch, applied whole or not at all) is kept in `requests`.
// As the real store does, a write that would leave a document of 1 MiB (DOC_LIMIT bytes) or more is
// refused; the size counted is that of the document's JSON in UTF-8, close to the store's own count.
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { readBody, sendJson } from '../standin.mjs';

const SDK = ['firebase-app.js', 'firebase-auth.js', 'firebase-firestore.js'];
// Documents that belong to one person, named by their e-mail address.
const OWNED = new Set(['aiChats', 'aiMemory']);
const POLL_MS = 15000;
export const DOC_LIMIT = 1048576;

function cloudOf(ctx) {
  if (!ctx.cloud) ctx.cloud = fresh();
  return ctx.cloud;
}

function fresh() {
  return { accounts: {}, sessions: new Map(), docs: new Map(), version: 0, waiters: new Set(), failWrites: new Set(), failReads: new Set(), slowFirstReads: {} };
}

async function jsonBody(req) {
  try {
    return JSON.parse(await readBody(req));
  } catch {
    return null;
  }
}

const isMap = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// Applies write values: sentinels resolve, maps merge into maps when merging.
function resolve(value, old, merge) {
  if (isMap(value) && typeof value.__op === 'string') {
    const prev = Array.isArray(old) ? old : [];
    const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
    if (value.__op === 'serverTime') return { __ts: Date.now() };
    if (value.__op === 'arrayUnion') return [...prev, ...value.values.filter((v, i) => !prev.some((p) => same(p, v)) && value.values.findIndex((x) => same(x, v)) === i)];
    if (value.__op === 'arrayRemove') return prev.filter((p) => !value.values.some((v) => same(p, v)));
    return undefined;
  }
  if (isMap(value) && !('__ts' in value)) {
    const out = merge && isMap(old) ? { ...old } : {};
    for (const [k, v] of Object.entries(value)) {
      if (isMap(v) && v.__op === 'delete') {
        delete out[k];
        continue;
      }
      const r = resolve(v, out[k], merge);
      if (r !== undefined) out[k] = r;
    }
    return out;
  }
  return value;
}

function setDoc(cloud, p, data) {
  cloud.version += 1;
  cloud.docs.set(p, { data, version: cloud.version });
  for (const w of [...cloud.waiters]) w(p);
}

function docAnswer(cloud, p) {
  const d = cloud.docs.get(p);
  return { version: d ? d.version : 0, exists: !!(d && d.data), data: d && d.data ? d.data : null };
}

// The person behind a request's session, or null; owned documents are theirs alone.
function allowed(cloud, req, p) {
  const m = /^Bearer (.+)$/.exec(req.headers.authorization || '');
  const email = m ? cloud.sessions.get(m[1]) : null;
  if (!email) return false;
  const [col, id] = p.split('/');
  return !OWNED.has(col) || id === email;
}

export const routes = [
  {
    method: 'GET',
    path: /^\/__cloud\/sdk\/10\.14\.1\/[^/]+$/,
    handle(req, res, ctx, url) {
      const name = url.pathname.split('/').pop();
      if (!SDK.includes(name)) return sendJson(res, 404, { error: 'not found' });
      const body = fs.readFileSync(path.join(ctx.root, 'service', 'cloud-sdk', name));
      res.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8', 'Content-Length': body.length, 'Cache-Control': 'no-store' });
      return res.end(body);
    },
  },
  {
    method: 'POST',
    path: '/__cloud/auth/signInWithIdp',
    async handle(req, res, ctx, url) {
      const cloud = cloudOf(ctx);
      const b = (await jsonBody(req)) || {};
      ctx.requests.push({ method: 'POST', path: url.pathname, body: { apiKey: b.apiKey } });
      const user = typeof b.idToken === 'string' ? cloud.accounts[b.idToken] : null;
      if (!user) return sendJson(res, 400, { code: 'auth/invalid-credential' });
      const session = 'session-' + crypto.randomBytes(9).toString('hex');
      cloud.sessions.set(session, user.email);
      return sendJson(res, 200, { session, user });
    },
  },
  {
    method: 'GET',
    path: '/__cloud/doc',
    async handle(req, res, ctx, url) {
      const cloud = cloudOf(ctx);
      const p = url.searchParams.get('path') || '';
      if (!allowed(cloud, req, p)) return sendJson(res, 403, { error: 'Missing or insufficient permissions.' });
      if (cloud.failReads.has(p)) return sendJson(res, 503, { error: 'unavailable' });
      const after = url.searchParams.has('after') ? Number(url.searchParams.get('after')) : null;
      if (after === -1 && cloud.slowFirstReads[p]) await new Promise((r) => setTimeout(r, cloud.slowFirstReads[p]));
      const now = docAnswer(cloud, p);
      if (after === null || now.version !== after) return sendJson(res, 200, now);
      let timer = null;
      const done = () => {
        cloud.waiters.delete(wake);
        clearTimeout(timer);
      };
      const wake = (changed) => {
        if (changed !== p) return;
        done();
        // The page may have gone away without its connection's close having been seen yet.
        if (res.destroyed || res.writableEnded) return;
        if (cloud.failReads.has(p)) return sendJson(res, 503, { error: 'unavailable' });
        sendJson(res, 200, docAnswer(cloud, p));
      };
      cloud.waiters.add(wake);
      timer = setTimeout(() => {
        done();
        sendJson(res, 200, docAnswer(cloud, p));
      }, POLL_MS);
      res.on('close', done);
    },
  },
  {
    method: 'POST',
    path: '/__cloud/query',
    async handle(req, res, ctx) {
      const cloud = cloudOf(ctx);
      const b = (await jsonBody(req)) || {};
      const col = String(b.collection || '');
      if (!allowed(cloud, req, col + '/')) return sendJson(res, 403, { error: 'Missing or insufficient permissions.' });
      if (cloud.failReads.has(col)) return sendJson(res, 503, { error: 'unavailable' });
      const docs = [];
      for (const [p, d] of cloud.docs) {
        const [c, id] = p.split('/');
        if (c !== col || !d.data) continue;
        if ((b.where || []).every((w) => w.op === '==' && JSON.stringify(d.data[w.field]) === JSON.stringify(w.value))) docs.push({ id, data: d.data });
      }
      return sendJson(res, 200, { docs });
    },
  },
  {
    method: 'POST',
    path: '/__cloud/write',
    async handle(req, res, ctx, url) {
      const cloud = cloudOf(ctx);
      const b = await jsonBody(req);
      if (!b || typeof b.path !== 'string') return sendJson(res, 400, { error: 'bad write' });
      let p = b.path;
      if (b.op === 'add') p = b.path + '/' + crypto.randomBytes(10).toString('hex');
      if (!allowed(cloud, req, p)) return sendJson(res, 403, { error: 'Missing or insufficient permissions.' });
      ctx.requests.push({ method: 'POST', path: url.pathname, body: { ...b, path: p } });
      if (cloud.failWrites.has(b.path)) return sendJson(res, 503, { error: 'unavailable' });
      if (b.op === 'delete') setDoc(cloud, p, null);
      else {
        const old = cloud.docs.get(p);
        const data = resolve(b.data, old && old.data, !!b.merge);
        const size = Buffer.byteLength(JSON.stringify(data));
        if (size >= DOC_LIMIT) {
          return sendJson(res, 400, { error: `Document ${p} cannot be written because its size (${size} bytes) exceeds the maximum allowed size of ${DOC_LIMIT} bytes.` });
        }
        setDoc(cloud, p, data);
      }
      return sendJson(res, 200, { id: p.split('/')[1] });
    },
  },
  {
    method: 'POST',
    path: '/__cloud/batch',
    async handle(req, res, ctx, url) {
      const cloud = cloudOf(ctx);
      const b = await jsonBody(req);
      const writes = b && Array.isArray(b.writes) ? b.writes : null;
      if (!writes || !writes.every((w) => w && typeof w.path === 'string' && (w.op === 'set' || w.op === 'delete'))) return sendJson(res, 400, { error: 'bad batch' });
      if (!writes.every((w) => allowed(cloud, req, w.path))) return sendJson(res, 403, { error: 'Missing or insufficient permissions.' });
      ctx.requests.push({ method: 'POST', path: url.pathname, body: b });
      if (writes.some((w) => cloud.failWrites.has(w.path))) return sendJson(res, 503, { error: 'unavailable' });
      // All writes are applied before any watcher hears of them, so none sees a state in between.
      const next = new Map();
      for (const w of writes) {
        const old = next.has(w.path) ? next.get(w.path) : cloud.docs.get(w.path) && cloud.docs.get(w.path).data;
        next.set(w.path, w.op === 'delete' ? null : resolve(w.data, old, !!w.merge));
      }
      for (const [p, data] of next) setDoc(cloud, p, data);
      return sendJson(res, 200, { ok: true });
    },
  },
  {
    method: 'POST',
    path: '/__test/cloud',
    async handle(req, res, ctx) {
      const b = (await jsonBody(req)) || {};
      if (b.reset) {
        const old = cloudOf(ctx);
        ctx.cloud = fresh();
        // Versions keep counting so that open watches see the reset as a change.
        ctx.cloud.version = old.version;
        for (const w of old.waiters) ctx.cloud.waiters.add(w);
      }
      const cloud = cloudOf(ctx);
      Object.assign(cloud.accounts, b.accounts || {});
      for (const [p, data] of Object.entries(b.docs || {})) setDoc(cloud, p, data);
      if (b.failWrites) cloud.failWrites = new Set(b.failWrites);
      if (b.failReads) cloud.failReads = new Set(b.failReads);
      if (b.slowFirstReads) cloud.slowFirstReads = b.slowFirstReads;
      return sendJson(res, 200, { ok: true });
    },
  },
  {
    method: 'GET',
    path: '/__test/cloud',
    handle(req, res, ctx, url) {
      const d = docAnswer(cloudOf(ctx), url.searchParams.get('path') || '');
      return sendJson(res, 200, { exists: d.exists, data: d.data });
    },
  },
];
