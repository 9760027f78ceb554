// The account: the signed-in person, their ID token for the AI service, the chat list and memory
// kept in their cloud documents, their public profile, following, and the account dialog.
// The pure parts are exported and touch nothing; the cloud SDK is loaded only in a page.
import { desk, host, emit, on, el, makeId, readJson, writeJson, readText, writeText, confirmBox, cutText } from './desk.js';
import { factKey, factTimeline, factAge, GET_TO_KNOW, PROFILE_MAX, FACT_MAX } from './ai-memory.js';
import { state, save, cur, renderChat, renderList, loadModels, toast, dialog } from './app.js';
import { failText } from './fail-text.js';
import { isDeleted, mergeDeleted } from './chat-store.js';

const inPage = typeof window !== 'undefined' && typeof document !== 'undefined';
const here = typeof location !== 'undefined' && /^https?:$/.test(location.protocol) ? location.origin : '';

// Settings of the cloud project: where the Firebase web SDK is loaded from and its configuration.
// The development values point at the local stand-in service; a deployment sets its own.
export const cloudSettings = {
  sdk: here + '/__cloud/sdk/10.14.1',
  domain: here ? new URL(here).hostname : '',
  firebase: {
    apiKey: 'standin-web-api-key-for-local-use-only00',
    authDomain: here ? new URL(here).host : '',
    projectId: 'vesk-standin',
    storageBucket: 'vesk-standin.appspot.com',
    messagingSenderId: '000000000000',
    appId: '1:000000000000:web:0000000000000000',
  },
};

export const EMPTY_MEMORY = Object.freeze({ facts: [], times: {}, profile: '', learn: true });

// ---- pure parts -----------------------------------------------------------------------------

const isMap = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// A cloud chat that could stand in for a local one; anything else is refused so it can never
// replace a good local chat.
export function usableChat(c) {
  return isMap(c) && typeof c.id === 'string' && c.id !== '' && Array.isArray(c.messages) && c.messages.every(isMap);
}

// Both sides' messages: the newer side's in its order, then those only the other side has (a
// question just sent here, a reply still arriving), each kept as often as it occurs.
export function unionMessages(newer, older) {
  const out = [...newer];
  const left = new Map();
  for (const m of newer) {
    const k = JSON.stringify(m);
    left.set(k, (left.get(k) || 0) + 1);
  }
  for (const m of older) {
    const k = JSON.stringify(m);
    const n = left.get(k) || 0;
    if (n > 0) left.set(k, n - 1);
    else out.push(m);
  }
  return out;
}

// The cloud list merged into this computer's: newer `updatedAt` wins, local wins ties. A chat that
// `deleted` (id -> time) names is dropped on both sides unless it changed after its deletion. The
// chat `live` (one whose reply is still arriving here) is never replaced or dropped: a newer cloud
// copy is merged with it message by message. Answers null when the merge changes nothing (the
// echo of our own upload).
export function mergeChatLists(local, cloud, live = null, deleted = null) {
  const kept = (c) => (c && c.id === live) || !isDeleted(c, deleted);
  const mine = Array.isArray(local) ? local : [];
  const theirs = (Array.isArray(cloud) ? cloud : []).filter(usableChat).filter(kept);
  const time = (c) => Number(c && c.updatedAt) || 0;
  const merged = mine.filter(kept);
  const at = new Map(merged.map((c, i) => [c && c.id, i]));
  const added = [];
  for (const c of theirs) {
    if (at.has(c.id)) {
      const i = at.get(c.id);
      if (time(c) <= time(merged[i])) continue;
      const here = merged[i];
      merged[i] = c.id === live && here ? { ...here, ...c, messages: unionMessages(c.messages, here.messages || []) } : c;
    } else {
      at.set(c.id, -1);
      added.push(c);
    }
  }
  const out = [...merged, ...added];
  return JSON.stringify(out) === JSON.stringify(mine) ? null : out;
}

// The cloud store refuses a document of 1 MiB or more. The chat list goes into the person's chat
// document as far as it fits, whole chats only, so that clients that read only `chats` still find
// those; the other chats, as one JSON text cut into pieces, go into the documents
// aiChats/<e-mail>/parts/<i>, each { rev, text }. The chat document's `parts` ({ rev, count })
// names the pieces of the same upload; it is left out when everything fits.
export const DOC_BUDGET = 900000; // bytes of JSON, well under the store's 1,048,576
export const PIECE_UNITS = 300000; // UTF-16 units, at most three bytes each in UTF-8

const utf8Length = (s) => new TextEncoder().encode(s).length;

// Cuts a text into pieces of at most `units` code units, never inside a surrogate pair.
export function cutPieces(text, units = PIECE_UNITS) {
  const out = [];
  for (let i = 0; i < text.length; ) {
    let end = Math.min(text.length, i + units);
    if (end < text.length && end - i > 1 && /[\uD800-\uDBFF]/.test(text[end - 1])) end--;
    out.push(text.slice(i, end));
    i = end;
  }
  return out;
}

// The chat document and the pieces of one upload.
export function packChats(list, deleted, rev, budget = DOC_BUDGET, units = PIECE_UNITS) {
  const chats = Array.isArray(list) ? list : [];
  const room = budget - utf8Length(JSON.stringify({ chats: [], deleted, parts: { rev, count: Number.MAX_SAFE_INTEGER } }));
  let used = 0;
  const main = [];
  const rest = [];
  for (const c of chats) {
    const n = utf8Length(JSON.stringify(c)) + 1;
    if (used + n <= room) {
      main.push(c);
      used += n;
    } else rest.push(c);
  }
  const pieces = rest.length ? cutPieces(JSON.stringify(rest), units) : [];
  const doc = { chats: main, deleted };
  if (pieces.length) doc.parts = { rev, count: pieces.length };
  return { doc, pieces };
}

// The whole list from the chat document and its pieces (each { rev, text }, in order). Pieces that
// are missing or belong to another upload give the document's own chats only: a merge adds and
// never removes, so the rest simply arrives with a later snapshot.
export function unpackChats(doc, pieces) {
  const chats = isMap(doc) && Array.isArray(doc.chats) ? doc.chats : [];
  const p = isMap(doc) && isMap(doc.parts) ? doc.parts : null;
  if (!p || !(p.count > 0)) return chats;
  const ok = Array.isArray(pieces) && pieces.length === p.count && pieces.every((x) => isMap(x) && x.rev === p.rev && typeof x.text === 'string');
  if (!ok) return chats;
  try {
    const rest = JSON.parse(pieces.map((x) => x.text).join(''));
    return Array.isArray(rest) ? chats.concat(rest) : chats;
  } catch {
    return chats;
  }
}

export function memoryFromDoc(d) {
  if (!isMap(d)) return { ...EMPTY_MEMORY, facts: [], times: {} };
  const times = {};
  if (isMap(d.factTimes)) for (const [k, v] of Object.entries(d.factTimes)) if (typeof v === 'number' && Number.isFinite(v)) times[k] = v;
  return {
    facts: Array.isArray(d.facts) ? d.facts.filter((f) => typeof f === 'string') : [],
    times,
    profile: typeof d.profile === 'string' ? d.profile : '',
    learn: d.learn !== false,
  };
}

export function profileOf(user, docData) {
  const d = isMap(docData) ? docData : {};
  const u = user || {};
  const s = (v) => (typeof v === 'string' && v ? v : '');
  return {
    name: s(d.displayName) || s(u.displayName) || 'User',
    photo: s(d.photoURL) || s(u.photoURL) || '',
    bio: s(d.bio),
    handle: s(d.handle) || null,
  };
}

const millis = (t) => {
  if (typeof t === 'number') return t;
  if (t && typeof t.toMillis === 'function') return t.toMillis();
  if (t && typeof t.seconds === 'number') return t.seconds * 1000;
  return -Infinity;
};

// The titles of the newest five posts, newest first, empty ones left out.
export function newestTitles(posts) {
  return (Array.isArray(posts) ? posts : [])
    .filter(isMap)
    .map((p, i) => ({ t: millis(p.createdAt), title: typeof p.title === 'string' ? p.title : '', i }))
    .sort((a, b) => b.t - a.t || a.i - b.i)
    .slice(0, 5)
    .map((p) => p.title)
    .filter(Boolean);
}

export function selfText(profile, titles, domain = cloudSettings.domain) {
  const parts = [
    "You're talking to " + profile.name + (profile.handle ? ' (@' + profile.handle + ' on ' + domain + ')' : '') + ', who is signed in right now.',
  ];
  if (profile.bio) parts.push('Their profile bio: "' + profile.bio + '"');
  if (titles && titles.length) parts.push('Their most recent post title(s), newest first: ' + titles.map((t) => '"' + t + '"').join(', ') + '.');
  return parts.join(' ');
}

export function normHandle(h) {
  return String(h ?? '')
    .trim()
    .replace(/^@/, '')
    .toLowerCase();
}

// ---- the cloud SDK --------------------------------------------------------------------------

let sdk = null; // { auth, db, A (auth module), F (firestore module) }
let syncedFor = null; // the person whose cloud list has been merged here since they signed in
let user = null;
let known = false;
const userListeners = new Set();

function tellUser() {
  for (const fn of [...userListeners]) {
    try {
      fn(user);
    } catch (e) {
      console.error(e);
    }
  }
}

// A page whose cloud SDK cannot load still works, signed out.
async function start() {
  try {
    const base = cloudSettings.sdk.replace(/\/$/, '');
    const [appM, A, F] = await Promise.all([
      import(base + '/firebase-app.js'),
      import(base + '/firebase-auth.js'),
      import(base + '/firebase-firestore.js'),
    ]);
    const app = appM.initializeApp(cloudSettings.firebase);
    sdk = { auth: A.getAuth(app), db: F.getFirestore(app), A, F };
    A.onAuthStateChanged(sdk.auth, (u) => {
      user = u || null;
      known = true;
      tellUser();
    });
  } catch (e) {
    console.warn('cloud account unavailable; the app runs signed out', e);
    known = true;
    tellUser();
  }
}

const started = inPage ? start() : Promise.resolve();

export function getUser() {
  return user;
}

export function onUser(fn) {
  userListeners.add(fn);
  if (known) fn(user);
  return () => userListeners.delete(fn);
}

export async function idToken() {
  return user ? user.getIdToken() : null;
}

export async function signIn() {
  if (!desk || !desk.signIn) throw new Error('Sign-in needs the desktop app.');
  const token = await desk.signIn();
  await started;
  if (!sdk) throw new Error('Sign-in is not available right now.');
  await sdk.A.signInWithCredential(sdk.auth, sdk.A.GoogleAuthProvider.credential(String(token)));
}

export async function signOutUser() {
  if (sdk) await sdk.A.signOut(sdk.auth);
}

const ref = (col, id) => sdk.F.doc(sdk.db, col, id);
const mine = (col) => ref(col, user.email);

const partRef = (email, i) => sdk.F.doc(sdk.db, 'aiChats', email, 'parts', String(i));
// The pieces of the last upload made here, so that its echo needs no reads.
let lastUpload = { rev: null, pieces: [], count: 0 };

async function readPieces(email, parts) {
  if (parts.rev === lastUpload.rev) return lastUpload.pieces;
  try {
    const snaps = await Promise.all(Array.from({ length: parts.count }, (_, i) => sdk.F.getDoc(partRef(email, i))));
    return snaps.map((s) => (s.exists() ? s.data() : null));
  } catch (e) {
    console.warn('chat pieces not read', e);
    return null;
  }
}

// The listener gets the whole chat list and the map of deleted chats (empty when missing), one
// snapshot after the other in order.
export function watchChats(listener) {
  if (!user || !sdk) return () => {};
  const email = user.email;
  let latest = 0;
  return sdk.F.onSnapshot(
    mine('aiChats'),
    async (snap) => {
      const seq = ++latest;
      const d = snap.exists() ? snap.data() : null;
      const deleted = mergeDeleted(d && d.deleted, null);
      const parts = d && isMap(d.parts) && d.parts.count > 0 ? d.parts : null;
      if (parts) lastUpload.count = Math.max(lastUpload.count, parts.count);
      const pieces = parts ? await readPieces(email, parts) : null;
      if (seq === latest) listener(unpackChats(d, pieces), deleted);
    },
    () => {},
  );
}

export function pushChats(list) {
  // Nothing goes up before this sign-in's first merge: an upload now would replace chats that
  // so far exist only in the cloud.
  if (!user || !sdk || syncedFor !== user) return;
  let chats;
  try {
    // The store refuses undefined values; JSON keeps exactly what the local copy keeps.
    chats = JSON.parse(JSON.stringify(list));
  } catch {
    return;
  }
  // `deleted` sits beside `chats`, so clients that know only `chats` read the document as before.
  queuedUpload = { who: user, chats, deleted: { ...state.deleted } };
  if (!uploading) uploadChats();
}

// One upload at a time, the newest list waiting for it: two uploads whose writes interleaved would
// leave pieces of one beside the document of the other.
let queuedUpload = null;
let uploading = false;

async function uploadChats() {
  uploading = true;
  while (queuedUpload) {
    const { who, chats, deleted } = queuedUpload;
    queuedUpload = null;
    if (who !== user || !sdk) continue;
    try {
      await writeChats(who.email, chats, deleted);
      syncState(who, null);
    } catch (e) {
      syncState(who, e);
    }
  }
  uploading = false;
}

// The pieces first, then the document that names them; pieces left from a longer list go last.
async function writeChats(email, chats, deleted) {
  const F = sdk.F;
  const rev = makeId('r', 6);
  const { doc, pieces } = packChats(chats, deleted, rev);
  const stored = pieces.map((text) => ({ rev, text }));
  for (const [i, p] of stored.entries()) await F.setDoc(partRef(email, i), p);
  await F.setDoc(F.doc(sdk.db, 'aiChats', email), doc);
  const stale = lastUpload.count;
  lastUpload = { rev, pieces: stored, count: stored.length };
  for (let i = stored.length; i < stale; i++) F.deleteDoc(partRef(email, i)).catch(() => {});
}

// A failed upload is shown on the account button until one succeeds, with a toast when it starts.
let syncFailing = false;

function syncState(who, error) {
  if (typeof document === 'undefined') return;
  const b = document.getElementById('acct');
  const failing = !!error && state.user === who;
  if (error) console.warn('chats not saved to the account', error);
  if (b) {
    b.classList.toggle('sync-failed', failing);
    b.title = failing ? 'Your chats are not saved to your account right now. They are kept on this computer.' : '';
  }
  if (failing && !syncFailing) toast('Your chats could not be saved to your account.');
  syncFailing = failing;
}

// A failed watch reports to `failed` and delivers nothing: an empty memory in its place would
// read as "learning on" and let the next memory event overwrite the stored file.
export function watchMemory(listener, failed = () => {}) {
  if (!user || !sdk) return () => {};
  return sdk.F.onSnapshot(
    mine('aiMemory'),
    (snap) => listener(memoryFromDoc(snap.exists() ? snap.data() : null)),
    (e) => failed(e),
  );
}

function mergeMemory(fields, failText, rethrow = false) {
  if (!user || !sdk) return Promise.resolve();
  return sdk.F.setDoc(mine('aiMemory'), fields, { merge: true }).catch((e) => {
    console.warn(failText, e);
    if (rethrow) throw e;
  });
}

export function saveProfile(text) {
  return mergeMemory({ profile: cutText(String(text ?? ''), PROFILE_MAX), profileUpdated: Date.now() }, 'could not save the memory file', true);
}

export function setLearn(on) {
  return mergeMemory({ learn: !!on }, 'could not save the learning switch', true);
}

const addFact = (t) => ({ facts: sdk.F.arrayUnion(t), factTimes: { [factKey(t)]: Date.now() } });
const dropFact = (t) => ({ facts: sdk.F.arrayRemove(t), factTimes: { [factKey(t)]: sdk.F.deleteField() } });

export function rememberFact(text) {
  const t = cutText(String(text ?? '').trim(), FACT_MAX);
  if (!t || !user || !sdk) return Promise.resolve();
  return mergeMemory(addFact(t), 'could not save memory', true);
}

export function forgetFact(text) {
  const t = String(text ?? '');
  if (!user || !sdk) return Promise.resolve();
  return mergeMemory(dropFact(t), 'could not remove memory', true);
}

// The old fact goes and the new one comes in one batch, so a failure leaves the old fact in place.
export async function updateFact(oldText, newText) {
  const o = String(oldText ?? '');
  const n = cutText(String(newText ?? '').trim(), FACT_MAX);
  if (!o || !n || !user || !sdk) return;
  try {
    const batch = sdk.F.writeBatch(sdk.db);
    batch.set(mine('aiMemory'), dropFact(o), { merge: true });
    batch.set(mine('aiMemory'), addFact(n), { merge: true });
    await batch.commit();
  } catch (e) {
    console.warn('could not update memory', e);
    throw e;
  }
}

async function readUserDoc(u) {
  try {
    const snap = await sdk.F.getDoc(ref('users', u.email));
    return snap.exists() ? snap.data() : null;
  } catch {
    return null;
  }
}

export async function selfContextFor(u, profile) {
  let titles = [];
  try {
    const q = sdk.F.query(sdk.F.collection(sdk.db, 'posts'), sdk.F.where('authorEmail', '==', u.email));
    const snap = await sdk.F.getDocs(q);
    titles = newestTitles(snap.docs.map((d) => d.data()));
  } catch {
    // No posts part.
  }
  return selfText(profile, titles);
}

export async function setFollow(handle, follow) {
  if (!user || !sdk) return;
  const h = normHandle(handle);
  if (!h) return;
  const F = sdk.F;
  try {
    const snap = await F.getDoc(ref('handles', h));
    const email = snap.exists() ? snap.data().email : null;
    if (typeof email !== 'string' || !email || email === user.email) return;
    const link = ref('follows', user.email + '__' + email);
    if (!follow) {
      await F.deleteDoc(link);
      return;
    }
    await F.setDoc(link, { followerEmail: user.email, followeeEmail: email, createdAt: F.serverTimestamp() });
    await F.addDoc(F.collection(sdk.db, 'notifications'), {
      recipientEmail: email,
      actorEmail: user.email,
      actorName: user.displayName || '',
      actorPhoto: user.photoURL || '',
      type: 'follow',
      targetKind: null,
      targetId: null,
      preview: null,
      read: false,
      createdAt: F.serverTimestamp(),
    }).catch(() => {});
  } catch (e) {
    console.warn('could not update follow', e);
  }
}

// ---- the main page's side: reacting to the signed-in person --------------------------------

const $ = (id) => document.getElementById(id);
let stopWatches = [];

function showAccountButton(name, photo) {
  $('acctName').textContent = name;
  const av = $('acctAvatar');
  if (photo) {
    const img = document.createElement('img');
    img.referrerPolicy = 'no-referrer';
    img.alt = '';
    img.src = photo;
    av.replaceChildren(img);
  } else av.replaceChildren(el('span', 'ms', 'person'));
}

// Whose cloud list this computer's chats were last merged with, and the chats of other accounts
// that a later person chose not to take into theirs, kept here under the account they came from.
const OWNER_KEY = 'vesk-chats-account';
const KEPT_KEY = 'vesk-chats-kept:';

function saveLocally() {
  state.applyingCloud = true;
  try {
    save();
  } finally {
    state.applyingCloud = false;
  }
}

// Whether the cloud document lacks a deletion known here, or still holds a chat deleted here.
export function cloudBehind(list, cloudDeleted, deleted) {
  const theirs = cloudDeleted || {};
  if (Object.entries(deleted || {}).some(([id, t]) => !(theirs[id] >= t))) return true;
  return (Array.isArray(list) ? list : []).some((c) => usableChat(c) && isDeleted(c, deleted));
}

function applyCloudChats(list, cloudDeleted = {}) {
  const live = state.reply.abort ? state.reply.chatId : null;
  const known = JSON.stringify(state.deleted);
  state.deleted = mergeDeleted(state.deleted, cloudDeleted);
  const behind = cloudBehind(list, cloudDeleted, state.deleted);
  const merged = mergeChatLists(state.chats, list, live, state.deleted);
  if (!merged) {
    if (behind || JSON.stringify(state.deleted) !== known) saveLocally();
    if (behind) pushChats(state.chats);
    return;
  }
  // The running reply writes into the chat object it holds: that object stays in the list and
  // takes the merged fields and messages, so the reply lands in the chat as it now stands.
  const holder = live && state.chats.find((c) => c && c.id === live);
  const i = holder ? merged.findIndex((c) => c && c.id === live) : -1;
  if (i >= 0 && merged[i] !== holder) {
    const next = merged[i];
    const messages = holder.messages;
    messages.splice(0, messages.length, ...next.messages);
    Object.assign(holder, next, { messages });
    merged[i] = holder;
  }
  state.chats = merged;
  if (!cur() && merged.length) state.currentId = merged[0].id;
  saveLocally();
  if (!state.reply.abort) renderChat(true);
  renderList();
  pushChats(state.chats);
}

// The first snapshot after a sign-in. Chats that came from another account's cloud list are
// added to this person's only when they agree; otherwise they are kept here under that account.
async function firstMerge(u, list) {
  const owner = readText(OWNER_KEY);
  const inCloud = new Set((Array.isArray(list) ? list : []).filter(usableChat).map((c) => c.id));
  const foreign = owner && owner !== u.email ? state.chats.filter((c) => c && !inCloud.has(c.id) && c.messages && c.messages.length) : [];
  if (foreign.length) {
    const n = foreign.length;
    const ok = await confirmBox(
      n === 1 ? 'Add 1 chat to this account?' : `Add ${n} chats to this account?`,
      `This computer holds ${n === 1 ? 'a chat' : n + ' chats'} from another account (${owner}). Add ${n === 1 ? 'it' : 'them'} to ${u.email}, or keep ${n === 1 ? 'it' : 'them'} apart on this computer?`,
      'Add to this account',
    );
    if (state.user !== u) return false;
    if (!ok) {
      const kept = readJson(KEPT_KEY + owner, []);
      writeJson(KEPT_KEY + owner, mergeChatLists(Array.isArray(kept) ? kept : [], state.chats) || kept);
      state.chats = state.chats.filter((c) => c && inCloud.has(c.id));
      if (!cur()) state.currentId = state.chats.length ? state.chats[0].id : null;
    }
  }
  // This person's own chats, kept apart while someone else was signed in, come back.
  const mineKept = readJson(KEPT_KEY + u.email, null);
  if (Array.isArray(mineKept)) {
    state.chats = mergeChatLists(state.chats, mineKept) || state.chats;
    writeJson(KEPT_KEY + u.email, null);
  }
  writeText(OWNER_KEY, u.email);
  syncedFor = u;
  saveLocally();
  renderList();
  if (!state.reply.abort) renderChat(true);
  return true;
}

// Every snapshot of one signed-in person's chat document, in order: the first is merged once the
// question about other accounts' chats (if any) is answered, later ones as they come.
function chatWatcher(u) {
  let first = null;
  let latest = null;
  let latestDeleted = {};
  return (list, deleted) => {
    if (state.user !== u) return;
    latest = list;
    latestDeleted = deleted;
    if (syncedFor === u) return applyCloudChats(list, deleted);
    if (first) return;
    first = firstMerge(u, list).then((go) => {
      if (!go || state.user !== u) return;
      applyCloudChats(latest, latestDeleted);
      // What this computer holds that the cloud lacks goes up now that it is merged.
      if (JSON.stringify(latest) !== JSON.stringify(state.chats)) pushChats(state.chats);
    });
  };
}

export const MEMORY_RETRY_MS = [2000, 5000, 10000, 30000];

// Watches one person's memory document. After a failed watch the last copy stays for the prompt
// but counts as unread (learning off, no writes) until a new watch delivers a snapshot.
function memoryWatcher(u) {
  let stop = () => {};
  let timer = null;
  let tries = 0;
  let over = false;
  const watch = () => {
    stop = watchMemory(
      (m) => {
        if (state.user !== u || over) return;
        tries = 0;
        state.memory = { ...m, loaded: true };
        emit('memory');
      },
      (e) => {
        if (state.user !== u || over) return;
        console.warn('memory watch failed; reading it again', e);
        state.memory = { ...state.memory, loaded: false };
        emit('memory');
        timer = setTimeout(watch, MEMORY_RETRY_MS[Math.min(tries++, MEMORY_RETRY_MS.length - 1)]);
      },
    );
  };
  watch();
  return () => {
    over = true;
    clearTimeout(timer);
    stop();
  };
}

async function userChanged(u) {
  state.user = u || null;
  state.profile = null;
  state.selfContext = '';
  emit('account');
  loadModels();
  for (const stop of stopWatches) stop();
  stopWatches = [];
  syncedFor = null;
  lastUpload = { rev: null, pieces: [], count: 0 };
  syncState(null, null);
  // Not read yet: learning counts as off and nothing writes the file until the first snapshot.
  state.memory = { ...EMPTY_MEMORY, facts: [], times: {}, loaded: false };
  emit('memory');
  if (!u) {
    showAccountButton('Guest', '');
    return;
  }
  showAccountButton(u.displayName || 'Signed in', u.photoURL || '');
  stopWatches.push(memoryWatcher(u), watchChats(chatWatcher(u)));
  const profile = profileOf(u, await readUserDoc(u));
  if (state.user !== u) return;
  state.profile = profile;
  $('acctName').textContent = profile.name;
  emit('memory');
  const self = await selfContextFor(u, profile);
  if (state.user === u) state.selfContext = self;
}

// Registered by the main module before any other account listener, so theirs see the new person.
export function mountAccount() {
  return onUser((u) => {
    userChanged(u).catch((e) => console.warn('account change not applied', e));
  });
}

// ---- the account dialog ---------------------------------------------------------------------

export function openAccount() {
  if (!user) return openSignIn();
  const u = user;
  const { root, close } = dialog(
    `<div class="acct-dlg"><h2 class="acct-name"></h2><p class="acct-mail"></p>` +
      `<h3>Your memory file</h3><p class="dlg-text">vesk AI keeps notes about you here so it can help you better over time. You can read and change anything: what you write is treated as the truth, and it is saved to your account only.</p>` +
      `<label class="acct-learn"><input type="checkbox"> <span>Let vesk AI learn about me as we chat (and ask the odd question to get to know me)</span></label>` +
      `<textarea class="acct-file" spellcheck="false" rows="8"></textarea>` +
      `<div class="acct-bar"><button class="btn primary" data-act="save" disabled>Save</button><button class="btn" data-act="know">Get to know me</button><span class="acct-count"></span></div>` +
      `<h3>Quick facts it saved</h3><form class="acct-add"><input type="text" maxlength="${FACT_MAX}" placeholder="Add something for vesk AI to remember"><button class="btn" type="submit">Add</button></form>` +
      `<div class="acct-facts"></div>` +
      `<div class="dlg-actions"><button class="btn danger" data-act="out">Sign out</button><button class="btn" data-close>Close</button></div></div>`,
    { onClose: () => off() },
  );
  const file = root.querySelector('.acct-file');
  const learn = root.querySelector('.acct-learn input');
  const saveBtn = root.querySelector('[data-act="save"]');
  const count = root.querySelector('.acct-count');
  const facts = root.querySelector('.acct-facts');
  file.placeholder = 'Nothing here yet. vesk AI fills this in as you chat, or write your own notes, e.g.\n## About you\n- call me Sam\n## Preferences\n- keep answers short';
  let edited = false;
  const counter = () => (count.textContent = file.value.length + ' / ' + PROFILE_MAX);

  const head = () => {
    const p = state.profile;
    root.querySelector('.acct-name').textContent = p ? p.name : 'Account';
    root.querySelector('.acct-mail').textContent = (u.email || '') + (p && p.handle ? ' · @' + p.handle : '');
  };
  const drawFacts = () => {
    const m = state.memory;
    facts.replaceChildren();
    if (!m.facts.length) {
      facts.append(el('p', 'acct-none', 'Nothing yet.'));
      return;
    }
    const now = Date.now();
    for (const g of factTimeline(m.facts, m.times, now)) {
      const label = el('div', 'acct-group');
      label.textContent = g.label;
      facts.append(label);
      for (const f of g.facts) facts.append(factRow(f, now));
    }
  };
  const factRow = (f, now) => {
    const row = el('div', 'acct-fact');
    const t = el('span', 'acct-fact-text');
    t.textContent = f.text;
    row.append(t);
    const age = factAge(f.time, now);
    if (age) {
      const a = el('span', 'acct-age');
      a.textContent = age;
      row.append(a);
    }
    const edit = el('button', 'btn small', 'Edit');
    const forget = el('button', 'btn small', 'Forget this');
    edit.addEventListener('click', () => editFact(row, f.text));
    forget.addEventListener('click', () => forgetFact(f.text).catch(() => toast('Could not forget that.')));
    row.append(edit, forget);
    return row;
  };
  // The row of a fact as the list shows it now.
  const rowOf = (text) => [...facts.querySelectorAll('.acct-fact')].find((r) => r.querySelector('.acct-fact-text')?.textContent === text);
  const editFact = (row, old, typed = old) => {
    const box = document.createElement('input');
    box.type = 'text';
    box.className = 'acct-fact-edit';
    box.maxLength = FACT_MAX;
    box.value = typed;
    row.replaceChildren(box);
    let done = false;
    const finish = async (keep) => {
      if (done) return;
      done = true;
      const v = box.value.trim();
      drawFacts();
      if (!keep || !v || v === old) return;
      try {
        await updateFact(old, v);
      } catch {
        // The correction is offered again rather than lost.
        toast('Could not change that fact.');
        const again = root.isConnected && rowOf(old);
        if (again) editFact(again, old, v);
      }
    };
    box.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.isComposing) {
        e.preventDefault();
        finish(true);
      } else if (e.key === 'Escape') {
        // Cancels the edit only; the dialog stays.
        e.preventDefault();
        e.stopPropagation();
        finish(false);
      }
    });
    box.addEventListener('blur', () => finish(true));
    box.focus();
    box.select();
  };
  // Until the stored file has been read, the editor and the switch wait: what they show is not
  // the account's yet, and saving it would replace the stored file.
  const ready = () => state.memory.loaded !== false;
  const refresh = () => {
    head();
    learn.checked = ready() && state.memory.learn;
    learn.disabled = !ready();
    file.readOnly = !ready();
    saveBtn.disabled = !edited || !ready();
    if (!edited) {
      file.value = state.memory.profile;
      counter();
    }
    drawFacts();
  };
  const off = on('memory', refresh);
  refresh();

  // The switch shows what the account holds: a write that fails puts it back.
  learn.addEventListener('change', async () => {
    if (!ready()) return;
    const want = learn.checked;
    try {
      await setLearn(want);
      state.memory = { ...state.memory, learn: want };
    } catch {
      learn.checked = state.memory.learn;
      toast(want ? 'Could not switch learning on.' : 'Could not switch learning off.');
    }
  });
  file.addEventListener('input', () => {
    edited = true;
    saveBtn.disabled = !ready();
    counter();
  });
  saveBtn.addEventListener('click', async () => {
    if (!ready()) return;
    saveBtn.disabled = true;
    const text = file.value;
    try {
      await saveProfile(text);
      state.memory = { ...state.memory, profile: cutText(text, PROFILE_MAX) };
      edited = false;
      toast('Saved');
    } catch {
      saveBtn.disabled = false;
      toast('Could not save');
    }
  });
  root.querySelector('[data-act="know"]').addEventListener('click', async () => {
    close();
    if (!state.memory.learn || !ready()) {
      try {
        await setLearn(true);
        state.memory = { ...state.memory, learn: true };
      } catch {
        toast('Could not switch learning on.');
      }
    }
    host.newChat();
    host.sendText(GET_TO_KNOW);
  });
  // The box keeps its text until the fact is saved.
  root.querySelector('.acct-add').addEventListener('submit', async (e) => {
    e.preventDefault();
    const box = e.target.querySelector('input');
    const text = box.value;
    if (!text.trim()) {
      box.value = '';
      return;
    }
    try {
      await rememberFact(text);
      if (box.value === text) box.value = '';
    } catch {
      toast('Could not save that. Try again.');
    }
  });
  root.querySelector('[data-act="out"]').addEventListener('click', async () => {
    close();
    await signOutUser();
    toast('Signed out');
  });
  return { root, close };
}

function openSignIn() {
  const open = (p) => desk && desk.openExternal(here + p);
  const { root, close } = dialog(
    `<div class="signin-card"><span class="brand-mark" aria-hidden="true"></span><h2>Sign in to vesk AI</h2>` +
      `<p class="dlg-text">Your chats and what vesk AI remembers follow you between this app, the website and your phone.</p>` +
      `<button class="btn primary" data-act="google"><span class="ms">login</span><span>Continue with Google</span></button>` +
      `<p class="small-print">Sign-in opens in your browser. By continuing you agree to the <a href="#" data-link="/terms">terms</a> and <a href="#" data-link="/privacy">privacy policy</a>.</p></div>` +
      `<div class="dlg-actions"><button class="btn" data-close>Not now</button></div>`,
  );
  for (const a of root.querySelectorAll('[data-link]')) {
    a.addEventListener('click', (e) => {
      e.preventDefault();
      open(a.dataset.link);
    });
  }
  const go = root.querySelector('[data-act="google"]');
  go.addEventListener('click', async () => {
    go.disabled = true;
    try {
      await signIn();
      close();
      toast('Signed in');
    } catch (e) {
      toast(failText(e, 'Sign-in did not finish. Try again.'));
      go.disabled = false;
    }
  });
  return { root, close };
}
