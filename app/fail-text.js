// What a failure says to the person. Our own failures (plain errors the app throws, and the native
// side's rejection texts) are already sentences of ours and pass through. The web platform's own
// (a TypeError from fetch, a DOMException, a JSON SyntaxError, a library's error class) speak the
// engine's words, which differ between engines and mean nothing to a person: those become ours.

export const NO_NETWORK = "Couldn't reach the network. Check your connection and try again.";
export const SOMETHING_WRONG = 'Something went wrong. Try again.';

// What fetch rejects with when no answer came, in the engines the page runs in.
const NETWORK = /failed to fetch|load failed|networkerror|network connection|could not connect|couldn't connect|connection refused|could not be found|could not resolve|internet connection|timed out/i;

export function isNetworkError(e) {
  return !!e && typeof e === 'object' && e.name === 'TypeError' && NETWORK.test(String(e.message || ''));
}

export function failText(e, fallback = SOMETHING_WRONG) {
  if (typeof e === 'string') return e.trim() || fallback;
  if (!e || typeof e !== 'object') return fallback;
  if (isNetworkError(e)) return NO_NETWORK;
  const m = typeof e.message === 'string' ? e.message.trim() : '';
  if (e.name !== 'Error' || !m) {
    console.warn(e);
    return fallback;
  }
  return m;
}

// fetch, with `words` in place of the engine's own when no answer came ("Failed to fetch", "Load
// failed"); a stop the caller asked for stays an abort.
export async function fetchOr(words, url, init) {
  try {
    return await fetch(url, init);
  } catch (e) {
    if (e && e.name === 'AbortError') throw e;
    throw new Error(words);
  }
}
