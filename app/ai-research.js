// Deep research: the service runs one short step per request and the page drives the steps (plan,
// gather, refine, write), numbers the sources itself and appends their list, so that no link in the
// report can be invented. The pure parts touch no page, so node can import them.
import { endpoints, readStream } from './api.js';
import { cutText } from './desk.js';
import { failText } from './fail-text.js';
import { state, mods, startReply, endReply, setSending, replyView, renderAnswer, follow, jumpToEnd, save, renderList, repaintGap } from './app.js';

export const MAX_QUERIES = 8;
export const FOUND_MAX = 20;
const CONTEXT_CHARS = 500;
const REPORT_MIN = 80;
const TITLE_MAX = 140;

export const NO_SOURCES = "I couldn't find any readable sources for that. Try rephrasing the question.";
export const EMPTY_REPORT = 'The report came back empty. Try again in a moment.';
export const TIMED_OUT = 'Deep research timed out: the service took too long to answer. Try again in a moment.';
// Each step's answer must come within STEP_MS; the report, once it streams, may pause for as long
// between two of its pieces.
export const STEP_MS = 90000;
export const NEEDS_SIGN_IN = 'Deep research needs a signed-in account. Sign in with the account button at the bottom of the sidebar, then ask again.';

// ---- pure helpers -----------------------------------------------------------------------------

// One key per page: host without "www.", path without trailing slashes, query; lower-cased.
export function sourceKey(url) {
  const text = String(url ?? '');
  try {
    const u = new URL(text);
    return (u.hostname.replace(/^www\./i, '') + u.pathname.replace(/\/+$/, '') + u.search).toLowerCase();
  } catch {
    return text;
  }
}

// The report as the person may see it while it grows: no thinking, closed or not.
export function withoutThinking(text) {
  return String(text ?? '').replace(/<think>[\s\S]*?(?:<\/think>|$)/g, '');
}

export function citedNumbers(report) {
  const seen = new Set();
  for (const m of String(report ?? '').matchAll(/\[(\d{1,2})\]/g)) seen.add(Number(m[1]));
  return seen;
}

function sourceTitle(s) {
  return cutText(
    String(s.title ?? '')
      .replace(/[[\]\r\n]+/g, ' ')
      .trim(),
    TITLE_MAX,
  );
}

// Characters the reply renderer reads as markup (code, maths, emphasis, tags), shown in a title as
// look-alikes: a title is only ever text inside its own link.
const LOOK_ALIKE = { '`': 'ˋ', $: '＄', '\\': '∖', '*': '∗', '~': '∼', '<': '‹', '>': '›', _: '＿' };
const wordChar = (c) => /[A-Za-z0-9]/.test(c || '');

export function plainTitle(t) {
  return String(t).replace(/[`$\\*~<>_]/g, (c, i, all) => (c === '_' && wordChar(all[i - 1]) && wordChar(all[i + 1]) ? c : LOOK_ALIKE[c]));
}

// A source's web address as the renderer's link rule reads it, or null for anything but http(s).
// Past the host, every character other than letters, digits and - . / ? = & % # + , ; @ is
// percent-encoded, so no ")", bracket, quote or markup character can end the link early or start
// another element.
export function linkAddress(url) {
  let u;
  try {
    u = new URL(String(url ?? ''));
  } catch {
    return null;
  }
  if (u.protocol !== 'http:' && u.protocol !== 'https:') return null;
  const hex = (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0');
  const rest = (u.pathname + u.search + u.hash).replace(/[^A-Za-z0-9\-./?=&%#+,;@]/gu, (c) => (c.charCodeAt(0) < 128 ? hex(c) : encodeURIComponent(c)));
  return u.origin + rest;
}

function sourceLine(s) {
  const title = sourceTitle(s);
  const href = linkAddress(s.url);
  if (!href) return '[' + s.n + '] ' + plainTitle(title || String(s.url ?? '').replace(/[[\]\r\n]+/g, ' '));
  return '[' + s.n + '] [' + plainTitle(title || href) + '](' + href + ')';
}

// The list of sources under a report: the cited ones, or all when none of them is cited.
export function sourcesBlock(report, sources) {
  const all = Array.isArray(sources) ? sources : [];
  if (!all.length) return '';
  const cited = citedNumbers(report);
  let shown = all.filter((s) => cited.has(s.n));
  if (!shown.length) shown = all;
  return '\n\n## Sources\n' + shown.map(sourceLine).join('  \n');
}

export function planHead(plan) {
  const steps = plan && Array.isArray(plan.steps) ? plan.steps : [];
  const list = steps.map((s) => '- ' + String((s && s.question) ?? '')).join('\n');
  return '**Researching: ' + String((plan && plan.title) ?? '') + '**\n\n' + list;
}

export function progressLine(p) {
  if (p.phase === 'write') return '*Read ' + p.sources + ' sources. Writing the report…*';
  if (p.phase === 'refine') return '*Checking for gaps…*';
  return '*Searching and reading: ' + Math.min(p.done + 1, p.total) + ' of ' + p.total + ' searches, ' + p.sources + ' pages so far…*';
}

// ---- the run ----------------------------------------------------------------------------------

async function failOf(r) {
  let a = null;
  try {
    a = await r.json();
  } catch {
    // No JSON: the status says it.
  }
  const e = new Error(a && typeof a.error === 'string' && a.error ? a.error : 'Deep research failed (' + r.status + ').');
  e.status = r.status;
  e.signin = !!(a && a.signin);
  return e;
}

function post(base, token, body, signal) {
  return fetch(base + '/api/research', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
    body: JSON.stringify(body),
    signal,
  });
}

// A time limit on one request, renewed by `renew`: its signal aborts with the run's own or when the
// limit passes, and `timedOut` says which.
function timeLimit(outer, ms) {
  const ac = new AbortController();
  let late = false;
  let timer = null;
  const renew = () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      late = true;
      ac.abort();
    }, ms);
  };
  const follow = () => ac.abort();
  if (outer && outer.aborted) ac.abort();
  else if (outer) outer.addEventListener('abort', follow, { once: true });
  renew();
  return {
    signal: ac.signal,
    renew,
    timedOut: () => late && !(outer && outer.aborted),
    end() {
      clearTimeout(timer);
      if (outer) outer.removeEventListener('abort', follow);
    },
  };
}

// Runs `fn` with a limited signal; a request that outlives its limit fails with TIMED_OUT.
async function limited(signal, ms, fn) {
  const t = timeLimit(signal, ms);
  try {
    return await fn(t);
  } catch (e) {
    if (t.timedOut()) throw new Error(TIMED_OUT);
    throw e;
  } finally {
    t.end();
  }
}

function step(base, token, body, signal, ms) {
  return limited(signal, ms, async (t) => {
    const r = await post(base, token, body, t.signal);
    if (!r.ok) throw await failOf(r);
    try {
      return await r.json();
    } catch {
      if (t.signal.aborted) throw new Error('aborted');
      throw new Error('Deep research failed (' + r.status + ').');
    }
  });
}

export async function runResearch({ base = '', token, question, context, model, signal, onPlan, onProgress, onReport, stepMs = STEP_MS } = {}) {
  const plan = (await step(base, token, { step: 'plan', question, context }, signal, stepMs)) || {};
  if (onPlan) onPlan(plan);
  const queue = (Array.isArray(plan.steps) ? plan.steps : []).flatMap((s) => (s && Array.isArray(s.queries) ? s.queries : [])).slice(0, MAX_QUERIES);
  const sources = [];
  const seen = new Set();
  const titles = [];
  let done = 0;
  let total = queue.length;
  const progress = (phase) => onProgress && onProgress({ phase, done, total, sources: sources.length });

  const gatherOne = async (query) => {
    try {
      const a = await step(base, token, { step: 'gather', query, skip: [...seen] }, signal, stepMs);
      for (const s of a && Array.isArray(a.sources) ? a.sources : []) {
        if (!s || typeof s !== 'object') continue;
        const key = sourceKey(s.url);
        if (seen.has(key)) continue;
        seen.add(key);
        sources.push({ n: sources.length + 1, title: String(s.title ?? ''), url: String(s.url ?? ''), text: String(s.text ?? '') });
        titles.push(String(s.title ?? ''));
      }
      return null;
    } catch (e) {
      // A single failed search costs only its pages, unless the run cannot go on at all.
      return signal?.aborted || (e && (e.signin || e.status === 429)) ? e : null;
    } finally {
      done++;
      progress('gather');
    }
  };
  const gather = async (list) => {
    for (let i = 0; i < list.length; i += 2) {
      progress('gather');
      const fatal = (await Promise.all(list.slice(i, i + 2).map(gatherOne))).find(Boolean);
      if (fatal) throw fatal;
    }
  };

  await gather(queue);
  if (queue.length < MAX_QUERIES && sources.length) {
    try {
      progress('refine');
      const a = await step(base, token, { step: 'refine', question, found: titles.slice(0, FOUND_MAX) }, signal, stepMs);
      const more = (a && Array.isArray(a.queries) ? a.queries : []).slice(0, MAX_QUERIES - queue.length);
      total += more.length;
      await gather(more);
    } catch (e) {
      if (signal?.aborted) throw e;
    }
  }
  if (!sources.length) throw new Error(NO_SOURCES);

  progress('write');
  const { content } = await limited(signal, stepMs, async (t) => {
    const r = await post(base, token, { step: 'write', question, model, notes: sources }, t.signal);
    if (!r.ok || !r.body) throw await failOf(r);
    return readStream(r.body, { onDelta: (text) => onReport && onReport(withoutThinking(text)), onActivity: t.renew });
  });
  const report = String(content).replace(/<think>[\s\S]*?<\/think>/g, '').trim();
  if (report.length < REPORT_MIN) throw new Error(EMPTY_REPORT);
  return { report: report + sourcesBlock(report, sources), sources, title: String(plan.title ?? '') };
}

// ---- the reply in the main page ---------------------------------------------------------------

function contextOf(chat) {
  return chat.messages
    .slice(-3, -1)
    .map((m) => (m.role === 'user' ? 'Person: ' : 'vesk AI: ') + cutText(m.content ?? '', CONTEXT_CHARS))
    .join('\n');
}

async function tokenOf() {
  try {
    return mods.acct && mods.acct.idToken ? (await mods.acct.idToken()) || null : null;
  } catch {
    return null;
  }
}

export async function sendResearch(chat, topic) {
  const ac = startReply(chat.id);
  setSending(true);
  state.following = true;
  const view = replyView();
  document.getElementById('messages').append(view.row);
  jumpToEnd();
  const bubble = view.bubble;
  const show = (md, final) => {
    bubble.classList.remove('thinking');
    renderAnswer(bubble, '', md, final);
    follow();
  };
  let head = '';
  let report = '';
  let timer = null;
  let lastPaint = 0;
  const paint = () => {
    timer = null;
    lastPaint = performance.now();
    show(report, false);
  };
  try {
    const token = await tokenOf();
    if (!token) {
      bubble.classList.remove('thinking');
      bubble.classList.add('error');
      bubble.textContent = NEEDS_SIGN_IN;
      return;
    }
    const res = await runResearch({
      base: endpoints.ai,
      token,
      question: topic,
      context: contextOf(chat),
      model: state.settings.model || undefined,
      signal: ac.signal,
      onPlan(plan) {
        head = planHead(plan);
        if (!report) show(head + '\n\n*Searching…*', false);
      },
      onProgress(p) {
        if (!report) show(head + '\n\n' + progressLine(p), false);
      },
      onReport(text) {
        report = text;
        if (!report) return;
        const since = performance.now() - lastPaint;
        const gap = repaintGap(report.length);
        if (since >= gap) {
          clearTimeout(timer);
          paint();
        } else if (!timer) timer = setTimeout(paint, gap - since);
      },
    });
    clearTimeout(timer);
    view.status.textContent = '';
    show(res.report, true);
    chat.messages.push({ role: 'assistant', content: res.report });
    chat.updatedAt = Date.now();
    save();
    renderList();
  } catch (e) {
    clearTimeout(timer);
    view.status.textContent = '';
    bubble.classList.remove('thinking');
    const partial = report.trim();
    if (ac.signal.aborted) {
      if (partial) show(partial, true);
      else bubble.textContent = '(stopped)';
    } else {
      bubble.textContent = failText(e, 'Deep research failed.');
      bubble.classList.add('error');
    }
  } finally {
    endReply(ac);
    if (!state.reply.abort) setSending(false);
  }
}
