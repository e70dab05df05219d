// The gallery's Reminders view: a card per reminder with its time and quick actions, the count
// of due reminders on the view's button, and the editor card with one-click times.
import './reminders.css';
import { remindersView } from './reminders-mount.js';
import { tool } from './tool.js';
import { make } from '../shared/make.js';
import { dueText, dueCount, fieldValue, quickTimes, dueFromField, nowSeconds } from './reminders-logic.js';

const kRenderEveryMs = 30_000;

let page = null;        // the gallery's helpers, from attach()
let editing = null;     // null, 'new' or the reminder being changed
let editorCard = null;  // the open editor's element, kept while it is open

function clockParts(t) {
  const clock = make('div', 'rem-clock');
  const parts = new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: '2-digit' }).formatToParts(new Date(t * 1000));
  for (const part of parts) {
    if (part.type === 'dayPeriod') clock.append(make('small', null, part.value));
    else if (part.type === 'literal' && part.value.trim() === '') continue;
    else clock.append(part.value);
  }
  return clock;
}

function clockText(t) {
  return new Date(t * 1000).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
}

async function done(reminder) {
  try {
    await page.invokeCommand('reminders_done', { id: reminder.id });
  } catch {
    return;
  }
  page.toast('Done ✓');
  page.refresh();
}

async function snooze(reminder) {
  try {
    await page.invokeCommand('reminders_snooze', { id: reminder.id, minutes: 10 });
  } catch {
    return;
  }
  page.toast('Snoozed 10 min');
  page.refresh();
}

function fillCard(card, reminder) {
  const due = reminder.due <= nowSeconds();
  card.classList.toggle('due', due);
  card.querySelector('.bar')?.style.setProperty('background', due ? 'var(--ink)' : 'var(--text-c)');
  const time = make('div', 'rem-time');
  time.append(clockParts(reminder.due), make('div', 'rem-when', dueText(reminder.due)));
  card.append(time, make('div', 'body', reminder.text));
  if (due) card.append(make('span', 'rem-due', 'Due'));
  const row = make('div', 'tools');
  row.append(tool('✓', 'Done (Delete)', () => done(reminder)));
  if (due) row.append(tool('+10', 'Snooze 10 minutes', () => snooze(reminder)));
  row.append(tool('✎', 'Change (Enter)', () => openEditor(reminder)));
  card.append(row);
  card.addEventListener('click', () => openEditor(reminder));
}

const viewShown = () => document.querySelector('#tabs [data-tab="reminders"].on') !== null;

function closeEditor() {
  editing = null;
  editorCard = null;
}

function cancel() {
  closeEditor();
  page.render();
  page.focusSearch();
}

async function save() {
  const text = editorCard.querySelector('#rem-text').value;
  const due = dueFromField(editorCard.querySelector('#rem-at').value);
  const id = editing === 'new' ? null : editing.id;
  try {
    await page.invokeCommand('reminders_put', { id, text, due });
  } catch (e) {
    page.toast(e, true);
    return;
  }
  closeEditor();
  const when = dueText(due);
  page.toast(`Reminder set for ${when === 'today' ? clockText(due) : when}`);
  await page.refresh();
  page.focusSearch();
}

function buildEditor() {
  const card = make('div', 'card editor rem-editor');
  card.append(make('div', 'bar'));
  const text = make('textarea');
  text.id = 'rem-text';
  text.placeholder = 'Remind me to…';
  const pills = make('div', 'rem-pills');
  const at = make('input');
  at.id = 'rem-at';
  at.type = 'datetime-local';
  const buttons = [];
  for (const [label, time] of quickTimes()) {
    const pill = make('button', 'pill', label);
    pill.type = 'button';
    pill.addEventListener('mousedown', (e) => e.preventDefault());
    pill.addEventListener('click', () => {
      at.value = fieldValue(time);
      for (const b of buttons) b.classList.toggle('on', b === pill);
    });
    buttons.push(pill);
  }
  pills.append(...buttons);
  at.addEventListener('input', () => {
    for (const b of buttons) b.classList.remove('on');
  });
  const row = make('div', 'row');
  const cancelButton = make('button', 'link', 'Cancel');
  cancelButton.type = 'button';
  const saveButton = make('button', 'pill accent', 'Remind me');
  saveButton.type = 'button';
  saveButton.title = 'Ctrl+Enter';
  row.append(cancelButton, saveButton);
  card.append(text, pills, at, row);
  if (editing === 'new') {
    buttons[1].click();
  } else {
    text.value = editing.text;
    at.value = fieldValue(new Date(editing.due * 1000));
  }
  cancelButton.addEventListener('click', cancel);
  saveButton.addEventListener('click', save);
  card.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      cancel();
    } else if (e.key === 'Enter' && e.ctrlKey) {
      e.preventDefault();
      e.stopPropagation();
      save();
    }
  });
  card.editorCancel = cancel;
  card.editorSave = save;
  requestAnimationFrame(() => text.focus());
  return card;
}

function openEditor(reminder) {
  editing = reminder ?? 'new';
  editorCard = buildEditor();
  if (viewShown()) page.render();
  else page.switchView('reminders');
}

Object.assign(remindersView, {
  attach(helpers) {
    page = helpers;
    setInterval(() => {
      if (!editing && viewShown()) page.render();
    }, kRenderEveryMs);
  },
  async list() {
    return page.invokeCommand('reminders_list');
  },
  fillCard,
  editorCard: () => editorCard,
  dueCount: (reminders) => dueCount(reminders),
  openEditor,
  markDone: (reminder) => done(reminder),
  reset: closeEditor,
});
