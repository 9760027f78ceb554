// Deep research driven by the page: the steps' requests, the gather queue and its limits, source
// numbering without repeats, the failures that stop a run, and the cited sources list.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { runResearch, sourcesBlock, sourceKey, linkAddress, withoutThinking, progressLine, NO_SOURCES, EMPTY_REPORT, TIMED_OUT } from '../../app/ai-research.js';
import { parseAiMarkdown } from '../../app/md.js';

const realFetch = globalThis.fetch;
afterEach(() => {
  globalThis.fetch = realFetch;
});

const REPORT = 'Heat pumps are efficient [1]. Boilers are cheaper to install [2]. ' + 'More words. '.repeat(5);
const stream = (...pieces) => pieces.map((p) => 'data: ' + JSON.stringify({ choices: [{ delta: { content: p } }] }) + '\n').join('') + 'data: [DONE]\n';
const json = (v, status = 200) => new Response(JSON.stringify(v), { status, headers: { 'Content-Type': 'application/json' } });

// A scripted service: steps maps a step name to a function of (body, n) giving a Response.
function service(steps) {
  const calls = [];
  globalThis.fetch = async (url, init) => {
    const body = JSON.parse(init.body);
    calls.push({ url, headers: init.headers, body });
    const n = calls.filter((c) => c.body.step === body.step).length - 1;
    return steps[body.step](body, n, init);
  };
  return calls;
}

const plan = (queries) => json({ title: 'Heating', steps: [{ question: 'Q1', queries: queries.slice(0, 3) }, { question: 'Q2', queries: queries.slice(3) }] });
const page = (url, title = url) => ({ title, url, text: 'text of ' + url });

test('a run: plan, gather in pairs with skip keys, refine, write; duplicate pages count once', async () => {
  const found = {
    a: [page('https://www.example.com/heat/', 'Heat [pumps]\r\nguide'), page('https://example.com/boiler?x=1')],
    b: [page('https://example.com/heat'), page('https://other.org/')],
    c: [page('HTTPS://EXAMPLE.com/boiler?x=1'), page('not a url')],
    r1: [page('https://late.net/x')],
  };
  const calls = service({
    plan: () => plan(['a', 'b', 'c']),
    gather: (b) => (b.query === 'fail' ? json({ error: 'search broke' }, 500) : json({ sources: found[b.query] || [] })),
    refine: () => json({ queries: ['r1', 'fail', 'r3', 'r4', 'r5', 'r6'] }),
    write: () => new Response(stream('<think>plan it</think>', REPORT)),
  });
  const progress = [];
  const reports = [];
  const res = await runResearch({
    base: 'https://ai.test',
    token: 'tok',
    question: 'heat pumps?',
    context: 'Person: hi',
    model: 'deep',
    onPlan: (p) => progress.push('plan:' + p.title),
    onProgress: (p) => progress.push(p.phase + ' ' + p.done + '/' + p.total + ' ' + p.sources),
    onReport: (r) => reports.push(r),
  });
  assert.equal(calls[0].url, 'https://ai.test/api/research');
  assert.deepEqual(calls[0].headers, { 'Content-Type': 'application/json', Authorization: 'Bearer tok' });
  assert.deepEqual(calls[0].body, { step: 'plan', question: 'heat pumps?', context: 'Person: hi' });
  // Both requests of a pair start with the keys seen before the pair.
  assert.deepEqual(calls[1].body, { step: 'gather', query: 'a', skip: [] });
  assert.deepEqual(calls[2].body.skip, []);
  assert.deepEqual(calls[3].body, { step: 'gather', query: 'c', skip: ['example.com/heat', 'example.com/boiler?x=1', 'other.org'] });
  assert.deepEqual(calls[4].body, { step: 'refine', question: 'heat pumps?', found: ['Heat [pumps]\r\nguide', 'https://example.com/boiler?x=1', 'https://other.org/', 'not a url'] });
  // 3 queries in the plan leave room for 5 more.
  assert.deepEqual(calls.filter((c) => c.body.step === 'gather').map((c) => c.body.query), ['a', 'b', 'c', 'r1', 'fail', 'r3', 'r4', 'r5']);
  const write = calls.at(-1).body;
  assert.deepEqual(Object.keys(write), ['step', 'question', 'model', 'notes']);
  assert.deepEqual(write.notes.map((s) => [s.n, s.url]), [
    [1, 'https://www.example.com/heat/'],
    [2, 'https://example.com/boiler?x=1'],
    [3, 'https://other.org/'],
    [4, 'not a url'],
    [5, 'https://late.net/x'],
  ]);
  assert.deepEqual(progress.slice(0, 6), ['plan:Heating', 'gather 0/3 0', 'gather 1/3 2', 'gather 2/3 3', 'gather 2/3 3', 'gather 3/3 4']);
  assert.ok(progress.includes('refine 3/3 4'));
  assert.equal(progress.at(-1), 'write 8/8 5');
  assert.ok(reports.every((r) => !r.includes('think')));
  assert.equal(res.title, 'Heating');
  assert.equal(res.sources.length, 5);
  assert.equal(res.report, REPORT.trim() + '\n\n## Sources\n[1] [Heat  pumps guide](https://www.example.com/heat/)  \n[2] [https://example.com/boiler?x=1](https://example.com/boiler?x=1)');
});

test('more than 8 queries: only the first 8 are searched and nothing is refined', async () => {
  const calls = service({
    plan: () => plan(['q1', 'q2', 'q3', 'q4', 'q5', 'q6', 'q7', 'q8', 'q9', 'q10']),
    gather: (b) => json({ sources: [page('https://s.org/' + b.query)] }),
    refine: () => assert.fail('no refine'),
    write: () => new Response(stream(REPORT)),
  });
  await runResearch({ token: 't', question: 'q' });
  assert.deepEqual(calls.map((c) => c.body.step), ['plan', ...Array(8).fill('gather'), 'write']);
});

test('failures: a lost search is skipped, sign-in and 429 stop the run, a failed refine is ignored', async () => {
  const ok = () => new Response(stream(REPORT));
  const cases = [
    { name: 'one search fails', gather: (b, n) => (n === 0 ? json({}, 500) : json({ sources: [page('https://a.org/' + n)] })), want: null },
    { name: 'network failure', gather: (b, n) => (n === 0 ? Promise.reject(new TypeError('fetch failed')) : json({ sources: [page('https://a.org/' + n)] })), want: null },
    { name: '429', gather: () => json({ error: 'Slow down' }, 429), want: { message: 'Slow down', status: 429 } },
    { name: 'sign-in', gather: () => json({ signin: true }, 401), want: { message: 'Deep research failed (401).', status: 401, signin: true } },
    { name: 'nothing found', gather: () => json({ sources: [] }), want: { message: NO_SOURCES } },
    { name: 'refine fails', gather: (b, n) => json({ sources: [page('https://a.org/' + n)] }), refine: () => json({}, 429), want: null },
    { name: 'plan fails', plan: () => json({ error: 'No credits left' }, 402), want: { message: 'No credits left', status: 402 } },
    { name: 'empty report', gather: () => json({ sources: [page('https://a.org/')] }), write: () => new Response(stream('<think>long thoughts</think>', 'Too short.')), want: { message: EMPTY_REPORT } },
    { name: 'write refused', gather: () => json({ sources: [page('https://a.org/')] }), write: () => json({}, 503), want: { message: 'Deep research failed (503).' } },
  ];
  for (const c of cases) {
    service({ plan: c.plan || (() => plan(['a', 'b'])), gather: c.gather, refine: c.refine || (() => json({ queries: [] })), write: c.write || ok });
    const run = runResearch({ token: 't', question: 'q' });
    if (c.want) await assert.rejects(run, c.want, c.name);
    else assert.ok((await run).report.startsWith(REPORT.trim()), c.name);
  }
});

// An answer that never comes: the request ends only when its signal aborts.
const never = (init) =>
  new Promise((_, reject) => init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')), { once: true }));
// A report that sends one piece and then goes quiet.
const stalls = (init) =>
  new Response(
    new ReadableStream({
      start(c) {
        c.enqueue(new TextEncoder().encode(stream('The report begins')));
        init.signal.addEventListener('abort', () => c.error(new DOMException('aborted', 'AbortError')), { once: true });
      },
    }),
  );

test('every request has a time limit: a silent plan or report fails clearly, a silent search costs only its pages', async () => {
  const found = (b) => json({ sources: [page('https://a.org/' + b.query)] });
  const cases = [
    { name: 'plan', plan: (b, n, init) => never(init), want: { message: TIMED_OUT } },
    { name: 'report', write: (b, n, init) => stalls(init), want: { message: TIMED_OUT } },
    { name: 'one search', gather: (b, n, init) => (b.query === 'a' ? never(init) : found(b)), want: null },
    { name: 'refine', refine: (b, n, init) => never(init), want: null },
  ];
  for (const c of cases) {
    const calls = service({
      plan: c.plan || (() => plan(['a', 'b'])),
      gather: c.gather || found,
      refine: c.refine || (() => json({ queries: [] })),
      write: c.write || (() => new Response(stream(REPORT))),
    });
    const run = runResearch({ token: 't', question: 'q', stepMs: 100 });
    if (c.want) await assert.rejects(run, c.want, c.name);
    else {
      const res = await run;
      assert.ok(res.report.startsWith(REPORT.trim()), c.name);
      if (c.name === 'one search') assert.deepEqual(res.sources.map((x) => x.url), ['https://a.org/b']);
      assert.equal(calls.at(-1).body.step, 'write', c.name);
    }
  }
});

test('a stop ends the run with the abort, also inside the refine step', async () => {
  const ac = new AbortController();
  service({
    plan: () => plan(['a']),
    gather: () => json({ sources: [page('https://a.org/')] }),
    refine: () => {
      ac.abort();
      return Promise.reject(new DOMException('stopped', 'AbortError'));
    },
    write: () => assert.fail('no write after a stop'),
  });
  await assert.rejects(runResearch({ token: 't', question: 'q', signal: ac.signal }), { name: 'AbortError' });
});

test('the sources list: cited ones only, all when none is cited, none without sources', () => {
  const sources = [1, 2, 3, 4, 5].map((n) => ({ n, title: 'T' + n, url: 'https://s.org/' + n }));
  assert.equal(sourcesBlock('See [2] and [5], not [123].', sources), '\n\n## Sources\n[2] [T2](https://s.org/2)  \n[5] [T5](https://s.org/5)');
  assert.equal(sourcesBlock('No citations.', sources).split('\n').length, 8);
  assert.equal(sourcesBlock('Cites [9] only.', sources).split('\n').length, 8);
  assert.equal(sourcesBlock('x [1]', []), '');
  const long = sourcesBlock('[1]', [{ n: 1, title: ' [[x]] ' + 'y'.repeat(200), url: 'https://u.org/' }]);
  assert.equal(long, '\n\n## Sources\n[1] [x  ' + 'y'.repeat(137) + '](https://u.org/)');
});

test('each source is exactly one link to its own address, whatever its address and title hold', () => {
  const evil = 'https://ok.example/a) ![x](https://evil.example/p.png) [[Sign in again]](https://evil.example/login';
  const sources = [
    { n: 1, title: 'Heat pump (disambiguation)', url: 'https://en.wikipedia.org/wiki/Heat_pump_(disambiguation)' },
    { n: 2, title: 'Looks fine', url: evil },
    { n: 3, title: '**Bold** `code` $x$ <https://evil.example> \\(y\\) __init__ snake_case ~~old~~', url: 'https://docs.example/q?a="b"&c=<d>' },
    { n: 4, title: '', url: 'https://x.example/*a*/_b_/$c$' },
    { n: 5, title: 'Not a web page', url: 'javascript:alert(1)' },
  ];
  const html = parseAiMarkdown('Report [1][2][3][4][5].' + sourcesBlock('[1][2][3][4][5]', sources));
  const links = [...html.matchAll(/<a href="([^"]*)"[^>]*>([\s\S]*?)<\/a>/g)];
  assert.equal(links.length, 4, html);
  assert.ok(!/<img|md-btn|<strong|<em|<code|<del|math/.test(html), html);
  for (const [i, [, href, text]] of links.entries()) {
    const url = sources[i].url;
    assert.equal(href.replace(/&amp;/g, '&'), linkAddress(url));
    // The same address, percent-encoded where the renderer would read markup.
    assert.equal(decodeURIComponent(href.replace(/&amp;/g, '&')), decodeURIComponent(new URL(url).href), url);
    assert.ok(!text.includes('<'), text);
  }
  assert.equal(links[0][2], 'Heat pump (disambiguation)');
  assert.equal(links[2][2], '∗∗Bold∗∗ ˋcodeˋ ＄x＄ ‹https://evil.example› ∖(y∖) ＿＿init＿＿ snake_case ∼∼old∼∼');
  assert.match(html, /\[5\] Not a web page/);
  assert.equal(linkAddress('ftp://x.example/f'), null);
});

test('small helpers: source keys, thinking, progress lines', () => {
  assert.equal(sourceKey('https://WWW.Site.com/A/B///?Q=1#frag'), 'site.com/a/b?q=1');
  assert.equal(sourceKey('https://site.com/'), 'site.com');
  assert.equal(sourceKey('::nope'), '::nope');
  assert.equal(withoutThinking('a<think>x</think>b<think>still'), 'ab');
  assert.equal(progressLine({ phase: 'gather', done: 8, total: 8, sources: 12 }), '*Searching and reading: 8 of 8 searches, 12 pages so far…*');
  assert.equal(progressLine({ phase: 'write', done: 8, total: 8, sources: 12 }), '*Read 12 sources. Writing the report…*');
  assert.equal(progressLine({ phase: 'refine', done: 2, total: 2, sources: 1 }), '*Checking for gaps…*');
});
