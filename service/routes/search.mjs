// The web search engine behind the browser pane's address field in development and tests:
// GET /?q=<text> answers a small results page naming the query, so searches stay on loopback.
const escapeHtml = (s) => s.replace(/[&<>"']/g, (c) => '&#' + c.charCodeAt(0) + ';');

export const routes = [
  {
    method: 'GET',
    path: '/',
    handle(req, res, ctx, url) {
      const q = url.searchParams.get('q') ?? '';
      ctx.requests?.push({ method: 'GET', path: url.pathname, query: url.search });
      const text = escapeHtml(q);
      const body = '<!doctype html><html><head><meta charset="utf-8"><title>' + text + ' - Search</title></head>' +
        '<body><main><h1>Results for “' + text + '”</h1><p>The local stand-in has no results.</p></main></body></html>';
      res.writeHead(200, {
        'Content-Type': 'text/html; charset=utf-8',
        'Content-Length': Buffer.byteLength(body),
        'Cache-Control': 'no-store',
      });
      res.end(body);
    },
  },
];
