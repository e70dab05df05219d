import '../shared/filetypes.css';
import '../shared/glass.css';
import './gallery.css';
import { invokeCommand, listenEvent } from '../shared/transport.js';
import { keepPageInApp } from '../shared/keep-in-app.js';
import { kindOfPath, kindColour } from '../shared/filetypes.js';
import {
  nextView, fileName, fileIcon, sizeLabel, recentKind, filesCaption, pictureCaption, recentFoot, noteParts,
  filterEntries, emptyText, toggleStacked, pruneStack, stackLabel, transformChoices, keyAction,
} from './logic.js';
import { remindersView } from './reminders-mount.js';
import { tool } from './tool.js';
import { make } from '../shared/make.js';
import { dragOut } from '../shared/drag-out.js';
import { toaster } from '../shared/toast.js';
import { clearHistoryButton } from '../shared/clear-history.js';
import './reminders.js';

keepPageInApp();
const el = (id) => document.getElementById(id);
const box = el('search');
const strip = el('strip');
const menu = el('menu');

const kToastMs = 2600;

const state = {
  view: 'saved',
  saved: [],
  clips: [],
  reminders: [],
  entries: [],
  selection: 0,
  stack: [],
  // null, or { note: the Snippet or null for a new note, card: its element }
  noteEditor: null,
  // null, or { choices, selection }
  menu: null,
};

// Buttons keep the focus in the search field.
function keepFocus(node) {
  node.addEventListener('mousedown', (e) => e.preventDefault());
}

// ---- refresh and render ----

async function refreshGallery() {
  let lists;
  try {
    lists = await Promise.all([invokeCommand('saved_list'), invokeCommand('clip_list'), remindersView.list()]);
  } catch {
    return;  // the view stays as it was
  }
  [state.saved, state.clips, state.reminders] = lists;
  state.stack = pruneStack(state.stack, state.clips);
  renderGallery();
}

function itemsOf(view) {
  if (view === 'saved') return state.saved;
  if (view === 'recent') return state.clips;
  return state.reminders;
}

function editorOf(view) {
  if (view === 'reminders') return remindersView.editorCard();
  return state.noteEditor ? state.noteEditor.card : null;
}

function renderGallery() {
  state.entries = filterEntries(state.view, itemsOf(state.view), box.value);
  state.selection = Math.max(0, Math.min(state.selection, state.entries.length - 1));
  const editor = editorOf(state.view);
  const empty = el('empty');
  empty.textContent = emptyText(state.view, box.value);
  empty.hidden = state.entries.length > 0 || editor !== null;
  el('clear').hidden = !(state.view === 'recent' && state.clips.length > 0);
  for (const tab of el('tabs').children) tab.classList.toggle('on', tab.dataset.tab === state.view);
  const due = remindersView.dueCount(state.reminders);
  el('rem-count').textContent = due > 0 ? String(due) : '';
  el('rem-count').hidden = !(due > 0);

  // An open editor stays the same element, so what is typed and the focus survive a render.
  for (const child of [...strip.children]) if (child !== editor) child.remove();
  if (editor && strip.firstChild !== editor) strip.prepend(editor);
  strip.append(...state.entries.map((entry, i) => buildCard(entry, i)));
  markSelected(false);
  const stackButton = el('stack');
  stackButton.hidden = state.stack.length === 0;
  stackButton.textContent = stackLabel(state.stack);
}

function cardAt(index) {
  return strip.querySelector(`.card[data-index="${index}"]`);
}

function markSelected(scroll) {
  for (const card of strip.querySelectorAll('.card[data-index]')) {
    card.classList.toggle('sel', card.dataset.index === String(state.selection));
  }
  if (scroll) cardAt(state.selection)?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

function select(index, scroll) {
  if (state.entries.length === 0) return;
  state.selection = Math.max(0, Math.min(state.entries.length - 1, index));
  markSelected(scroll);
}

// ---- cards ----

function colourOf(entry) {
  const { view, item } = entry;
  if (view === 'saved') {
    if (item.kind === 'image') return kindColour('photo');
    if (item.kind === 'file') return kindColour(kindOfPath(fileName(item.path)));
    return kindColour('text');
  }
  if (item.kind === 'image') return kindColour('photo');
  if (item.kind === 'files') return kindColour(kindOfPath(fileName(item.files?.[0] ?? '')));
  return kindColour('text');
}

function picture(thumb, fallback) {
  if (thumb) {
    const img = make('img', 'thumb');
    img.alt = '';
    img.src = thumb;
    return img;
  }
  return fallback;
}

function fillCard(card, entry, index) {
  const { view, item } = entry;
  const tools = [];
  if (view === 'saved') {
    card.classList.add('saved', item.kind === 'text' ? 'text' : item.kind);
    if (item.kind === 'text') {
      card.append(make('div', 'name', item.name));
      const body = make('div', 'body');
      for (const part of noteParts(item.text)) body.append(part.fill ? make('span', 'fill', part.label) : part.text);
      card.append(body);
      tools.push(tool('✎', 'Edit', () => openNoteEditor(item)));
    } else if (item.kind === 'image') {
      card.append(picture(item.thumb, make('div', 'icon', fileIcon(item.image))), make('div', 'caption', pictureCaption(item.size)));
    } else {
      const folder = Array.isArray(item.size) && item.size[1] === 1;
      card.append(picture(item.thumb, make('div', 'icon', folder ? '📁' : fileIcon(item.path))), make('div', 'caption', fileName(item.path)));
      if (Array.isArray(item.size) && item.size[0] !== 0) card.append(make('div', 'size', sizeLabel(item.size[0])));
    }
    tools.push(tool('✕', 'Remove from the gallery', () => removeEntry(entry)));
  } else if (view === 'recent') {
    const kind = recentKind(item);
    card.classList.add('recent', kind);
    if (kind === 'text') {
      card.append(make('div', 'body', item.text));
    } else if (kind === 'link') {
      card.append(make('span', 'link-icon', '🔗'), make('div', 'body', item.text.trim()));
    } else if (kind === 'color') {
      const swatch = make('div', 'swatch');
      swatch.style.background = item.text.trim();
      card.append(swatch, make('div', 'caption', item.text.trim()));
    } else if (kind === 'image') {
      card.append(picture(item.thumb, make('div', 'band')), make('div', 'caption', pictureCaption(item.size)));
    } else {
      card.append(make('div', 'icon', fileIcon(item.files?.[0] ?? '')), make('div', 'caption', filesCaption(item.files)));
    }
    card.append(make('div', 'foot', recentFoot(item, Date.now() / 1000)));
    const place = state.stack.indexOf(item.id);
    if (place >= 0) {
      card.classList.add('stacked');
      card.append(make('span', 'stack-no', place + 1));
    }
    tools.push(tool('★', 'Keep in Saved (Ctrl+D)', () => keepInSaved(entry)),
      tool('⋯', 'Change it (↓)', () => openTransformMenu(index)),
      tool('✕', 'Forget', () => removeEntry(entry)));
  } else {
    card.classList.add('reminder');
    remindersView.fillCard(card, item, index === state.selection);
  }
  if (tools.length) {
    const row = make('div', 'tools');
    row.append(...tools);
    card.append(row);
  }
}

function buildCard(entry, index) {
  const card = make('div', 'card');
  card.dataset.index = String(index);
  const bar = make('div', 'bar');
  bar.style.background = colourOf(entry);
  card.append(bar);
  if (index < 9) card.append(make('span', 'num', index + 1));
  fillCard(card, entry, index);
  card.addEventListener('mousemove', () => {
    if (state.selection !== index) select(index, false);
  });
  if (entry.view === 'reminders') return card;
  // The back end carries every card's drag, its text or its files.
  card.addEventListener('mousedown', (down) => {
    if (down.button === 0) down.preventDefault();
  });
  dragOut(card, {
    begin: () => invokeCommand('gallery_drag', { source: entry.view, id: entry.id }).catch(() => {}),
    click: () => chooseEntry(entry, true),
  });
  return card;
}

// ---- actions ----

const galleryToast = toaster(el('toast'), { ms: kToastMs, hints: el('hints') });

async function chooseEntry(entry, paste) {
  if (!entry || entry.view === 'reminders') return;
  try {
    if (entry.view === 'saved') await invokeCommand('saved_paste', { id: entry.id, paste });
    else await invokeCommand(paste ? 'clip_paste' : 'clip_copy', { id: entry.id });
  } catch (e) {
    galleryToast(e, true);
    return;
  }
  if (!paste) invokeCommand('gallery_hide').catch(() => {});
}

async function removeEntry(entry) {
  try {
    if (entry.view === 'reminders') await remindersView.markDone(entry.item);
    else await invokeCommand(entry.view === 'saved' ? 'saved_delete' : 'clip_delete', { id: entry.id });
  } catch {
    return;
  }
  refreshGallery();
}

async function keepInSaved(entry) {
  try {
    galleryToast(await invokeCommand('saved_from_clip', { id: entry.id }));
  } catch (e) {
    galleryToast(e, true);
    return;
  }
  refreshGallery();
}

function toggleStack(entry) {
  state.stack = toggleStacked(state.stack, entry.id);
  renderGallery();
}

async function startStack() {
  if (state.stack.length === 0) return;
  try {
    await invokeCommand('clip_stack_start', { ids: state.stack });
  } catch {
    return;
  }
  state.stack = [];
  renderGallery();
}

function switchView(view) {
  state.view = view;
  state.selection = 0;
  closeMenu();
  renderGallery();
}

// ---- the transform menu ----

function openTransformMenu(index) {
  const entry = state.entries[index];
  if (!entry || entry.view !== 'recent') return;
  select(index, true);
  state.menu = { choices: transformChoices(entry.item, menu.dataset.saveHint), selection: 0 };
  const left = cardAt(index)?.getBoundingClientRect().left ?? 0;
  menu.style.left = `${Math.max(0, Math.min(left, window.innerWidth - 280))}px`;
  drawMenu();
  menu.hidden = false;
}

function drawMenu() {
  menu.replaceChildren();
  state.menu.choices.forEach((choice, i) => {
    const row = make('div', 'choice');
    row.dataset.id = choice.id;
    row.classList.toggle('on', i === state.menu.selection);
    row.append(make('span', 'label', choice.label));
    if (choice.hint) row.append(make('span', 'hint', choice.hint));
    row.addEventListener('mousemove', () => {
      if (state.menu && state.menu.selection !== i) {
        state.menu.selection = i;
        drawMenu();
      }
    });
    row.addEventListener('click', () => runTransform(choice.id, true));
    menu.append(row);
  });
}

function closeMenu() {
  state.menu = null;
  menu.hidden = true;
}

function menuKey(e) {
  const m = state.menu;
  if (e.key === 'Escape' || (e.key === 'ArrowUp' && m.selection === 0)) {
    e.preventDefault();
    closeMenu();
  } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
    e.preventDefault();
    m.selection = Math.max(0, Math.min(m.choices.length - 1, m.selection + (e.key === 'ArrowDown' ? 1 : -1)));
    drawMenu();
  } else if (e.key === 'Enter') {
    e.preventDefault();
    runTransform(m.choices[m.selection].id, !(e.ctrlKey || e.metaKey));
  }
}

async function runTransform(action, paste) {
  const entry = state.entries[state.selection];
  closeMenu();
  if (!entry || entry.view !== 'recent') return;
  galleryToast(action === 'ocr' ? 'Reading text…' : 'Working…');
  let answer;
  try {
    answer = await invokeCommand('clip_transform', { id: entry.id, action, paste });
  } catch (e) {
    galleryToast(e, true);
    return;
  }
  galleryToast(paste || action === 'save' ? answer : 'Copied. Ready to paste.');
  refreshGallery();
}

menu.addEventListener('mousedown', (e) => e.preventDefault());
document.addEventListener('mousedown', (e) => {
  if (!state.menu) return;
  const target = e.target instanceof Element ? e.target : null;
  if (target && (target.closest('#menu') || target.closest('.tools'))) return;
  closeMenu();
});

// ---- the note editor ----

function noteEditorCard(note) {
  const card = make('div', 'card editor');
  const bar = make('div', 'bar');
  bar.style.background = kindColour('text');
  const name = make('input');
  name.id = 'note-name';
  name.type = 'text';
  name.placeholder = 'Name (optional)';
  name.value = note?.name ?? '';
  const text = make('textarea');
  text.id = 'note-text';
  text.placeholder = 'Type a quick note… use {date}, {time}, {clipboard}';
  text.value = note?.text ?? '';
  const row = make('div', 'row');
  const cancel = make('button', 'link', 'Cancel');
  cancel.type = 'button';
  const save = make('button', 'pill note', 'Save');
  save.type = 'button';
  save.title = 'Ctrl+Enter';
  row.append(cancel, save);
  card.append(bar, name, text, row);
  card.editorCancel = cancelNote;
  card.editorSave = saveNote;
  cancel.addEventListener('click', cancelNote);
  save.addEventListener('click', saveNote);
  return card;
}

function openNoteEditor(note) {
  closeNoteEditor();
  state.noteEditor = { note, card: noteEditorCard(note) };
  switchView('saved');
  el('note-text').focus();
}

function closeNoteEditor() {
  state.noteEditor?.card.remove();
  state.noteEditor = null;
}

function cancelNote() {
  closeNoteEditor();
  renderGallery();
  box.focus();
}

async function saveNote() {
  const editing = state.noteEditor;
  if (!editing) return;
  try {
    await invokeCommand('saved_note', { id: editing.note?.id ?? null, name: el('note-name').value, text: el('note-text').value });
  } catch (e) {
    galleryToast(e, true);
    return;
  }
  if (state.noteEditor === editing) closeNoteEditor();
  state.selection = 0;
  galleryToast('Note saved');
  box.focus();
  refreshGallery();
}

// ---- clear recent ----

const disarmClear = clearHistoryButton(el('clear'), 'Clear recent', () => refreshGallery());

// ---- keys ----

function situation(e) {
  const editor = e.target instanceof Element ? e.target.closest('.card.editor') : null;
  const entry = state.entries[state.selection] ?? null;
  const start = box.selectionStart ?? 0;
  const end = box.selectionEnd ?? 0;
  return {
    editor,
    s: {
      key: e.key,
      ctrl: e.ctrlKey || e.metaKey,
      shift: e.shiftKey,
      inEditor: editor !== null,
      menuOpen: state.menu !== null,
      caretAtEnd: start === box.value.length && end === box.value.length,
      caretAtStart: start === 0 && end === 0,
      searchSelection: start !== end,
      pageSelection: String(window.getSelection() ?? '') !== '',
      searchEmpty: box.value === '',
      selectedView: entry ? entry.view : null,
      stackLength: state.stack.length,
    },
  };
}

document.addEventListener('keydown', (e) => {
  const { editor, s } = situation(e);
  const found = keyAction(s);
  if (!found) return;
  if (found.prevent) e.preventDefault();
  const entry = state.entries[state.selection] ?? null;
  const { action } = found;
  if (action.startsWith('choose-')) {
    chooseEntry(state.entries[Number(action.slice(7))], true);
    return;
  }
  switch (action) {
    case 'editor-cancel': editor.editorCancel?.(); break;
    case 'editor-save': editor.editorSave?.(); break;
    case 'menu': menuKey(e); break;
    case 'hide': invokeCommand('gallery_hide').catch(() => {}); break;
    case 'next': select(state.selection + 1, true); break;
    case 'previous': select(state.selection - 1, true); break;
    case 'menu-open': openTransformMenu(state.selection); break;
    case 'view-next': switchView(nextView(state.view, 1)); break;
    case 'view-previous': switchView(nextView(state.view, -1)); break;
    case 'stack-start': startStack(); break;
    case 'reminder-edit': remindersView.openEditor(entry.item); break;
    case 'choose': chooseEntry(entry, true); break;
    case 'copy': chooseEntry(entry, false); break;
    case 'reminder-new': remindersView.openEditor(null); break;
    case 'note-new': openNoteEditor(null); break;
    case 'keep': keepInSaved(entry); break;
    case 'stack-toggle': toggleStack(entry); break;
    case 'remove': removeEntry(entry); break;
    default: break;
  }
});

// ---- the header and the strip ----

for (const tab of el('tabs').children) {
  keepFocus(tab);
  tab.addEventListener('click', () => switchView(tab.dataset.tab));
}
for (const id of ['new-note', 'new-reminder', 'stack', 'manage', 'clear']) keepFocus(el(id));
el('new-note').addEventListener('click', () => openNoteEditor(null));
el('new-reminder').addEventListener('click', () => remindersView.openEditor(null));
el('stack').addEventListener('click', startStack);
el('manage').addEventListener('click', () => invokeCommand('open_main_tab', { tab: 'snippets' }).catch(() => {}));

box.addEventListener('input', () => {
  state.selection = 0;
  renderGallery();
});

strip.addEventListener('wheel', (e) => {
  if (Math.abs(e.deltaY) > Math.abs(e.deltaX)) {
    e.preventDefault();
    strip.scrollLeft += e.deltaY;
  }
}, { passive: false });

listenEvent('gallery-open', () => {
  closeMenu();
  closeNoteEditor();
  remindersView.reset();
  box.value = '';
  state.selection = 0;
  disarmClear();
  renderGallery();
  refreshGallery();
  box.focus();
  performance.mark('gallery-open');
});
for (const event of ['clips-changed', 'saved-changed', 'reminders-changed']) listenEvent(event, () => refreshGallery());

remindersView.attach({ invokeCommand, refresh: refreshGallery, render: renderGallery, toast: galleryToast,
  focusSearch: () => box.focus(), switchView });
renderGallery();
box.focus();
// The first cards drawn: the window may be shown once they are (the host draws them before then).
refreshGallery().finally(() => performance.mark('page-drawn'));
