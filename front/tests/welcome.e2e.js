// The welcome tour in Chromium against the real program on the headless host. The key cards hear
// "key-used" as the host sends it when the wheel, the gallery or the search window opens.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { useProgram, openPage, call, welcomeMarker } from './program.js';

const program = useProgram();

const tour = (page) => page.evaluate(() => {
  const o = document.getElementById('welcome');
  const card = o.querySelector('.welcome-card');
  return { shown: !o.hidden, title: card?.querySelector('h2')?.textContent ?? null,
    caps: [...(card?.querySelectorAll('.welcome-key kbd') ?? [])].map((k) => k.textContent),
    tryLine: card?.querySelector('.welcome-try')?.textContent ?? null,
    ok: card?.querySelector('.welcome-try')?.classList.contains('ok') ?? false,
    dots: [...(card?.querySelectorAll('.welcome-dots i') ?? [])].map((d) => d.className),
    buttons: [...(card?.querySelectorAll('.welcome-actions button') ?? [])].map((b) => b.textContent) };
});
const titleIs = (page, t) => page.waitForFunction((x) => document.querySelector('#welcome .welcome-card h2')?.textContent === x, t);
const keyUsed = (key) => call('shell:emit_to', { target: 'main', event: 'key-used', payload: key });
// Past the tour's 1400 ms confirmation delay on the page's fake clock.
const kPast = 1500;
const settled = (page) => page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
const clickButton = (page, text) => page.locator('#welcome .welcome-actions button', { hasText: text }).click();

test('the tour runs end to end: keys confirm their cards and move on; closing writes the marker', async () => {
  rmSync(welcomeMarker(), { force: true });
  assert.equal((await call('onboarding_needed')).body, true);
  const { page, context, trouble } = await openPage('index.html', { viewport: { width: 1180, height: 900 },
    beforeLoad: (p) => p.clock.install() });
  await titleIs(page, 'Your keyboard just got more keys.');
  assert.deepEqual(await tour(page), { shown: true, title: 'Your keyboard just got more keys.', caps: [], tryLine: '', ok: false,
    dots: ['on', '', '', '', ''], buttons: ['Skip the tour', 'Show me'] });
  assert.equal(await page.$eval('#welcome .welcome-key img', (i) => i.naturalWidth > 0), true);
  await settled(page);
  await page.screenshot({ path: join(program.screens, 'welcome.png') });

  await clickButton(page, 'Show me');
  await titleIs(page, 'Change any file');
  const wheel = await tour(page);
  assert.deepEqual([wheel.caps, wheel.tryLine, wheel.dots, wheel.buttons],
    [['Alt', 'Q'], 'Try it now: select a file and press Alt+Q', ['past', 'on', '', '', ''], ['Skip the tour', 'Next']]);
  assert.match(await page.$eval('#welcome .welcome-body', (p) => p.textContent), /^Open your file manager, select a photo/);
  // The gallery key on the wheel card moves nothing but is remembered; the wheel key then confirms
  // the card, which moves on by itself, one card only, to a gallery card already confirmed.
  await keyUsed('gallery');
  await keyUsed('wheel');
  await page.waitForFunction(() => document.querySelector('#welcome .welcome-try.ok') !== null);
  assert.equal((await tour(page)).tryLine, "\u2713 That's it. Nicely done.");
  await page.clock.runFor(kPast);
  await titleIs(page, 'Everything you copied');
  const gallery = await tour(page);
  assert.deepEqual([gallery.ok, gallery.caps, gallery.dots], [true, ['Alt', 'V'], ['past', 'past', 'on', '', '']]);
  await page.clock.runFor(kPast);
  assert.equal((await tour(page)).title, 'Everything you copied');

  await clickButton(page, 'Next');
  await titleIs(page, 'Find any file');
  // "Next" right after a confirmation moves one card only.
  await keyUsed('search');
  await page.waitForFunction(() => document.querySelector('#welcome .welcome-try.ok') !== null);
  await clickButton(page, 'Next');
  await titleIs(page, 'Now make one of your own');
  await page.clock.runFor(kPast);
  const last = await tour(page);
  assert.deepEqual([last.title, last.caps, last.buttons], ['Now make one of your own', ['+'], ['Maybe later', 'Make a key']]);

  const marker = page.waitForResponse((r) => r.url().endsWith('/ipc/onboarding_done'));
  await clickButton(page, 'Make a key');
  await page.clock.runFor(300);
  await page.waitForFunction(() => document.getElementById('welcome').hidden);
  assert.equal(await page.$eval('#tab-shortcuts', (p) => p.hidden), false);
  // The Shortcuts tab's button was clicked: the editor of a new shortcut is open.
  await page.waitForSelector('#sc-editor .sc-search');
  // onboarding_done is not awaited by the page: its request ends when the marker is written.
  await marker;
  assert.equal(existsSync(welcomeMarker()), true);
  assert.equal((await call('onboarding_needed')).body, false);
  assert.deepEqual(trouble, []);
  await context.close();
});

test('replay restarts on card 1; skipping within the confirmation delay closes for good', async () => {
  const { page, context } = await openPage('index.html', { beforeLoad: (p) => p.clock.install() });
  assert.equal(await page.$eval('#welcome', (o) => o.hidden), true);
  await page.click('.tab[data-tab=settings]');
  await page.click('#replay-welcome');
  await titleIs(page, 'Your keyboard just got more keys.');
  await clickButton(page, 'Show me');
  await clickButton(page, 'Next');
  await clickButton(page, 'Next');
  await titleIs(page, 'Find any file');
  await page.$eval('#replay-welcome', (b) => b.click());
  await titleIs(page, 'Your keyboard just got more keys.');
  await clickButton(page, 'Show me');
  await titleIs(page, 'Change any file');
  await keyUsed('wheel');
  await page.waitForFunction(() => document.querySelector('#welcome .welcome-try.ok') !== null);
  await clickButton(page, 'Skip the tour');
  await page.clock.runFor(kPast);
  assert.equal(await page.$eval('#welcome', (o) => o.hidden), true);
  assert.equal(await page.$eval('#tab-settings', (p) => p.hidden), false);
  await context.close();
});
