// Where the Reminders view plugs into the gallery page. The view's own module replaces this
// object's members (see gallery.js for when each is called); until then the view lists nothing
// and asks the back end for nothing.
export const remindersView = {
  // Called once at load with the page's helpers: { invokeCommand, refresh, render, toast, focusSearch }.
  attach(page) {},
  // Part of every refresh: resolves with the reminders (objects with `id` and `text`).
  async list() {
    return [];
  },
  // The content of one reminder's card, added to the card element the page made (class `card`).
  fillCard(card, reminder, selected) {},
  // The open reminder editor card (class `card editor`), or null; shown first in the view.
  editorCard() {
    return null;
  },
  // The number on the view button's badge, 0 hides it.
  dueCount(reminders) {
    return 0;
  },
  // Opens the reminder editor: on a reminder, or for a new one (null).
  openEditor(reminder) {},
  // Delete on a reminder card.
  async markDone(reminder) {},
  // "gallery-open": close the editor.
  reset() {},
};
