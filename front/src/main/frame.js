// The main window's frame: page switching, key captions and the toast.
import { byId, keyCaptions } from './helpers.js';
import { make } from '../shared/make.js';

export const pageNames = ['home', 'shortcuts', 'snippets', 'share', 'settings', 'trim'];

export function shownPage() {
  const page = document.querySelector('main.page:not([hidden])');
  return page ? page.id.replace(/^tab-/, '') : null;
}

export function showPage(name) {
  // Names other than the pages' own change nothing.
  if (!pageNames.includes(name)) return;
  for (const tab of document.querySelectorAll('.tab')) tab.classList.toggle('active', tab.dataset.tab === name);
  for (const page of document.querySelectorAll('main.page')) page.hidden = page.id !== `tab-${name}`;
  document.dispatchEvent(new CustomEvent('page-shown', { detail: name }));
}

// Every caption of one built-in key: the sidebar's, then the others in the page.
function captionElements(name) {
  const side = byId(`side-${name}-key`);
  const others = name === 'search' ? [byId('home-search-key')] : [...document.querySelectorAll(`.${name}-key`)];
  return [side, ...others].filter(Boolean);
}

// The built-in keys ("wheel", "gallery", "search") the desktop didn't give to the program, as the
// last settings answer said; "key-captions" tells the pages that draw keys of their own.
let takenKeySet = new Set();
export function takenKeys() {
  return takenKeySet;
}

export function applyKeyCaptions(answer) {
  const c = keyCaptions(answer);
  const off = new Set(Array.isArray(answer?.unregistered) ? answer.unregistered : []);
  takenKeySet = off;
  for (const name of ['wheel', 'gallery', 'search']) {
    const taken = off.has(name);
    for (const el of captionElements(name)) {
      el.textContent = c[name];
      el.classList.toggle('key-off', taken);
      el.title = taken ? keyTakenText(c[name]) : '';
    }
    // The sidebar row points to where another key is chosen.
    const row = byId(`side-${name}-key`)?.closest('.key-row');
    const note = row?.nextElementSibling?.classList.contains('key-taken') ? row.nextElementSibling : null;
    if (row && taken && !note) {
      const link = make('button', 'link small key-taken', 'Taken: change it in Settings');
      link.dataset.go = 'settings';
      row.after(link);
    } else if (note && !taken) {
      note.remove();
    }
    // The Settings row of the key says so under its choice.
    const setting = byId(`set-${name}`)?.closest('label.row');
    const said = setting?.nextElementSibling?.classList.contains('key-taken-line') ? setting.nextElementSibling : null;
    if (setting && taken) {
      const line = said ?? make('p', 'key-taken key-taken-line');
      line.textContent = keyTakenText(c[name]);
      if (!said) setting.after(line);
    } else if (said) {
      said.remove();
    }
    // The Home tab's cap says so in place of its hint.
    const hint = document.querySelector(`.cap[data-key="${name}"] small`);
    if (hint) {
      hint.dataset.hint ??= hint.textContent;
      hint.textContent = taken ? keyTakenText(c[name]) : hint.dataset.hint;
      hint.classList.toggle('bad', taken);
    }
  }
  document.dispatchEvent(new CustomEvent('key-captions'));
}

// What the pages say of a built-in key that the desktop didn't give to the program.
export function keyTakenText(caption) {
  return `${caption} is taken by another program. Choose another key in Settings.`;
}

const kToastMs = 2200;
let toastTimer = null;

export function showToast(text, bad = false) {
  const toast = byId('settings-toast');
  toast.textContent = String(text);
  toast.classList.toggle('bad', bad);
  toast.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toast.hidden = true;
  }, kToastMs);
}
