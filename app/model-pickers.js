// The composer's model picker, filled from the service's model list, and its conversation-style
// picker; both choices are kept in the settings.
import { mods, saveSettings, state } from './chat-store.js';
import { $ } from './ui-kit.js';

// ---- model and mode pickers -----------------------------------------------------------------

// Conversation styles of the mode picker, in order.
export const STYLES = [
  ['', 'Straight talk'],
  ['gentle', 'Gentle'],
  ['roast', 'Roast me'],
  ['brief', 'Brief'],
  ['study', 'Study (tutor)'],
];

// What the model picker shows for an answer of the model list and the stored choice.
export function modelView(answer, chosen) {
  const models = answer && Array.isArray(answer.models) ? answer.models.filter((m) => m && m.key != null) : [];
  if (!models.length) return { models: [], def: null, selected: null, hidden: true, tip: 'Model' };
  const def = answer.default || models[0].key;
  const selected = models.some((m) => m.key === chosen) ? chosen : def;
  const pick = models.find((m) => m.key === selected);
  return { models, def, selected, hidden: models.length < 2, tip: (pick && pick.note) || 'Model' };
}

async function fetchModels() {
  if (mods.api && mods.api.models) return mods.api.models();
  try {
    const r = await fetch('/api/models');
    return r.ok ? await r.json() : null;
  } catch {
    return null;
  }
}

export async function loadModels() {
  const pick = $('modelPick');
  const v = modelView(await fetchModels(), state.settings.model);
  if (v.def !== null) state.defaultModel = v.def;
  pick.replaceChildren();
  for (const m of v.models) {
    const o = document.createElement('option');
    o.value = String(m.key);
    o.textContent = String(m.label ?? m.key);
    pick.append(o);
  }
  if (v.selected !== null) pick.value = String(v.selected);
  pick.hidden = v.hidden;
  pick.title = v.tip;
}

export function wirePickers() {
  const modelPick = $('modelPick');
  modelPick.addEventListener('change', () => {
    const key = modelPick.value;
    state.settings.model = key === String(state.defaultModel) ? '' : key;
    saveSettings();
    loadModels();
  });
  const modePick = $('modePick');
  for (const [value, label] of STYLES) {
    const o = document.createElement('option');
    o.value = value;
    o.textContent = label;
    modePick.append(o);
  }
  modePick.value = STYLES.some(([v]) => v === state.settings.mode) ? state.settings.mode : '';
  modePick.addEventListener('change', () => {
    state.settings.mode = modePick.value;
    saveSettings();
  });
}
