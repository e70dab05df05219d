// The glass panels in Chromium against the real program on the headless host.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { useProgram, openPage } from './program.js';

const program = useProgram();

const panels = (page) => page.$$eval('.glass', (list) => list.map((p) => ({
  lg: p.classList.contains('lg'), drop: p.classList.contains('drop'),
  lens: p.querySelector(':scope > .lg-lens')?.dataset.filter ?? null,
  rim: p.querySelector(':scope > .lg-rim') !== null,
  map: p.querySelector(':scope > .lg-lens') ? document.querySelector(`#${p.querySelector(':scope > .lg-lens').dataset.filter} feImage`)?.getAttribute('href') ?? null : null,
  shown: p.getBoundingClientRect().width > 0 })));

test('every glass panel but the drop zone gets its filter; hidden pages get maps once shown', async () => {
  const { page, context, trouble } = await openPage('index.html', { viewport: { width: 1180, height: 900 } });
  // Panels appear as the first commands answer, and the glass comes once the page has settled:
  // the maps are judged once it has come.
  await page.waitForSelector('html[data-settled]');
  await page.waitForFunction(() => {
    const attached = [...document.querySelectorAll('.glass.lg')];
    return attached.length > 0 && attached.filter((p) => p.getBoundingClientRect().width > 0)
      .every((p) => document.querySelector(`#${p.querySelector('.lg-lens').dataset.filter} feImage`)?.getAttribute('href'));
  });
  const before = await panels(page);
  assert.ok(before.length > 3);
  for (const p of before) {
    assert.equal(p.lg, !p.drop);
    assert.equal(p.rim, !p.drop);
  }
  assert.deepEqual(before.filter((p) => p.lg).map((p) => p.lens), before.filter((p) => p.lg).map((_, i) => `lg-${i}`));
  assert.ok(before.filter((p) => p.lg && p.shown).every((p) => p.map?.startsWith('blob:')));
  assert.ok(before.filter((p) => p.lg && !p.shown).every((p) => p.map === null), 'a hidden panel has no maps yet');
  assert.equal(await page.$eval('.glass.drop', (d) => getComputedStyle(d).backgroundColor), 'rgba(255, 255, 255, 0.52)');

  await page.click('.tab[data-tab=settings]');
  await page.waitForFunction(() => [...document.querySelectorAll('#tab-settings .glass.lg')]
    .every((p) => document.querySelector(`#${p.querySelector('.lg-lens').dataset.filter} feImage`)?.getAttribute('href')));
  // The lens stays still against the window: its backdrop moves opposite to the panel.
  const placed = await page.$eval('#tab-settings .glass.lg', (p) => {
    const r = p.getBoundingClientRect();
    const lens = p.querySelector('.lg-lens');
    return [lens.style.backgroundPosition, `${90 - r.left}px ${90 - r.top}px`];
  });
  assert.equal(placed[0], placed[1]);
  await page.click('.tab[data-tab=home]');
  await page.mouse.move(0, 0);
  await page.screenshot({ path: join(program.screens, 'glass.png') });
  assert.deepEqual(trouble, []);
  await context.close();
});

test('with reduced transparency asked for, the panels keep the frosted look', async () => {
  const { page, context } = await openPage('index.html');
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-reduced-transparency', value: 'reduce' }] });
  await page.reload();
  await page.waitForLoadState('load');
  assert.equal(await page.evaluate(() => matchMedia('(prefers-reduced-transparency: reduce)').matches), true);
  await page.waitForFunction(() => document.querySelector('#tab-home').childElementCount > 0);
  assert.equal(await page.$$eval('.glass.lg', (l) => l.length), 0);
  assert.equal(await page.$$eval('.lg-lens', (l) => l.length), 0);
  await context.close();
});
