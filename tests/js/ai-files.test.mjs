// Attached files: the file kinds, tidying, the size and text caps, and how PDF pages are gathered.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isPdf, isImage, isReadableText, tidyText, pageText, collectPages, capText, readFileForAI, addStreamIteration, MAX_FILE_BYTES, MAX_FILE_CHARS } from '../../app/ai-files.js';

test('file kinds by type and name', () => {
  const cases = [
    // name, type, pdf, text, image
    ['a.PDF', '', true, false, false],
    ['scan', 'application/pdf', true, false, false],
    ['notes.md', '', false, true, false],
    ['data.JSON', '', false, true, false],
    ['x.bin', 'application/json', false, true, false],
    ['page.html', 'text/html', false, true, false],
    ['run.log', 'application/octet-stream', false, true, false],
    ['photo', 'image/png', false, false, true],
    ['photo.PNG', '', false, false, false],
    ['sheet.xlsx', 'application/vnd.ms-excel', false, false, false],
  ];
  for (const [name, type, pdf, text, image] of cases) {
    const f = { name, type };
    assert.deepEqual([isPdf(f), isReadableText(f), isImage(f)], [pdf, text, image], name);
  }
});

test('tidying text and joining a page’s items', () => {
  assert.equal(tidyText('  a \t\u00a0 b \r\n\r\n\r\n\r\nc \rd  \n'), 'a b\n\nc\nd');
  assert.equal(pageText([{ str: 'Title', hasEOL: true }, { str: 'one ' }, { str: 'line', hasEOL: false }, { str: '', hasEOL: true }, { str: 'next' }]), 'Title\none line\nnext');
});

const pages = (count, perPage) => async (n) => 'Page ' + n + ' text. ' + 'w'.repeat(perPage);

test('PDF pages: markers, the page cap, the character cap and scanned files', async () => {
  const one = await collectPages(1, pages(1, 30));
  assert.deepEqual(one, { text: 'Page 1 text. ' + 'w'.repeat(30), note: '1 page' });

  const two = await collectPages(2, pages(2, 30));
  assert.ok(two.text.startsWith('[Page 1]\nPage 1 text.'));
  assert.ok(two.text.includes('\n\n[Page 2]\nPage 2 text.'));
  assert.equal(two.note, '2 pages');

  const seen = [];
  const capped = await collectPages(100, pages(100, 10), { onProgress: (n, of) => seen.push(n + '/' + of) });
  assert.equal(seen.length, 80);
  assert.equal(seen.at(-1), '80/100');
  assert.equal(capped.note, 'pages 1-80 of 100');

  const long = await collectPages(100, pages(100, 1000));
  const read = Number(/pages 1-(\d+) of 100/.exec(long.note)[1]);
  assert.ok(read < 80 && long.text.length >= 24000);
  assert.ok(long.text.includes('[Page ' + read + ']') && !long.text.includes('[Page ' + (read + 1) + ']'));
  assert.deepEqual(capText(long.text, long.note), { text: long.text.slice(0, 24000), note: long.note + ', first ' + (24000).toLocaleString() + ' characters' });

  await assert.rejects(collectPages(3, async () => '  \n '), /no selectable text \(it looks scanned\)/);
  await assert.rejects(collectPages(1, async () => 'short'), /scanned/);
});

test('reading a file: size cap, empty text, unsupported kinds and the text cap', async () => {
  await assert.rejects(readFileForAI(null), { message: 'no file chosen' });
  await assert.rejects(readFileForAI({ name: 'big.txt', type: 'text/plain', size: MAX_FILE_BYTES + 1, text: () => assert.fail('not read') }), {
    message: 'that file is over 60 MB, which is too big to read here',
  });
  await assert.rejects(readFileForAI(new File([''], 'empty.txt', { type: 'text/plain' })), { message: 'that file is empty' });
  await assert.rejects(readFileForAI(new File(['x'], 'a.docx', { type: 'application/msword' })), { message: 'only PDFs, text files and images are supported right now' });

  assert.deepEqual(await readFileForAI(new File(['a  b\r\n'], 'n.md')), { title: 'n.md', text: 'a b', note: '' });
  assert.deepEqual(await readFileForAI(new File(['0123456789'], '', { type: 'text/plain' }), { maxChars: 4 }), { title: 'file', text: '0123', note: 'first 4 characters' });
});

test('a long text file is read only as far as the character cap needs, with the same result', async () => {
  // Two-byte letters and runs of blanks that fall across the reader's pieces.
  const whole = ('é' + ' \t '.repeat(7) + 'x\r\n\n\n\n').repeat(300000);
  const file = new File([whole], 'long.txt', { type: 'text/plain' });
  let read = 0;
  const slice = file.slice.bind(file);
  file.slice = (a, b) => {
    const part = slice(a, b);
    read += part.size;
    return part;
  };
  file.text = () => assert.fail('never read whole');
  const got = await readFileForAI(file);
  assert.deepEqual(got, { title: 'long.txt', ...capText(tidyText(whole), '') });
  assert.equal(got.text.length, MAX_FILE_CHARS);
  assert.ok(read < 1000000, 'read ' + read + ' of ' + file.size + ' bytes');
  // A short file is read to its end.
  assert.deepEqual(await readFileForAI(new File(['\uFEFFa' + '  '.repeat(70000) + 'b'], 's.txt')), { title: 's.txt', text: 'a b', note: '' });
});

// A stream class with only readers, as this WebKitGTK has, over a real stream that counts its
// cancels.
class BareStream {
  constructor(chunks, { failAt = -1 } = {}) {
    this.cancels = [];
    let i = 0;
    this.inner = new ReadableStream({
      pull: (c) => {
        if (i === failAt) c.error(new Error('broken source'));
        else if (i < chunks.length) c.enqueue(chunks[i++]);
        else c.close();
      },
      cancel: (why) => this.cancels.push(why),
    });
  }
  getReader() {
    return this.inner.getReader();
  }
}
addStreamIteration(BareStream);

test('iterating a stream that has only readers: whole, left early, kept open and failing', async () => {
  const seen = async (s, stopAfter = Infinity, opts) => {
    const got = [];
    for await (const v of opts ? s.values(opts) : s) {
      got.push(v);
      if (got.length >= stopAfter) break;
    }
    return got;
  };
  const whole = new BareStream(['a', 'b', 'c']);
  assert.deepEqual(await seen(whole), ['a', 'b', 'c']);
  assert.deepEqual([whole.inner.locked, whole.cancels.length], [false, 0]);

  const early = new BareStream(['a', 'b', 'c']);
  assert.deepEqual(await seen(early, 1), ['a']);
  assert.deepEqual([early.inner.locked, early.cancels.length], [false, 1]);

  const kept = new BareStream(['a', 'b', 'c']);
  assert.deepEqual(await seen(kept, 1, { preventCancel: true }), ['a']);
  assert.deepEqual([kept.inner.locked, kept.cancels.length], [false, 0]);
  assert.deepEqual(await seen(kept), ['b', 'c']);

  const failing = new BareStream(['a', 'b'], { failAt: 1 });
  const got = [];
  await assert.rejects(async () => {
    for await (const v of failing) got.push(v);
  }, /broken source/);
  assert.deepEqual([got, failing.inner.locked], [['a'], false]);

  // A stream that can already be iterated keeps its own way.
  const own = ReadableStream.prototype[Symbol.asyncIterator];
  addStreamIteration(ReadableStream);
  assert.equal(ReadableStream.prototype[Symbol.asyncIterator], own);
});
