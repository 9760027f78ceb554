// Published libraries that the page loads by address, served from the pinned npm packages:
//   GET /__lib/<package>@<version>/<file inside the package>
// Only packages listed under "dependencies" in package.json are served, and only at the exact
// version installed, so a page can never pull in code that the lock file does not pin.
import fs from 'node:fs';
import path from 'node:path';

const TYPES = {
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
  '.svg': 'image/svg+xml',
  '.map': 'application/json',
  '.wasm': 'application/wasm',
};

// package name -> its folder, filled once per root.
const pinned = new Map();

function pinnedPackages(root) {
  if (pinned.has(root)) return pinned.get(root);
  const map = new Map();
  try {
    const pkg = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
    for (const [name, want] of Object.entries(pkg.dependencies || {})) {
      const dir = path.join(root, 'node_modules', name);
      try {
        const have = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8')).version;
        if (have === want) map.set(name + '@' + want, dir);
      } catch {
        // Not installed: not served.
      }
    }
  } catch {
    // No package.json: nothing is served.
  }
  pinned.set(root, map);
  return map;
}

export function resolveLib(root, pathname) {
  const m = /^\/__lib\/((?:@[^/@]+\/)?[^/@]+@[^/]+)\/(.+)$/.exec(pathname);
  if (!m) return null;
  const dir = pinnedPackages(root).get(m[1]);
  if (!dir) return null;
  const file = path.resolve(dir, '.' + path.posix.normalize('/' + m[2]));
  if (!file.startsWith(dir + path.sep)) return null;
  return file;
}

export const routes = [
  {
    method: 'GET',
    path: /^\/__lib\//,
    handle(req, res, ctx, url) {
      const file = resolveLib(ctx.root, decodeURIComponent(url.pathname));
      const st = file && fs.statSync(file, { throwIfNoEntry: false });
      if (!st || !st.isFile()) {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        return res.end('not found');
      }
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream',
        'Content-Length': st.size,
        // Versioned addresses never change content.
        'Cache-Control': 'public, max-age=31536000, immutable',
        'Access-Control-Allow-Origin': '*',
      });
      fs.createReadStream(file).pipe(res);
    },
  },
];
