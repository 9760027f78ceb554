// Stand-in for the Firebase web SDK's Firestore module (the subset the page uses): documents and
// one-field queries over loopback, watches by long polling, and the write sentinels as plain JSON
// that the stand-in applies.
import { _session } from './firebase-auth.js';

const base = new URL('../../', import.meta.url).href;

export function getFirestore(app) {
  return { app };
}

// A document by its path's segments: collection, id, and for a document under it, sub-collection, id.
export const doc = (db, ...segments) => ({ type: 'doc', db, path: segments.join('/'), id: segments[segments.length - 1] });
export const collection = (db, name) => ({ type: 'collection', db, path: name });
export const where = (field, op, value) => ({ field, op, value });
export const query = (col, ...constraints) => ({ type: 'query', db: col.db, path: col.path, where: constraints });

export const serverTimestamp = () => ({ __op: 'serverTime' });
export const deleteField = () => ({ __op: 'delete' });
export const arrayUnion = (...values) => ({ __op: 'arrayUnion', values });
export const arrayRemove = (...values) => ({ __op: 'arrayRemove', values });

function decode(v) {
  if (Array.isArray(v)) return v.map(decode);
  if (v && typeof v === 'object') {
    if (typeof v.__ts === 'number') {
      const ms = v.__ts;
      return { seconds: Math.floor(ms / 1000), nanoseconds: (ms % 1000) * 1e6, toMillis: () => ms, toDate: () => new Date(ms) };
    }
    return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, decode(x)]));
  }
  return v;
}

function fail(status, a) {
  const e = new Error((a && a.error) || 'Firestore request failed (' + status + ')');
  e.code = status === 403 ? 'permission-denied' : status === 400 ? 'invalid-argument' : 'unavailable';
  return e;
}

async function send(db, route, body, signal) {
  const session = _session(db.app);
  const r = await fetch(base + route, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { ...(body === undefined ? {} : { 'Content-Type': 'application/json' }), ...(session ? { Authorization: 'Bearer ' + session } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal,
  });
  const a = await r.json().catch(() => null);
  if (!r.ok) throw fail(r.status, a);
  return a;
}

function snapshot(ref, a) {
  return { id: ref.id, ref, exists: () => !!a.exists, data: () => (a.exists ? decode(a.data) : undefined) };
}

export async function getDoc(ref) {
  return snapshot(ref, await send(ref.db, 'doc?path=' + encodeURIComponent(ref.path)));
}

export async function getDocs(q) {
  const a = await send(q.db, 'query', { collection: q.path, where: q.where || [] });
  const docs = a.docs.map((d) => snapshot({ id: d.id, path: q.path + '/' + d.id }, { exists: true, data: d.data }));
  return { docs, size: docs.length, empty: !docs.length, forEach: (fn) => docs.forEach(fn) };
}

export function onSnapshot(ref, next, error) {
  const ac = new AbortController();
  let version = -1;
  (async () => {
    while (!ac.signal.aborted) {
      let a;
      try {
        a = await send(ref.db, 'doc?path=' + encodeURIComponent(ref.path) + '&after=' + version, undefined, ac.signal);
      } catch (e) {
        if (!ac.signal.aborted && error) error(e);
        return;
      }
      if (ac.signal.aborted) return;
      if (a.version !== version) {
        version = a.version;
        next(snapshot(ref, a));
      }
    }
  })();
  return () => ac.abort();
}

export async function setDoc(ref, data, options) {
  await send(ref.db, 'write', { op: 'set', path: ref.path, data, merge: !!(options && options.merge) });
}

// Writes that the stand-in applies together or not at all, in the order they were added.
export function writeBatch(db) {
  const writes = [];
  const batch = {
    set(ref, data, options) {
      writes.push({ op: 'set', path: ref.path, data, merge: !!(options && options.merge) });
      return batch;
    },
    delete(ref) {
      writes.push({ op: 'delete', path: ref.path });
      return batch;
    },
    async commit() {
      await send(db, 'batch', { writes });
    },
  };
  return batch;
}

export async function deleteDoc(ref) {
  await send(ref.db, 'write', { op: 'delete', path: ref.path });
}

export async function addDoc(col, data) {
  const a = await send(col.db, 'write', { op: 'add', path: col.path, data });
  return doc(col.db, col.path, a.id);
}
