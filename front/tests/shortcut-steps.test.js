import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildLibrary } from '../src/main/shortcut-library.js';
import { durationText, keyCaps, shortKeyText, shortcutSummary, stepGroup, stepText, targetText } from '../src/main/shortcut-steps.js';
import { automaticName, listWithRecord, newShortcutId, recordToSave, withoutFinalBrackets } from '../src/main/shortcuts.js';

const library = buildLibrary({ actions: [{ id: 'img:small', path: 'Photos → Compress' }], notes: [{ id: 4, name: 'Sig' }] });

test('keyCaps and the short key text', () => {
  const caps = [['alt+KeyS', ['Alt', 'S']], ['alt+Backquote', ['Alt', 'Backquote']], ['alt+Space', ['Alt', 'Space']],
    ['ctrl+shift+Digit1', ['Ctrl', 'Shift', '1']], ['super+alt+KeyR', ['Super', 'Alt', 'R']], ['Control+q', ['Ctrl', 'Q']],
    ['SHIFT+F5', ['Shift', 'F5']], ['', []]];
  for (const [keys, want] of caps) assert.deepEqual(keyCaps(keys), want, keys);
  const short = [['super+shift+ArrowLeft', 'Super+Shift+Left'], ['ctrl+KeyC', 'Ctrl+C'], ['ctrl+Digit0', 'Ctrl+0'], ['F5', 'F5']];
  for (const [keys, want] of short) assert.equal(shortKeyText(keys), want, keys);
});

test('durationText', () => {
  const cases = [[5400, '1 hour 30 minutes'], [600, '10 minutes'], [65, '1 minute 5 seconds'], [0, 'a moment'], [1, '1 second'],
    [7322, '2 hours 2 minutes 2 seconds'], [3600, '1 hour'], ['x', 'a moment']];
  for (const [s, text] of cases) assert.equal(durationText(s), text, String(s));
});

test('stepText and stepGroup, rule by rule', () => {
  const long = 'a'.repeat(45);
  const cases = [
    // A library entry: its label; a shared target shows the earlier entry.
    [['do', 'press:ctrl+KeyH'], 'History', 'Browser'],
    [['do', 'sys:awake'], 'Keep the PC awake (on / off)', 'Your PC'],
    [['action', 'img:small'], 'Photos → Compress (selected files)', 'Files in the file manager'],
    [['paste', '4'], 'Type your note “Sig”', 'Your notes'],
    [['wait', '2'], 'Wait 2 seconds', 'Wait'],
    [['type', long], `Type “${'a'.repeat(40)}…”`, 'Type something'],
    [['wait', '7'], 'Wait 7 s', 'Wait'],
    [['paste', '99'], "Type a note that's gone", 'Folders'],
    [['action', 'gone:x'], 'Open gone:x', 'Folders'],
    [['do', 'press:ctrl+KeyV*3'], 'Press Ctrl+V 3 times', 'Desktop'],
    [['do', 'press:super+shift+ArrowLeft*1'], 'Press Super+Shift+Left', 'Desktop'],
    [['do', 'vol:35'], 'Set the sound to 35%', 'Sound & music'],
    [['do', 'bright:45'], 'Set the screen to 45% bright', 'Desktop'],
    [['do', 'focus:Inbox - Mail|C:\\mail.exe'], 'Switch to Inbox - Mail', 'Apps'],
    [['do', 'close:notepad'], 'Close notepad', 'Apps'],
    [['do', `say:${long}`], `Say “${'a'.repeat(40)}…” out loud`, 'Reminders & messages'],
    [['do', 'show:hi'], 'Show “hi”', 'Reminders & messages'],
    [['do', 'copy:x'], 'Copy “x”', 'Editing'],
    [['do', 'run:dir'], 'Run “dir”', 'Commands'],
    [['do', 'ps:Get-Date'], 'Run PowerShell “Get-Date”', 'Commands'],
    [['do', 'remind:90|Tea'], 'Remind me in 1 minute 30 seconds: “Tea”', 'Reminders & messages'],
    [['do', 'remind:90'], 'Remind me in 1 minute 30 seconds: “”', 'Reminders & messages'],
    [['do', 'remind:0|x'], 'Remind me in a moment: “x”', 'Reminders & messages'],
    [['do', 'search:https://www.google.com/search?q=site%3Aexample.org+{}'], 'Search example.org for the selected text', 'Look it up'],
    [['do', 'search:https://example.com/?q={}'], 'Search the web for the selected text', 'Look it up'],
    [['do', 'nope:1'], 'Open nope:1', 'Desktop'],
    [['open', 'mailto:ann@example.com?subject=Hi'], 'Email ann@example.com', 'Websites'],
    [['open', 'https://www.google.com/search?q=hello+world'], 'Search Google for “hello world”', 'Look it up'],
    [['open', 'https://en.wikipedia.org/w/index.php?search=caf%C3%A9'], 'Search Wikipedia for “café”', 'Look it up'],
    [['open', 'https://open.spotify.com/search/lo%2Dfi'], 'Search Spotify for “lo-fi”', 'Look it up'],
    [['open', 'https://duckduckgo.com/?q=100%'], 'Search Duckduckgo for “100%”', 'Look it up'],
    [['open', 'https://example.com'], 'Open example.com', 'Look it up'],
    [['open', 'https://example.com/docs/page.html'], 'Open page.html', 'Look it up'],
    [['open', 'C:\\Users\\ann\\notes.txt'], 'Open notes.txt', 'Folders'],
    [['open', '/home/ann/Music/'], 'Open Music', 'Folders'],
  ];
  for (const [[kind, target], text, group] of cases) {
    assert.deepEqual([stepText({ kind, target }, library), stepGroup({ kind, target }, library)], [text, group], `${kind} ${target}`);
  }
  assert.equal(targetText('type', 'x'), null);
  assert.equal(targetText('do', 'zzz:1'), null);
});

test('a summary joins every step\'s sentence', () => {
  const custom = { kind: 'do', target: 'sys:lock', then: [{ kind: 'wait', target: '2' }, { kind: 'do', target: 'vol:10' }] };
  assert.equal(shortcutSummary(custom, library), 'Lock the PC, then Wait 2 seconds, then Set the sound to 10%');
  assert.equal(shortcutSummary({ kind: 'do', target: 'sys:lock' }, library), 'Lock the PC');
});

test('the automatic name follows the steps', () => {
  assert.equal(withoutFinalBrackets('Keep the PC awake (on / off)'), 'Keep the PC awake');
  assert.equal(withoutFinalBrackets('Quick (x) settings'), 'Quick (x) settings');
  const awake = { kind: 'do', target: 'sys:awake' };
  assert.equal(automaticName([awake], 'Keep the PC awake (on / off)', library), 'Keep the PC awake');
  assert.equal(automaticName([awake, awake, awake], 'Lock the PC', library), 'Keep the PC awake + 2 more');
  assert.match(newShortcutId(1_700_000_000_000), /^sc-[0-9a-z]+$/);
  assert.equal(newShortcutId(36 ** 3), 'sc-1000');
});

test('what stops a save, first failure first', () => {
  const edited = (steps, keys = 'ctrl+KeyK', label = '') => ({ id: 'sc-1', keys, label, steps, nameTouched: label !== '' });
  const refusals = [
    [edited([{ kind: 'do', target: 'sys:lock' }, { kind: 'do', target: 'press:  ' }]), 'Fill in step 2 first.'],
    [edited([{ kind: 'open', target: 'https://' }], ''), 'Fill in step 1 first.'],
    [edited([{ kind: 'type', target: ' \n' }]), 'Fill in step 1 first.'],
    [edited([{ kind: 'do', target: 'say:' }]), 'Fill in step 1 first.'],
    [edited([{ kind: 'do', target: 'run: ' }]), 'Fill in step 1 first.'],
    [edited([]), 'Pick what it should do (step 1).'],
    [edited([{ kind: 'open', target: ' ' }]), 'Pick what it should do (step 1).'],
    [edited([{ kind: 'do', target: 'sys:lock' }], ''), 'Press the keys you want (step 2).'],
  ];
  for (const [e, error] of refusals) assert.deepEqual(recordToSave(e, library), { error }, error);

  // An emptied web address is left out; an empty name becomes the summary.
  const made = recordToSave(edited([{ kind: 'open', target: '' }, { kind: 'do', target: 'sys:lock' }, { kind: 'wait', target: '2' }]), library);
  assert.deepEqual(made, { record: { id: 'sc-1', keys: 'ctrl+KeyK', label: 'Lock the PC, then Wait 2 seconds', kind: 'do',
    target: 'sys:lock', then: [{ kind: 'wait', target: '2' }] } });
  assert.equal(recordToSave(edited([{ kind: 'do', target: 'sys:lock' }], 'alt+KeyL', '  Mine '), library).record.label, 'Mine');
});

test('the list to save: in place when changing, at the end when new', () => {
  const a = { id: 'a' };
  const b = { id: 'b' };
  const r = { id: 'b', keys: 'x' };
  assert.deepEqual(listWithRecord([a, b], r, 'b'), [a, r]);
  assert.deepEqual(listWithRecord([a, b], { id: 'c' }, null), [a, b, { id: 'c' }]);
  // A shortcut deleted meanwhile is added again rather than lost.
  assert.deepEqual(listWithRecord([a], r, 'b'), [a, r]);
});
