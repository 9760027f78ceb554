// The Changes pane's cost per event: every record's line diff made again (as a pane that diffs on
// each draw does) against the pane's per-record cache, for 15 large records of one chat.
// Run: node bench/changes-pane.bench.mjs
import { lineDiff } from '../app/desk.js';
import { diffCache } from '../app/pane-changes.js';

function time(fn, rounds = 3) {
  let best = Infinity;
  for (let r = 0; r < rounds; r++) {
    const t = process.hrtime.bigint();
    fn();
    best = Math.min(best, Number(process.hrtime.bigint() - t) / 1e6);
  }
  return best;
}

// A rewritten file: 1,200 lines in, 1,200 other lines out, so the whole middle is compared.
const lines = (tag, n) => Array.from({ length: n }, (_, i) => `${tag} line ${i} of the file, with some text`).join('\n');
const records = Array.from({ length: 15 }, (_, i) => ({ id: 'x' + i, before: lines('old' + i, 1200), after: lines('new' + i, 1200) }));

const fresh = time(() => records.forEach((r) => lineDiff(r.before, r.after)), 1);
const diffs = diffCache();
records.forEach((r) => diffs.of(r));
const cached = time(() => records.forEach((r) => diffs.of(r)));
console.log(`15 records per event: diffed each time ${fresh.toFixed(1)} ms, from the cache ${cached.toFixed(3)} ms, ratio ${(fresh / Math.max(cached, 0.001)).toFixed(0)}x`);
