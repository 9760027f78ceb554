// The stand-in's web search page, where the pane's address field sends searches by default.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startStandin } from '../../service/standin.mjs';

test('the search page names the query as text, never as markup', async () => {
  const s = await startStandin({ port: 0 });
  try {
    const res = await fetch(s.origin + '/?q=%3Cb%3E%C3%A4+%26+%22x%22');
    assert.equal(res.status, 200);
    assert.match(res.headers.get('content-type'), /^text\/html/);
    const html = await res.text();
    assert.ok(html.includes('<title>&#60;b&#62;ä &#38; &#34;x&#34; - Search</title>'), html);
    assert.ok(!html.includes('<b>'));
    assert.match(await (await fetch(s.origin + '/')).text(), /Results for “”/);
  } finally {
    await s.close();
  }
});
