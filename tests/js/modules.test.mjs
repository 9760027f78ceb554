// The front end as files: what the program embeds, and how its modules load one another.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const appDir = path.join(root, 'app');

function filesUnder(dir, prefix = '') {
  const out = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const rel = prefix + '/' + e.name;
    if (e.isDirectory()) out.push(...filesUnder(path.join(dir, e.name), rel));
    else out.push(rel);
  }
  return out;
}

// The program serves only the listed files: a module left off the list is a failed import in the
// real window while every browser test still passes.
test('storedFiles lists every file of app/, sorted', () => {
  const { storedFiles } = JSON.parse(fs.readFileSync(path.join(root, 'config', 'app.json'), 'utf8'));
  assert.deepEqual(storedFiles, [...storedFiles].sort(), 'the list is sorted');
  assert.deepEqual([...storedFiles].sort(), filesUnder(appDir).sort());
});

// The modules a module names by a literal path: static imports, re-exports and import('./x.js').
function importsOf(text) {
  const out = new Set();
  const patterns = [/^\s*(?:import|export)\b[^;'"]*?\bfrom\s*'(\.\/[^']+)'/gm, /^\s*import\s*'(\.\/[^']+)'/gm, /\bimport\(\s*'(\.\/[^']+)'\s*\)/g];
  for (const re of patterns) for (const m of text.matchAll(re)) out.add(m[1].slice(2));
  return out;
}

function findCycle(graph) {
  const state = new Map();
  const trail = [];
  const visit = (name) => {
    state.set(name, 'open');
    trail.push(name);
    for (const next of graph.get(name) || []) {
      if (state.get(next) === 'open') return [...trail.slice(trail.indexOf(next)), next];
      if (!state.has(next)) {
        const found = visit(next);
        if (found) return found;
      }
    }
    trail.pop();
    state.set(name, 'done');
    return null;
  };
  for (const name of graph.keys()) if (!state.has(name)) {
    const found = visit(name);
    if (found) return found;
  }
  return null;
}

test('the modules of app/ import one another without a cycle', () => {
  const graph = new Map();
  for (const name of fs.readdirSync(appDir).filter((n) => n.endsWith('.js'))) {
    const deps = importsOf(fs.readFileSync(path.join(appDir, name), 'utf8'));
    for (const d of deps) assert.ok(fs.existsSync(path.join(appDir, d)), `${name} imports ${d}, which is missing`);
    graph.set(name, deps);
  }
  // The reader itself: it must see the imports of the split main module and a cycle when there is one.
  assert.ok(graph.get('app.js').has('chat-send.js') && graph.get('agent.js').has('plugins.js'));
  assert.deepEqual(findCycle(new Map([['a.js', ['b.js']], ['b.js', ['c.js']], ['c.js', ['a.js']]])), ['a.js', 'b.js', 'c.js', 'a.js']);
  assert.equal(findCycle(graph), null);
});
