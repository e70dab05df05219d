// The glass panels in Chromium against the real program on the headless host.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { useProgram, openPage, still } from './program.js';

const program = useProgram();

const panels = (page) => page.$$eval('.glass', (list) => list.map((p) => ({
  lg: p.classList.contains('lg'), drop: p.classList.contains('drop'),
  lens: p.querySelector(':scope > .lg-lens')?.dataset.filter ?? null,
  rim: p.querySelector(':scope > .lg-rim') !== null,
  map: p.querySelector(':scope > .lg-lens') ? document.querySelector(`#${p.querySelector(':scope > .lg-lens').dataset.filter} feImage`)?.getAttribute('href') ?? null : null,
  shown: p.getBoundingClientRect().width > 0 })));

// Every shown lens shows its drawn picture (its filter is off), for the panel's present size and
// place.
const picturesDrawn = (page) => page.waitForFunction(() => [...document.querySelectorAll('.glass')]
  .filter((p) => p.getBoundingClientRect().width > 0 && !p.classList.contains('drop'))
  .every((p) => {
    const lens = p.querySelector(':scope > .lg-lens');
    const picture = lens?.querySelector('canvas');
    const r = p.getBoundingClientRect();
    return p.classList.contains('lg') && lens.classList.contains('lg-drawn') && !lens.classList.contains('lg-moved') &&
      picture.width === Math.round(r.width * devicePixelRatio) && picture.height === Math.round(r.height * devicePixelRatio);
  }));

test('every shown glass panel but the drop zone gets its filter; a page shown later gets its glass and maps once its fills are drawn', async () => {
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
  assert.ok(before.filter((p) => p.shown).length > 2);
  for (const p of before) {
    assert.equal(p.lg, p.shown && !p.drop, JSON.stringify(p));
    assert.equal(p.rim, p.lg);
  }
  assert.ok(before.filter((p) => p.lg).every((p) => p.map?.startsWith('blob:')));
  assert.equal(await page.$eval('.glass.drop', (d) => getComputedStyle(d).backgroundColor), 'rgba(255, 255, 255, 0.52)');

  await page.click('.tab[data-tab=settings]');
  await page.waitForFunction(() => {
    const shown = [...document.querySelectorAll('#tab-settings .glass')];
    return shown.length > 0 && shown.every((p) => p.classList.contains('lg') &&
      document.querySelector(`#${p.querySelector('.lg-lens').dataset.filter} feImage`)?.getAttribute('href'));
  });
  const after = await panels(page);
  const lenses = after.filter((p) => p.lg).map((p) => p.lens);
  assert.equal(new Set(lenses).size, lenses.length, 'each panel has a filter of its own');
  assert.ok(after.filter((p) => p.lg).length > before.filter((p) => p.lg).length);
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

// Three screenshots compared in the page: how many pixels of the first two differ (by more than 3
// of 255 in a channel) and by how much at most, and how many of the second differ so from the third.
function comparePictures(page, pngs) {
  return page.evaluate(async (shots) => {
    const pixels = async (png) => {
      const bytes = Uint8Array.from(atob(png), (ch) => ch.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const c = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = c.getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      return ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
    };
    const [p, q, r] = await Promise.all(shots.map(pixels));
    const most = (a, b, i) => Math.max(Math.abs(a[i] - b[i]), Math.abs(a[i + 1] - b[i + 1]), Math.abs(a[i + 2] - b[i + 2]));
    let worst = 0;
    let off = 0;
    let marked = 0;
    for (let i = 0; i < p.length; i += 4) {
      const d = most(p, q, i);
      worst = Math.max(worst, d);
      if (d > 3) off += 1;
      if (most(q, r, i) > 3) marked += 1;
    }
    return { worst, off, marked, total: p.length / 4 };
  }, pngs);
}

// The page drawn with the shadows' pictures and again with the CSS shadows they stand for: how
// many pixels differ (by more than 3 of 255 in a channel), the largest difference, and how many
// pixels the CSS shadows darken (the panels must have shadows to compare).
async function shadowsAgainstCss(page) {
  await page.mouse.move(0, 0);
  // A page just shown asks for its fresh state: its answers and their transitions come first.
  await still(page);
  const shot = async () => (await page.screenshot()).toString('base64');
  const drawn = await shot();
  await page.evaluate(() => { document.getElementById('glass-shadows').disabled = true; });
  const blurred = await shot();
  await page.evaluate(() => { document.getElementById('glass-shadows').disabled = false; });
  const noShadows = await page.evaluate(() => {
    const s = document.createElement('style');
    s.id = 'no-shadows';
    s.textContent = '.glass { box-shadow: none !important; border-image: none !important; }';
    document.head.append(s);
  }).then(shot);
  await page.evaluate(() => document.getElementById('no-shadows').remove());
  const { worst, off, marked, total } = await comparePictures(page, [drawn, blurred, noShadows]);
  return { worst, off, shaded: marked, total };
}

test('the panels\' shadows drawn from their picture look as the blurred CSS shadows they stand for', async () => {
  // The glass look, and the plain look that shows until the glass comes and with reduced
  // transparency; the share page has a card too low for the picture, which keeps its CSS shadow.
  for (const reduced of [false, true]) {
    const { page, context, trouble } = await openPage('index.html', { viewport: { width: 1180, height: 900 } });
    if (reduced) {
      const cdp = await context.newCDPSession(page);
      await cdp.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-reduced-transparency', value: 'reduce' }] });
      await page.reload();
    }
    await page.waitForSelector('html[data-settled]');
    if (!reduced) await page.waitForSelector('.glass.lg');
    for (const tab of ['home', 'settings', 'share']) {
      await page.click(`.tab[data-tab=${tab}]`);
      // A page's panels take the glass once their pictures are drawn: all of them first.
      if (!reduced) await picturesDrawn(page);
      const diff = await shadowsAgainstCss(page);
      const look = `${reduced ? 'plain' : 'glass'} look, ${tab}: ${JSON.stringify(diff)}`;
      assert.ok(diff.shaded > 5000, `the CSS shadows show (${look})`);
      // A few pixels of the page's own may change between two shots; a misdrawn shadow changes
      // thousands.
      assert.ok(diff.off < diff.shaded / 50, look);
    }
    assert.deepEqual(trouble, []);
    await context.close();
  }
});

// The page with the lenses' pictures and again with their filters: how many pixels differ (by
// more than 3 of 255 in a channel), and how many pixels the lenses draw at all (against the page
// with them hidden).
async function picturesAgainstFilters(page) {
  await page.mouse.move(0, 0);
  await still(page);
  const shot = async () => (await page.screenshot()).toString('base64');
  const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const drawn = await shot();
  const lenses = await page.evaluate(() => {
    const list = [...document.querySelectorAll('.lg-lens.lg-drawn')];
    list.forEach((l) => l.classList.remove('lg-drawn'));
    window.__lenses = list;
    return list.length;
  });
  await frames();
  const filtered = await shot();
  await page.evaluate(() => {
    const s = document.createElement('style');
    s.id = 'no-lenses';
    s.textContent = '.lg-lens { display: none !important; }';
    document.head.append(s);
  });
  const bare = await shot();
  await page.evaluate(() => {
    document.getElementById('no-lenses').remove();
    window.__lenses.forEach((l) => l.classList.add('lg-drawn'));
  });
  await frames();
  const { off, marked, total } = await comparePictures(page, [drawn, filtered, bare]);
  return { lenses, off, lensed: marked, total };
}

test('the lenses\' drawn pictures look as the filtered backdrop they stand for, and are drawn again when a panel changes size or moves', async () => {
  const { page, context, trouble } = await openPage('index.html', { viewport: { width: 1180, height: 900 } });
  await page.waitForSelector('html[data-settled]');
  await page.waitForSelector('.glass.lg');
  const judge = async (what) => {
    await picturesDrawn(page);
    const diff = await picturesAgainstFilters(page);
    const look = `${what}: ${JSON.stringify(diff)}`;
    assert.ok(diff.lenses > 0 && diff.lensed > 20000, `the lenses draw (${look})`);
    // The two smooth the map each their own way, which moves a few pixels of the edge band by one;
    // a picture of another size or place, or colours left out, changes thousands.
    assert.ok(diff.off < diff.lensed / 400, look);
    return diff;
  };
  for (const tab of ['home', 'settings', 'share']) {
    await page.click(`.tab[data-tab=${tab}]`);
    await judge(tab);
  }
  // A panel that grows: its picture is drawn again for the new size.
  await page.click('.tab[data-tab=settings]');
  const grown = await page.evaluate(() => {
    const idea = document.querySelector('#tab-settings .glass.idea');
    const before = idea.offsetHeight;
    idea.style.minHeight = `${before + 120}px`;
    return [before, idea.offsetHeight];
  });
  assert.equal(grown[1], grown[0] + 120);
  await judge('a grown panel');
  // Panels that move against the backdrop as the page scrolls: the backdrop behind them changes.
  const scrolled = await page.evaluate(() => {
    const box = document.querySelector('#tab-settings');
    box.scrollTop = 150;
    return box.scrollTop;
  });
  assert.ok(scrolled > 100, `the settings page scrolls (${scrolled})`);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await judge('a scrolled page');
  // A smaller window stretches the backdrop anew.
  await page.setViewportSize({ width: 1000, height: 760 });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await judge('a smaller window');
  assert.deepEqual(trouble, []);
  await context.close();
});

test('a page left before its panels\' pictures are drawn keeps them plain, and they take the glass with their pictures when it comes back', async () => {
  const { page, context, trouble } = await openPage('index.html', { viewport: { width: 1180, height: 900 } });
  await page.waitForSelector('html[data-settled]');
  await picturesDrawn(page);
  // Every Settings panel that takes the glass shows its picture at once.
  await page.evaluate(() => {
    window.__bare = [];
    new MutationObserver((list) => {
      for (const { target } of list) {
        if (target.classList.contains('lg') && !target.querySelector(':scope > .lg-lens.lg-drawn')) window.__bare.push(target.className);
      }
    }).observe(document.getElementById('tab-settings'), { subtree: true, attributes: true, attributeFilter: ['class'] });
  });
  // Home again the moment the Settings page's panels are set up (their filters made), before any
  // picture of theirs is drawn.
  await page.evaluate(() => new Promise((done) => {
    const seen = new MutationObserver(() => {
      seen.disconnect();
      document.querySelector('.tab[data-tab=home]').click();
      done();
    });
    seen.observe(document.querySelector('svg defs'), { childList: true });
    document.querySelector('.tab[data-tab=settings]').click();
  }));
  await page.click('.tab[data-tab=settings]');
  await picturesDrawn(page);
  assert.ok(await page.$$eval('#tab-settings .glass.lg', (l) => l.length) >= 8);
  assert.deepEqual(await page.evaluate(() => window.__bare), []);
  assert.deepEqual(trouble, []);
  await context.close();
});
