// The Notes tab in Chromium against the real program: the list of text notes, editing with
// fill-ins, saving, the armed Delete, and notes changed from elsewhere.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { useProgram, openPage, call } from './program.js';

const kPixel = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

// A picture and a file in the history, so that Saved also holds items that are not notes.
useProgram({
  prepare(home) {
    const folder = join(home, 'config', 'com.ostrolune.app', 'clipboard');
    mkdirSync(join(folder, 'images'), { recursive: true, mode: 0o700 });
    writeFileSync(join(folder, 'images', '2.png'), Buffer.from(kPixel, 'base64'));
    const report = join(home, 'home', 'report.pdf');
    writeFileSync(report, 'x');
    writeFileSync(join(folder, 'history.json'), JSON.stringify([
      { id: 2, kind: 'image', image: '2.png', size: [1, 1], copiedAt: 1, key: 20 },
      { id: 1, kind: 'files', files: [report], copiedAt: 1, key: 10 },
    ]));
  },
});

const listed = (page) => page.$$eval('#sn-list .sn-item', (items) => items.map((i) => ({
  name: i.querySelector('b').textContent, first: i.querySelector('.sn-first').textContent, on: i.classList.contains('on') })));
const textNotes = async () => (await call('saved_list')).body.filter((s) => s.kind === 'text');

async function openNotes() {
  const opened = await openPage('index.html');
  await opened.page.click('.tab[data-tab=snippets]');
  await opened.page.waitForFunction(() => document.querySelectorAll('#sn-list .sn-item').length > 0);
  return opened;
}

test('the list, editing with fill-ins and saving', async () => {
  for (const id of [1, 2]) assert.equal((await call('saved_from_clip', { id }, 'gallery')).status, 200);
  assert.equal((await call('saved_note', { id: null, name: 'Two lines', text: 'first\r\nsecond' })).status, 200);
  const { page, context, trouble } = await openNotes();
  assert.equal(await page.textContent('#tab-snippets h1'), 'Notes & snippets');
  // Only the notes, by name; the picture and the file kept in Saved are not listed.
  assert.deepEqual(await listed(page), [
    { name: 'Example: thanks', first: "Thanks for getting back to me! I'll take a look and reply by {weekday}.", on: false },
    { name: "Example: today's date", first: '{date}', on: false },
    { name: 'Two lines', first: 'first', on: false },
  ]);
  assert.equal(await page.isVisible('#sn-delete'), false);

  // A fill-in button puts its text in place of the selection, the caret after it.
  await page.click('#sn-new');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'sn-name');
  await page.fill('#sn-text', 'Due: DATE, thanks');
  await page.evaluate(() => document.getElementById('sn-text').setSelectionRange(5, 9));
  await page.click('.fillins button:has-text("2026-11-23")');
  assert.equal(await page.inputValue('#sn-text'), 'Due: {isodate}, thanks');
  assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.getElementById('sn-text').selectionStart]), ['sn-text', 14]);
  await page.click('.fillins button:has-text("last copied")');
  assert.equal(await page.inputValue('#sn-text'), 'Due: {isodate}{clipboard}, thanks');

  // Ctrl+S in the text saves; the empty name becomes the first line, and the note stays selected.
  await page.keyboard.press('Control+S');
  await page.waitForFunction(() => document.getElementById('sn-status').textContent === 'Saved ✓');
  await page.waitForFunction(() => document.querySelector('#sn-list .sn-item.on'));
  const after = await textNotes();
  const made = after.find((n) => n.text === 'Due: {isodate}{clipboard}, thanks');
  assert.equal(made.name, 'Due: {isodate}{clipboard}, thanks');
  assert.equal((await listed(page)).find((n) => n.on).name, made.name);
  assert.equal(await page.isVisible('#sn-delete'), true);

  // A second Save updates the same note.
  await page.fill('#sn-name', 'Invoice');
  await page.click('#sn-save');
  await page.waitForFunction(() => document.querySelector('#sn-list .sn-item.on b')?.textContent === 'Invoice');
  const again = await textNotes();
  assert.equal(again.length, after.length);
  assert.equal(again.find((n) => n.id === made.id).name, 'Invoice');

  // Ctrl+S in the name field does nothing of ours; a blank text is refused in the status line.
  await page.click('#sn-new');
  await page.keyboard.type('Blank');
  await page.keyboard.press('Control+S');
  assert.equal(await page.textContent('#sn-status'), '');
  await page.click('#sn-save');
  await page.waitForFunction(() => document.getElementById('sn-status').textContent !== '');
  assert.equal(await page.textContent('#sn-status'), 'A snippet needs some text');
  assert.equal(await page.inputValue('#sn-name'), 'Blank');
  assert.deepEqual(trouble.filter((t) => !t.includes('/ipc/saved_note') && !t.includes('status of 422')), []);
  await context.close();
});

test('delete is armed first, and notes follow changes made elsewhere', async () => {
  const { page, context, trouble } = await openNotes();
  await page.click('#sn-list .sn-item:has-text("Two lines")');
  assert.equal(await page.inputValue('#sn-text'), 'first\nsecond');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'sn-text');
  const id = (await textNotes()).find((n) => n.name === 'Two lines').id;

  // One click arms; left alone it disarms after 3 seconds and nothing is removed.
  await page.click('#sn-delete');
  assert.equal(await page.textContent('#sn-delete'), 'Click again to delete');
  await page.waitForFunction(() => document.getElementById('sn-delete').textContent === 'Delete', null, { timeout: 6000 });
  assert.ok((await textNotes()).some((n) => n.id === id));

  // Armed, the button stays armed across choosing another note; the second click removes that one.
  await page.click('#sn-delete');
  await page.click('#sn-list .sn-item:has-text("Invoice")');
  const invoice = (await textNotes()).find((n) => n.name === 'Invoice').id;
  assert.equal(await page.textContent('#sn-delete'), 'Click again to delete');
  await page.click('#sn-delete');
  await page.waitForFunction(() => ![...document.querySelectorAll('#sn-list b')].some((b) => b.textContent === 'Invoice'));
  assert.ok(!(await textNotes()).some((n) => n.id === invoice));
  assert.ok((await textNotes()).some((n) => n.id === id));
  assert.equal(await page.isVisible('#sn-delete'), false);
  assert.equal(await page.inputValue('#sn-name'), '');

  // A note saved elsewhere shows up; a note removed elsewhere stays in the editor and saving it adds it anew.
  assert.equal((await call('saved_note', { id: null, name: 'From the gallery', text: 'hi' }, 'gallery')).status, 200);
  await page.waitForFunction(() => [...document.querySelectorAll('#sn-list b')].some((b) => b.textContent === 'From the gallery'));
  await page.click('#sn-list .sn-item:has-text("Two lines")');
  assert.equal((await call('saved_delete', { id }, 'gallery')).status, 200);
  await page.waitForFunction(() => ![...document.querySelectorAll('#sn-list b')].some((b) => b.textContent === 'Two lines'));
  assert.equal(await page.inputValue('#sn-name'), 'Two lines');
  await page.click('#sn-save');
  await page.waitForFunction(() => document.querySelector('#sn-list .sn-item.on b')?.textContent === 'Two lines');
  const back = (await textNotes()).find((n) => n.name === 'Two lines');
  assert.notEqual(back.id, id);
  assert.deepEqual(trouble, []);
  await context.close();
});
