// The key captions when the desktop holds a built-in key for another program: the program on the
// headless host is started with the search key held elsewhere, so it can't register it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useProgram, openPage, call } from './program.js';

process.env.OSTL_SIM_HELD_KEYS = 'alt+Space';
useProgram();

const taken = 'Alt+Space is taken by another program. Choose another key in Settings.';

const captions = (page) => page.evaluate(() => {
  const el = (id) => document.getElementById(id);
  const note = el('side-search-key').closest('.key-row').nextElementSibling;
  return {
    side: [el('side-search-key').textContent, el('side-search-key').classList.contains('key-off'), el('side-search-key').title],
    note: note?.classList.contains('key-taken') ? note.textContent : null,
    home: [el('home-search-key').textContent, el('home-search-key').classList.contains('key-off')],
    hint: document.querySelector('.cap[data-key="search"] small').textContent,
    wheel: [el('side-wheel-key').textContent, el('side-wheel-key').classList.contains('key-off')],
  };
});

const tourCard = (page) => page.evaluate(() => {
  const card = document.querySelector('#welcome .welcome-card');
  return { caps: [...card.querySelectorAll('.welcome-key kbd')].map((k) => k.textContent), body: card.querySelector('.welcome-body').textContent,
    tryLine: card.querySelector('.welcome-try').textContent };
});

// What the Shortcuts tab's built-in list and the Settings key rows say of each key.
const keyPlaces = (page) => page.evaluate(() => ({
  builtin: [...document.querySelectorAll('#sc-builtin .sc-row')].map((r) => [
    [...r.querySelectorAll('.keycaps kbd')].map((k) => k.textContent).join('+'),
    [...r.querySelectorAll('.keycaps kbd')].every((k) => k.classList.contains('key-off')),
    r.querySelector('.key-taken')?.textContent ?? null]),
  settings: ['wheel', 'gallery', 'search'].map((name) => {
    const next = document.getElementById(`set-${name}`).closest('label.row').nextElementSibling;
    return next?.classList.contains('key-taken-line') ? next.textContent : null;
  }),
}));
async function shortcutsThenSettings(page) {
  await page.click('.tab[data-tab=shortcuts]');
  await page.waitForFunction(() => document.querySelectorAll('#sc-builtin .sc-row').length === 3);
  await page.click('.tab[data-tab=settings]');
  await page.waitForFunction(() => document.getElementById('set-search').options.length > 0);
  return keyPlaces(page);
}

async function tourToSearchCard(page) {
  await page.click('.tab[data-tab=settings]');
  await page.click('#replay-welcome');
  for (let i = 0; i < 3; i++) await page.locator('#welcome .welcome-actions .primary').click();
  await page.waitForFunction(() => document.querySelector('#welcome .welcome-card h2')?.textContent === 'Find any file');
}

test('a built-in key the program could not register is shown as taken, with the way to Settings', async () => {
  assert.deepEqual((await call('settings_get')).body.unregistered, ['search']);
  const { page, context, trouble } = await openPage('index.html', { viewport: { width: 1120, height: 760 } });
  await page.waitForFunction(() => document.getElementById('side-search-key').classList.contains('key-off'));
  assert.deepEqual(await captions(page), {
    side: ['Alt+Space', true, taken], note: 'Taken: change it in Settings', home: ['Alt+Space', true], hint: taken,
    wheel: ['Alt+Q', false],
  });
  // Every place that shows the key says it is taken: the Shortcuts tab's list and the Settings row.
  assert.deepEqual(await shortcutsThenSettings(page), {
    builtin: [['Alt+Q', false, null], ['Alt+V', false, null], ['Alt+Space', true, taken]],
    settings: [null, null, taken],
  });
  await page.click('.tab[data-tab=home]');
  // The tour's search card names the key and doesn't ask the user to press it.
  await tourToSearchCard(page);
  assert.deepEqual(await tourCard(page), { caps: ['Alt', 'Space'],
    body: "Press Alt+Space and type a few letters. Every file on your laptop, before you've finished typing.", tryLine: taken });
  await page.locator('#welcome .welcome-actions .link').click();
  await page.waitForFunction(() => document.getElementById('welcome').hidden);

  // The sidebar's pointer leads to Settings.
  await page.click('.tab[data-tab=home]');
  await page.click('button.key-taken');
  assert.equal(await page.$eval('#tab-settings', (p) => p.hidden), false);

  // Another key is chosen: it is registered and named everywhere; the tour shows its caps and
  // keeps the default key in its texts.
  await page.selectOption('#set-search', 'ctrl+alt+Space');
  await page.waitForFunction(() => document.getElementById('side-search-key').textContent === 'Ctrl+Alt+Space');
  assert.deepEqual(await captions(page), {
    side: ['Ctrl+Alt+Space', false, ''], note: null, home: ['Ctrl+Alt+Space', false],
    hint: 'Type a few letters from anywhere. Click to try.', wheel: ['Alt+Q', false],
  });
  assert.deepEqual(await shortcutsThenSettings(page), {
    builtin: [['Alt+Q', false, null], ['Alt+V', false, null], ['Ctrl+Alt+Space', false, null]],
    settings: [null, null, null],
  });
  await tourToSearchCard(page);
  assert.deepEqual(await tourCard(page), { caps: ['Ctrl', 'Alt', 'Space'],
    body: "Press Alt+Space and type a few letters. Every file on your laptop, before you've finished typing.",
    tryLine: 'Try it now: press Alt+Space' });
  assert.deepEqual(trouble, []);
  await context.close();
});
