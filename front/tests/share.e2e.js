// The Share tab in Chromium against the real program, with a script in the phone's place that
// speaks the phone API to the sharing server on loopback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { useProgram, openPage, call } from './program.js';

// A free loopback port for the sharing server of this program only.
const port = await new Promise((ok) => {
  const s = createServer().listen(0, '127.0.0.1', () => {
    const p = s.address().port;
    s.close(() => ok(p));
  });
});
const program = useProgram({ args: [`--share-listen=127.0.0.1:${port}`] });
const phoneBase = `http://127.0.0.1:${port}`;

async function phone(path, options = {}) {
  const res = await fetch(`${phoneBase}${path}`, options);
  const text = await res.text();
  return { status: res.status, text, json: () => JSON.parse(text) };
}

test('sharing on, a phone pairs, sends a file and a text, and the batch is answered', async () => {
  const { page, context, trouble } = await openPage('index.html');
  await page.click('.tab[data-tab=share]');
  assert.equal(await page.$eval('#share-state', (e) => e.textContent), 'Off. Turn on to connect your phone.');
  await page.click('.share-switch .toggle');
  await page.waitForFunction(() => !document.getElementById('share-body').hidden);
  assert.match(await page.$eval('#share-state', (e) => e.textContent), /^On\. Your phone and other PCs on this Wi-Fi can find this PC as ".*"\.$/);
  // The QR code is a picture made from the SVG, not markup in the page.
  const qr = await page.$eval('#share-qr', (box) => ({ tags: [...box.children].map((c) => c.tagName), src: box.querySelector('img')?.getAttribute('src') ?? '' }));
  assert.deepEqual(qr.tags, ['IMG']);
  assert.match(qr.src, /^data:image\/svg\+xml;charset=utf-8,/);
  await page.waitForFunction(() => document.querySelector('#share-qr img').naturalWidth === 222);

  const status = (await call('share_get')).body;
  assert.match(status.pairUrl, /\/\?pair=\d{6}$/);
  const code = status.pairUrl.slice(-6);
  const paired = await phone('/api/pair', { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ code, name: 'Anna' }) });
  assert.equal(paired.status, 200);
  const { token } = paired.json();
  const auth = { 'x-ostrolune-token': token };
  await page.waitForFunction(() => document.querySelector('#share-devices b')?.textContent === 'Anna');
  // The page knows the phone by an opaque id, never by its token.
  assert.notEqual((await call('share_get')).body.devices[0].token, token);

  const jpeg = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3, 4]);
  assert.equal((await phone('/api/send?batch=e2e1&total=2&name=beach.jpg', { method: 'POST', headers: auth, body: jpeg })).text, '{"batch":"e2e1"}');
  assert.equal((await phone('/api/text?batch=e2e1&total=2', { method: 'POST', headers: auth, body: 'hello from the phone' })).status, 200);
  assert.equal((await phone('/api/batch?id=e2e1', { headers: auth })).text, '{"status":"waiting"}');

  await page.waitForSelector('#share-requests .share-line.ask');
  const ask = await page.$eval('#share-requests .share-line.ask', (l) => ({ title: l.querySelector('b').textContent,
    detail: l.querySelector('small').textContent, always: !!l.querySelector('.always') }));
  assert.deepEqual(ask, { title: 'From Anna', detail: 'beach.jpg (1 KB), "hello from the phone"', always: true });
  assert.equal(await page.$eval('#share-badge', (b) => (b.hidden ? '' : b.textContent)), '1');
  await page.screenshot({ path: join(program.screens, 'share.png') });

  await page.click('#share-requests .primary');
  await page.waitForFunction(() => document.getElementById('share-result').textContent.startsWith('Got '));
  assert.equal(await page.$eval('#share-result', (e) => e.textContent),
    'Got a photo and some text from Anna: files in Downloads/Ostrolune, text copied.');
  assert.equal((await phone('/api/batch?id=e2e1', { headers: auth })).text, '{"status":"accepted"}');
  await page.waitForFunction(() => document.getElementById('share-waiting').hidden && document.getElementById('share-badge').hidden);

  // A text for the phone reaches its inbox.
  await page.fill('#share-text', 'see you at 6');
  await page.click('#share-send');
  await page.waitForFunction(() => document.getElementById('share-result').textContent === '1 thing ready on your phone: open Ostrolune there.');
  const inbox = (await phone('/api/inbox', { headers: auth })).json();
  assert.deepEqual(inbox.map((i) => [i.kind, i.text]), [['text', 'see you at 6']]);
  assert.deepEqual(trouble, []);
  await call('share_enable', { on: false });
  await context.close();
});

test('without a display "Choose files…" says what to do instead', async () => {
  assert.equal((await call('share_enable', { on: true })).status, 200);
  const { page, context, trouble } = await openPage('index.html');
  await page.click('.tab[data-tab=share]');
  await page.waitForFunction(() => !document.getElementById('share-body').hidden);
  await page.click('#share-choose');
  await page.waitForFunction(() => document.getElementById('share-result').textContent !== '');
  assert.equal(await page.$eval('#share-result', (e) => e.textContent),
    'Choosing files needs the desktop: start Ostrolune in your desktop session');
  assert.equal(await page.$$eval('#share-picked > *', (l) => l.length), 0);
  assert.deepEqual(trouble.filter((t) => !/^422 .*\/ipc\/shell%3Adialog_open$/.test(t) && !t.includes('status of 422')), []);
  await call('share_enable', { on: false });
  await context.close();
});

test('the Share tab shows the back end\'s refusals word for word', async () => {
  const { page, context, trouble } = await openPage('index.html');
  await page.click('.tab[data-tab=share]');

  // Another program holds the sharing port.
  const holder = createServer();
  await new Promise((ok) => holder.listen(port, '127.0.0.1', ok));
  try {
    await page.click('.share-switch .toggle');
    await page.waitForFunction(() => document.getElementById('share-state').textContent.startsWith("Couldn't"));
    assert.equal(await page.$eval('#share-state', (e) => e.textContent), "Couldn't start sharing: Address already in use");
    assert.ok(await page.$eval('#share-body', (b) => b.hidden));
  } finally {
    await new Promise((ok) => holder.close(ok));
  }

  await page.click('.share-switch .toggle');
  await page.waitForFunction(() => !document.getElementById('share-body').hidden);
  // A folder dropped on the pick area, then Send.
  await page.evaluate((dir) => document.dispatchEvent(new CustomEvent('share-drop', { detail: [dir] })), program.home);
  await page.click('#share-send');
  await page.waitForFunction(() => document.getElementById('share-result').textContent !== '');
  assert.equal(await page.$eval('#share-result', (e) => e.textContent), "Pick some files (folders can't be sent yet).");

  // A batch shown as waiting that is no longer there when it is answered.
  await page.route('**/ipc/share_get', async (route) => {
    const answer = await (await route.fetch()).json();
    answer.waiting = [{ id: 'gone1', from: 'Anna', files: [{ name: 'beach.jpg', size: 1024 }], texts: [] }];
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) });
  }, { times: 1 });
  await page.click('.tab[data-tab=share]');
  await page.waitForSelector('#share-requests .share-line.ask');
  await page.click('#share-requests .primary');
  await page.waitForFunction(() => document.getElementById('share-result').textContent !== "Pick some files (folders can't be sent yet).");
  assert.equal(await page.$eval('#share-result', (e) => e.textContent), 'That transfer is gone');
  // The three refusals, and nothing else, went wrong.
  const refused = (t) => /^422 .*\/ipc\/share_(enable|send|answer)$/.test(t) || t.includes('status of 422');
  assert.deepEqual(trouble.filter((t) => !refused(t)), []);
  assert.equal(trouble.filter((t) => t.startsWith('422')).length, 3);
  await call('share_enable', { on: false });
  await context.close();
});
