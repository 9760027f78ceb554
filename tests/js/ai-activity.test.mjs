// Activity cards, titles, history folding, file names and the sandbox document (running one is
// in the page tests).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { parse } from 'parse5';
import {
  ACTIVITY_CSP,
  activityBuilding,
  activityCard,
  activityFileName,
  activityTitle,
  foldActivities,
  isActivityKind,
  sandboxDocument,
} from '../../app/ai-activity.js';
import { callInWorker } from './in-worker.mjs';

test('titles', () => {
  const cases = [
    ['<title>Quiz &amp; <b>fun</b></title><h1>No</h1>', 'Quiz & fun'],
    ['<TITLE lang="en">  Tabs\n\tand  lines </TITLE>', 'Tabs and lines'],
    ['<h2>Quiz</h2><p>…', 'Quiz'],
    ['<p>x</p><h3 class="a">&lt;3 &quot;q&quot; &#39;s&#39; &amp;lt;</h3><h1>later</h1>', '<3 "q" \'s\' &lt;'],
    ['<title> </title><h1>Fallback</h1>', 'Activity'],
    ['<header>no heading</header><h4>four</h4>', 'Activity'],
    ['<title>' + 'x'.repeat(100) + '</title>', 'x'.repeat(80)],
    ['<titlex>no</titlex>', 'Activity'],
  ];
  for (const [src, want] of cases) assert.equal(activityTitle(src), want, src);
});

test('cards: kind, card, building card', () => {
  assert.ok(isActivityKind('ACTIVITY') && !isActivityKind('html'));
  const card = activityCard('<title>A "b" &lt;c&gt;</title>\u00a0');
  assert.match(card, /^<div class="ai-activity" data-src="%3Ctitle%3EA%20%22b%22%20%26lt%3Bc%26gt%3B%3C%2Ftitle%3E%C2%A0">/);
  assert.match(card, /<b>A "b" &lt;c&gt;<\/b><small>Interactive activity<\/small><\/span><button type="button" class="ai-activity-open" data-act="open">Open<\/button><\/div>$/);
  assert.match(card, /<span class="ai-activity-ico" aria-hidden="true">/);
  const lines = [
    ['', '0 lines so far'],
    ['<p>', '1 line so far'],
    ['<p>\n', '1 line so far'],
    ['a\nb', '2 lines so far'],
    ['a\nb\nc\n', '3 lines so far'],
  ];
  for (const [src, want] of lines) {
    const html = activityBuilding(src);
    assert.match(html, /^<div class="ai-activity building">/);
    assert.match(html, /<b>Building an activity…<\/b>/);
    assert.match(html, /<span class="ai-activity-spin"><\/span><\/div>$/);
    assert.ok(html.includes(`<small>${want}</small>`), `${JSON.stringify(src)} -> ${want}`);
  }
});

test('history folding keeps the page code out of what the model is sent again', () => {
  const note = (t) => `[you made an interactive activity here: "${t}" (its code is not repeated)]`;
  const cases = [
    ['Try this:\n```activity\n<title>Flashcards</title><script>secret()</script>\n```\nBye', `Try this:\n${note('Flashcards')}\nBye`],
    ['```ACTIVITY extra\n<h1>Caps</h1>\n```', note('Caps')],
    ['a\n```activity\n<h2>One</h2>```\n```Activity\n<h2>Two</h2>\n```', `a\n${note('One')}\n${note('Two')}`],
    ['```activity\n<h2>Unfinished</h2><script>x()', note('Unfinished')],
    ['```activity no newline', '```activity no newline'],
    ['plain text', 'plain text'],
  ];
  for (const [text, want] of cases) assert.equal(foldActivities(text), want, text);
  const obj = { a: 1 };
  assert.equal(foldActivities(obj), obj);
  assert.equal(foldActivities(null), null);
});

// Large enough that searching to the end of the line again from every opener takes many minutes:
// a regression fails by the timeout, never by a measured time.
test('history folding reads a line of many openers once', { timeout: 60_000 }, async (t) => {
  const line = '```activity'.repeat(400_000);
  const url = new URL('../../app/ai-activity.js', import.meta.url);
  assert.equal(await callInWorker(t, url, 'foldActivities', line), line);
  const closed = '```activity\n<h2>A</h2>' + line;
  assert.equal(await callInWorker(t, url, 'foldActivities', closed), '[you made an interactive activity here: "A" (its code is not repeated)]' + 'activity' + line.slice(11));
});

test('file names for saving', () => {
  const cases = [
    ['A/B?', 'A B.html'],
    ['a\\b:c*d?e"f<g>h|i', 'a b c d e f g h i.html'],
    ['  //x//  ', 'x.html'],
    ['y'.repeat(70), 'y'.repeat(60) + '.html'],
  ];
  for (const [title, want] of cases) assert.equal(activityFileName(title), want, title);
});

// --- The sandbox document ---

function* walk(node) {
  for (const child of node.childNodes || []) {
    yield child;
    yield* walk(child.content || child);
  }
}

const attrOf = (el, name) => (el.attrs.find((a) => a.name === name) || {}).value;

// What a browser parses out of the sandbox document: the policy's element, whether it sits in
// the head, and every script or other element able to fetch or run code that comes before it.
function policyFirst(doc) {
  const tree = parse(doc);
  const before = [];
  for (const n of walk(tree)) {
    if (!n.tagName) continue;
    if (n.tagName === 'meta' && attrOf(n, 'http-equiv') === 'Content-Security-Policy') {
      return { inHead: n.parentNode.tagName === 'head', content: attrOf(n, 'content'), before };
    }
    if (!['html', 'head', 'body'].includes(n.tagName)) before.push(n.tagName);
  }
  return { inHead: false, content: null, before };
}

test('the policy leads the document, whatever the page looks like', () => {
  const sources = [
    '<h2>Quiz</h2><p>…',
    '<!doctype html><html lang="en"><head><title>T</title></head><body><script>x()</script></body></html>',
    '<html><body><header>top</header><script>x()</script></body></html>',
    '<script>fetch("/leak")</script><html><head></head><body></body></html>',
    '<!-- <head> --><html><head><script>x()</script></head></html>',
    '<html data-x="><head>"><head><script>x()</script></head></html>',
    '<html><!-- c --><head><script>x()</script></head></html>',
    '<html><body><script>var s = "<head>"; x()</script></body></html>',
    '<p>text</p><script>var h = "<html>"</script><img src=x>',
    '<!doctype html><html><HEAD >\n<meta http-equiv="Content-Security-Policy" content="default-src *"><script>x()</script>',
    '<svg><script>x()</script></svg><html>',
    '<iframe srcdoc="<head>"></iframe><html><head>',
    '<textarea><html><head></textarea><script>x()</script>',
  ];
  for (const src of sources) {
    const doc = sandboxDocument(src);
    const p = policyFirst(doc);
    assert.equal(p.content, ACTIVITY_CSP, src);
    assert.ok(p.inHead, `policy in the head: ${src}`);
    assert.deepEqual(p.before, [], `nothing of the page's own before the policy: ${src}\n${doc.slice(0, 300)}`);
  }
});

test('plain pages get the preamble first in their own head', () => {
  const frag = sandboxDocument('<h2>Quiz</h2><p>…');
  assert.match(frag, /^<!doctype html><html><head><meta http-equiv="Content-Security-Policy" content="[^"]+"><meta name="viewport" content="width=device-width,initial-scale=1"><meta name="color-scheme" content="light dark">(<script>[\s\S]*?<\/script>){4}<meta charset="utf-8"><meta name="viewport"[^>]*><\/head><body><h2>Quiz<\/h2><p>…<\/body><\/html>$/);
  const full = '<!DOCTYPE html>\n<html lang="en">\n<head>\n<title>T</title></head><body></body></html>';
  const doc = sandboxDocument(full);
  assert.ok(doc.startsWith('<!DOCTYPE html>\n<html lang="en">\n<head><meta http-equiv="Content-Security-Policy"'));
  assert.ok(doc.endsWith('\n<title>T</title></head><body></body></html>'));
  const noHead = sandboxDocument('<html><body><header>x</header></body></html>');
  assert.match(noHead, /^<html><head><meta http-equiv="Content-Security-Policy".*<\/script><\/head><body><header>x<\/header>/);
  assert.equal(ACTIVITY_CSP, "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob:; media-src data: blob:; font-src data:; form-action 'none'; base-uri 'none'");
  // The frame's own page carries the same policy from its first byte on.
  const frame = fs.readFileSync(new URL('../../app/activity-frame.html', import.meta.url), 'utf8');
  assert.equal(frame.match(/http-equiv="Content-Security-Policy" content="([^"]*)"/)[1], ACTIVITY_CSP);
});
