// The Changes pane: the open chat's file changes with their line diffs, each one undoable.
import { ago, changes, confirmBox, curProject, diffHtml, el, hasTexts, host, icon, lineDiff, on, relTo, undoChange } from './desk.js';
import { open as openPane, register } from './layout.js';


// The records that "Undo all" reverses, newest first.
export function undoable(list) {
  return (Array.isArray(list) ? list : []).filter((r) => r && !r.undone && !r.big).reverse();
}

// The line diff of each record, made once: a record keeps its diff while its texts are the same
// ones. `keepOnly` forgets the records no longer drawn.
export function diffCache(diff = lineDiff) {
  const cache = new Map();
  return {
    of(rec) {
      const hit = cache.get(rec.id);
      if (hit && hit.before === rec.before && hit.after === rec.after) return hit.diff;
      const d = diff(rec.before ?? '', rec.after ?? '');
      cache.set(rec.id, { before: rec.before, after: rec.after, diff: d });
      return d;
    },
    keepOnly(ids) {
      for (const id of [...cache.keys()]) if (!ids.has(id)) cache.delete(id);
    },
  };
}

function createChangesPane(root) {
  root.classList.add('changes-pane');
  const head = el('div', 'pane-tools');
  const title = el('div', 'pane-title');
  title.textContent = 'Changes in this chat';
  const undoAll = el('button', 'btn small');
  undoAll.textContent = 'Undo all';
  head.append(title, undoAll);
  const list = el('div', 'pane-scroll');
  root.append(head, list);
  const unfolded = new Set();
  const diffs = diffCache();
  // Drawn only while shown: showing it draws it afresh, so events while hidden can wait.
  let visible = false;

  const chat = () => (host.cur ? host.cur() : null);

  const card = (chatId, rec, project) => {
    const c = el('div', 'change-card' + (rec.undone ? ' undone' : '') + (unfolded.has(rec.id) ? ' open' : ''));
    const h = el('div', 'change-head');
    const name = el('span', 'change-name');
    name.textContent = project && project.folder ? relTo(project.folder, rec.path) : rec.path;
    name.title = rec.path;
    h.append(icon('chevron_right'), icon(rec.before === null && !rec.big ? 'note_add' : 'edit_document'), name);
    let diff = null;
    // The texts of a record may still be on their way from the text store; "changes" redraws.
    if (hasTexts(rec)) {
      diff = diffs.of(rec);
      const counts = el('span', 'change-counts');
      const a = el('span', 'add');
      a.textContent = '+' + diff.adds;
      const d = el('span', 'del');
      d.textContent = '-' + diff.dels;
      counts.append(a, d);
      h.append(counts);
    }
    const when = el('span', 'change-when');
    when.textContent = rec.undone ? 'undone' : ago(rec.at);
    h.append(when);
    const openBtn = el('button', 'icon-btn small');
    openBtn.title = 'Open the file';
    openBtn.append(icon('open_in_new'));
    openBtn.addEventListener('click', () => openPane('files', { path: rec.path }));
    h.append(openBtn);
    if (!rec.undone && !rec.big) {
      const undo = el('button', 'icon-btn small');
      undo.title = 'Undo this change';
      undo.append(icon('undo'));
      undo.addEventListener('click', async () => {
        if (await undoChange(chatId, rec)) draw();
      });
      h.append(undo);
    }
    const body = el('div', 'change-body');
    const fill = () => {
      if (rec.big) {
        body.textContent = "Too big to keep a copy of, so it can't be shown or undone here.";
      } else if (!diff) {
        body.textContent = 'Loading…';
      } else {
        // diffHtml escapes every line of the file.
        body.innerHTML = diffHtml(diff, 600);
      }
    };
    if (unfolded.has(rec.id)) fill();
    h.addEventListener('click', (e) => {
      if (e.target.closest('button')) return;
      if (unfolded.has(rec.id)) {
        unfolded.delete(rec.id);
        c.classList.remove('open');
        body.replaceChildren();
      } else {
        unfolded.add(rec.id);
        c.classList.add('open');
        fill();
      }
    });
    c.append(h, body);
    return c;
  };

  const draw = () => {
    const cur = chat();
    const recs = cur ? changes.forChat(cur.id) : [];
    diffs.keepOnly(new Set(recs.map((r) => r.id)));
    undoAll.hidden = !undoable(recs).length;
    if (!recs.length) {
      const e = el('div', 'pane-empty');
      e.append(icon('difference'), el('span'));
      e.lastChild.textContent = 'When vesk AI edits files in this chat, the changes show up here, ready to review or undo.';
      list.replaceChildren(e);
      return;
    }
    const project = curProject();
    list.replaceChildren(...recs.slice().reverse().map((r) => card(cur.id, r, project)));
  };

  undoAll.addEventListener('click', async () => {
    const cur = chat();
    if (!cur) return;
    const ok = await confirmBox(
      "Undo all of vesk AI's changes?",
      'Every file it edited in this chat goes back to how it was; files it created are deleted.',
      'Undo all',
      true,
    );
    if (!ok) return;
    for (const rec of undoable(changes.forChat(cur.id))) await undoChange(cur.id, rec);
    draw();
  });

  const refresh = () => {
    if (visible) draw();
  };
  const offs = [on('changes', refresh), on('chat', refresh), on('projects', refresh)];
  return {
    show() {
      visible = true;
      draw();
    },
    hide() {
      visible = false;
    },
    destroy() {
      for (const off of offs) off();
    },
  };
}

register({ id: 'changes', icon: 'difference', title: 'Changes', toolbar: true, create: createChangesPane });
