// The gallery and search panels follow the desktop's colour scheme, also when it changes while
// they are open: dark panels on a dark desktop, the light look otherwise. On the dark panel every
// text whose colours change with the scheme stays readable on what lies behind it (the kind
// colours and the texts drawn on them are the same in both looks).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { useProgram, openPage, still, indexed } from './program.js';

const now = Math.floor(Date.now() / 1000);
const clip = (id, text, more) => ({ id, kind: 'text', text, files: [], image: null, thumb: null, size: null, source: null,
  copiedAt: now - 120, pinned: false, key: id * 1000 + 7, ...more });

const program = useProgram({
  prepare(home) {
    const folder = join(home, 'config', 'com.ostrolune.app');
    mkdirSync(join(folder, 'clipboard'), { recursive: true, mode: 0o700 });
    writeFileSync(join(folder, 'clipboard', 'history.json'), JSON.stringify([
      clip(4, 'https://example.org/page', { source: 'firefox' }),
      clip(3, '#ffd84a'),
      { ...clip(2, ''), kind: 'files', files: ['/home/u/a.pdf', '/home/u/b.txt'] },
      clip(1, '{"b": [1, 2], "a": "x"}', { source: 'code' }),
    ]));
    // `fired` set, so no notification is raised while the page is looked at.
    writeFileSync(join(folder, 'reminders.json'), JSON.stringify([
      { id: 1, text: 'Water the plants', due: now - 600, fired: true },
      { id: 2, text: 'Call Ann', due: now + 1800, fired: false },
    ]));
  },
});

const WCAG_NORMAL_TEXT = 4.5;

// Measured in the page: the panel's background as it reaches the screen (each layer's colour laid
// over the ones below it, on a white desktop) and, per visible text, its colour and background.
function measure() {
  const parse = (c) => {
    let m = /^rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)$/.exec(c);
    if (m) return [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]];
    m = /^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.]+))?\)$/.exec(c);
    if (m) return [m[1] * 255, m[2] * 255, m[3] * 255, m[4] === undefined ? 1 : +m[4]];
    throw new Error(`unread colour ${c}`);
  };
  const over = (top, below) => top.slice(0, 3).map((v, i) => v * top[3] + below[i] * (1 - top[3]));
  const behind = (el) => {
    const chain = [];
    for (let e = el; e; e = e.parentElement) chain.unshift(parse(getComputedStyle(e).backgroundColor));
    return chain.reduce((below, layer) => over(layer, below), [255, 255, 255]);
  };
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const hex = (rgb) => `#${rgb.map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;
  const panel = document.querySelector('.glass-panel');
  const texts = [];
  for (const el of panel.querySelectorAll('*')) {
    if (!el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue;
    const field = el.matches('input, textarea');
    const own = field ? (el.value || el.placeholder)
      : [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.data).join('').trim();
    if (!own) continue;
    const bg = behind(el);
    const fg = over(parse(getComputedStyle(el, field && !el.value ? '::placeholder' : null).color), bg);
    const [a, b] = [luminance(fg), luminance(bg)].sort((x, y) => y - x);
    texts.push({ what: `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}#${el.id} "${own.slice(0, 24)}"`,
      fg: hex(fg), bg: hex(bg), ratio: Math.round(((a + 0.05) / (b + 0.05)) * 100) / 100 });
  }
  return { panel: luminance(behind(panel)), texts };
}

async function bothLooks(page, shot) {
  const looks = {};
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    looks[scheme] = await page.evaluate(measure);
  }
  if (shot) await page.screenshot({ path: join(program.screens, shot) });
  return looks;
}

function checkLooks({ light, dark }, where) {
  assert.ok(light.panel > 0.8, `${where}: the light panel's luminance is ${light.panel}`);
  assert.ok(dark.panel < 0.05, `${where}: the dark panel's luminance is ${dark.panel}`);
  assert.equal(light.texts.length, dark.texts.length, `${where}: the same texts in both looks`);
  assert.ok(dark.texts.length > 0, where);
  const unreadable = dark.texts.filter((t, i) => {
    const l = light.texts[i];
    assert.equal(t.what, l.what, where);
    return (t.fg !== l.fg || t.bg !== l.bg) && t.ratio < WCAG_NORMAL_TEXT;
  });
  assert.deepEqual(unreadable, [], `${where}: texts hard to read on the dark panel`);
}

// The gallery's views, visited in turn on one page: how to reach each, how to leave it again and
// its screenshot.
const galleryViews = [
  ['saved notes with their fill-in chips', null, async () => {}, async () => {}],
  ['the note editor', null, async (page) => {
    await page.keyboard.press('Control+n');
    await page.waitForSelector('#strip .card.editor');
    await page.fill('#note-text', 'See you {time}');
  }, async (page) => {
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('#strip .card.editor'));
  }],
  ['recent cards, one selected with its tools, and the transform menu', 'gallery-dark.png', async (page) => {
    await page.click('.tabs [data-tab=recent]');
    await page.waitForSelector('#strip .card.recent.link');
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => !document.getElementById('menu').hidden);
  }, async (page) => {
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.getElementById('menu').hidden);
  }],
  ['due and later reminders with the count badge', 'reminders-dark.png', async (page) => {
    await page.click('.tabs [data-tab=reminders]');
    await page.waitForSelector('#strip .card.reminder.due .rem-due');
    await page.hover('#strip .card.reminder.due');
  }, async () => {}],
  ['the reminder editor', null, async (page) => {
    await page.keyboard.press('Control+r');
    await page.waitForSelector('#strip .card.rem-editor');
    await page.click('#strip .card.rem-editor .rem-pills .pill');
  }, async () => {}],
];

// The gallery's window is 300 px high and 94 % of the screen wide, at most 1400 px: on a
// 1120 px screen 1052 px.
for (const width of [1400, 1052]) {
  test(`the gallery follows the colour scheme at ${width} × 300`, async () => {
    const { page, context, trouble } = await openPage('gallery.html', { viewport: { width, height: 300 }, reducedMotion: 'reduce' });
    await page.waitForSelector('#strip .card');
    for (const [view, shot, reach, leave] of galleryViews) {
      await reach(page);
      await still(page);
      checkLooks(await bothLooks(page, width === 1400 && shot), `gallery at ${width} px, ${view}`);
      await leave(page);
    }
    assert.deepEqual(trouble, []);
    await context.close();
  });
}

test('the search panel follows the colour scheme', async () => {
  await indexed(['Documents/Budget-2024.xlsx', 'Documents/budget notes.pdf', 'Pictures/budget.jpg', 'Music/budget.mp3']);
  const views = [
    ['hits with marks under a chosen kind', async (page) => {
      await page.fill('#q', 'budget');
      await page.waitForFunction(() => document.querySelector('#count').textContent === '4 found');
      await page.click('.pill[data-kind=all]');
      await page.waitForSelector('#list .hit.sel mark');
    }],
    ['one kind chosen, with the placeholder showing', async (page) => {
      await page.fill('#q', '');
      await page.click('.pill[data-kind=pdf]');
      await page.waitForFunction(() => document.querySelectorAll('#list .hit').length === 1);
    }],
    ['no hits', async (page) => {
      await page.fill('#q', 'zzqx');
      await page.waitForSelector('#list .empty');
    }],
  ];
  const { page, context, trouble } = await openPage('search.html', { viewport: { width: 780, height: 560 } });
  await page.waitForSelector('#list .hit');
  for (const [view, reach] of views) {
    await reach(page);
    await still(page);
    checkLooks(await bothLooks(page, view.startsWith('hits') && 'search-dark-hits.png'), `search, ${view}`);
  }
  assert.deepEqual(trouble, []);
  await context.close();
});

// The light look is the one the panels had before they followed the scheme.
test('the light panels keep their own glass values', async () => {
  for (const [file, panel] of [['gallery.html', '.gallery'], ['search.html', '.finder']]) {
    const { page, context } = await openPage(file, { colorScheme: 'light' });
    const look = await page.$eval(panel, (p) => {
      const s = getComputedStyle(p);
      return [s.backgroundColor, s.color, s.getPropertyValue('--muted').trim(), s.getPropertyValue('--accent-ink').trim()];
    });
    assert.deepEqual(look, ['rgba(248, 251, 250, 0.98)', 'rgb(16, 20, 24)', '#4f5964', '#128a4f'], file);
    await context.close();
  }
});
