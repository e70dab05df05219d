// The Home tab's chosen files (the frame hands dropped and searched-for files here).
import { byId, make, fileName } from './helpers.js';

const chosen = [];

export function chosenFiles() {
  return [...chosen];
}

export function clearChosenFiles() {
  chosen.length = 0;
  redraw();
}

export function addChosenFiles(paths) {
  for (const p of paths ?? []) {
    if (typeof p === 'string' && !chosen.includes(p)) chosen.push(p);
  }
  redraw();
}

function redraw() {
  const list = byId('chosen');
  if (!list) return;
  list.replaceChildren(
    ...chosen.map((p) => {
      const item = make('li', 'chosen-file', fileName(p));
      item.title = p;
      return item;
    }),
  );
}
