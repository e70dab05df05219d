// A picture of one tab of the main page as a running program serves it (its address and channel
// key as the desktop host gives them to its own window), for the desktop tests' screens.
// usage: node front/tests/shot-page.mjs <origin> <key> <tab> <out.png>
import { chromium } from 'playwright-core';

const [origin, key, tab, out] = process.argv.slice(2);
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
try {
  const page = await browser.newPage({ viewport: { width: 1100, height: 900 } });
  await page.goto(`${origin}/#key=${encodeURIComponent(key)}`);
  await page.waitForFunction(() => document.documentElement.hasAttribute('data-settled'));
  await page.click(`.tab[data-tab=${tab}]`);
  // The key rows are filled once settings_get has answered.
  await page.waitForFunction(() => !document.getElementById('route-wheel').hidden);
  await page.locator('#tab-settings').screenshot({ path: out });
} finally {
  await browser.close();
}
