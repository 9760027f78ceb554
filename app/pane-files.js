// The Files pane: the open chat's project folder as a tree, with a small viewer and editor.
import { baseName, confirmBox, curProject, desk, dirName, el, errText as message, host, icon, iconButton as button, join, on, pickProjectFolder, relTo, sizeText } from './desk.js';
import { register } from './layout.js';
import { COPY_FAILED, copyToClipboard } from './code-block.js';

const HIDDEN = new Set(['.git', 'node_modules', '.DS_Store']);
const PICTURE = /\.(png|jpe?g|gif|webp|svg|bmp|ico)$/i;
const PDF = /\.pdf$/i;
const TEXT_LIMIT = 2000000;
const LINE_PX = 19;
// The system's text for a path where nothing is.
const NOT_FOUND = /\(os error 2\)$/;

export function visibleItems(items) {
  return (Array.isArray(items) ? items : []).filter((it) => it && !HIDDEN.has(it.name));
}

// Where the caret goes and how far the editor scrolls for a line number.
export function lineSpot(text, line) {
  const n = Math.max(1, Math.floor(Number(line)) || 1);
  let at = 0;
  for (let i = 1; i < n; i++) {
    const nl = text.indexOf('\n', at);
    if (nl < 0) break;
    at = nl + 1;
  }
  return { caret: at, scroll: Math.max(0, LINE_PX * n - 5) };
}

const toast = (t) => host.toast && host.toast(t);

function emptyNote(iconName, text) {
  const box = el('div', 'pane-empty');
  box.append(icon(iconName), el('span'));
  box.lastChild.textContent = text;
  return box;
}

function createFilesPane(root) {
  root.classList.add('files-pane');
  const tools = el('div', 'pane-tools');
  const crumb = el('div', 'files-crumb');
  const newBtn = button('note_add', 'New file');
  const refreshBtn = button('refresh', 'Refresh');
  const otherBtn = button('drive_folder_upload', 'Open another folder');
  tools.append(crumb, newBtn, refreshBtn, otherBtn);
  const tree = el('div', 'files-tree');
  const viewer = el('div', 'files-viewer');
  viewer.hidden = true;
  root.append(tools, tree, viewer);

  const expanded = new Set();
  let rootPath = null;
  let generation = 0;
  let file = null;

  const mention = (p) => {
    if (host.insertText) host.insertText('`' + (rootPath ? relTo(rootPath, p) : p) + '` ');
  };

  const pickFolder = async () => {
    try {
      const project = await pickProjectFolder();
      if (project && host.attachProject) host.attachProject(project.id);
    } catch (e) {
      toast(message(e));
    }
  };

  const markRows = () => {
    for (const r of tree.querySelectorAll('.file-row')) r.classList.toggle('on', !!file && r.dataset.path === file.path);
  };

  // Lists one folder into `box`, recursing into remembered expanded folders.
  const listInto = async (box, path, depth, gen) => {
    let listing;
    try {
      listing = await desk.fs.list(path);
    } catch (e) {
      const m = el('div', 'file-msg');
      m.style.paddingLeft = 6 + 14 * depth + 'px';
      m.textContent = message(e);
      box.append(m);
      return;
    }
    if (gen !== generation) return;
    const items = visibleItems(listing && listing.items);
    if (!items.length) {
      const m = el('div', 'file-msg');
      m.style.paddingLeft = 6 + 14 * depth + 'px';
      m.textContent = 'Empty folder';
      box.append(m);
      return;
    }
    const base = (listing && listing.path) || path;
    for (const it of items) {
      const full = join(base, it.name);
      const row = el('div', 'file-row' + (it.dir ? ' dir' : ''));
      row.dataset.path = full;
      row.title = full;
      row.style.paddingLeft = 6 + 14 * depth + 'px';
      const open = it.dir && expanded.has(full);
      row.append(icon(it.dir ? (open ? 'expand_more' : 'chevron_right') : 'draft'), el('span', 'file-name'));
      row.lastChild.textContent = it.name;
      if (file && file.path === full) row.classList.add('on');
      box.append(row);
      const kids = el('div', 'file-kids');
      box.append(kids);
      row.addEventListener('click', () => {
        if (!it.dir) return openFile(full);
        if (expanded.has(full)) {
          expanded.delete(full);
          kids.replaceChildren();
          row.firstChild.textContent = 'chevron_right';
        } else {
          expanded.add(full);
          row.firstChild.textContent = 'expand_more';
          listInto(kids, full, depth + 1, generation);
        }
      });
      row.addEventListener('contextmenu', (e) => {
        e.preventDefault();
        rowMenu(e, full, it);
      });
      if (open) await listInto(kids, full, depth + 1, gen);
    }
  };

  const refresh = async () => {
    const gen = ++generation;
    const project = curProject();
    rootPath = project && project.folder ? project.folder : null;
    crumb.textContent = project ? project.name || baseName(project.folder || '') : 'No folder';
    crumb.title = rootPath || '';
    if (!rootPath) {
      const empty = emptyNote('folder_open', 'Open a folder to let vesk AI read and edit its files in this chat.');
      const b = el('button', 'btn');
      b.textContent = 'Open a folder';
      b.addEventListener('click', pickFolder);
      empty.append(b);
      tree.replaceChildren(empty);
      return;
    }
    // Built apart and swapped in whole, so overlapping refreshes never mix their rows.
    const box = el('div', 'files-list');
    await listInto(box, rootPath, 0, gen);
    if (gen === generation) tree.replaceChildren(box);
  };

  const rowMenu = async (e, full, it) => {
    const shelf = await import('./shelf.js');
    const items = [];
    if (!it.dir) items.push({ icon: 'alternate_email', label: 'Mention in the message', fn: () => mention(full) });
    items.push({
      icon: 'content_copy',
      label: 'Copy path',
      fn: async () => {
        const ok = await copyToClipboard(full);
        if (host.toast) host.toast(ok ? 'Copied' : COPY_FAILED);
      },
    });
    items.push({
      icon: 'drive_file_rename_outline',
      label: 'Rename',
      fn: async () => {
        const name = await shelf.askText('Rename', { defaultValue: it.name, maxLength: 200, ok: 'Rename' });
        if (name === null || name === it.name || !name.trim()) return;
        try {
          await desk.fs.rename(full, join(dirName(full), name));
          await refresh();
        } catch (err) {
          toast(message(err));
        }
      },
    });
    if (!it.dir) {
      items.push({
        icon: 'delete',
        label: 'Delete file',
        danger: true,
        fn: async () => {
          if (!(await confirmBox('Delete ' + it.name + '?', "It is deleted from the disk and can't be undone.", 'Delete', true))) return;
          try {
            await desk.fs.remove(full);
            if (file && file.path === full) closeFile();
            await refresh();
          } catch (err) {
            toast(message(err));
          }
        },
      });
    }
    shelf.showMenu({ x: e.clientX, y: e.clientY }, it.name, items);
  };

  const closeFile = () => {
    file = null;
    viewer.hidden = true;
    viewer.replaceChildren();
    markRows();
  };

  // Answers true when the person lets the open file's unsaved edits go.
  const dropEdits = () =>
    !file || !file.dirty || confirmBox('Discard your changes?', 'Your edits to ' + baseName(file.path) + ' are not saved.', 'Discard', true);

  // Size and modification time as the disk has them now; one byte read is the cheapest way to learn them.
  const stamp = async (path) => {
    const r = await desk.fs.read(path, 1);
    return { size: Number(r && r.size), mtime: Number(r && r.mtime) };
  };

  const save = async () => {
    const mine = file;
    if (!mine || !mine.dirty || mine.readOnly || mine.saving) return;
    mine.saving = true;
    try {
      // Someone else (another program, or the assistant) may have written the file since it was loaded.
      let now = null;
      try {
        now = await stamp(mine.path);
      } catch {
        now = null;
      }
      if (!now || now.mtime !== mine.mtime || now.size !== mine.size) {
        const name = baseName(mine.path);
        const ok = await confirmBox('Overwrite ' + name + '?', name + ' changed on disk since you opened it. Saving replaces those changes.', 'Overwrite', true);
        if (!ok) return;
      }
      const text = mine.editor.value;
      const wrote = await desk.fs.write(mine.path, text);
      mine.text = text;
      const size = wrote && Number.isFinite(Number(wrote.size)) ? Number(wrote.size) : NaN;
      const mtime = wrote && wrote.mtime != null && Number.isFinite(Number(wrote.mtime)) ? Number(wrote.mtime) : NaN;
      if (Number.isFinite(size) && Number.isFinite(mtime)) {
        // The time the write itself left, so nothing written after it passes for ours.
        Object.assign(mine, { size, mtime });
      } else {
        // An answer without the time: it is learnt by a look at the file before the file counts
        // as saved. A look that finds another size than we wrote found another program's write:
        // it is not taken for ours, so the next save asks.
        try {
          const now = await stamp(mine.path);
          const own = Number.isFinite(size) ? size : now.size;
          Object.assign(mine, now.size === own ? now : { size: own, mtime: NaN });
        } catch {
          // Left as it was: the next save then asks rather than overwrite blindly.
        }
      }
      mine.dirty = mine.editor.value !== text;
      mine.saveBtn.hidden = !mine.dirty;
      toast('Saved');
    } catch (e) {
      toast(message(e));
    } finally {
      mine.saving = false;
    }
  };

  // Puts the caret on a line of the open text file.
  const goLine = (line) => {
    if (!line || !file || !file.editor) return;
    const spot = lineSpot(file.editor.value, line);
    file.editor.focus();
    file.editor.setSelectionRange(spot.caret, spot.caret);
    file.editor.scrollTop = spot.scroll;
  };

  const openFile = async (path, line) => {
    // Reloading the file being edited would throw the edits away: only the caret moves.
    if (file && file.dirty && file.path === path) return goLine(line);
    if (!(await dropEdits())) return;
    file = { path, dirty: false, readOnly: false, text: null };
    const mine = file;
    markRows();
    viewer.hidden = false;
    const head = el('div', 'viewer-head');
    const name = el('span', 'viewer-name');
    name.title = path;
    file.label = () => {
      name.textContent = rootPath ? relTo(rootPath, path) : baseName(path);
    };
    file.label();
    const size = el('span', 'viewer-size');
    const at = button('alternate_email', 'Mention in the message');
    at.addEventListener('click', () => mention(path));
    const saveBtn = button('save', 'Save (Ctrl+S)');
    saveBtn.hidden = true;
    saveBtn.addEventListener('click', save);
    const closeBtn = button('close', 'Close file');
    closeBtn.addEventListener('click', async () => {
      if (await dropEdits()) closeFile();
    });
    head.append(icon('draft'), name, size, at, saveBtn, closeBtn);
    const body = el('div', 'viewer-body');
    viewer.replaceChildren(head, body);
    file.saveBtn = saveBtn;

    if (PICTURE.test(path) || PDF.test(path)) {
      try {
        const url = await desk.fs.readData(path);
        if (file !== mine) return;
        const src = String(url);
        if (PDF.test(path)) {
          const frame = document.createElement('iframe');
          frame.className = 'viewer-pdf';
          frame.src = src;
          body.append(frame);
        } else {
          const img = document.createElement('img');
          img.className = 'viewer-pic';
          img.src = src;
          body.append(img);
        }
      } catch (e) {
        if (file === mine) body.append(emptyNote('error', message(e)));
      }
      return;
    }
    let r;
    try {
      r = await desk.fs.read(path, TEXT_LIMIT);
    } catch (e) {
      if (file === mine) body.append(emptyNote('error', message(e)));
      return;
    }
    if (file !== mine) return;
    size.textContent = sizeText(Number(r.size) || 0) + (r.truncated ? ' (only the start is shown)' : '');
    if (r.binary) {
      body.append(emptyNote('block', "This file isn't text."));
      return;
    }
    file.text = String(r.text ?? '');
    file.mtime = Number(r.mtime);
    file.size = Number(r.size);
    file.readOnly = !!r.truncated;
    const gutter = el('div', 'editor-gutter');
    const editor = document.createElement('textarea');
    editor.className = 'editor-text';
    editor.spellcheck = false;
    editor.wrap = 'off';
    editor.value = file.text;
    editor.readOnly = file.readOnly;
    file.editor = editor;
    const numbers = () => {
      const n = editor.value.split('\n').length;
      if (gutter.childElementCount === n) return;
      gutter.textContent = Array.from({ length: n }, (_, i) => i + 1).join('\n');
    };
    numbers();
    editor.addEventListener('scroll', () => {
      gutter.scrollTop = editor.scrollTop;
    });
    editor.addEventListener('input', () => {
      numbers();
      mine.dirty = editor.value !== mine.text;
      saveBtn.hidden = !mine.dirty || mine.readOnly;
    });
    editor.addEventListener('keydown', (e) => {
      if ((e.ctrlKey || e.metaKey) && String(e.key).toLowerCase() === 's') {
        e.preventDefault();
        save();
      } else if (e.key === 'Tab' && !e.shiftKey && !editor.readOnly) {
        e.preventDefault();
        editor.setRangeText('  ', editor.selectionStart, editor.selectionEnd, 'end');
        editor.dispatchEvent(new Event('input'));
      }
    });
    const wrap = el('div', 'editor');
    wrap.append(gutter, editor);
    body.append(wrap);
    goLine(line);
  };

  const newFile = async () => {
    if (!rootPath) return pickFolder();
    const shelf = await import('./shelf.js');
    const name = await shelf.askText('New file', { placeholder: 'notes.md or src/notes.md', maxLength: 300, ok: 'Create' });
    if (name === null || !name.trim()) return;
    const path = join(rootPath, name.trim());
    try {
      // An existing file is opened as it is: creating it empty would wipe it. The path itself is
      // asked, since a listing stops at 5,000 entries and cannot say that a name is free. Only
      // "nothing there" lets the write go; any other answer (a folder, no permission) is shown.
      let free = false;
      try {
        await stamp(path);
      } catch (e) {
        if (!NOT_FOUND.test(message(e))) throw e;
        free = true;
      }
      if (free) await desk.fs.write(path, '');
      await refresh();
      await openFile(path);
    } catch (e) {
      toast(message(e));
    }
  };

  newBtn.addEventListener('click', newFile);
  refreshBtn.addEventListener('click', refresh);
  otherBtn.addEventListener('click', pickFolder);

  const offs = [
    // A chat switch cannot wait for an answer, so a file with unsaved edits stays open through it,
    // named against the new folder; its Save and Close still work and still ask.
    on('chat', () => {
      if (!file || !file.dirty) closeFile();
      refresh();
      if (file && file.label) file.label();
    }),
    on('projects', refresh),
    on('fileChanged', async (p) => {
      if (file && file.path === p && !file.dirty) await openFile(p);
      refresh();
    }),
  ];
  refresh();

  return {
    focus(opts) {
      if (opts && opts.path) return openFile(String(opts.path), opts.line);
    },
    // Closing the tab drops the editor, so unsaved edits keep it open unless the person lets them go.
    canClose: dropEdits,
    destroy() {
      for (const off of offs) off();
    },
  };
}

register({ id: 'files', icon: 'folder_open', title: 'Files', toolbar: true, create: createFilesPane });
