// The person's answers for plugin servers: asked once per command line, kept per plugin and
// server, asked again when the line changes, one question at a time.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const store = new Map();
globalThis.localStorage = { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, String(v)) };
const consent = await import('../../app/plugin-consent.js');
const { DENIED, UNANSWERED, commandLine, forget, mayStart } = consent;

const plugin = { id: 'kit', name: 'Kit', dir: '/data/plugins/kit' };
const launch = (args = ['-y', 'some-server@latest'], env = { TOKEN: 'secret' }) => ({ command: 'npx', args, env: { ...env, CLAUDE_PLUGIN_ROOT: plugin.dir } });

// A prompt that records what it was asked and gives the queued answers in order.
function prompter(...answers) {
  const asked = [];
  const prompt = async (p, name, s, changed) => {
    asked.push([name, commandLine(s), consent.envNames(s), changed]);
    return answers.shift();
  };
  return { asked, prompt };
}

test('command lines show where each argument ends', () => {
  const cases = [
    [{ command: 'node', args: ['/p/s.mjs', '--port=3'] }, 'node /p/s.mjs --port=3'],
    [{ command: 'npx', args: ['some server', "it's", '', 'a;b'] }, "npx 'some server' 'it'\\''s' '' 'a;b'"],
  ];
  for (const [s, line] of cases) assert.equal(commandLine(s), line);
});

test('asked once per line: an answer is kept, a changed line or value asks again, a closed question is not kept', async () => {
  const p = prompter(true, false, null, true);
  assert.equal(await mayStart(plugin, 'srv', launch(), p.prompt), true);
  assert.equal(await mayStart(plugin, 'srv', launch(), p.prompt), true);
  assert.deepEqual(p.asked, [['srv', 'npx -y some-server@latest', ['TOKEN'], false]]);
  // Nothing of a value is kept in the clear.
  assert.ok(!store.get('vesk-plugin-servers').includes('secret'));

  // Another server of the plugin is its own question; a refusal is kept too.
  assert.equal(await mayStart(plugin, 'other', launch(['other']), p.prompt), DENIED);
  assert.equal(await mayStart(plugin, 'other', launch(['other']), p.prompt), DENIED);
  assert.equal(p.asked.length, 2);

  // A changed value asks again, saying the line changed; closing the question starts nothing and
  // keeps nothing, so the next start asks once more.
  assert.equal(await mayStart(plugin, 'srv', launch(undefined, { TOKEN: 'other' }), p.prompt), UNANSWERED);
  assert.equal(await mayStart(plugin, 'srv', launch(undefined, { TOKEN: 'other' }), p.prompt), true);
  assert.deepEqual(p.asked.slice(2).map((a) => a[3]), [true, true]);
  assert.equal(await mayStart(plugin, 'srv', launch(), p.prompt), UNANSWERED);

  forget('kit');
  assert.deepEqual(JSON.parse(store.get('vesk-plugin-servers')), {});
});

test('questions come one at a time; one answered meanwhile for the same line is not asked again', async () => {
  let open = 0;
  let most = 0;
  let calls = 0;
  const prompt = async () => {
    calls++;
    most = Math.max(most, ++open);
    await new Promise((r) => setTimeout(r, 5));
    open--;
    return true;
  };
  const answers = await Promise.all([mayStart(plugin, 'a', launch(), prompt), mayStart(plugin, 'b', launch(), prompt), mayStart(plugin, 'a', launch(), prompt)]);
  assert.deepEqual([answers, most, calls], [[true, true, true], 1, 2]);
  // No page to ask in counts as no answer.
  assert.equal(await mayStart(plugin, 'c', launch()), UNANSWERED);
});
