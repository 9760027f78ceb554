// Renders one hostile input of tests/fixtures/md-hostile.mjs inside a worker and answers only a
// summary, so neither the 1 MB input nor its output crosses between threads.
import { foldActivities } from '../../app/ai-activity.js';
import { highlightCode } from '../../app/code-block.js';
import { parseAiMarkdown } from '../../app/md.js';
import { splitBlocks } from '../../app/md-blocks.js';
import { CODE, HISTORY, REPLIES } from '../fixtures/md-hostile.mjs';

const SETS = {
  replies: [REPLIES, parseAiMarkdown],
  // A streamed reply is cut into pieces on every repaint.
  pieces: [REPLIES, (text) => splitBlocks(text).join('')],
  code: [CODE, highlightCode],
  history: [HISTORY, foldActivities],
};

export function renderSummary([set, name]) {
  const [inputs, render] = SETS[set];
  const text = inputs[name]();
  const out = render(text);
  return { inLength: text.length, outLength: out.length, placeholder: out.includes('\0'), start: out.slice(0, 200) };
}
