// The local stand-in for the AI service: serves the front end under /__vesk/ on loopback, plus
// fixture pages and a report sink for tests. Run: node service/standin.mjs [--port N] [--fixtures]
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
  '.txt': 'text/plain; charset=utf-8',
  '.map': 'application/json',
};

// Serves one file from under `base`, never outside it.
function serveFile(res, base, rel) {
  const file = path.resolve(base, '.' + path.posix.normalize('/' + rel));
  if (!file.startsWith(path.resolve(base) + path.sep)) return notFound(res);
  fs.stat(file, (err, st) => {
    if (err || !st.isFile()) return notFound(res);
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream',
      'Content-Length': st.size,
      'Cache-Control': 'no-store',
    });
    fs.createReadStream(file).pipe(res);
  });
}

function notFound(res) {
  res.writeHead(404, { 'Content-Type': 'text/plain' });
  res.end('not found');
}

export function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

// The body as JSON, or `{ raw }` with the text when it is not JSON: routes record what came.
export async function readJson(req) {
  const text = await readBody(req);
  try {
    return JSON.parse(text);
  } catch {
    return { raw: text };
  }
}

export function sendJson(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

// Route modules in service/routes/ each export `routes`: a list of
// { method, path (string or RegExp), handle(req, res, ctx) }.
async function loadRoutes() {
  const dir = path.join(root, 'service', 'routes');
  const list = [];
  if (!fs.existsSync(dir)) return list;
  for (const name of fs.readdirSync(dir).sort()) {
    if (!name.endsWith('.mjs')) continue;
    const mod = await import(pathToFileURL(path.join(dir, name)).href);
    list.push(...(mod.routes || []));
  }
  return list;
}

// Answers a route from the test's script: `ctx.script[name]` is { status, body } (a JSON value,
// or a string sent as is) or a function of (req, url, ctx) giving one; `fallback` otherwise.
export async function scripted(res, ctx, name, req, url, fallback) {
  let a = ctx.script[name];
  if (typeof a === 'function') a = await a(req, url, ctx);
  a = a || fallback;
  if (typeof a.body === 'string' || Buffer.isBuffer(a.body)) {
    res.writeHead(a.status || 200, { 'Content-Type': a.type || 'text/plain; charset=utf-8', 'Cache-Control': 'no-store' });
    return res.end(a.body);
  }
  if (a.body === undefined) {
    res.writeHead(a.status || 204);
    return res.end();
  }
  return sendJson(res, a.status || 200, a.body);
}

// `probe` (with `fixtures`): a script in tests/fixtures/pages that the app's main page loads after
// its own, so a test can drive the real front end from inside.
export async function startStandin({ port = 0, appDir = path.join(root, 'app'), fixtures = false, probe = null } = {}) {
  const reports = [];
  const waiters = [];
  const routes = await loadRoutes();
  // script: answers that tests set for the AI-service routes; requests: what those routes received.
  const script = {};
  const requests = [];
  const ctx = { root, reports, appDir, script, requests };
  // Handlers a test harness puts in front of everything else; each answers true when it took the
  // request.
  const hooks = [];

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const p = decodeURIComponent(url.pathname);
    try {
      for (const h of hooks) if (await h(req, res, url, p)) return;
      for (const r of routes) {
        if (r.method && r.method !== req.method) continue;
        if (typeof r.path === 'string' ? r.path === p : r.path.test(p)) return await r.handle(req, res, ctx, url);
      }
      if (fixtures && p === '/__report' && req.method === 'POST') {
        reports.push(await readJson(req));
        for (const w of waiters.splice(0)) w();
        res.writeHead(204, { 'Access-Control-Allow-Origin': '*' });
        return res.end();
      }
      if (fixtures && p === '/__reports' && req.method === 'GET') return sendJson(res, 200, reports);
      // A response that arrives in two parts `ms` apart, as a streaming reply does.
      if (fixtures && p === '/__slow') {
        res.writeHead(200, { 'Content-Type': 'text/plain', 'Cache-Control': 'no-store' });
        res.write('first ');
        const timer = setTimeout(() => res.end('last'), Number(url.searchParams.get('ms')) || 3000);
        res.on('close', () => clearTimeout(timer));
        return;
      }
      if (fixtures && p.startsWith('/__vesk/__test/')) {
        return serveFile(res, path.join(root, 'tests', 'fixtures', 'pages'), p.slice('/__vesk/__test/'.length));
      }
      if (fixtures && p.startsWith('/__fixtures/')) {
        return serveFile(res, path.join(root, 'tests', 'fixtures', 'pages'), p.slice('/__fixtures/'.length));
      }
      if (p === '/__vesk' || p === '/__vesk/') {
        res.writeHead(302, { Location: '/__vesk/index.html' });
        return res.end();
      }
      if (fixtures && probe && p === '/__vesk/index.html') {
        const page = fs.readFileSync(path.join(appDir, 'index.html'), 'utf8');
        const tag = `<script type="module" src="/__vesk/__test/${encodeURI(probe)}"></script>\n`;
        res.writeHead(200, { 'Content-Type': TYPES['.html'], 'Cache-Control': 'no-store' });
        return res.end(page.replace('</body>', tag + '</body>'));
      }
      if (p.startsWith('/__vesk/')) return serveFile(res, appDir, p.slice('/__vesk/'.length));
      return notFound(res);
    } catch (e) {
      if (!res.headersSent) sendJson(res, 500, { error: String((e && e.message) || e) });
      else res.end();
    }
  });
  // Idle connections are closed by the client, never here: a server that closes one just as the
  // client sends on it fails that request ("fetch failed"), which a busy machine makes likely.
  server.keepAliveTimeout = 0;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    server,
    origin,
    appDir,
    reports,
    script,
    requests,
    // Resolves with the first report that `match` accepts, waiting up to `ms`.
    async waitFor(match, ms = 30000) {
      const end = Date.now() + ms;
      for (;;) {
        const hit = reports.find(match);
        if (hit) return hit;
        if (Date.now() > end) throw new Error('timed out waiting for a report; got ' + JSON.stringify(reports));
        await new Promise((r) => {
          waiters.push(r);
          setTimeout(r, 200);
        });
      }
    },
    // Adds a handler (req, res, url, path) => true when it answered; answers a function that
    // removes it.
    use(handler) {
      hooks.push(handler);
      return () => hooks.splice(hooks.indexOf(handler) >>> 0, 1);
    },
    close: () => new Promise((r) => server.close(r)),
  };
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const args = process.argv.slice(2);
  const opt = (name) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
  };
  // No top-level await: route modules import this module, and waiting here would deadlock them.
  startStandin({
    port: Number(opt('--port') ?? 8917),
    appDir: opt('--app') ? path.resolve(opt('--app')) : undefined,
    fixtures: args.includes('--fixtures'),
  }).then(
    (s) => console.log(`standin listening ${s.origin}`),
    (e) => {
      console.error(`standin: ${e.message}`);
      process.exit(1);
    },
  );
}
