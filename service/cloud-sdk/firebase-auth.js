// Stand-in for the Firebase web SDK's authentication module (the subset the page uses). A Google
// ID token is traded at the stand-in for a session; the session is kept like the SDK keeps its own.
const base = new URL('../../', import.meta.url).href;
const auths = new Map();

function storageKey(app) {
  return 'firebase:authUser:' + (app.options.apiKey || '') + ':' + app.name;
}

function makeUser(rec) {
  return {
    email: rec.email,
    displayName: rec.displayName || null,
    photoURL: rec.photoURL || null,
    uid: rec.uid || rec.email,
    getIdToken: async () => rec.session,
  };
}

function notify(auth) {
  for (const fn of [...auth.listeners]) {
    try {
      fn(auth.currentUser);
    } catch (e) {
      console.error(e);
    }
  }
}

export function getAuth(app) {
  if (auths.has(app)) return auths.get(app);
  const auth = { app, currentUser: null, listeners: new Set(), known: false, rec: null };
  try {
    const rec = JSON.parse(localStorage.getItem(storageKey(app)) || 'null');
    if (rec && rec.session && rec.email) {
      auth.rec = rec;
      auth.currentUser = makeUser(rec);
    }
  } catch {
    // Nothing kept: signed out.
  }
  setTimeout(() => {
    auth.known = true;
    notify(auth);
  }, 0);
  auths.set(app, auth);
  return auth;
}

// The session of the app's signed-in person, for the document module.
export function _session(app) {
  const auth = auths.get(app);
  return auth && auth.rec ? auth.rec.session : null;
}

export function onAuthStateChanged(auth, fn) {
  auth.listeners.add(fn);
  if (auth.known) setTimeout(() => auth.listeners.has(fn) && fn(auth.currentUser), 0);
  return () => auth.listeners.delete(fn);
}

export class GoogleAuthProvider {
  static credential(idToken) {
    return { providerId: 'google.com', idToken };
  }
}

export async function signInWithCredential(auth, credential) {
  const r = await fetch(base + 'auth/signInWithIdp', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ idToken: credential && credential.idToken, apiKey: auth.app.options.apiKey }),
  });
  const a = await r.json().catch(() => null);
  if (!r.ok || !a || !a.session) {
    const code = (a && a.code) || 'auth/invalid-credential';
    const e = new Error('Firebase: Error (' + code + ').');
    e.code = code;
    throw e;
  }
  auth.rec = { ...a.user, session: a.session };
  auth.currentUser = makeUser(auth.rec);
  try {
    localStorage.setItem(storageKey(auth.app), JSON.stringify(auth.rec));
  } catch {
    // Not kept: the sign-in lasts for this page only.
  }
  notify(auth);
  return { user: auth.currentUser };
}

export async function signOut(auth) {
  auth.rec = null;
  auth.currentUser = null;
  try {
    localStorage.removeItem(storageKey(auth.app));
  } catch {
    // Nothing kept.
  }
  notify(auth);
}
