// How the steps of a custom shortcut read: sentences, groups, key caps, a one-line summary, and
// the small in-place editors that change a step's target.
import { make } from '../shared/make.js';

// The fourth modifier by the platform's name for it (the page sets it from the platform words).
let superKey = 'Super';
export function setSuperKeyName(name) {
  if (typeof name === 'string' && name !== '') superKey = name;
}
export const superKeyName = () => superKey;

const modifierCaps = new Map([['alt', 'Alt'], ['ctrl', 'Ctrl'], ['control', 'Ctrl'], ['shift', 'Shift']]);

export function keyCaps(keys) {
  if (!keys) return [];
  return String(keys).split('+').map((part) => {
    const p = part.replace(/^Key/, '').replace(/^Digit/, '');
    const modifier = p.toLowerCase() === 'super' ? superKey : modifierCaps.get(p.toLowerCase());
    if (modifier) return modifier;
    return [...p].length === 1 ? p.toUpperCase() : p;
  });
}

export function keyCapsElement(keys) {
  const box = make('span', 'keycaps');
  keyCaps(keys).forEach((cap, i) => {
    if (i > 0) box.append('+');
    box.append(make('kbd', '', cap));
  });
  return box;
}

const shortModifiers = new Map([['ctrl', 'Ctrl'], ['alt', 'Alt'], ['shift', 'Shift']]);
export function shortKeyText(keys) {
  return String(keys).split('+')
    .map((p) => (p === 'super' ? superKey : shortModifiers.get(p) ?? p.replace(/^(Key|Digit|Arrow)/, ''))).join('+');
}

export function durationText(seconds) {
  let rest = Math.max(0, Math.floor(Number(seconds) || 0));
  const parts = [];
  for (const [size, unit] of [[3600, 'hour'], [60, 'minute'], [1, 'second']]) {
    const n = Math.floor(rest / size);
    rest -= n * size;
    if (n !== 0) parts.push(`${n} ${unit}${n === 1 ? '' : 's'}`);
  }
  return parts.length === 0 ? 'a moment' : parts.join(' ');
}

function cut(text, max = 40) {
  const chars = [...String(text)];
  return chars.length > max ? `${chars.slice(0, max).join('')}…` : String(text);
}

const before = (text, mark) => {
  const at = text.indexOf(mark);
  return at < 0 ? text : text.slice(0, at);
};

function searchSite(address) {
  const at = address.indexOf('site%3A');
  if (at < 0) return 'the web';
  return address.slice(at + 'site%3A'.length).split(/[+&]/)[0];
}

const doTexts = {
  press: (arg) => {
    const star = arg.indexOf('*');
    const keys = star < 0 ? arg : arg.slice(0, star);
    const count = star < 0 ? 1 : Number(arg.slice(star + 1));
    return [`Press ${shortKeyText(keys)}${count > 1 ? ` ${count} times` : ''}`, 'Desktop'];
  },
  vol: (arg) => [`Set the sound to ${arg}%`, 'Sound & music'],
  bright: (arg) => [`Set the screen to ${arg}% bright`, 'Desktop'],
  focus: (arg) => [`Switch to ${before(arg, '|')}`, 'Apps'],
  close: (arg) => [`Close ${arg}`, 'Apps'],
  say: (arg) => [`Say “${cut(arg)}” out loud`, 'Reminders & messages'],
  show: (arg) => [`Show “${cut(arg)}”`, 'Reminders & messages'],
  copy: (arg) => [`Copy “${cut(arg)}”`, 'Editing'],
  run: (arg) => [`Run “${cut(arg)}”`, 'Commands'],
  ps: (arg) => [`Run PowerShell “${cut(arg)}”`, 'Commands'],
  remind: (arg) => {
    const bar = arg.indexOf('|');
    const seconds = bar < 0 ? arg : arg.slice(0, bar);
    const text = bar < 0 ? '' : arg.slice(bar + 1);
    return [`Remind me in ${durationText(seconds)}: “${cut(text)}”`, 'Reminders & messages'];
  },
  search: (arg) => [`Search ${searchSite(arg)} for the selected text`, 'Look it up'],
};

// A label and a group for a step that is no library entry, or null.
export function targetText(kind, target) {
  const t = String(target);
  if (kind === 'open' && t.startsWith('mailto:')) return { label: `Email ${before(t.slice('mailto:'.length), '?')}`, group: 'Websites' };
  if (kind !== 'do') return null;
  const colon = t.indexOf(':');
  const verb = colon < 0 ? t : t.slice(0, colon);
  const arg = colon < 0 ? '' : t.slice(colon + 1);
  const made = Object.hasOwn(doTexts, verb) ? doTexts[verb](arg) : null;
  return made ? { label: made[0], group: made[1] } : null;
}

export function libraryEntry(step, library) {
  return (library ?? []).find((e) => e.kind === step.kind && e.target === step.target);
}

const webSearch = /^https:\/\/(?:(?:www|en|open)\.)?([A-Za-z]+)\..*[?#/](?:[^=/]*[=/])?([^=&/]+)$/;
function searchSentence(target) {
  if (!/[?=]|\/search\//.test(target)) return null;
  const m = webSearch.exec(target);
  if (!m) return null;
  let term = m[2];
  try {
    term = decodeURIComponent(term.replace(/\+/g, ' '));
  } catch {
    // A malformed escape: the term as written.
  }
  return `Search ${m[1][0].toUpperCase()}${m[1].slice(1)} for “${term}”`;
}

export function stepText(step, library) {
  const e = libraryEntry(step, library);
  if (e) return step.kind === 'action' ? `${e.label} (selected files)` : e.label;
  const target = String(step.target);
  if (step.kind === 'type') return `Type “${cut(target)}”`;
  if (step.kind === 'wait') return `Wait ${target} s`;
  if (step.kind === 'paste') return "Type a note that's gone";
  const known = targetText(step.kind, target);
  if (known) return known.label;
  if (step.kind === 'open') {
    const search = searchSentence(target);
    if (search) return search;
  }
  const parts = target.replace(/^https?:\/\//, '').split(/[/\\]/).filter((p) => p !== '');
  return `Open ${parts.length > 0 ? parts[parts.length - 1] : target}`;
}

export function stepGroup(step, library) {
  const e = libraryEntry(step, library);
  if (e) return e.group;
  const known = targetText(step.kind, step.target);
  if (known) return known.group;
  if (step.kind === 'type') return 'Type something';
  if (step.kind === 'wait') return 'Wait';
  if (step.kind === 'do') return 'Desktop';
  if (String(step.target).startsWith('http')) return 'Look it up';
  return 'Folders';
}

export function customSteps(custom) {
  return [{ kind: custom.kind, target: custom.target }, ...(Array.isArray(custom.then) ? custom.then : [])];
}

export function shortcutSummary(custom, library) {
  return customSteps(custom).map((s) => stepText(s, library)).join(', then ');
}

// ---- in-place editors ----

function numberField(value, min, max, step, set) {
  const field = make('input', 'sc-field');
  field.type = 'number';
  field.min = String(min);
  field.max = String(max);
  field.step = String(step);
  field.style.width = '5.5em';
  field.value = String(value);
  field.addEventListener('input', () => {
    if (field.value.trim() === '') return;
    const n = Number(field.value);
    if (!Number.isFinite(n)) return;
    set(Math.min(max, Math.max(min, n)));
  });
  return field;
}

function textField(value, width, set) {
  const field = make('input', 'sc-field');
  field.type = 'text';
  field.value = value;
  field.style.width = width;
  field.addEventListener('input', () => set(field.value));
  return field;
}

const numberOr = (text, fallback) => {
  const n = text.trim() === '' ? NaN : Number(text);
  return Number.isFinite(n) ? n : fallback;
};

// The key field listening now, if any: redrawing the editor stops it.
let listeningField = null;
export function stopKeyField() {
  listeningField?.();
}

// Clicked, it listens for one key combination on the whole window before anything else sees it.
export function keyField(keys, onChange) {
  const button = make('button', 'sc-field sc-keyfield');
  button.type = 'button';
  let current = keys;
  const show = () => {
    button.replaceChildren(current ? keyCapsElement(current) : make('span', 'muted', 'click, then press'));
  };
  const onKey = (e) => {
    e.preventDefault();
    e.stopImmediatePropagation();
    if (['Control', 'Alt', 'Shift', 'Meta', 'OS', 'Super', 'Hyper'].includes(e.key)) return;
    const held = [e.ctrlKey && 'ctrl', e.altKey && 'alt', e.shiftKey && 'shift', e.metaKey && 'super'].filter(Boolean);
    current = [...held, e.code].join('+');
    stop();
    onChange(current);
  };
  function stop() {
    if (listeningField === stop) listeningField = null;
    window.removeEventListener('keydown', onKey, true);
    button.removeEventListener('blur', stop);
    button.classList.remove('listening');
    show();
  }
  button.addEventListener('click', () => {
    if (button.classList.contains('listening')) return;
    stopKeyField();
    listeningField = stop;
    button.classList.add('listening');
    button.replaceChildren('press them…');
    window.addEventListener('keydown', onKey, true);
    button.addEventListener('blur', stop);
  });
  show();
  return button;
}

function tune(...children) {
  const row = make('div', 'sc-tune');
  row.append(...children);
  return row;
}

function translationEditor(step, library, changed) {
  const entries = library.filter((e) => e.group === 'Translate');
  const select = make('select', 'sc-field');
  for (const e of entries) {
    const option = make('option', '', e.label.replace(/^Translate it to /, ''));
    option.value = e.target;
    option.selected = e.target === step.target;
    select.append(option);
  }
  select.addEventListener('change', () => changed(select.value));
  return tune('Translate the selected text to ', select);
}

// The editor for one step of the working copy, or null; every edit writes step.target at once.
export function stepSettings(step, library = [], onEdit = () => {}) {
  const changed = (target) => {
    step.target = target;
    onEdit(step);
  };
  const target = String(step.target);
  if (step.kind === 'type') {
    const area = make('textarea', 'sc-field');
    area.rows = Math.min(4, Math.max(1, target.split('\n').length));
    area.placeholder = 'What to type. {date}, {time} and {clipboard} are filled in.';
    area.style.width = '100%';
    area.value = target;
    area.addEventListener('input', () => changed(area.value));
    return tune('Type ', area);
  }
  if (step.kind === 'wait') {
    return tune('Wait ', numberField(numberOr(target, 1), 0.5, 86400, 0.5, (n) => changed(String(n))), ' seconds');
  }
  if (step.kind === 'open') {
    if (!/^https?:/.test(target) || libraryEntry(step, library)) return null;
    return tune('Open ', textField(target, '100%', (v) => changed(v.trim())));
  }
  if (step.kind !== 'do') return null;
  const colon = target.indexOf(':');
  const verb = colon < 0 ? target : target.slice(0, colon);
  const arg = colon < 0 ? '' : target.slice(colon + 1);
  switch (verb) {
    case 'remind': {
      const bar = arg.indexOf('|');
      const state = { minutes: Math.round((numberOr(bar < 0 ? arg : arg.slice(0, bar), 0) / 60) * 10) / 10,
        text: bar < 0 ? '' : arg.slice(bar + 1) };
      const write = () => changed(`remind:${Math.round(state.minutes * 60)}|${state.text}`);
      return tune('A reminder in ', numberField(state.minutes, 0.5, 1440, 1, (n) => { state.minutes = n; write(); }),
        ' minutes: ', textField(state.text, '14em', (v) => { state.text = v; write(); }));
    }
    case 'vol':
      return tune('Set the sound to ', numberField(numberOr(arg, 0), 0, 100, 5, (n) => changed(`vol:${n}`)), ' %');
    case 'bright':
      return tune('Set the brightness to ', numberField(numberOr(arg, 0), 0, 100, 5, (n) => changed(`bright:${n}`)), ' %');
    case 'say':
      return tune('Say out loud: ', textField(arg, '18em', (v) => changed(`say:${v}`)));
    case 'show':
      return tune('Show the message: ', textField(arg, '18em', (v) => changed(`show:${v}`)));
    case 'copy':
      return tune('Copy: ', textField(arg, '18em', (v) => changed(`copy:${v}`)));
    case 'run':
      return tune('Run: ', textField(arg, '100%', (v) => changed(`run:${v}`)));
    case 'focus':
      return tune('Switch to the app called ', textField(before(arg, '|'), '12em', (v) => changed(`focus:${v.trim()}`)));
    case 'close':
      return tune('Close the app called ', textField(arg, '12em', (v) => changed(`close:${v.trim()}`)));
    case 'search':
      return library.some((e) => e.group === 'Translate' && e.target === target) ? translationEditor(step, library, changed) : null;
    case 'press': {
      const star = arg.indexOf('*');
      const state = { keys: star < 0 ? arg : arg.slice(0, star), count: star < 0 ? 1 : numberOr(arg.slice(star + 1), 1) };
      const write = () => changed(`press:${state.keys}${state.count > 1 ? `*${state.count}` : ''}`);
      return tune('Press ', keyField(state.keys, (k) => { state.keys = k; write(); }), ' ',
        numberField(state.count, 1, 100, 1, (n) => { state.count = n; write(); }), ' time(s)');
    }
    default:
      return null;
  }
}
