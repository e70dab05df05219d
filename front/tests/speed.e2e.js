// How long the main page takes to show and to settle (every card filled from its first answers),
// and how long a tab switch takes to settle, in Chromium against the real program. The figures
// are printed; a start that settles after 10 s fails.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useProgram, openPage, shared } from './program.js';

useProgram();

const kSettledCeilingMs = 10000;

test('the main page paints, loads and settles in time; tab switches settle', async (t) => {
  const { page, context, trouble } = await openPage('index.html');
  await page.waitForSelector('html[data-settled]', { timeout: kSettledCeilingMs + 5000 });
  const start = await page.evaluate(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    const paint = performance.getEntriesByName('first-contentful-paint')[0];
    const settled = performance.getEntriesByName('ostl-settled')[0];
    return { paint: paint?.startTime ?? null, load: nav.loadEventEnd, settled: settled.startTime };
  });
  t.diagnostic(`first paint ${Math.round(start.paint)} ms, load ${Math.round(start.load)} ms, settled ${Math.round(start.settled)} ms`);
  assert.ok(start.paint !== null, JSON.stringify(start));
  assert.ok(start.settled < kSettledCeilingMs, `settled after ${Math.round(start.settled)} ms`);
  // Every card was filled by then.
  const filled = await page.evaluate(() => ({
    captions: document.getElementById('side-search-key').textContent !== '',
    updates: document.getElementById('update-status').textContent !== '',
    builtIn: document.querySelectorAll('#sc-builtin .sc-row').length,
  }));
  assert.deepEqual(filled, { captions: true, updates: true, builtIn: 3 });

  const src = await shared(page);
  const switches = [];
  for (const tab of ['shortcuts', 'snippets', 'share', 'settings', 'home']) {
    const ms = await page.evaluate(async ([s, name]) => {
      const m = await import(s);
      const t0 = performance.now();
      document.querySelector(`.tab[data-tab=${name}]`).click();
      await new Promise((r) => requestAnimationFrame(() => r()));
      await m.commandsIdle();
      return performance.now() - t0;
    }, [src, tab]);
    switches.push(`${tab} ${Math.round(ms)} ms`);
    assert.ok(ms < kSettledCeilingMs, `${tab} settled after ${Math.round(ms)} ms`);
  }
  t.diagnostic(`tab switches: ${switches.join(', ')}`);
  assert.deepEqual(trouble, []);
  await context.close();
});
