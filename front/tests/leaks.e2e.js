// Page loads leave nothing behind in the program: every load's event stream and connections end
// with the page. Run by tests/run with OSTL_BUILD set to the build folder that holds `ostrolune`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { useProgram, openPage } from './program.js';

const program = useProgram();

const descriptors = () => readdirSync(`/proc/${program.child.pid}/fd`).length;
const rssKiB = () => Number(/^VmRSS:\s+(\d+)/m.exec(readFileSync(`/proc/${program.child.pid}/status`, 'utf8'))[1]);

// Ten loads of the main page in one browser context, each until its event stream is open (a
// reload ends the last document's stream); then the context goes.
async function loadTen() {
  const events = (page) => page.waitForResponse((r) => new URL(r.url()).pathname === '/events');
  let stream;
  const { context, page, trouble } = await openPage('index.html', { beforeLoad: (p) => { stream = events(p); } });
  assert.equal((await stream).status(), 200);
  for (let i = 1; i < 10; i++) {
    stream = events(page);
    await page.reload();
    assert.equal((await stream).status(), 200);
  }
  await context.close();
  assert.deepEqual(trouble, []);
}

// Waits until the program holds at most `limit` descriptors (idle connections end after the
// server's keep-alive time) or `ms` pass; the last count.
async function settle(limit, ms) {
  const end = Date.now() + ms;
  let n = descriptors();
  while (n > limit && Date.now() < end) {
    await new Promise((r) => setTimeout(r, 100));
    n = descriptors();
  }
  return n;
}

test('100 page loads leave descriptors and memory where they were', async () => {
  await loadTen();  // caches, pools and the first allocations
  const fdsBefore = await settle(0, 8000);
  const rssBefore = rssKiB();
  for (let i = 0; i < 10; i++) await loadTen();
  const fdsAfter = await settle(fdsBefore, 10000);
  const rssAfter = rssKiB();
  console.log(`100 page loads: descriptors ${fdsBefore} -> ${fdsAfter}, RSS ${rssBefore} -> ${rssAfter} KiB`);
  assert.ok(fdsAfter <= fdsBefore, `descriptors ${fdsBefore} -> ${fdsAfter}`);
  assert.ok(Math.abs(rssAfter - rssBefore) <= 8 * 1024, `RSS ${rssBefore} -> ${rssAfter} KiB`);
});
