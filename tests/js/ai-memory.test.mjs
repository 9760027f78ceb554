import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseProfile, buildProfile, applySection, profileForPrompt, profilePrompt, factKey, factTimeline, factAge, PROFILE_MAX } from '../../app/ai-memory.js';

test('memory file: parse and build keep text before the first heading as its own section', () => {
  const file = 'call me Sam\r\n## About you\n- studies maths\n### not a heading\n##nospace\n\n## Empty\n';
  const s = parseProfile(file);
  assert.deepEqual(s, [
    { title: '', body: 'call me Sam' },
    { title: 'About you', body: '- studies maths\n### not a heading\n##nospace' },
    { title: 'Empty', body: '' },
  ]);
  assert.equal(buildProfile(s), 'call me Sam\n\n## About you\n- studies maths\n### not a heading\n##nospace\n\n## Empty');
  assert.deepEqual(parseProfile(42), []);
});

test('applying a section: case-insensitive replace, removal, cleaned names, refused changes', () => {
  const file = '## About you\n- Sam';
  assert.equal(applySection(file, 'about YOU', '- Samira'), '## About you\n- Samira');
  assert.equal(applySection(file, 'Goals', '- pass exams'), '## About you\n- Sam\n\n## Goals\n- pass exams');
  assert.equal(applySection(file, 'about you', '  '), '');
  assert.equal(applySection(file, 'Nope', ''), file);
  assert.equal(applySection(file, '###', 'x'), file);
  assert.equal(applySection(file, '## Work\n& study', 'x'), file + '\n\n## Work & study\nx');
  assert.equal(applySection(file, 'Long', 'y'.repeat(2000)), file + '\n\n## Long\n' + 'y'.repeat(1200));
  assert.equal(applySection(null, 'A', 'b'), '## A\nb');
});

test('a full file refuses a section that leaves under 80 characters of room, and cuts one that fits', () => {
  const full = '## Notes\n' + 'n'.repeat(5981);
  assert.equal(full.length, 5990);
  assert.equal(applySection(full, 'Interests', 'chess'), full);
  const roomy = '## Notes\n' + 'n'.repeat(5800);
  const out = applySection(roomy, 'Interests', 'c'.repeat(1000));
  assert.ok(out.length <= PROFILE_MAX, String(out.length));
  assert.ok(out.startsWith(roomy + '\n\n## Interests\nccc'));
  assert.ok(out.length >= PROFILE_MAX - 1);
});

test('the file in a request: cut at 3000 with a note; the prompt follows the switch', () => {
  assert.equal(profileForPrompt('x'.repeat(3001)), 'x'.repeat(3000) + '\n[… the rest of the file was left out …]');
  const on = profilePrompt('## About you\n- Sam', true);
  assert.ok(on.startsWith('\n\nYour memory file about this user.'));
  assert.ok(on.includes('<memory_file>\n## About you\n- Sam\n</memory_file>'));
  assert.ok(on.includes('sections such as About you, Interests, Preferences, Work & study, Goals & projects, People & places, How to help me;'));
  const off = profilePrompt('', false);
  assert.equal(
    off,
    '\n\nYour memory file about this user is still empty.\n\nThe user has switched learning off: do NOT call remember_fact, update_memory or update_profile, and do not ask questions meant to learn about them. Only use what is written above.',
  );
});

test('fact keys are FNV-1a over UTF-16 code units', () => {
  assert.equal(factKey('abc'), 'f1a47e90b');
  assert.equal(factKey(''), 'f811c9dc5');
  assert.equal(factKey('likes tea'), factKey('likes tea'));
  assert.notEqual(factKey('€'), factKey('\u00ac\u0020'));
});

test('fact timeline groups by local day and age labels', () => {
  const now = new Date(2025, 5, 15, 10, 0).getTime();
  const yesterdayEvening = new Date(2025, 5, 14, 21, 0).getTime();
  const facts = ['old', 'today a', 'yesterday', 'no time', 'today b', 'month'];
  const times = {
    [factKey('old')]: new Date(2025, 0, 1).getTime(),
    [factKey('today a')]: now - 60000,
    [factKey('today b')]: now - 60000,
    [factKey('yesterday')]: yesterdayEvening,
    [factKey('month')]: new Date(2025, 5, 1).getTime(),
  };
  const g = factTimeline(facts, times, now);
  assert.deepEqual(
    g.map((x) => [x.label, x.facts.map((f) => f.text)]),
    [
      ['Today', ['today b', 'today a']],
      ['This week', ['yesterday']],
      ['This month', ['month']],
      ['Earlier', ['old', 'no time']],
    ],
  );
  const cases = [
    [0, ''],
    [now - 20000, 'just now'],
    [now - 5 * 60000, '5 min ago'],
    [now - 3 * 3600000, '3 h ago'],
    [now - 13 * 86400000, '13 d ago'],
  ];
  for (const [t, want] of cases) assert.equal(factAge(t, now), want);
  assert.doesNotMatch(factAge(new Date(2025, 0, 2).getTime(), now), /2025/);
  assert.match(factAge(new Date(2024, 0, 2).getTime(), now), /2024/);
});
