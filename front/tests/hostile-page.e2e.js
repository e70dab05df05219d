// A page of another origin that knows the page server's port loads pictures from it with long
// paths (4, 8 and 64 KiB) among small ones; the program must live on and keep serving.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { useProgram } from './program.js';

const program = useProgram();

const hostile = createServer((req, res) => {
  const deep = (bytes) => '/' + 'a/'.repeat(Math.floor((bytes - 1) / 2));
  const paths = ['/x1.png', '/x2.png', '/x3.png', '/x4.png', '/x5.png', '/x6.png', deep(4096), deep(8192), deep(65536)];
  const images = paths.map((p, i) => `<img id="i${i}" src="${program.origin}${p}">`).join('\n');
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  res.end(`<!doctype html><title>elsewhere</title>${images}`);
});
const hostileOrigin = await new Promise((ok) => hostile.listen(0, '127.0.0.1', () => ok(`http://127.0.0.1:${hostile.address().port}`)));
after(() => new Promise((r) => hostile.close(r)));

test('long picture paths from another origin leave the program running', async () => {
  const context = await program.browser.newContext();
  const page = await context.newPage();
  const answered = [];
  page.on('requestfinished', async (r) => { if (r.url().startsWith(program.origin)) answered.push((await r.response())?.status()); });
  // Chromium blocks a page answered to a picture of another origin once it has the answer.
  page.on('requestfailed', (r) => { if (r.url().startsWith(program.origin)) answered.push(r.failure()?.errorText ?? 'failed'); });
  await page.goto(`${hostileOrigin}/`);
  await page.waitForLoadState('load');
  await page.waitForFunction(() => [...document.images].every((i) => i.complete));
  await context.close();
  assert.equal(answered.length, 9);
  // Every request had an answer: the small and the 4 KiB ones are pages (then blocked by the
  // browser), the longer ones 414.
  assert.equal(answered.filter((s) => s === 'net::ERR_BLOCKED_BY_ORB').length, 7, `answers: ${answered}`);
  assert.equal(answered.filter((s) => s === 414).length, 2, `answers: ${answered}`);
  assert.equal(program.child.exitCode, null);
  assert.equal(program.child.signalCode, null);
  const res = await fetch(`${program.origin}/`);
  assert.equal(res.status, 200);
  assert.match(await res.text(), /<!doctype html>/i);
});
