import { test } from 'node:test';
import assert from 'node:assert/strict';
import { actionWords, buildLibrary, entryColour, groupCounts } from '../src/main/shortcut-library.js';
import { fixedLibrary, libraryGroups } from '../src/main/shortcut-catalogue.js';
import { windowsWords } from './windows-words.js';

// The group table, in order. The fixed layer holds what works on every Linux desktop; the groups
// below are filled at each load: the desktop's programs, folders, settings panels and commands
// (the "desktop" member of the answer), the file actions and the notes.
const tableGroups = ['Your PC', 'Sound & music', 'Screen', 'Desktop', 'The window in front', 'Browser', 'Editing',
  'Writer, Calc & docs', 'File manager', 'Selected text', 'Look it up', 'Translate', 'Websites', 'Apps', 'Folders',
  'Settings', 'Timers & reminders', 'Mouse', 'Type something', 'Ostrolune', 'Files in the file manager', 'Your notes',
  'Commands', 'Wait'];
const loadedGroups = ['Apps', 'Folders', 'Settings', 'Files in the file manager', 'Your notes', 'Commands'];
const fixedGroups = tableGroups.filter((g) => !loadedGroups.includes(g));

test('the fixed layer: every group but the loaded ones, each with entries, standing together in table order', () => {
  assert.deepEqual(libraryGroups.map((g) => g.group), tableGroups);
  const counts = groupCounts(fixedLibrary);
  assert.deepEqual([...counts.keys()], tableGroups);
  for (const [group, n] of counts) assert.equal(n > 0, fixedGroups.includes(group), `${group}: ${n}`);
  // Every entry's group is in the table, so the chips count every entry.
  assert.equal([...counts.values()].reduce((a, b) => a + b, 0), fixedLibrary.length);
  const runs = fixedLibrary.map((e) => e.group).filter((g, i, all) => i === 0 || all[i - 1] !== g);
  assert.deepEqual(runs, fixedGroups);
  for (const e of fixedLibrary) {
    assert.ok(['do', 'open', 'type', 'wait'].includes(e.kind), e.label);
    assert.ok(e.label !== '' && e.target !== '', e.label);
    assert.equal(typeof e.words, 'string');
  }
  // A target stands at most once in a group, and a label names one entry of its group.
  for (const group of fixedGroups) {
    const entries = fixedLibrary.filter((e) => e.group === group);
    assert.equal(new Set(entries.map((e) => e.target)).size, entries.length, group);
    assert.equal(new Set(entries.map((e) => e.label)).size, entries.length, group);
  }
});

test('the series made by rule hold every step of their rule', () => {
  const targets = (prefix) => fixedLibrary.filter((e) => e.target.startsWith(prefix)).map((e) => e.target);
  assert.deepEqual(targets('vol:'), Array.from({ length: 11 }, (_, i) => `vol:${i * 10}`));
  assert.deepEqual(targets('bright:'), Array.from({ length: 10 }, (_, i) => `bright:${(i + 1) * 10}`));
  assert.deepEqual(fixedLibrary.filter((e) => e.label.endsWith(' timer')).map((e) => e.target),
    [1, 2, 3, 5, 10, 15, 20, 25, 30, 40, 45, 60, 90, 120].map((m) => `remind:${m * 60}|Time's up.`));
  assert.deepEqual(fixedLibrary.filter((e) => e.kind === 'wait').map((e) => e.target), ['0.5', '1', '2', '3', '5', '10', '30', '60']);
});

test('rows made by rule', () => {
  const find = (target, group) => fixedLibrary.filter((e) => e.target === target && (!group || e.group === group));
  const cases = [
    ['vol:0', 'Set the sound to 0%', 'volume set level 0 percent silent zero'],
    ['vol:40', 'Set the sound to 40%', 'volume set level 40 percent '],
    ['vol:100', 'Set the sound to 100%', 'volume set level 100 percent max full loudest'],
    ['bright:30', 'Set the screen to 30% bright', 'brightness level 30 percent dim dark'],
    ['bright:40', 'Set the screen to 40% bright', 'brightness level 40 percent '],
    ['bright:100', 'Set the screen to 100% bright', 'brightness level 100 percent full max bright'],
    ["remind:300|Time's up.", '5-minute timer', 'timer countdown alarm remind 5 minutes'],
    ["remind:3600|Time's up.", '1-hour timer', 'timer countdown alarm remind 60 minutes'],
    ["remind:5400|Time's up.", '90-minute timer', 'timer countdown alarm remind 90 minutes'],
    ["remind:7200|Time's up.", '2-hour timer', 'timer countdown alarm remind 120 minutes'],
  ];
  for (const [target, label, words] of cases) {
    const [e] = find(target);
    assert.deepEqual([e.label, e.words], [label, words], target);
  }
  const waits = fixedLibrary.filter((e) => e.group === 'Wait');
  assert.deepEqual(waits.map((e) => [e.kind, e.target, e.label]).slice(0, 3),
    [['wait', '0.5', 'Wait 0.5 seconds'], ['wait', '1', 'Wait 1 second'], ['wait', '2', 'Wait 2 seconds']]);
  const translate = fixedLibrary.filter((e) => e.group === 'Translate');
  assert.equal(translate[6].target, 'search:https://translate.google.com/?sl=auto&tl=zh-CN&text={}');
  assert.deepEqual([translate[23].label, translate[23].words], ['Translate it to Filipino', 'translate translation language filipino']);
  for (const e of fixedLibrary.filter((x) => x.group === 'Look it up' || x.group === 'Translate')) {
    assert.ok(e.target.startsWith('search:https://') && e.target.includes('{}'), e.label);
  }
  for (const e of fixedLibrary.filter((x) => x.group === 'Look it up')) assert.ok(e.words.endsWith(' selected text'), e.label);
  for (const e of fixedLibrary.filter((x) => x.kind === 'open')) assert.ok(e.words.startsWith('open launch start go '), e.label);
  const symbol = fixedLibrary.find((e) => e.target === '\u00b0');
  assert.deepEqual([symbol.label, symbol.words], ['Type \u00b0', 'symbol type insert character \u00b0']);
  // One target under two groups stays two records.
  assert.deepEqual(find('press:ctrl+KeyH').map((e) => [e.group, e.label]),
    [['Browser', 'History'], ['Writer, Calc & docs', 'Find and replace'], ['File manager', 'Hidden files on / off']]);
});

test('action words: every rule that applies, in rule order', () => {
  const cases = [
    ['Photos → Compress', 'picture pic pics image img shrink smaller reduce size compress'],
    ['Files → Make a ZIP', 'zip archive compress folder'],
    ['Video → Audio only', 'movie clip mp4 audio music song mp3'],
    ['PDF → Merge', 'combine join merge together'],
    ['Images → Resize', 'picture pic pics image img resize scale smaller bigger'],
    ['PDF → Split', ''],
  ];
  for (const [path, words] of cases) assert.equal(actionWords(path), words, path);
});

test('buildLibrary: the desktop\'s steps in their groups, then the loaded layer in the answer\'s order', () => {
  const answer = {
    desktop: [
      { group: 'Settings', kind: 'open', target: 'gnome-control-center sound', label: 'Sound', words: 'open launch start go settings sound' },
      { group: 'Your PC', kind: 'open', target: 'org.gnome.SystemMonitor.desktop', label: 'System monitor', words: 'w' },
      { group: 'Desktop', kind: 'do', target: 'press:super+KeyA', label: 'Show all apps', words: 'apps' },
      { group: 'Settings', kind: 'type', target: 'x', label: 'A kind a desktop step never has', words: '' },
      { group: 'Settings', kind: 'open', target: '', label: 'No target', words: '' },
    ],
    apps: [{ path: 'org.gnome.Calculator.desktop', name: 'Calculator' }, { path: 'zed.desktop', name: 'Zed' }],
    actions: [{ id: 'img:compress', path: 'Photos → Compress' }],
    notes: [{ id: 7, name: '' }, { id: 9, name: 'Address' }],
  };
  const lib = buildLibrary(answer);
  assert.equal(lib.length, fixedLibrary.length + 3 + 5);
  const at = (target) => lib.findIndex((e) => e.target === target);
  // Each desktop step after the fixed steps of its group and before the next group's.
  assert.equal(at('org.gnome.SystemMonitor.desktop'), fixedLibrary.filter((e) => e.group === 'Your PC').length);
  assert.equal(lib[at('press:super+KeyA') - 1].target, 'press:alt+Tab');
  assert.equal(lib[at('gnome-control-center sound') + 1].group, 'Timers & reminders');
  assert.deepEqual(lib.filter((e) => !fixedLibrary.includes(e)).slice(0, 3).map((e) => e.label),
    ['System monitor', 'Show all apps', 'Sound']);
  assert.deepEqual(lib.slice(fixedLibrary.length + 3), [
    { kind: 'open', target: 'org.gnome.Calculator.desktop', label: 'Calculator', group: 'Apps',
      words: 'open launch start go app program' },
    { kind: 'open', target: 'zed.desktop', label: 'Zed', group: 'Apps', words: 'open launch start go app program' },
    { kind: 'action', target: 'img:compress', label: 'Photos → Compress', group: 'Files in the file manager',
      words: 'file files selected convert change Photos   Compress picture pic pics image img shrink smaller reduce size compress' },
    { kind: 'paste', target: '7', label: 'Type your note “Untitled”', group: 'Your notes', words: 'note paste type insert ' },
    { kind: 'paste', target: '9', label: 'Type your note “Address”', group: 'Your notes', words: 'note paste type insert Address' },
  ]);
  assert.deepEqual(buildLibrary(null), fixedLibrary);
  assert.notEqual(buildLibrary(answer), buildLibrary(answer));
});

test('no Windows word in any label or group a Linux user sees', () => {
  for (const e of fixedLibrary) {
    assert.doesNotMatch(e.label, windowsWords, e.label);
    assert.doesNotMatch(e.group, windowsWords, e.group);
    assert.doesNotMatch(e.target, /\.exe\b|^ms-|^shell:|^explorer/, e.target);
  }
  for (const g of libraryGroups) assert.doesNotMatch(g.group, windowsWords, g.group);
});

test('entryColour: the group\'s colour, var(--photo) for a group outside the table', () => {
  const cases = [['Your PC', 'var(--video)'], ['Sound & music', 'var(--sound)'], ['Desktop', 'var(--text-c)'], ['Editing', 'var(--pdf)'],
    ['Folders', 'var(--zip)'], ['Reminders & messages', 'var(--photo)'], ['nonsense', 'var(--photo)']];
  for (const [group, colour] of cases) assert.equal(entryColour({ group }), colour, group);
});
