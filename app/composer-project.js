// The project of the open chat, chosen in the composer: attaching one to the chat, and the menus
// of the folder and mode chips.
import { MODES, chatProject, emit, pickProjectFolder, projects } from './desk.js';
import { cur, ensureChat, mods, save } from './chat-store.js';
import { $ } from './ui-kit.js';
import { renderChips } from './chat-view.js';
import { renderList, showPage } from './chat-list.js';

// ---- projects in the composer ---------------------------------------------------------------

export function attachProject(id) {
  const chat = ensureChat();
  if (id) chat.projectId = id;
  else delete chat.projectId;
  save();
  renderChips();
  renderList();
  emit('chat');
}

export function folderMenu() {
  const chat = cur();
  const p = chatProject(chat);
  const items = projects
    .list()
    .slice(0, 8)
    .map((q) => ({ icon: p && p.id === q.id ? 'check' : 'folder', label: q.name, fn: () => attachProject(q.id) }));
  items.push({
    icon: 'create_new_folder',
    label: 'Open a folder…',
    fn: async () => {
      const q = await pickProjectFolder();
      if (q) attachProject(q.id);
    },
  });
  if (p) {
    items.push({ icon: 'folder_off', label: 'No folder', fn: () => attachProject(null) });
    items.push({ icon: 'tune', label: 'Project settings', fn: () => showPage('projects', p.id) });
  }
  mods.shelf.showMenu($('folderChip'), 'Folder for this chat', items);
}

export function modeMenu() {
  const p = chatProject(cur());
  if (!p) return;
  const current = p.mode || 'ask';
  mods.shelf.showMenu(
    $('modeChip'),
    'What vesk AI may do without asking',
    MODES.map((m) => ({
      icon: m.id === current ? 'check' : m.id === 'all' ? 'warning' : 'shield',
      label: m.label,
      fn: () => {
        projects.update(p.id, { mode: m.id });
        renderChips();
      },
    })),
  );
}
