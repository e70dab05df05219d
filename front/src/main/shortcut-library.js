// The ready-made steps the Shortcuts tab picks from: the fixed layer of the catalogue, and a layer
// made from each answer of shortcuts_get (the steps of the desktop in use, chosen from what is
// installed: its settings panels, folders, programs, commands and keys; then the installed apps,
// the tool tree's file actions and the notes).
import { entry, openEntry } from './shortcut-entry.js';
import { actionRules, fixedLibrary, libraryGroups } from './shortcut-catalogue.js';

const groupColours = new Map(libraryGroups.map((g) => [g.group, g.colour]));

export function groupColour(group) {
  return groupColours.get(group) ?? 'var(--photo)';
}

export function entryColour(entry) {
  return groupColour(entry?.group);
}

// ---- the loaded layer ----

export function actionWords(path) {
  const lower = String(path).toLowerCase();
  return actionRules.filter(([needles]) => needles.some((n) => lower.includes(n))).map(([, words]) => words).join(' ');
}

const list = (value) => (Array.isArray(value) ? value : []);

const groupOrder = new Map(libraryGroups.map((g, i) => [g.group, i]));
const rank = (e) => groupOrder.get(e.group) ?? libraryGroups.length;
const text = (value) => (typeof value === 'string' ? value : '');

// The desktop's steps from the answer, each in its group after the fixed ones.
function withDesktop(answer) {
  const desktop = list(answer?.desktop)
    .filter((d) => ['do', 'open'].includes(d?.kind) && text(d.target) !== '' && text(d.label) !== '')
    .map((d) => entry(text(d.group), d.kind, d.target, d.label, text(d.words)));
  const all = [...fixedLibrary, ...desktop];
  return all.map((e, i) => [e, i]).sort(([a, i], [b, j]) => rank(a) - rank(b) || i - j).map(([e]) => e);
}

// The whole library for one answer of shortcuts_get, made anew on every load.
export function buildLibrary(answer) {
  const apps = list(answer?.apps).map((a) => openEntry('Apps', String(a.path), String(a.name), 'app program'));
  const actions = list(answer?.actions).map((a) => {
    const path = String(a.path);
    return entry('Files in the file manager', 'action', String(a.id), path,
      `file files selected convert change ${path.replaceAll('→', ' ')} ${actionWords(path)}`);
  });
  const notes = list(answer?.notes).map((n) => {
    const name = String(n.name ?? '');
    return entry('Your notes', 'paste', String(n.id), `Type your note “${name === '' ? 'Untitled' : name}”`,
      `note paste type insert ${name}`);
  });
  return [...withDesktop(answer), ...apps, ...actions, ...notes];
}

// Entries per group, in the group table's order, and the total: the picker's chips.
export function groupCounts(library) {
  const counts = new Map(libraryGroups.map((g) => [g.group, 0]));
  for (const e of library) if (counts.has(e.group)) counts.set(e.group, counts.get(e.group) + 1);
  return counts;
}
