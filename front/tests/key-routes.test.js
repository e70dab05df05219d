import { test } from 'node:test';
import assert from 'node:assert/strict';
import { keyRouteState, tourKeysNote } from '../src/main/frame.js';

const k = (o) => ({ route: 'grab', bound: true, how: '', refusal: '', line: '', x11Windows: false, ...o });

test('keyRouteState says by what a key works, what the user still has to do, or the desktop\'s refusal', () => {
  const cases = [
    ['an X11 session: nothing to say', k({}), null],
    ['no entry', undefined, null],
    ['KDE', k({ route: 'kde', how: "through KDE's shortcuts" }),
      { taken: false, needs: false, text: "Works over every window, through KDE's shortcuts.", side: "through KDE's shortcuts", line: '' }],
    ['GNOME, switch off', k({ route: 'gnome', bound: false, how: "in GNOME's keyboard settings", x11Windows: true }),
      { taken: false, needs: true,
        text: "Over Wayland windows it works once it is in GNOME's keyboard settings: turn that on below. Until then it works while an X11 window is in front.",
        side: 'Set up in Settings', line: '' }],
    ['sway', k({ route: 'line', bound: false, how: 'add this line to your sway config', line: 'bindsym Alt+q exec ostrolune --wheel' }),
      { taken: false, needs: true, text: 'Over Wayland windows: add this line to your sway config.', side: 'Set up in Settings',
        line: 'bindsym Alt+q exec ostrolune --wheel' }],
    ['refused by the desktop', k({ route: 'kde', bound: false, refusal: "KDE's shortcuts already give this key to \u201cKRunner\u201d" }),
      { taken: true, needs: false, text: "KDE's shortcuts already give this key to \u201cKRunner\u201d. Choose another key here.",
        side: 'Taken: change it in Settings', line: '' }],
  ];
  for (const [what, entry, want] of cases) assert.deepEqual(keyRouteState(entry), want, what);
});

test('the tour\'s note says what the desktop needs, and nothing where it needs nothing', () => {
  const line = keyRouteState(k({ route: 'line', bound: false, how: 'add', line: 'bindsym Alt+q exec ostrolune --wheel' }));
  const gnome = keyRouteState(k({ route: 'gnome', bound: false, how: 'in GNOME' }));
  const kde = keyRouteState(k({ route: 'kde', how: 'through KDE' }));
  assert.equal(tourKeysNote([null, null, null]), '');
  assert.equal(tourKeysNote([kde, kde, kde]), '');
  assert.match(tourKeysNote([kde, line, line]), /a line in your configuration: Settings shows them/);
  assert.match(tourKeysNote([gnome, gnome, gnome]), /one switch in Settings/);
});
