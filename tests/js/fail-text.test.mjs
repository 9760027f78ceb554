// What a failure says to a person: our sentences pass, the engine's own words never show.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { failText, NO_NETWORK, SOMETHING_WRONG } from '../../app/fail-text.js';

test('failures shown to a person are sentences of ours', () => {
  const warn = console.warn;
  console.warn = () => {};
  try {
    const dom = new Error('The operation is insecure.');
    dom.name = 'SecurityError';
    const lib = new Error('Firebase: Error (auth/network-request-failed).');
    lib.name = 'FirebaseError';
    const cases = [
      [new TypeError('Failed to fetch'), undefined, NO_NETWORK],
      [new TypeError('Load failed'), 'Could not load.', NO_NETWORK],
      [new TypeError('NetworkError when attempting to fetch resource.'), undefined, NO_NETWORK],
      [new TypeError('Could not connect to 127.0.0.1: Connection refused'), undefined, NO_NETWORK],
      [new TypeError("undefined is not an object (evaluating 'a.b')"), 'Could not open it.', 'Could not open it.'],
      [new SyntaxError('JSON Parse error: Unexpected identifier "oops"'), undefined, SOMETHING_WRONG],
      [dom, 'Could not copy.', 'Could not copy.'],
      [lib, 'Sign-in did not finish.', 'Sign-in did not finish.'],
      [new Error('GitHub answered 500 for /repos/a/b'), undefined, 'GitHub answered 500 for /repos/a/b'],
      ['The folder is not granted.', undefined, 'The folder is not granted.'],
      ['', 'Nothing came.', 'Nothing came.'],
      [new Error(''), 'Nothing came.', 'Nothing came.'],
      [null, undefined, SOMETHING_WRONG],
      [{ message: 'a plain object' }, 'Ours.', 'Ours.'],
    ];
    for (const [e, fallback, want] of cases) assert.equal(failText(e, fallback), want, String(e && e.message));
  } finally {
    console.warn = warn;
  }
});
