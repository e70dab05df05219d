// The Shortcuts tab: the built-in keys, the user's own shortcuts, and the editor that makes or
// changes one from the library's steps and a captured key combination.
import { invokeCommand, errorText } from '../shared/transport.js';
import { byId } from './helpers.js';
import { make } from '../shared/make.js';
import { fileName } from '../shared/paths.js';
import { showPage, takenKeys, keyTakenText } from './frame.js';
import { openDialog } from './shell.js';
import { buildLibrary, entryColour, groupColour, groupCounts } from './shortcut-library.js';
import { libraryGroups } from './shortcut-catalogue.js';
import { searchLibrary } from './shortcut-search.js';
import {
  customSteps, keyCaps, keyCapsElement, setSuperKeyName, shortcutSummary, stepGroup, stepSettings, stepText, stopKeyField, superKeyName,
} from './shortcut-steps.js';

const kFirstOptions = 60;
const kMoreOptions = 120;
const kSearchLimit = 400;

const state = {
  answer: null,
  library: [],
  // The working copy; null while the editor is closed.
  edited: null,
  changingId: null,
  search: '',
  group: '',
  shown: kFirstOptions,
  saving: false,
  error: '',
};

// ---- pure rules ----

export function newShortcutId(now = Date.now()) {
  return `sc-${now.toString(36)}`;
}

// "Keep the PC awake (on / off)" gives "Keep the PC awake".
export function withoutFinalBrackets(text) {
  const s = String(text);
  if (!s.endsWith(')')) return s;
  const at = s.indexOf(' (');
  return at < 0 ? s : s.slice(0, at);
}

export function automaticName(steps, firstLabel, library) {
  if (steps.length === 0) return '';
  if (steps.length === 1) return withoutFinalBrackets(firstLabel);
  return `${withoutFinalBrackets(stepText(steps[0], library))} + ${steps.length - 1} more`;
}

const waitingVerbs = ['press:', 'say:', 'show:', 'focus:', 'close:', 'copy:', 'run:'];
function waitsForValue(step) {
  const t = String(step.target);
  if (step.kind === 'type') return t.trim() === '';
  if (t === 'https://') return true;
  return waitingVerbs.some((v) => t.startsWith(v) && t.slice(v.length).trim() === '');
}

// The record the editor's working copy saves as, or the sentence that stops the save.
export function recordToSave(edited, library) {
  const waiting = edited.steps.findIndex(waitsForValue);
  if (waiting >= 0) return { error: `Fill in step ${waiting + 1} first.` };
  const kept = edited.steps.filter((s) => String(s.target).trim() !== '');
  if (kept.length === 0) return { error: 'Pick what it should do (step 1).' };
  if (!edited.keys) return { error: 'Press the keys you want (step 2).' };
  const record = { id: edited.id, keys: edited.keys, label: '', kind: kept[0].kind, target: kept[0].target,
    then: kept.slice(1).map((s) => ({ kind: s.kind, target: s.target })) };
  const name = edited.label.trim();
  record.label = name !== '' ? name : shortcutSummary(record, library);
  return { record };
}

export function listWithRecord(list, record, changingId) {
  if (changingId !== null && list.some((c) => c.id === changingId)) return list.map((c) => (c.id === changingId ? record : c));
  return [...list, record];
}

// ---- loading and lists ----

const storedList = () => (Array.isArray(state.answer?.list) ? state.answer.list : []);

async function load() {
  let answer;
  try {
    answer = await invokeCommand('shortcuts_get');
  } catch {
    return;
  }
  state.answer = answer;
  state.library = buildLibrary(answer);
  drawLists();
  drawEditor();
}

function row(keys, title, text, colour, buttons = [], taken = false) {
  const r = make('div', 'sc-row');
  r.style.setProperty('--fc', colour);
  const body = make('div', 'sc-text');
  body.append(make('b', '', title), make('span', '', text));
  const caps = keyCapsElement(keys);
  if (taken) {
    // A built-in key another program holds: struck through, and the line says so.
    for (const k of caps.querySelectorAll('kbd')) k.classList.add('key-off');
    body.append(make('span', 'key-taken', keyTakenText(keyCaps(keys).join('+'))));
  }
  r.append(caps, body, ...buttons);
  return r;
}

function button(cls, text, onClick) {
  const b = make('button', cls, text);
  b.type = 'button';
  b.addEventListener('click', onClick);
  return b;
}

function drawLists() {
  const a = state.answer ?? {};
  const builtin = byId('sc-builtin');
  const taken = takenKeys();
  builtin.replaceChildren(
    // The page carries this line with the platform's name for the file manager.
    row(a.wheelKey, 'The wheel', builtin.dataset.wheelText, 'var(--photo)', [], taken.has('wheel')),
    row(a.galleryKey, 'The gallery', 'Everything you copied, your notes and reminders', 'var(--text-c)', [], taken.has('gallery')),
    row(a.searchKey, 'Find a file', 'Search all your files, instantly', 'var(--zip)', [], taken.has('search')),
  );
  const list = storedList();
  const rows = list.map((c) => row(c.keys, c.label, shortcutSummary(c, state.library),
    groupColour(stepGroup({ kind: c.kind, target: c.target }, state.library)), [
      button('pill small', 'Change', () => openEditor(c)),
      button('link danger', 'Delete', () => saveList(list.filter((other) => other !== c), true)),
    ]));
  byId('sc-list').replaceChildren(...(rows.length > 0 ? rows : [make('p', 'muted small', 'None yet. Make one with + New shortcut.')]));
  byId('side-custom').replaceChildren(...list.slice(0, 4).map((c) => {
    const r = make('div', 'key-row');
    r.title = shortcutSummary(c, state.library);
    r.append(make('kbd', '', keyCaps(c.keys).join('+')), make('span', '', String(c.label).replace(/^Open /, '').toLowerCase()));
    return r;
  }));
}

// ---- the editor ----

function openEditor(stored) {
  state.changingId = stored ? stored.id : null;
  state.edited = stored
    ? { id: stored.id, keys: stored.keys, label: stored.label, steps: customSteps(stored).map((s) => ({ kind: s.kind, target: s.target })),
      nameTouched: true }
    : { id: newShortcutId(), keys: '', label: '', steps: [], nameTouched: false };
  state.search = '';
  state.group = '';
  state.shown = kFirstOptions;
  state.error = '';
  drawEditor();
  const box = byId('sc-editor');
  box.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  box.querySelector('.sc-search')?.focus();
}

function closeEditor() {
  stopRecording?.();
  stopKeyField();
  state.edited = null;
  state.changingId = null;
  state.error = '';
  drawEditor();
}

function addStep(kind, target, label) {
  const e = state.edited;
  e.steps.push({ kind, target });
  if (!e.nameTouched) e.label = automaticName(e.steps, label, state.library);
  state.error = '';
  state.search = '';
  drawEditor();
  byId('sc-editor').querySelector('.sc-search')?.focus();
}

function stepTitle(n, text) {
  const h = make('h4');
  h.append(make('span', 'n', n), text);
  return h;
}

function drawSteps() {
  const e = state.edited;
  const box = make('div', 'sc-steps');
  e.steps.forEach((step, i) => {
    const r = make('div', 'sc-steprow');
    const group = stepGroup(step, state.library);
    r.style.setProperty('--fc', groupColour(group));
    r.append(make('span', 'n', i + 1));
    const editor = stepSettings(step, state.library);
    if (editor) {
      r.append(editor);
    } else {
      const text = make('div', 'sc-steptext');
      text.append(make('b', '', stepText(step, state.library)), make('span', '', group));
      r.append(text);
    }
    const tools = make('div', 'sc-steptools');
    if (i > 0) {
      tools.append(button('link', '↑', () => {
        [e.steps[i - 1], e.steps[i]] = [e.steps[i], e.steps[i - 1]];
        state.error = '';
        drawEditor();
      }));
    }
    tools.append(button('link danger', '✕', () => {
      e.steps.splice(i, 1);
      state.error = '';
      drawEditor();
    }));
    r.append(tools);
    box.append(r);
  });
  return box;
}

// One list object per library and group, so the search keeps its phrase index across keystrokes.
let groupList = { library: null, group: '', list: [] };
function searchedList() {
  if (state.group === '') return state.library;
  if (groupList.library !== state.library || groupList.group !== state.group) {
    groupList = { library: state.library, group: state.group, list: state.library.filter((x) => x.group === state.group) };
  }
  return groupList.list;
}

function optionsList() {
  const list = searchedList();
  return state.search.trim() === '' ? list : searchLibrary(state.search, list, kSearchLimit);
}

function drawOptions(box) {
  const options = optionsList();
  const shown = options.slice(0, state.shown);
  box.replaceChildren(...shown.map((entry) => {
    const b = button('sc-option', '', () => addStep(entry.kind, entry.target, entry.label));
    b.style.setProperty('--fc', entryColour(entry));
    b.append(make('b', '', entry.label), make('span', '', entry.group));
    return b;
  }));
  if (options.length === 0) box.append(make('p', 'muted small', 'Nothing in the library matches that. Try another word, or pick a group.'));
  if (options.length > shown.length) {
    box.append(button('pill small', `Show ${Math.min(kMoreOptions, options.length - shown.length)} more`, () => {
      state.shown += kMoreOptions;
      drawOptions(box);
    }));
  }
  return shown;
}

function drawChips(box, optionsBox) {
  const counts = groupCounts(state.library);
  const chip = (group, text) => {
    const c = button(`sc-chip${state.group === group ? ' on' : ''}`, text, () => {
      state.group = group;
      state.shown = kFirstOptions;
      drawChips(box, optionsBox);
      drawOptions(optionsBox);
    });
    if (group !== '') c.style.setProperty('--fc', groupColour(group));
    return c;
  };
  box.replaceChildren(chip('', `Everything ${state.library.length}`),
    ...libraryGroups.filter((g) => counts.get(g.group) > 0).map((g) => chip(g.group, `${g.group} ${counts.get(g.group)}`)));
}

const ownSteps = [
  ['Type some text…', 'type', '', 'Type some text'],
  ['A timer…', 'do', "remind:600|Time's up.", 'A timer'],
  ['Press keys…', 'do', 'press:', 'Press keys'],
  ['Say something…', 'do', 'say:', 'Say something'],
  ['Show a message…', 'do', 'show:', 'Show a message'],
  ['Switch to an app…', 'do', 'focus:', 'Switch to an app'],
  ['Close an app…', 'do', 'close:', 'Close an app'],
  ['Wait…', 'wait', '2', 'Wait'],
  ['Open a website…', 'open', 'https://', 'Open a website'],
];

async function pickPath(options) {
  let path;
  try {
    path = await openDialog(options);
  } catch (e) {
    showError(errorText(e));
    return;
  }
  if (typeof path !== 'string' || path === '' || !state.edited) return;
  addStep('open', path, `Open ${fileName(path)}`);
}

function drawOwn() {
  const box = make('div', 'sc-own');
  box.append(make('span', 'muted small', 'Or set your own:'),
    ...ownSteps.map(([text, kind, target, label]) => button('pill small', text, () => addStep(kind, target, label))),
    button('pill small', 'Open a file or app…', () => pickPath({ multiple: false })),
    button('pill small', 'Open a folder…', () => pickPath({ directory: true })));
  return box;
}

// ---- key recorder ----

let stopRecording = null;
const modifierKeys = ['Control', 'Alt', 'Shift', 'Meta', 'OS', 'Super', 'Hyper'];

function heldModifiers(e) {
  return [e.ctrlKey && 'ctrl', e.altKey && 'alt', e.shiftKey && 'shift', e.metaKey && 'super'].filter(Boolean);
}

function drawRecorderKeys(rec) {
  const keys = state.edited?.keys;
  rec.replaceChildren(keys ? keyCapsElement(keys) : make('span', 'muted', 'Click, then press your keys'));
}

function recorder() {
  const rec = button('sc-record', '', () => {
    if (rec.classList.contains('listening')) return;
    rec.classList.add('listening');
    rec.replaceChildren('Press the keys now… (Esc to stop)');
    const onKey = (e) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.key === 'Escape' || e.code === 'Escape') {
        stop();
        return;
      }
      const held = heldModifiers(e);
      if (modifierKeys.includes(e.key)) {
        rec.replaceChildren(held.length > 0 ? `${keyCaps(held.join('+')).join(' + ')} + …` : 'Press the keys now…');
        return;
      }
      if (held.length === 0) {
        showError(`Hold Ctrl, Alt, Shift or ${superKeyName()} with it, so it doesn't get in the way of typing.`);
        return;
      }
      state.edited.keys = [...held, e.code].join('+');
      showError('');
      stop();
    };
    const stop = () => {
      window.removeEventListener('keydown', onKey, true);
      rec.classList.remove('listening');
      stopRecording = null;
      drawRecorderKeys(rec);
    };
    stopRecording?.();
    stopRecording = stop;
    window.addEventListener('keydown', onKey, true);
  });
  drawRecorderKeys(rec);
  return rec;
}

// ---- drawing the whole editor ----

function showError(text) {
  state.error = text;
  const line = byId('sc-error');
  if (line) line.textContent = text;
}

function drawEditor() {
  const box = byId('sc-editor');
  if (!state.edited) {
    box.hidden = true;
    box.replaceChildren();
    return;
  }
  box.hidden = false;
  stopRecording?.();
  stopKeyField();
  if (!state.answer) {
    box.replaceChildren();
    return;
  }
  const e = state.edited;
  const step1 = make('div', 'sc-step');
  step1.append(stepTitle('1', e.steps.length === 0 ? 'Pick what it does' : 'What it does (pick more to do them in order)'));
  step1.append(drawSteps());
  const search = make('input', 'sc-search');
  search.type = 'text';
  search.value = state.search;
  search.placeholder = `Search ${state.library.length} things it can do: mute, lock, youtube, jpg, timer…`;
  const chips = make('div', 'sc-chips');
  const options = make('div', 'sc-options');
  search.addEventListener('input', () => {
    state.search = search.value;
    state.shown = kFirstOptions;
    drawOptions(options);
  });
  search.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter') return;
    ev.preventDefault();
    const first = optionsList()[0];
    if (first) addStep(first.kind, first.target, first.label);
  });
  drawChips(chips, options);
  drawOptions(options);
  step1.append(search, chips, options, drawOwn());

  const step2 = make('div', 'sc-step');
  const name = make('input', 'sc-name');
  name.type = 'text';
  name.value = e.label;
  name.placeholder = 'Name (made for you if you leave it)';
  name.addEventListener('input', () => {
    e.label = name.value;
    e.nameTouched = name.value.trim() !== '';
  });
  step2.append(stepTitle('2', 'Press the keys you want'), recorder(), name);

  const buttons = make('div', 'sc-buttons');
  const error = make('span', 'bad small', state.error);
  error.id = 'sc-error';
  buttons.append(error, button('pill', 'Cancel', closeEditor),
    button('primary', state.changingId === null ? 'Make shortcut' : 'Save', saveEdited));

  box.replaceChildren(make('h3', '', state.changingId === null ? 'New shortcut' : 'Change shortcut'), step1, step2, buttons);
}

// ---- saving ----

function saveEdited() {
  if (!state.edited || state.saving) return;
  const made = recordToSave(state.edited, state.library);
  if (made.error) {
    showError(made.error);
    return;
  }
  saveList(listWithRecord(storedList(), made.record, state.changingId), false);
}

async function saveList(list, deleting) {
  if (state.saving) return;
  state.saving = true;
  try {
    await invokeCommand('shortcuts_save', { list });
  } catch (err) {
    state.saving = false;
    if (state.edited) showError(String(err));
    else if (deleting) byId('sc-list-error').textContent = String(err);
    return;
  }
  state.saving = false;
  byId('sc-list-error').textContent = '';
  closeEditor();
  await load();
}

export function initShortcuts() {
  setSuperKeyName(byId('sc-builtin')?.dataset.superKey);
  byId('sc-new').addEventListener('click', () => openEditor(null));
  byId('sc-settings').addEventListener('click', () => showPage('settings'));
  document.addEventListener('page-shown', (e) => {
    if (e.detail === 'shortcuts') load();
  });
  document.addEventListener('key-captions', () => {
    if (state.answer) drawLists();
  });
  load();
}
