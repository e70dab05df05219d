// The record of one ready-made step and the short forms the step tables are written in.

export function entry(group, kind, target, label, words = '') {
  return { kind, target, label, group, words };
}
export const doEntry = (group, target, label, words = '') => entry(group, 'do', target, label, words);
export const openEntry = (group, target, label, words = '') => entry(group, 'open', target, label, `open launch start go ${words}`);
export const pressList = (group, rows) => rows.map(([keys, label, words = '']) => doEntry(group, `press:${keys}`, label, words));
