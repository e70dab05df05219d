// The gallery page in Chromium against the real program, started with a clipboard history on
// disk: the recent cards, search, keeping a copy in Saved, the note editor, the paste stack, the
// transform menu, removing and clearing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { useProgram, openPage, call, pressMoving } from './program.js';

const kPixel = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const now = Math.floor(Date.now() / 1000);
const clip = (id, kind, more) => ({ id, kind, text: '', files: [], image: null, thumb: null, size: null, source: null,
  copiedAt: now - 120, pinned: false, key: id * 1000 + 7, ...more });
// Newest first, as the store keeps them.
const history = [
  clip(6, 'text', { text: 'https://example.org/page', source: 'firefox' }),
  clip(5, 'text', { text: '  #2fcf7f ' }),
  clip(4, 'files', { files: ['/home/u/a.pdf', '/home/u/b.txt', '/home/u/c.png'] }),
  clip(3, 'image', { image: '3.png', thumb: `data:image/png;base64,${kPixel}`, size: [1, 1] }),
  clip(2, 'text', { text: '{"b": [1, 2], "a": "x"}', source: 'code', copiedAt: now - 2 * 86400 }),
  clip(1, 'text', { text: 'pear\napple' }),
];

const program = useProgram({
  prepare(home) {
    const folder = join(home, 'config', 'com.ostrolune.app', 'clipboard');
    mkdirSync(join(folder, 'images'), { recursive: true, mode: 0o700 });
    writeFileSync(join(folder, 'images', '3.png'), Buffer.from(kPixel, 'base64'));
    writeFileSync(join(folder, 'history.json'), JSON.stringify(history));
  },
});

async function openGallery() {
  const opened = await openPage('gallery.html', { viewport: { width: 1280, height: 300 }, reducedMotion: 'reduce' });
  await opened.page.waitForFunction(() => document.querySelectorAll('#strip .card').length > 0);
  return opened;
}

// What the strip shows: per card its classes (without `card` and `sel`), text and whether selected.
function cards(page) {
  return page.$$eval('#strip .card', (list) => list.map((c) => ({
    kinds: [...c.classList].filter((k) => k !== 'card' && k !== 'sel').join(' '),
    caption: c.querySelector('.caption')?.textContent ?? c.querySelector('.body')?.textContent ?? null,
    foot: c.querySelector('.foot')?.textContent ?? null,
    num: c.querySelector('.num')?.textContent ?? null,
    stack: c.querySelector('.stack-no')?.textContent ?? null,
    sel: c.classList.contains('sel'),
  })));
}

const clipIds = async () => (await call('clip_list', {}, 'gallery')).body.map((c) => c.id);
const shown = (page, id) => page.waitForFunction((i) => !document.getElementById(i).hidden, id);
const toast = async (page, text) => {
  await page.waitForFunction((t) => !document.getElementById('toast').hidden && document.getElementById('toast').textContent === t, text);
  return page.$eval('#toast', (t) => t.classList.contains('bad'));
};

test('recent cards, the views and search', async () => {
  const { page, context, trouble } = await openGallery();
  // Saved at load, with the two example notes; a fill-in shows as a chip.
  assert.equal(await page.$eval('.tabs .on', (b) => b.dataset.tab), 'saved');
  assert.deepEqual(await page.$$eval('#strip .card .name', (ns) => ns.map((n) => n.textContent)), ["Example: today's date", 'Example: thanks']);
  assert.deepEqual(await page.$$eval('#strip .card .fill', (fs) => fs.map((f) => f.textContent)), ['date', 'weekday']);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search');

  await page.keyboard.press('Tab');
  await page.waitForFunction(() => document.querySelector('.tabs .on').dataset.tab === 'recent');
  const recent = await cards(page);
  assert.deepEqual(recent.map((c) => c.kinds), ['recent link', 'recent color', 'recent files', 'recent image', 'recent text', 'recent text']);
  assert.deepEqual(recent.map((c) => c.caption),
    ['https://example.org/page', '#2fcf7f', 'a.pdf + 2 more', 'Picture · 1×1', '{"b": [1, 2], "a": "x"}', 'pear\napple']);
  assert.deepEqual(recent.map((c) => c.num), ['1', '2', '3', '4', '5', '6']);
  assert.equal(recent[0].foot, 'Firefox · 2 min ago');
  assert.equal(recent[4].foot, 'VS Code · 2 days ago');
  assert.equal(recent[1].foot, '2 min ago');
  assert.equal(await page.$eval('.recent.color .swatch', (s) => getComputedStyle(s).backgroundColor), 'rgb(47, 207, 127)');
  assert.ok(await page.$eval('.recent.image img.thumb', (i) => i.complete && i.naturalWidth === 1));
  assert.equal(await page.isVisible('#clear'), true);
  assert.deepEqual(recent.map((c) => c.sel), [true, false, false, false, false, false]);

  // → walks the cards while the caret is at the end of the search text, at most to the last.
  for (let i = 0; i < 8; i++) await page.keyboard.press('ArrowRight');
  assert.equal((await cards(page)).findIndex((c) => c.sel), 5);
  await page.keyboard.press('ArrowLeft');
  assert.equal((await cards(page)).findIndex((c) => c.sel), 4);

  // The friendly source name is searched; the caret inside the text moves, not the selection.
  await page.keyboard.type('code');
  assert.deepEqual((await cards(page)).map((c) => c.caption), ['{"b": [1, 2], "a": "x"}']);
  await page.fill('#search', 'abc');
  await page.evaluate(() => document.getElementById('search').setSelectionRange(2, 2));
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => document.getElementById('search').selectionStart), 3);
  assert.equal(await page.textContent('#empty'), 'Nothing matches.');
  assert.equal(await page.isVisible('#empty'), true);
  // Delete with text in the search field leaves the cards alone.
  await page.fill('#search', 'pear');
  await page.keyboard.press('Delete');
  assert.equal(await page.inputValue('#search'), 'pear');
  assert.deepEqual(await clipIds(), [6, 5, 4, 3, 2, 1]);
  await page.fill('#search', '');

  // Shift+Tab goes back; from Saved it wraps to Reminders, which has nothing to list.
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.$eval('.tabs .on', (b) => b.dataset.tab), 'reminders');
  assert.equal(await page.textContent('#empty'), 'No reminders. Click + Reminder (Ctrl+R) to add one.');
  assert.equal(await page.isVisible('#clear'), false);
  await page.click('.tabs [data-tab=recent]');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
  assert.deepEqual(trouble, []);
  await context.close();
});

test('keeping a copy, the note editor and choosing', async () => {
  const { page, context, trouble } = await openGallery();
  await page.click('.tabs [data-tab=recent]');
  const answered = (command) => page.waitForResponse((r) => r.url().endsWith(`/ipc/${command}`));
  // Ctrl+digit chooses by number: the sixth card is pasted and moves to the front of the history;
  // a number beyond the last card does nothing.
  await page.keyboard.press('Control+9');
  let reply = answered('clip_paste');
  await page.keyboard.press('Control+6');
  assert.equal((await reply).status(), 200);
  assert.deepEqual(await clipIds(), [1, 6, 5, 4, 3, 2]);

  // Ctrl+D on a recent card keeps it as a note, named after its first line.
  await page.hover('#strip .card:nth-child(6)');
  await page.keyboard.press('Control+d');
  assert.equal(await toast(page, 'Saved as a note'), false);
  const notes = async () => (await call('saved_list', {}, 'gallery')).body.filter((s) => s.kind === 'text').map((s) => [s.name, s.text]);
  assert.deepEqual((await notes())[0], ['pear', 'pear\napple']);

  // Ctrl+C copies the selected card: it moves to the front too.
  await page.waitForFunction(() => document.querySelector('#strip .card:nth-child(3) .caption')?.textContent === '#2fcf7f');
  await page.hover('#strip .card:nth-child(3)');
  reply = answered('clip_copy');
  await page.keyboard.press('Control+c');
  assert.equal((await reply).status(), 200);
  assert.deepEqual(await clipIds(), [5, 1, 6, 4, 3, 2]);

  // Ctrl+N opens the editor in Saved with the focus in its text; Escape cancels it.
  await page.keyboard.press('Control+n');
  await page.waitForSelector('#strip .card.editor');
  assert.equal(await page.$eval('.tabs .on', (b) => b.dataset.tab), 'saved');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'note-text');
  await page.keyboard.type('gone');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('#strip .card.editor'), null);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search');

  // A blank note is refused and the editor stays; a note saved by Ctrl+Enter shows its chips.
  await page.click('#new-note');
  await page.keyboard.type('   ');
  await page.keyboard.press('Control+Enter');
  assert.equal(await toast(page, 'A snippet needs some text'), true);
  assert.notEqual(await page.$('#strip .card.editor'), null);
  await page.fill('#note-text', 'See you {weekday} at {time}');
  await page.keyboard.press('Control+Enter');
  assert.equal(await toast(page, 'Note saved'), false);
  await page.waitForFunction(() => !document.querySelector('#strip .card.editor'));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
  assert.deepEqual((await notes())[0], ['See you {weekday} at {time}', 'See you {weekday} at {time}']);

  // ✎ edits a saved note in place.
  await page.click('.tabs [data-tab=saved]');
  await page.fill('#search', 'see you');
  await page.waitForFunction(() => document.querySelectorAll('#strip .card.saved').length === 1);
  assert.deepEqual(await page.$$eval('#strip .card .fill', (fs) => fs.map((f) => f.textContent)), ['weekday', 'time']);
  await page.hover('#strip .card.saved');
  await page.click('#strip .card.saved .tool[title=Edit]');
  assert.equal(await page.inputValue('#note-text'), 'See you {weekday} at {time}');
  await page.fill('#note-name', 'Later');
  await page.click('#strip .card.editor .pill');
  await toast(page, 'Note saved');
  assert.deepEqual((await notes())[0], ['Later', 'See you {weekday} at {time}']);

  // Enter pastes the note; once it is removed elsewhere the page follows "saved-changed".
  await page.fill('#search', 'later');
  await page.waitForFunction(() => document.querySelector('#strip .card.saved .name')?.textContent === 'Later');
  reply = answered('saved_paste');
  await page.keyboard.press('Enter');
  assert.equal((await reply).status(), 200);
  const later = (await call('saved_list', {}, 'gallery')).body.find((s) => s.name === 'Later');
  assert.equal((await call('saved_delete', { id: later.id }, 'gallery')).status, 200);
  await page.waitForFunction(() => !document.getElementById('empty').hidden);
  assert.equal(await page.textContent('#empty'), 'Nothing matches.');
  // The blank note's refusal is the one failed request.
  assert.deepEqual(trouble.filter((t) => !t.includes('/ipc/saved_note') && !t.includes('status of 422')), []);
  assert.equal(trouble.filter((t) => t.startsWith('422 ')).length, 1);
  await context.close();
});

test('the paste stack and the transform menu', async () => {
  const { page, context, trouble } = await openGallery();
  await page.click('.tabs [data-tab=recent]');
  const idsOnCards = () => page.$$eval('#strip .card', (cs) => cs.length);
  assert.equal(await idsOnCards(), 6);
  const recentIds = await clipIds();
  // Ctrl+S on the second card, then the first: the stack keeps that order.
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Control+s');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('Control+s');
  assert.equal(await page.textContent('#stack'), '2 in stack · Start');
  let shownCards = await cards(page);
  assert.deepEqual(shownCards.slice(0, 2).map((c) => c.stack), ['2', '1']);
  assert.ok(shownCards[0].kinds.includes('stacked'));
  // Forgetting the first card drops it from the stack.
  await page.hover('#strip .card:nth-child(1)');
  await page.click('#strip .card:nth-child(1) .tool[title=Forget]');
  await page.waitForFunction(() => document.getElementById('stack').textContent === '1 in stack · Start');
  assert.deepEqual(await clipIds(), recentIds.slice(1));
  shownCards = await cards(page);
  assert.equal(shownCards[0].stack, '1');
  await page.keyboard.press('Control+s');
  assert.equal(await page.isVisible('#stack'), false, 'a second Ctrl+S takes it out');
  await page.keyboard.press('Control+s');
  await page.keyboard.press('Control+Enter');
  await page.waitForFunction(() => document.getElementById('stack').hidden);
  assert.equal(await page.$('.card.stacked'), null);

  // ↓ on the JSON text opens the menu with the JSON choices first.
  await page.fill('#search', '"b"');
  await page.keyboard.press('ArrowDown');
  await shown(page, 'menu');
  const labels = await page.$$eval('#menu .choice .label', (ls) => ls.map((l) => l.textContent));
  assert.deepEqual(labels, ['Tidy JSON', 'Compact JSON', 'Clean up spaces', 'UPPERCASE', 'lowercase', 'Title Case',
    'Join into one line', 'Encode for URL']);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.isVisible('#menu'), false, '↑ on the first choice closes the menu');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await page.$$eval('#menu .choice.on', (cs) => cs.map((c) => c.dataset.id)), ['jsonmin']);
  // Ctrl+Enter runs it without pasting: the result is the newest copy, from the program itself.
  await page.keyboard.press('Control+Enter');
  assert.equal(await toast(page, 'Copied. Ready to paste.'), false);
  const newest = (await call('clip_list', {}, 'gallery')).body[0];
  assert.deepEqual([newest.text, newest.source], ['{"b":[1,2],"a":"x"}', 'Ostrolune']);
  await page.fill('#search', '');
  await page.waitForFunction(() => document.querySelector('#strip .card .foot')?.textContent.startsWith('Ostrolune · '));

  // Pictures and files have their own choices; a press outside closes the menu.
  await page.hover('#strip .card.recent.image');
  await page.click('#strip .card.recent.image .tool[title="Change it (↓)"]');
  await shown(page, 'menu');
  assert.deepEqual(await page.$$eval('#menu .choice', (cs) => cs.map((c) => [c.dataset.id, c.querySelector('.hint').textContent])),
    [['ocr', 'reads the words in it'], ['png', 'for apps and folders'], ['jpg', 'smaller file'], ['shrink', 'then paste'],
      ['save', 'Pictures/Ostrolune']]);
  await page.mouse.click(5, 290);
  assert.equal(await page.isVisible('#menu'), false);
  const hidden = page.waitForResponse((r) => r.url().endsWith('/ipc/gallery_hide'));
  await page.keyboard.press('Escape');
  assert.equal((await hidden).status(), 200);

  if (program.screens) {
    await page.hover('#strip .card:nth-child(2)');
    await page.keyboard.press('Control+s');
    await page.screenshot({ path: join(program.screens, 'gallery.png') });
  }
  assert.deepEqual(trouble, []);
  await context.close();
});

test('a press on a card that moves becomes a drag out; one that stays put pastes it', async () => {
  const { page, context, trouble } = await openGallery();
  const asked = [];
  for (const command of ['gallery_drag', 'clip_paste', 'saved_paste']) {
    await page.route(`**/ipc/${command}`, (route) => {
      asked.push([command, JSON.parse(route.request().postData())]);
      route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
    });
  }
  const lists = {
    recent: (await call('clip_list', {}, 'gallery')).body,
    saved: (await call('saved_list', {}, 'gallery')).body,
  };
  // Every kind of card, text cards included: the back end carries the drag.
  const kinds = [
    ['recent', 'files', (c) => c.kind === 'files', 'clip_paste', {}],
    ['recent', 'text', (c) => c.text === 'pear\napple', 'clip_paste', {}],
    ['recent', 'link', (c) => c.text.startsWith('https:'), 'clip_paste', {}],
    ['saved', 'text', (s) => s.kind === 'text', 'saved_paste', { paste: true }],
  ];
  for (const [view, kind, which, paste, more] of kinds) {
    await page.click(`.tabs [data-tab=${view}]`);
    const index = lists[view].findIndex(which);
    const { id } = lists[view][index];
    const card = await page.$(`#strip .card.${view}.${kind}[data-index="${index}"]`);
    assert.ok(card, `a ${view} ${kind} card`);
    const box = await card.boundingBox();
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    for (const [moved, want] of [[0, [paste, { id, ...more }]], [3, [paste, { id, ...more }]],
      [12, ['gallery_drag', { source: view, id }]], [0, [paste, { id, ...more }]]]) {
      const before = asked.length;
      await pressMoving(page, [x, y], moved);
      assert.deepEqual(asked.slice(before), [want], `${view} ${kind} card, moved ${moved} px`);
    }
  }
  assert.deepEqual(trouble, []);
  await context.close();
});

test('removing a card and clearing the recent copies', async () => {
  const { page, context, trouble } = await openGallery();
  await page.click('.tabs [data-tab=recent]');
  const before = await clipIds();
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Delete');
  await page.waitForFunction((n) => document.querySelectorAll('#strip .card').length === n, before.length - 1);
  assert.deepEqual(await clipIds(), [before[0], ...before.slice(2)]);

  // The first click arms "Clear recent"; the second clears.
  await page.click('#clear');
  assert.equal(await page.textContent('#clear'), 'Click again to clear');
  assert.equal(await page.$eval('#clear', (b) => b.dataset.confirm), '1');
  await page.click('#clear');
  await page.waitForFunction(() => !document.getElementById('empty').hidden);
  assert.equal(await page.textContent('#empty'), 'Copy something and it shows up here.');
  assert.deepEqual(await clipIds(), []);
  assert.equal(await page.isVisible('#clear'), false);
  assert.equal(await page.textContent('#clear'), 'Clear recent');
  assert.deepEqual(trouble, []);
  await context.close();
});
