// The Shortcuts tab in Chromium against the real program on the headless host.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { useProgram, openPage, call } from './program.js';
import { windowsWords } from './windows-words.js';

const program = useProgram();

async function openShortcuts() {
  const opened = await openPage('index.html');
  await opened.page.click('.tab[data-tab=shortcuts]');
  await opened.page.waitForSelector('#sc-builtin .sc-row');
  return opened;
}

async function newShortcut(page) {
  await page.click('#sc-new');
  await page.waitForSelector('#sc-editor .sc-search');
}

const errorLine = (page) => page.$eval('#sc-error', (e) => e.textContent);
async function errorSays(page, text) {
  await page.waitForFunction((t) => document.getElementById('sc-error')?.textContent === t, text);
}
const stored = async () => (await call('shortcuts_get')).body.list;
const clear = async () => assert.equal((await call('shortcuts_save', { list: [] })).status, 200);

test('a shortcut made from the library is saved with its captured key and is there after a reload', async () => {
  await clear();
  const { page, context, trouble } = await openShortcuts();
  assert.equal(await page.$eval('#sc-list', (l) => l.innerText.trim()), 'None yet. Make one with + New shortcut.');
  assert.equal(await page.$eval('#side-custom', (s) => s.children.length), 0);
  await newShortcut(page);
  assert.deepEqual(await page.$eval('#sc-editor', (e) => [e.querySelector('h3').textContent, e.querySelector('.sc-buttons .primary').textContent,
    e.querySelector('.sc-step h4').textContent]), ['New shortcut', 'Make shortcut', '1Pick what it does']);
  assert.match(await page.$eval('.sc-search', (s) => s.placeholder), /^Search \d+ things it can do: mute, lock, youtube, jpg, timer…$/);
  assert.equal(await page.evaluate(() => document.activeElement?.className), 'sc-search');

  await page.fill('.sc-search', 'keep the pc awake');
  assert.equal(await page.$eval('.sc-option b', (b) => b.textContent), 'Keep the PC awake (on / off)');
  await page.press('.sc-search', 'Enter');
  assert.equal(await page.$eval('.sc-name', (n) => n.value), 'Keep the PC awake');
  await page.fill('.sc-search', 'mute');
  await page.click('.sc-option');
  assert.equal(await page.$eval('.sc-name', (n) => n.value), 'Keep the PC awake + 1 more');
  assert.equal(await page.$eval('.sc-search', (s) => s.value), '');

  await page.click('.sc-record');
  assert.equal(await page.$eval('.sc-record', (r) => r.textContent), 'Press the keys now… (Esc to stop)');
  await page.keyboard.down('Control');
  assert.equal(await page.$eval('.sc-record', (r) => r.textContent), 'Ctrl + …');
  await page.keyboard.up('Control');
  await page.keyboard.press('KeyQ');
  await errorSays(page, "Hold Ctrl, Alt, Shift or Super with it, so it doesn't get in the way of typing.");
  assert.ok(await page.$eval('.sc-record', (r) => r.classList.contains('listening')));
  await page.keyboard.press('Control+Alt+KeyK');
  assert.equal(await errorLine(page), '');
  assert.deepEqual(await page.$$eval('.sc-record kbd', (k) => k.map((x) => x.textContent)), ['Ctrl', 'Alt', 'K']);
  assert.ok(!(await page.$eval('.sc-record', (r) => r.classList.contains('listening'))));

  await page.click('.sc-buttons .primary');
  await page.waitForSelector('#sc-editor', { state: 'hidden' });
  const list = await stored();
  assert.equal(list.length, 1);
  assert.deepEqual({ ...list[0], id: undefined }, { id: undefined, keys: 'ctrl+alt+KeyK', kind: 'do', target: 'sys:awake',
    label: 'Keep the PC awake + 1 more', then: [{ kind: 'do', target: 'media:mute' }] });
  assert.match(list[0].id, /^sc-[0-9a-z]+$/);

  await page.reload();
  await page.click('.tab[data-tab=shortcuts]');
  await page.waitForSelector('#sc-list .sc-row');
  const row = await page.$eval('#sc-list .sc-row', (r) => ({ caps: [...r.querySelectorAll('kbd')].map((k) => k.textContent),
    title: r.querySelector('.sc-text b').textContent, text: r.querySelector('.sc-text span').textContent }));
  assert.deepEqual(row, { caps: ['Ctrl', 'Alt', 'K'], title: 'Keep the PC awake + 1 more',
    text: 'Keep the PC awake (on / off), then Mute / unmute' });
  assert.deepEqual(await page.$eval('#side-custom .key-row', (r) => [r.querySelector('kbd').textContent, r.querySelector('span').textContent, r.title]),
    ['Ctrl+Alt+K', 'keep the pc awake + 1 more', 'Keep the PC awake (on / off), then Mute / unmute']);
  assert.equal(await page.$eval('#sc-builtin .sc-row .sc-text span', (s) => s.textContent),
    'Press it on files selected in your file manager to change them');
  await page.click('#sc-list .sc-row >> text=Change');
  await page.fill('.sc-search', 'timer');
  await page.waitForSelector('.sc-option >> text=5-minute timer');
  await page.screenshot({ path: join(program.screens, 'shortcuts.png') });
  assert.deepEqual(trouble, []);
  await context.close();
});

test('the editor refuses with its own sentences and shows the back end\'s word for word', async () => {
  await clear();
  const { page, context } = await openShortcuts();
  await newShortcut(page);
  await page.click('.sc-buttons .primary');
  await errorSays(page, 'Pick what it should do (step 1).');
  await page.click('.sc-own >> text=Press keys…');
  await page.click('.sc-buttons .primary');
  await errorSays(page, 'Fill in step 1 first.');
  await page.click('.sc-steprow .sc-keyfield');
  await page.keyboard.press('Control+KeyV');
  await page.click('.sc-buttons .primary');
  await errorSays(page, 'Press the keys you want (step 2).');

  // The wheel's key is refused by the back end; the work stays in the editor.
  await page.click('.sc-record');
  await page.keyboard.press('Alt+KeyQ');
  await page.click('.sc-buttons .primary');
  await errorSays(page, 'Alt+Q is already used for the wheel');
  assert.deepEqual(await stored(), []);
  assert.deepEqual(await page.$eval('.sc-steprow .sc-tune', (t) => [[...t.querySelectorAll('kbd')].map((k) => k.textContent),
    t.querySelector('input[type=number]').value]), [['Ctrl', 'V'], '1']);
  // Recording a key combination clears it; so does drawing the editor again.
  await page.click('.sc-record');
  await page.keyboard.press('Control+Escape');
  assert.equal(await errorLine(page), 'Alt+Q is already used for the wheel');
  assert.deepEqual(await page.$$eval('.sc-record kbd', (k) => k.map((x) => x.textContent)), ['Alt', 'Q']);
  await page.click('.sc-record');
  await page.keyboard.press('Control+Shift+Digit1');
  assert.equal(await errorLine(page), '');
  assert.deepEqual(await page.$$eval('.sc-record kbd', (k) => k.map((x) => x.textContent)), ['Ctrl', 'Shift', '1']);
  // An emptied name saves the steps' summary as the label.
  assert.equal(await page.$eval('.sc-name', (n) => n.value), 'Press keys');
  await page.fill('.sc-name', '');
  await page.click('.sc-buttons .primary');
  await page.waitForSelector('#sc-editor', { state: 'hidden' });
  const list = await stored();
  assert.deepEqual([list[0].keys, list[0].target, list[0].label], ['ctrl+shift+Digit1', 'press:ctrl+KeyV', 'Press Ctrl+V']);
  await context.close();
});

test('Change, then Cancel keeps the stored steps; Delete saves the list without the row', async () => {
  await clear();
  const keep = { id: 'sc-a', keys: 'ctrl+alt+KeyA', label: 'Two steps', kind: 'do', target: 'vol:40',
    then: [{ kind: 'wait', target: '3' }] };
  const other = { id: 'sc-b', keys: 'ctrl+alt+KeyB', label: 'Other', kind: 'open', target: 'https://example.com/a/b', then: [] };
  assert.equal((await call('shortcuts_save', { list: [keep, other] })).status, 200);
  const { page, context } = await openShortcuts();
  await page.waitForFunction(() => document.querySelectorAll('#sc-list .sc-row').length === 2);
  await page.click('#sc-list .sc-row >> nth=0 >> text=Change');
  assert.deepEqual(await page.$eval('#sc-editor', (e) => [e.querySelector('h3').textContent, e.querySelector('.sc-buttons .primary').textContent]),
    ['Change shortcut', 'Save']);
  await page.fill('.sc-steprow >> nth=1 >> input[type=number]', '9');
  await page.fill('.sc-steprow >> nth=0 >> input[type=number]', '150');
  await page.click('.sc-buttons >> text=Cancel');
  await page.waitForSelector('#sc-editor', { state: 'hidden' });
  assert.deepEqual((await stored())[0], keep);

  // Delete the second while the first is open: the editor closes after the save.
  await page.click('#sc-list .sc-row >> nth=0 >> text=Change');
  assert.deepEqual(await page.$$eval('.sc-steprow input[type=number]', (f) => f.map((x) => x.value)), ['40', '3']);
  await page.click('#sc-list .sc-row >> nth=1 >> text=Delete');
  await page.waitForSelector('#sc-editor', { state: 'hidden' });
  await page.waitForFunction(() => document.querySelectorAll('#sc-list .sc-row').length === 1);
  assert.deepEqual(await stored(), [keep]);

  // A focus step shows the title before the bar; an edit writes the name alone.
  const focus = { id: 'sc-f', keys: 'ctrl+alt+KeyF', label: 'Mail', kind: 'do', target: 'focus:Inbox - Mail|/usr/bin/mail', then: [] };
  assert.equal((await call('shortcuts_save', { list: [keep, focus] })).status, 200);
  await page.click('.tab[data-tab=home]');
  await page.click('.tab[data-tab=shortcuts]');
  await page.waitForFunction(() => document.querySelectorAll('#sc-list .sc-row').length === 2);
  assert.equal(await page.$eval('#sc-list .sc-row:nth-child(2) .sc-text span', (s) => s.textContent), 'Switch to Inbox - Mail');
  await page.click('#sc-list .sc-row >> nth=1 >> text=Change');
  assert.equal(await page.$eval('.sc-steprow input[type=text]', (f) => f.value), 'Inbox - Mail');
  await page.fill('.sc-steprow input[type=text]', 'Mail ');
  await page.click('.sc-buttons .primary');
  await page.waitForSelector('#sc-editor', { state: 'hidden' });
  assert.deepEqual(await stored(), [keep, { ...focus, target: 'focus:Mail' }]);
  await context.close();
});

test('steps tuned in place are saved with their new targets', async () => {
  await clear();
  const { page, context, trouble } = await openShortcuts();
  await newShortcut(page);
  const stepRow = (n) => `#sc-editor .sc-steprow >> nth=${n}`;
  const own = (text) => page.click(`.sc-own >> text=${text}`);

  await own('A timer…');
  assert.equal(await page.$eval('.sc-steprow input[type=number]', (f) => f.value), '10');
  await page.fill(`${stepRow(0)} >> input[type=number]`, '1.5');
  await page.fill(`${stepRow(0)} >> input[type=text]`, 'Tea');

  await page.fill('.sc-search', 'set the sound to 50%');
  await page.press('.sc-search', 'Enter');
  assert.equal(await page.$eval('.sc-steprow:nth-child(2) input[type=number]', (f) => f.value), '50');
  await page.fill(`${stepRow(1)} >> input[type=number]`, '150');
  await page.fill(`${stepRow(1)} >> input[type=number]`, '');

  await own('Press keys…');
  await page.click(`${stepRow(2)} >> .sc-keyfield`);
  assert.equal(await page.$eval('.sc-keyfield', (b) => [b.textContent, b.classList.contains('listening')].join(' ')), 'press them… true');
  await page.keyboard.press('Control+KeyV');
  await page.fill(`${stepRow(2)} >> input[type=number]`, '3');

  await own('Switch to an app…');
  await page.fill(`${stepRow(3)} >> input[type=text]`, '  Mail ');
  await own('Open a website…');
  await page.fill(`${stepRow(4)} >> input[type=text]`, '');
  await own('Wait…');
  await page.fill(`${stepRow(5)} >> input[type=number]`, '');
  await page.fill('.sc-search', 'lock the pc');
  await page.press('.sc-search', 'Enter');
  assert.equal(await page.$eval('.sc-steprow:nth-child(7) .sc-steptext', (t) => t.innerText.replace(/\s+/g, ' ')), 'Lock the PC Your PC');
  // ↑ swaps the last two steps.
  await page.click(`${stepRow(6)} >> text=↑`);
  assert.equal(await page.$eval('.sc-name', (n) => n.value), 'Remind me in 1 minute 30 seconds: “Tea” + 6 more');

  await page.click('.sc-record');
  await page.keyboard.press('Control+Alt+KeyT');
  await page.click('.sc-buttons .primary');
  await page.waitForSelector('#sc-editor', { state: 'hidden' });
  const [saved] = await stored();
  assert.deepEqual([saved.kind, saved.target, saved.then], ['do', 'remind:90|Tea', [
    { kind: 'do', target: 'vol:100' },
    { kind: 'do', target: 'press:ctrl+KeyV*3' },
    { kind: 'do', target: 'focus:Mail' },
    { kind: 'do', target: 'sys:lock' },
    { kind: 'wait', target: '2' },
  ]]);
  // The list is drawn again from the program's answer, a moment after the save.
  await page.waitForSelector('#sc-list .sc-text span');
  assert.equal(await page.$eval('#sc-list .sc-text span', (s) => s.textContent),
    'Remind me in 1 minute 30 seconds: “Tea”, then Set the sound to 100%, then Press Ctrl+V 3 times, then Switch to Mail, '
    + 'then Lock the PC, then Wait 2 seconds');
  assert.deepEqual(trouble, []);
  await context.close();
});

test('the sidebar lists the first four shortcuts; a failed save of the list leaves it as it was', async () => {
  const six = ['A', 'B', 'C', 'D', 'E', 'F'].map((k) => ({ id: `sc-${k}`, keys: `ctrl+alt+Key${k}`, label: `Open ${k} Thing`, kind: 'open',
    target: `https://example.com/${k}`, then: [] }));
  assert.equal((await call('shortcuts_save', { list: six })).status, 200);
  const { page, context } = await openShortcuts();
  await page.waitForFunction(() => document.querySelectorAll('#sc-list .sc-row').length === 6);
  assert.deepEqual(await page.$$eval('#side-custom .key-row span', (s) => s.map((x) => x.textContent)),
    ['a thing', 'b thing', 'c thing', 'd thing']);
  // A refused Delete, with the editor closed, shows the sentence under the list.
  await page.route('**/ipc/shortcuts_save', (route) => route.fulfill({ status: 422, contentType: 'text/plain; charset=utf-8',
    body: 'Couldn\'t save your shortcuts: disk full' }), { times: 1 });
  await page.click('#sc-list .sc-row >> nth=0 >> text=Delete');
  await page.waitForFunction(() => document.getElementById('sc-list-error').textContent !== '');
  assert.equal(await page.$eval('#sc-list-error', (e) => e.textContent), 'Couldn\'t save your shortcuts: disk full');
  assert.equal(await page.$$eval('#sc-list .sc-row', (r) => r.length), 6);
  assert.deepEqual(await stored(), six);
  await context.close();
});

test('Open a file or app… and Open a folder… add what the dialog answers; a cancel adds nothing', async () => {
  const { page, context } = await openShortcuts();
  await newShortcut(page);
  const asked = [];
  const answers = ['/home/ann/plan.txt', null, 'C:\\Users\\ann\\Music'];
  await page.route('**/ipc/shell%3Adialog_open', (route) => {
    asked.push(JSON.parse(route.request().postData()));
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answers[asked.length - 1]) });
  });
  await page.click('.sc-own >> text=Open a file or app…');
  await page.waitForFunction(() => document.querySelectorAll('.sc-steprow').length === 1);
  await page.click('.sc-own >> text=Open a folder…');
  await page.click('.sc-own >> text=Open a folder…');
  await page.waitForFunction(() => document.querySelectorAll('.sc-steprow').length === 2);
  assert.deepEqual(asked, [{ options: { multiple: false } }, { options: { directory: true } }, { options: { directory: true } }]);
  assert.deepEqual(await page.$$eval('.sc-steprow .sc-steptext b', (b) => b.map((x) => x.textContent)), ['Open plan.txt', 'Open Music']);
  assert.equal(await page.$eval('.sc-name', (n) => n.value), 'Open plan.txt + 1 more');
  // A typed name stays; an emptied one follows the steps again from the next pick.
  await page.fill('.sc-name', 'Mine');
  await page.click('.sc-own >> text=Wait…');
  assert.equal(await page.$eval('.sc-name', (n) => n.value), 'Mine');
  await page.fill('.sc-name', '  ');
  await page.press('.sc-search', 'Enter');
  assert.equal(await page.$eval('.sc-name', (n) => n.value), 'Open plan.txt + 3 more');
  assert.equal(await page.$eval('.sc-steprow:nth-child(4) .sc-steptext b', (b) => b.textContent), 'Lock the PC');
  await context.close();
});

test('the picker shows no Windows word in any label or group', async () => {
  const { page, context } = await openShortcuts();
  await newShortcut(page);
  while (await page.$('.sc-options > .pill')) await page.click('.sc-options > .pill');
  const labels = await page.$$eval('.sc-option b', (b) => b.map((x) => x.textContent));
  const chips = await page.$$eval('.sc-chip', (c) => c.map((x) => x.textContent));
  assert.ok(labels.length >= 389, String(labels.length));
  for (const text of [...labels, ...chips]) assert.doesNotMatch(text, windowsWords, text);
  await context.close();
});

test('the picker: group chips with counts, 60 options then 120 more, a group filter on the search', async () => {
  const { page, context } = await openShortcuts();
  await newShortcut(page);
  const picker = () => page.evaluate(() => ({
    options: document.querySelectorAll('.sc-option').length,
    more: document.querySelector('.sc-options > .pill')?.textContent ?? null,
    on: [...document.querySelectorAll('.sc-chip.on')].map((c) => c.textContent),
    first: document.querySelector('.sc-option b')?.textContent ?? null,
  }));
  const chips = await page.$$eval('.sc-chip', (c) => c.map((x) => x.textContent));
  const total = Number(/^Everything (\d+)$/.exec(chips[0])[1]);
  assert.ok(total >= 389);
  // The fixed steps of each group, and the desktop's own beside them where it has some.
  const count = (chip) => Number(/ (\d+)$/.exec(chip)[1]);
  assert.deepEqual(chips.slice(1, 4).map((c) => c.replace(/ \d+$/, '')), ['Your PC', 'Sound & music', 'Screen']);
  assert.ok(count(chips[1]) >= 9 && count(chips[2]) >= 17 && count(chips[3]) >= 10, chips.slice(1, 4).join(', '));
  assert.ok(chips.includes('Wait 8') && !chips.includes('Your notes 0'));
  assert.deepEqual(await picker(), { options: 60, more: 'Show 120 more', on: [`Everything ${total}`], first: 'Lock the PC' });
  await page.click('.sc-options > .pill');
  assert.deepEqual((await picker()).options, 180);

  await page.click('.sc-chip >> text=Translate 24');
  assert.deepEqual(await picker(), { options: 24, more: null, on: ['Translate 24'], first: 'Translate it to English' });
  await page.fill('.sc-search', 'youtube it');
  assert.ok(!(await page.$$eval('.sc-option b', (b) => b.map((x) => x.textContent))).includes('Search YouTube for it'));
  await page.fill('.sc-search', 'zzzzqqq');
  assert.equal(await page.$eval('.sc-options', (o) => o.innerText.trim()),
    'Nothing in the library matches that. Try another word, or pick a group.');
  // The chip keeps the search text.
  await page.click(`.sc-chip >> text=Everything ${total}`);
  assert.equal(await page.$eval('.sc-search', (s) => s.value), 'zzzzqqq');
  await context.close();
});

test('the type step\'s text box takes the full width and shows its whole placeholder', async () => {
  await clear();
  const { page, context, trouble } = await openShortcuts();
  await newShortcut(page);
  await page.click('.sc-own >> text=Type some text…');
  const sizes = await page.$eval('.sc-steprow .sc-tune', (tune) => {
    const area = tune.querySelector('textarea');
    const style = getComputedStyle(area);
    const ink = document.createElement('canvas').getContext('2d');
    ink.font = `${style.fontSize} ${style.fontFamily}`;
    const inner = area.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return { tune: tune.clientWidth, area: area.getBoundingClientRect().width, inner,
      placeholder: Math.ceil(ink.measureText(area.placeholder).width) };
  });
  assert.ok(sizes.area >= sizes.tune - 1, `the box is ${sizes.area} px of ${sizes.tune} px`);
  assert.ok(sizes.placeholder <= sizes.inner, `the placeholder needs ${sizes.placeholder} px, the box holds ${sizes.inner} px`);
  assert.deepEqual(trouble, []);
  await context.close();
});
