// The Notes tab: the saved text notes, one editor, and buttons that insert fill-ins.
import { invokeCommand, listenEvent, errorText } from '../shared/transport.js';
import { byId } from './helpers.js';
import { make } from '../shared/make.js';
import { confirmClick } from '../shared/confirm-click.js';

// The text notes among the saved items, by name in the locale's order.
export function textNotes(items, locale = undefined) {
  return (items ?? []).filter((i) => i.kind === 'text').sort((a, b) => String(a.name ?? '').localeCompare(String(b.name ?? ''), locale));
}

export function firstLine(text) {
  const t = String(text ?? '');
  const cut = t.search(/\r\n|\n/);
  return cut < 0 ? t : t.slice(0, cut);
}

// `value` with `fill` in place of [start, end), and the caret after it.
export function insertFill(value, start, end, fill) {
  return { value: value.slice(0, start) + fill + value.slice(end), caret: start + fill.length };
}

export function initNotes() {
  let notes = [];
  let selectedId = null;
  const name = byId('sn-name');
  const text = byId('sn-text');
  const status = byId('sn-status');
  const del = byId('sn-delete');

  function drawList() {
    const list = byId('sn-list');
    list.replaceChildren();
    for (const note of notes) {
      const item = make('button', 'sn-item');
      item.type = 'button';
      item.dataset.id = String(note.id);
      item.classList.toggle('on', note.id === selectedId);
      item.append(make('b', null, note.name), make('span', 'sn-first', firstLine(note.text)));
      item.addEventListener('click', () => selectNote(note));
      list.append(item);
    }
    del.hidden = selectedId === null;
  }

  async function loadNotes() {
    try {
      notes = textNotes(await invokeCommand('saved_list'));
    } catch {
      return;  // the list stays as it was
    }
    drawList();
  }

  function selectNote(note) {
    selectedId = note ? note.id : null;
    name.value = note ? note.name ?? '' : '';
    text.value = note ? note.text ?? '' : '';
    status.textContent = '';
    drawList();
    (note ? text : name).focus();
  }

  async function saveSelectedNote() {
    let id;
    try {
      id = await invokeCommand('saved_note', { id: selectedId, name: name.value, text: text.value });
    } catch (e) {
      status.textContent = errorText(e);
      return;
    }
    selectedId = id;
    status.textContent = 'Saved ✓';
    loadNotes();
  }

  async function deleteSelectedNote() {
    const id = selectedId;
    try {
      await invokeCommand('saved_delete', { id });
    } catch {
      return;
    }
    selectNote(null);
    loadNotes();
  }

  byId('sn-new').addEventListener('click', () => selectNote(null));
  byId('sn-save').addEventListener('click', saveSelectedNote);
  confirmClick(del, { idle: 'Delete', armed: 'Click again to delete', run: deleteSelectedNote, when: () => selectedId !== null });
  for (const button of document.querySelectorAll('#tab-snippets .fillins button')) {
    button.addEventListener('click', () => {
      const done = insertFill(text.value, text.selectionStart, text.selectionEnd, button.dataset.fill);
      text.value = done.value;
      text.focus();
      text.setSelectionRange(done.caret, done.caret);
    });
  }
  text.addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') {
      e.preventDefault();
      saveSelectedNote();
    }
  });
  listenEvent('saved-changed', () => loadNotes());
  loadNotes();
}
