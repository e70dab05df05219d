// The Commands group of the shortcut library on a GNOME desktop whose programs are stand-ins on
// the program's path: the command steps of what is installed are offered, found by "run" and
// "command", and one picked is a run step the user can edit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after } from 'node:test';
import { useProgram, openPage, call } from './program.js';

const bin = mkdtempSync(join(tmpdir(), 'ostl-commands-'));
for (const name of ['resolvectl', 'nmcli', 'nautilus', 'gedit', 'gnome-software', 'xdg-open', 'xdg-user-dir', 'notify-send', 'ip']) {
  writeFileSync(join(bin, name), '#!/bin/sh\nexit 0\n');
  chmodSync(join(bin, name), 0o755);
}
process.env.PATH = `${bin}:${process.env.PATH}`;
process.env.XDG_CURRENT_DESKTOP = 'GNOME';
after(() => rmSync(bin, { recursive: true, force: true }));
useProgram();

const commands = ['Fix the internet (flush DNS)', 'Restart the network', 'Open Downloads in a new window', 'Check for updates',
  'Turn Wi-Fi off', 'Turn Wi-Fi on', 'Show your network addresses', 'Restart the file manager', 'Environment variables'];

const offered = (page) => page.$$eval('#sc-editor .sc-option', (l) => l.filter((o) => o.querySelector('span').textContent === 'Commands')
  .map((o) => o.querySelector('b').textContent));

test('the Commands group offers the installed counterparts, found by "run" and "command"', async () => {
  assert.equal((await call('shortcuts_save', { list: [] })).status, 200);
  const { page, context, trouble } = await openPage('index.html', { viewport: { width: 1120, height: 760 } });
  await page.click('.tab[data-tab=shortcuts]');
  await page.waitForSelector('#sc-builtin .sc-row');
  await page.click('#sc-new');
  await page.waitForSelector('#sc-editor .sc-search');
  for (const word of ['run', 'command']) {
    await page.fill('.sc-search', word);
    await page.waitForFunction(() => document.querySelectorAll('#sc-editor .sc-option').length > 0);
    assert.deepEqual((await offered(page)).sort(), [...commands].sort(), `searched for "${word}"`);
  }
  // One picked is a run step whose command line stands in its field, to change in place.
  await page.fill('.sc-search', 'run');
  await page.locator('#sc-editor .sc-option', { hasText: 'Turn Wi-Fi off' }).click();
  const field = page.locator('#sc-editor .sc-steprow .sc-tune input[type=text]');
  assert.equal(await field.inputValue(), 'nmcli radio wifi off');
  assert.deepEqual(trouble, []);
  await context.close();
});
