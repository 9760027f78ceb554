// The pieces a reply is drawn in: rendered one by one and joined they must be exactly the whole
// reply rendered at once, at every length the reply passes through while it streams.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import katex from 'katex';
import { parseAiMarkdown as md } from '../../app/md.js';
import { splitBlocks } from '../../app/md-blocks.js';
import { REPLIES } from '../fixtures/stream-replies.mjs';

test('a reply drawn piece by piece is the reply drawn whole, at every length it streams through', () => {
  globalThis.katex = katex;
  try {
    for (const reply of REPLIES) {
      for (let n = 1; n <= reply.length; n++) {
        const text = reply.slice(0, n);
        const pieces = splitBlocks(text);
        const at = `for ${JSON.stringify(text)}`;
        assert.equal(pieces.join(''), text.replace(/\0/g, '').replace(/\r\n/g, '\n'), at);
        assert.equal(pieces.map((p) => md(p)).join(''), md(text), at);
      }
    }
  } finally {
    delete globalThis.katex;
  }
});

test('a reply is cut at blank lines outside fences and display maths, and not inside a list', () => {
  assert.deepEqual(splitBlocks('One\n\nTwo\nthree\n\n\nFour'), ['One\n\n', 'Two\nthree\n\n\n', 'Four']);
  assert.deepEqual(splitBlocks('```\na\n\nb\n```\n\n$$\nc\n\nd\n$$\n\ne'), ['```\na\n\nb\n```\n\n', '$$\nc\n\nd\n$$\n\n', 'e']);
  assert.deepEqual(splitBlocks('- a\n\n- b\n\nc\n\n- d'), ['- a\n\n- b\n\n', 'c\n\n', '- d']);
  assert.deepEqual(splitBlocks('\n\nFirst'), ['\n\nFirst']);
  assert.deepEqual(splitBlocks(''), ['']);
});
