// The inbox: what the service's scheduled tasks wrote for the signed-in person, an unread badge on
// the inbox button, and the tasks still running, which the person can stop.
// Nothing here touches the page when the module loads.
import { ago } from './desk.js';

export const BADGE_EVERY_MS = 5 * 60 * 1000;

export const EMPTY_TEXT =
  'Nothing yet. Ask vesk AI things like “every morning at 7:30 give me the weather and top news” or “check this page every day and tell me if the price drops”: the results show up here.';

// An item without a readable time counts from the epoch rather than showing "NaN".
export const CLEAR_FAILED = 'Could not clear your inbox. Try again.';
export const STOP_FAILED = 'Could not stop that task. It is still running; try again.';

export function inboxAge(ts, now = Date.now()) {
  return ago(Number(ts) || 0, now);
}

export function taskLine(task) {
  const t = task || {};
  return (t.kind === 'brief' ? 'daily' : 'every ' + t.every_h + ' h') + ' · ran ' + t.runs + ' times';
}

function node(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = String(text);
  return e;
}

// The service's ids of the items drawn, or null when one of them has none: then only "all" can
// name them.
export function shownIds(items) {
  const ids = items.map((it) => it.id);
  return ids.every((id) => (typeof id === 'string' && id !== '') || Number.isFinite(id)) ? ids : null;
}

export function mountInbox(button, badge, call, getUser, onUser, renderMarkdown, hydrateDiagrams) {
  let layer = null;
  let card = null;

  async function refreshBadge() {
    if (!getUser()) {
      badge.hidden = true;
      return;
    }
    try {
      const a = await call('GET', '/api/inbox/unread');
      const n = Number(a && a.unread) || 0;
      badge.textContent = n ? String(n) : '';
      badge.hidden = !n;
    } catch {
      // The badge stays as it was.
    }
  }

  function hide() {
    if (layer) layer.hidden = true;
  }

  function makeLayer() {
    layer = node('div', 'inbox-layer');
    card = node('div', 'inbox-card');
    card.setAttribute('role', 'dialog');
    layer.append(card);
    layer.addEventListener('click', (e) => {
      if (e.target === layer) hide();
    });
    document.body.append(layer);
  }

  function draw(a) {
    const items = Array.isArray(a && a.items) ? a.items.filter((i) => i && typeof i === 'object') : [];
    const tasks = Array.isArray(a && a.tasks) ? a.tasks.filter((t) => t && typeof t === 'object') : [];
    const head = node('div', 'inbox-head');
    head.append(node('h2', '', 'Inbox'));
    // Clearing and marking read name the items drawn, so one that arrived since is neither deleted
    // nor marked read before the person has seen it.
    const ids = shownIds(items);
    if (items.length) {
      const clear = node('button', 'btn small inbox-clear', 'clear all');
      clear.addEventListener('click', () => (ids ? clearItems(ids) : act('POST', '/api/inbox/delete', { id: 'all' }, CLEAR_FAILED)));
      head.append(clear);
    }
    const x = node('button', 'icon-btn inbox-close', '×');
    x.title = 'Close';
    x.addEventListener('click', hide);
    head.append(x);
    card.replaceChildren(head);
    const now = Date.now();
    for (const it of items) {
      const box = node('div', 'inbox-item');
      const line = node('div', 'inbox-item-head');
      line.append(node('span', 'inbox-title', typeof it.title === 'string' && it.title ? it.title : 'Message'));
      if (!it.read) line.append(node('span', 'inbox-dot', '•'));
      line.append(node('span', 'inbox-age', inboxAge(it.ts, now)));
      const body = node('div', 'inbox-body md');
      const text = typeof it.body === 'string' ? it.body : '';
      // The Markdown renderer escapes the service's text and builds only its own markup.
      if (renderMarkdown) body.innerHTML = renderMarkdown(text);
      else body.textContent = text;
      box.append(line, body);
      card.append(box);
      if (hydrateDiagrams) {
        try {
          hydrateDiagrams(body);
        } catch (e) {
          console.warn('inbox diagrams not drawn', e);
        }
      }
    }
    if (!items.length) card.append(node('p', 'inbox-empty', EMPTY_TEXT));
    if (tasks.length) {
      card.append(node('h3', 'inbox-tasks-head', 'Running for you'));
      for (const t of tasks) {
        const row = node('div', 'inbox-task');
        row.append(node('span', 'inbox-task-title', typeof t.title === 'string' ? t.title : ''), node('span', 'inbox-task-line', taskLine(t)));
        const stop = node('button', 'btn small', 'stop');
        stop.addEventListener('click', () => act('DELETE', '/api/tasks/' + encodeURIComponent(String(t.id)), undefined, STOP_FAILED));
        row.append(stop);
        card.append(row);
      }
    }
    if (items.some((it) => !it.read)) {
      const unread = ids ? items.filter((it) => !it.read).map((it) => it.id) : 'all';
      call('POST', '/api/inbox/read', { ids: unread }).then(refreshBadge, () => {});
    }
  }

  async function load() {
    card.replaceChildren(node('p', 'inbox-loading', 'Loading…'));
    let a;
    try {
      a = await call('GET', '/api/inbox');
    } catch {
      card.replaceChildren(node('p', 'inbox-error', 'Could not load your inbox.'));
      return;
    }
    draw(a);
  }

  // A failed action says so under the heading; the panel otherwise stays as it is, so the
  // person sees the task still running and can try again.
  function sayFailed(failed) {
    const old = card.querySelector('.inbox-act-error');
    if (old) old.remove();
    const line = node('p', 'inbox-error inbox-act-error', failed);
    line.setAttribute('role', 'alert');
    const head = card.querySelector('.inbox-head');
    if (head) head.after(line);
    else card.prepend(line);
  }

  async function act(method, path, body, failed) {
    try {
      await call(method, path, body);
    } catch {
      sayFailed(failed);
      return;
    }
    await load();
  }

  // Deletes the items one by one; the panel is drawn again when any of them went, and a failure
  // is said after that drawing.
  async function clearItems(ids) {
    const done = await Promise.allSettled(ids.map((id) => call('POST', '/api/inbox/delete', { id })));
    if (done.some((r) => r.status === 'fulfilled')) await load();
    if (done.some((r) => r.status === 'rejected')) sayFailed(CLEAR_FAILED);
  }

  function open() {
    if (!getUser()) {
      window.alert('Sign in to use your inbox.');
      return;
    }
    if (!layer) makeLayer();
    layer.hidden = false;
    load();
  }

  button.addEventListener('click', open);
  refreshBadge();
  if (typeof onUser === 'function') onUser(() => refreshBadge());
  setInterval(refreshBadge, BADGE_EVERY_MS);
  return { refreshBadge, open, hide };
}
