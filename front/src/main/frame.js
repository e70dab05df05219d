// The main window's frame: page switching, key captions and the toast.
import { byId, keyCaptions } from './helpers.js';
import { make } from '../shared/make.js';
import { toaster } from '../shared/toast.js';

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

// How a built-in key reaches the program on this desktop, from settings_get's keys.each entry:
// null where nothing needs saying (an X11 session's grab); else what the pages show.
//   taken: the desktop refused it (text in the desktop's words);
//   needs: the user has a step to take (a line to add, a switch to turn on);
//   side: the sidebar's short form; line: the exact line to add, for a Copy button.
export function keyRouteState(k) {
  if (!k || typeof k !== 'object') return null;
  const route = String(k.route ?? '');
  const how = String(k.how ?? '');
  const refusal = String(k.refusal ?? '');
  const line = String(k.line ?? '');
  if (refusal) return { taken: true, needs: false, text: `${refusal}. Choose another key here.`, side: 'Taken: change it in Settings', line: '' };
  if (route === 'grab' || route === 'none' || route === '') return null;
  const meanwhile = k.x11Windows === true ? ' Until then it works while an X11 window is in front.' : '';
  if (k.bound === true) return { taken: false, needs: false, text: `Works over every window, ${how}.`, side: how, line: '' };
  if (route === 'gnome') {
    return { taken: false, needs: true, text: `Over Wayland windows it works once it is ${how}: turn that on below.${meanwhile}`,
      side: 'Set up in Settings', line: '' };
  }
  if (route === 'line') {
    return { taken: false, needs: true, text: `Over Wayland windows: ${how}.${meanwhile}`, side: 'Set up in Settings', line };
  }
  return { taken: false, needs: true, text: `${how}.${meanwhile}`, side: 'Set up in Settings', line: '' };
}

// What the tour says once, on its first key card, when this desktop needs a step from the user.
export function tourKeysNote(states) {
  const needs = states.find((st) => st?.needs);
  if (!needs) return '';
  return needs.line
    ? 'On this desktop each key needs a line in your configuration: Settings shows them, ready to copy.'
    : 'On this desktop the keys need one switch in Settings to work over every window.';
}

export function applyKeyCaptions(answer) {
  const c = keyCaptions(answer);
  const off = new Set(Array.isArray(answer?.unregistered) ? answer.unregistered : []);
  takenKeySet = new Set(off);
  const each = answer?.keys?.each ?? {};
  const states = [];
  for (const name of ['wheel', 'gallery', 'search']) {
    const state = keyRouteState(each[name]);
    states.push(state);
    const taken = off.has(name) || Boolean(state?.taken);
    const takenText = state?.taken ? state.text : keyTakenText(c[name]);
    if (taken) takenKeySet.add(name);
    for (const el of captionElements(name)) {
      el.textContent = c[name];
      el.classList.toggle('key-off', taken);
      el.title = taken ? takenText : state?.side ?? '';
      el.dataset.takenText = taken ? takenText : '';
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
    if (setting && taken && !state?.taken) {
      const line = said ?? make('p', 'key-taken key-taken-line');
      line.textContent = takenText;
      if (!said) setting.after(line);
    } else if (said) {
      said.remove();
    }
    // Under the row, by what the key works on this desktop, or where it is set up.
    const howNote = row?.parentElement?.querySelector(`.key-how[data-key="${name}"]`);
    const howText = !taken && state ? state.side : '';
    if (row && howText && !howNote) {
      const el = make(state.needs ? 'button' : 'p', state.needs ? 'link key-how' : 'key-how', howText);
      el.dataset.key = name;
      if (state.needs) el.dataset.go = 'settings';
      row.after(el);
    } else if (howNote && !howText) {
      howNote.remove();
    } else if (howNote) {
      howNote.textContent = howText;
    }
    // The Home tab's cap says so in place of its hint.
    const hint = document.querySelector(`.cap[data-key="${name}"] small`);
    if (hint) {
      hint.dataset.hint ??= hint.textContent;
      hint.textContent = taken ? takenText : hint.dataset.hint;
      hint.classList.toggle('bad', taken);
    }
  }
  const welcome = byId('welcome');
  if (welcome) welcome.dataset.keysNote = tourKeysNote(states);
  document.dispatchEvent(new CustomEvent('key-captions'));
}

// What the pages say of a built-in key that the desktop didn't give to the program.
export function keyTakenText(caption) {
  return `${caption} is taken by another program. Choose another key in Settings.`;
}

const kToastMs = 2200;
let toast = null;

export function showToast(text, bad = false) {
  toast ??= toaster(byId('settings-toast'), { ms: kToastMs });
  toast(text, bad);
}
