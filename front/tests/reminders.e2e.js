// The gallery's Reminders view in Chromium against the real program, started with reminders on
// disk: the cards and the due badge, adding with a quick time, a refused save, snoozing and
// ending reminders.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { useProgram, openPage, call } from './program.js';

const now = Math.floor(Date.now() / 1000);
// Stored with `fired` set, so the reminder thread shows nothing while the page is tested.
const stored = [
  { id: 1, text: 'Water the plants', due: now - 90 * 60, fired: true },
  { id: 2, text: 'Stand up', due: now - 5 * 60, fired: true },
  { id: 3, text: 'Call Ann', due: now + 30 * 60, fired: false },
];

const program = useProgram({
  prepare(home) {
    const folder = join(home, 'config', 'com.ostrolune.app');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'reminders.json'), JSON.stringify(stored));
  },
});

async function openReminders() {
  const opened = await openPage('gallery.html', { viewport: { width: 1280, height: 300 }, reducedMotion: 'reduce' });
  await opened.page.click('#tabs [data-tab="reminders"]');
  await opened.page.waitForFunction(() => document.querySelectorAll('#strip .card.reminder').length > 0);
  return opened;
}

function cards(page) {
  return page.$$eval('#strip .card.reminder', (list) => list.map((c) => ({
    text: c.querySelector('.body')?.textContent ?? null,
    when: c.querySelector('.rem-when')?.textContent ?? null,
    due: c.classList.contains('due'),
    tag: c.querySelector('.rem-due')?.textContent ?? null,
    tools: [...c.querySelectorAll('.tool')].map((t) => t.textContent),
  })));
}

const toast = (page, text) => page.waitForFunction(
  (t) => !document.getElementById('toast').hidden && document.getElementById('toast').textContent === t, text);
const badge = (page) => page.$eval('#rem-count', (b) => (b.hidden ? null : b.textContent));
const storedIds = async () => (await call('reminders_list', {}, 'gallery')).body.map((r) => r.id);

test('reminders are listed with their due marks and the badge', async () => {
  const { page, context, trouble } = await openReminders();
  // The relative texts move on while the program starts; their exact forms are unit-tested.
  const shownCards = (await cards(page)).map((c) => ({ ...c, when: c.when.replace(/\d+/, 'N') }));
  assert.deepEqual(shownCards, [
    { text: 'Water the plants', when: 'due N h ago', due: true, tag: 'Due', tools: ['✓', '+10', '✎'] },
    { text: 'Stand up', when: 'due N min ago', due: true, tag: 'Due', tools: ['✓', '+10', '✎'] },
    { text: 'Call Ann', when: 'in N min', due: false, tag: null, tools: ['✓', '✎'] },
  ]);
  assert.equal(await badge(page), '2');
  assert.deepEqual(trouble, []);
  await context.close();
});

test('adding, a refused save, snoozing and ending', async () => {
  const { page, context, trouble } = await openReminders();

  // A new reminder opens with "1 hour" chosen and the text area focused.
  await page.click('#new-reminder');
  await page.waitForFunction(() => document.activeElement?.id === 'rem-text');
  assert.deepEqual(await page.$$eval('.rem-pills .pill.on', (ps) => ps.map((p) => p.textContent)), ['1 hour']);
  await page.click('.rem-pills .pill:has-text("10 min")');
  assert.deepEqual(await page.$$eval('.rem-pills .pill.on', (ps) => ps.map((p) => p.textContent)), ['10 min']);
  await page.fill('#rem-text', 'Tea');
  await page.keyboard.press('Control+Enter');
  // The field keeps minutes only, so the time saved lies up to a minute short of ten minutes on.
  await page.waitForFunction(() => /^Reminder set for in (9|10) min$/.test(document.getElementById('toast').textContent));
  await page.waitForFunction(() => !document.querySelector('.rem-editor'));
  assert.deepEqual(await storedIds(), [1, 2, 4, 3]);

  // An emptied time field is refused by the back end and the editor stays with the text.
  await page.click('#new-reminder');
  await page.fill('#rem-text', 'No time');
  await page.fill('#rem-at', '');
  assert.deepEqual(await page.$$eval('.rem-pills .pill.on', (ps) => ps.length), 0);
  await page.click('.rem-editor .pill.accent');
  await toast(page, 'Pick a time');
  assert.equal(await page.$eval('#rem-text', (t) => t.value), 'No time');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.rem-editor'));

  // Snoozing a due reminder: it reads "in 10 min" and loses its tag and "+10".
  await page.hover('#strip .card.reminder:nth-child(1)');
  await page.click('#strip .card.reminder.sel .tool[title="Snooze 10 minutes"]');
  await toast(page, 'Snoozed 10 min');
  await page.waitForFunction(() => document.getElementById('rem-count').textContent === '1');
  const after = await cards(page);
  const plants = after.find((c) => c.text === 'Water the plants');
  assert.deepEqual(plants, { text: 'Water the plants', when: 'in 10 min', due: false, tag: null, tools: ['✓', '✎'] });

  if (program.screens) {
    await page.hover('#strip .card.reminder:nth-child(1)');
    await page.screenshot({ path: join(program.screens, 'reminders.png') });
  }

  // Ending every reminder that is due hides the badge.
  await page.hover('#strip .card.reminder:nth-child(1)');
  assert.equal((await cards(page))[0].text, 'Stand up');
  await page.click('#strip .card.reminder.sel .tool[title="Done (Delete)"]');
  await toast(page, 'Done ✓');
  await page.waitForFunction(() => document.getElementById('rem-count').hidden);
  assert.deepEqual((await storedIds()).sort(), [1, 3, 4]);
  assert.deepEqual(trouble.filter((t) => !t.includes('/ipc/reminders_put') && !t.includes('status of 422')), []);
  await context.close();
});
