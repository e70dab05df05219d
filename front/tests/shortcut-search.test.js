import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildLibrary } from '../src/main/shortcut-library.js';
import { fixedLibrary } from '../src/main/shortcut-catalogue.js';
import { oneEditAway, phraseKey, queryWords, searchLibrary, sentenceHits, tokenize, wordScore } from '../src/main/shortcut-search.js';

// A GNOME desktop's steps as shortcuts_get sends them.
const open = 'open launch start go ';
const desktop = [
  { group: 'Your PC', kind: 'open', target: 'org.gnome.SystemMonitor.desktop', label: 'System monitor', words: `${open}app program task manager frozen stuck apps performance processes` },
  { group: 'Your PC', kind: 'do', target: 'press:alt+F2', label: 'Run a command', words: 'run command dialog' },
  { group: 'Desktop', kind: 'do', target: 'press:super+KeyL', label: 'Lock the screen now', words: 'lock screen away' },
  { group: 'Desktop', kind: 'do', target: 'press:PrintScreen', label: 'Take a screenshot', words: 'screenshot snip capture print screen' },
  { group: 'Apps', kind: 'open', target: 'org.gnome.Nautilus.desktop', label: 'File manager', words: `${open}app program files folders browse file manager` },
  { group: 'Folders', kind: 'open', target: '/home/u/Pictures', label: 'Pictures', words: `${open}folder pictures photos images` },
  { group: 'Settings', kind: 'open', target: 'gnome-control-center bluetooth', label: 'Bluetooth', words: `${open}settings bluetooth pair devices` },
];
const library = buildLibrary({ desktop, apps: [], actions: [], notes: [] });
const labels = (query, list = library, limit = 400) => searchLibrary(query, list, limit).map((e) => e.label);

test('free-text queries and their first results, in order', () => {
  const cases = [
    ['mute', ['Mute / unmute']],
    ['lock', ['Lock the PC', 'Lock the screen now']],
    ['lock the pc', ['Lock the PC']],
    ['Keep the PC awake', ['Keep the PC awake (on / off)']],
    ['KEEP THE PC AWAKE', ['Keep the PC awake (on / off)']],
    ['google it', ['Google it']],
    ['Google this', ['Google it']],
    ['look up what i selected', ['Google it']],
    ['youtube it', ['Search YouTube for it']],
    ['wiki that', ['Look it up on Wikipedia']],
    ['define it', ['Define the word']],
    ['translate it', ['Translate it to English']],
    ['thesaurus this', ['Find other words for it']],
    ['maps it', ['Find it on Google Maps']],
    ['search it on spotify', ['Find it on Spotify']],
    ['find the selected text on google maps', ['Find it on Google Maps']],
    ['go to netflix', ['Netflix']],
    ['go to google', ['Google Drive']],
    ['switch to the reddit app', ['Reddit']],
    ['bring netflix to the front', ['Netflix']],
    ['open the file manager', ['File manager']],
    ['open gmail', ['Gmail']],
    ['wait 2 seconds', ['Wait 2 seconds']],
    ['type {date}', ["Type today's date"]],
    ['louder', ['Louder']],
    ['5 minute timer', ['5-minute timer']],
    ['take a screenshot', ['Take a screenshot']],
  ];
  for (const [query, first] of cases) assert.deepEqual(labels(query).slice(0, first.length), first, query);
});

test('the exact hit comes first, once, even above higher-scored entries', () => {
  const got = searchLibrary('lock the pc', library, 400);
  assert.equal(got.filter((e) => e.target === 'sys:lock').length, 1);
  // "History" outranks no one by score, but is the exact phrase.
  assert.equal(labels('history')[0], 'History');
  assert.equal(new Set(searchLibrary('volume', library, 400)).size, searchLibrary('volume', library, 400).length);
});

test('typos, prefixes and folding', () => {
  assert.equal(labels('screnshot')[0], 'Take a screenshot');
  assert.equal(labels('netflx')[0], 'Netflix');
  assert.equal(labels('blutooth')[0], 'Bluetooth');
  assert.equal(wordScore('screnshot', ['screenshot']), 1.5);
  assert.equal(wordScore('scr', ['screenshot']), 2);
  assert.equal(wordScore('een', ['screenshot']), 1);
  assert.equal(wordScore('e', ['screenshot']), 0);
  assert.equal(wordScore('e', ['e', 'screenshot']), 3);
  const edits = [['lock', 'look', true], ['screen', 'scren', true], ['screen', 'screens', true], ['abc', 'abd', false],
    ['lock', 'lick', true], ['lock', 'luck', true], ['lock', 'lack', true], ['lock', 'block', true], ['lock', 'clock', true],
    ['lock', 'lo', false], ['lock', 'loci', true], ['lock', 'olck', false], ['notepad', 'notpead', false]];
  for (const [t, w, one] of edits) assert.equal(oneEditAway(t, w), one, `${t}/${w}`);
  const folds = [['pictures', ['photo']], ['Monitors', ['screen']], ['windows', ['window']], ['glass', ['glass']],
    ['batteries', ['battery']], ['downloads', ['downloads']], ["what's", ['what']], ['it’s “x”', ['its', 'x']], ['wi-fi 2026-11-30 /', ['wi-fi', '2026-11-30', '/']],
    ['“Louder”', ['up']], ['reboot', ['restart']], ['tunes', ['music']]];
  for (const [text, tokens] of folds) assert.deepEqual(tokenize(text), tokens, text);
  assert.deepEqual(queryWords('please make em needs the pc'), ['pc']);
  // Picture, image and photo all fold to one word, so one query finds all three.
  const pics = searchLibrary('pictures', library, 400);
  assert.ok(pics.some((e) => e.label === 'Pictures') && pics.some((e) => e.label === 'Search pictures of it')
    && pics.some((e) => e.label === 'Google Photos'));
});

test('only stop words: the exact and sentence-form hits alone', () => {
  assert.deepEqual(labels('the'), []);
  assert.deepEqual(labels('please it'), []);
  assert.deepEqual(labels('google it').slice(0, 1), ['Google it']);
  assert.deepEqual(labels(''), []);
  assert.deepEqual(labels('   '), []);
});

test('sentence forms only yield entries of the list searched', () => {
  const translate = library.filter((e) => e.group === 'Translate');
  assert.ok(!labels('youtube it', translate).includes('Search YouTube for it'));
  assert.deepEqual(labels('translate it', translate).slice(0, 1), ['Translate it to English']);
  // An installed app named like the site takes "go to" away from the Websites row.
  assert.equal(labels('go to spotify')[0], 'Spotify (web)');
  const withApp = buildLibrary({ apps: [{ path: '/a/spotify.desktop', name: 'Spotify' }] });
  assert.notEqual(searchLibrary('go to spotify', withApp, 1)[0]?.label, 'Spotify (web)');
  const forms = [
    ['Google It', ['Google it']], ['search the selection', ['Google it']], ['scholar this', ['Search Google Scholar']],
    ['look for it using wiki', ['Look it up on Wikipedia']], ['google it on amazon', ['Search Amazon']],
    ['search it on bing', []], ['google it please', []],
    ['go back to the netflix app', ['Netflix']], ['focus on spotify window', ['Spotify (web)']], ['spotify to front', ['Spotify (web)']],
    ['show me the guardian', []], ['go to the window', []], ['switch to desktop', []], ['go to next tab', []],
    ['go to youtube.com', []], ['go to ab', []], ['go to calculator', []], ['go to calc', []], ['go to nowhere', []],
  ];
  for (const [query, hits] of forms) assert.deepEqual(sentenceHits(library, query).map((e) => e.label), hits, query);
});

test('ties: the popular targets, then the shorter label; a file action at 0.8', () => {
  assert.deepEqual(labels('lock').slice(0, 2), ['Lock the PC', 'Lock the screen now']);
  // "Next tab" is shorter, but "media:next" is popular.
  assert.deepEqual(labels('next').slice(0, 2), ['Next song', 'Next tab']);
  // Without the 0.8 the action's shorter label would put it first.
  const lib = buildLibrary({ actions: [{ id: 'a:tidy', path: 'Tidy up' }] });
  const got = searchLibrary('tidy', lib, 400).map((e) => e.label);
  assert.deepEqual(got.slice(0, 2), ['Tidy JSON', 'Tidy spaces and blank lines']);
  assert.ok(got.indexOf('Tidy up') > 1);
});

test('every entry is found by its own label, and the limit holds', () => {
  const lib = buildLibrary({ desktop, apps: [{ path: '/a/b.desktop', name: 'Blender' }], actions: [{ id: 'x', path: 'Photos → Rotate' }],
    notes: [{ id: 1, name: 'Home address' }] });
  for (const e of lib) {
    const got = searchLibrary(e.label, lib, 400);
    assert.ok(got.some((x) => x.label === e.label), e.label);
  }
  assert.equal(searchLibrary('open', lib, 5).length, 5);
  assert.equal(lib.length, fixedLibrary.length + desktop.length + 3);
});

test('phrase keys', () => {
  const cases = [['Quick settings (Wi-Fi, Bluetooth…)', 'quick settings wi-fi bluetooth'], ['Tidy spaces and blank lines', 'tidy spaces blank lines'],
    ['Type “quotes” {date}', 'type quotes {date}'], ['  a@b.c  ', 'a@b.c'], ["Type what's copied", 'type whats copied']];
  for (const [text, key] of cases) assert.equal(phraseKey(text), key, text);
});
