// The phone's page in Chromium at a phone's size, against the program's sharing server on loopback.
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { useProgram, call } from './program.js';

// The sharing server's port: a free one, named to the program before it starts.
const port = execFileSync(process.execPath, ['-e',
  "const s = require('node:net').createServer().listen(0, '127.0.0.1', () => { console.log(s.address().port); s.close(); })"])
  .toString().trim();
const program = useProgram({ args: [`--share-listen=127.0.0.1:${port}`] });

const phoneAgent = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Mobile Safari/537.36';
const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');

async function phone() {
  const context = await program.browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 2,
    isMobile: true, hasTouch: true, userAgent: phoneAgent });
  const page = await context.newPage();
  const trouble = [];
  page.on('pageerror', (e) => trouble.push(`page error: ${e.message}`));
  // The page's own policy must let everything it does through.
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) trouble.push(`policy: ${m.text()}`); });
  page.on('request', (r) => { if (!r.url().startsWith('http://127.0.0.1:')) trouble.push(`outside: ${r.url()}`); });
  return { context, page, trouble };
}

// Answers the one batch that waits on the Share tab, once it is complete.
async function accept() {
  let waiting = [];
  for (let i = 0; i < 200 && waiting.length === 0; i++) {
    waiting = (await call('share_get')).body.waiting;
    if (waiting.length === 0) await new Promise((r) => setImmediate(r));
  }
  assert.equal(waiting.length, 1, 'one batch waits');
  const answer = await call('share_answer', { id: waiting[0].id, accept: true, always: false });
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
}

test('a phone pairs with the code, sends three files and a link, and sees the inbox', async () => {
  assert.equal((await call('share_enable', { on: true })).status, 200);
  const status = (await call('share_get')).body;
  const code = /[?&]pair=(\d{6})$/.exec(status.pairUrl)[1];
  const origin = `http://127.0.0.1:${port}`;

  // Something already waits for the phone.
  const outFile = join(program.home, 'report.pdf');
  writeFileSync(outFile, randomBytes(2500));
  const queued = await call('share_send', { paths: [outFile], target: 'phones', text: 'https://example.org/x' });
  assert.equal(queued.status, 200, JSON.stringify(queued.body));

  const { context, page, trouble } = await phone();
  await page.goto(`${origin}/?pair=${code}`);
  await page.waitForFunction(() => !document.getElementById('paired').hidden);
  assert.equal(new URL(page.url()).pathname + new URL(page.url()).search, '/');
  assert.match(await page.evaluate(() => localStorage.getItem('ostrolune-token')), /^[0-9a-f]{32}$/);
  assert.equal(await page.textContent('#status'), status.pcName);
  assert.equal(await page.textContent('#about'), `This is "Pixel 8" on ${status.pcName}.`);
  assert.equal(await page.isVisible('#notify'), true);
  assert.equal(await page.$eval('#dot', (d) => d.classList.contains('on')), true);

  // The inbox: the file with its size and Save link, the link with Copy and Open.
  await page.waitForSelector('#inbox .item');
  const cards = await page.$$eval('#inbox .item', (items) => items.map((c) => ({
    text: c.querySelector('.text')?.textContent ?? c.querySelector('.name').textContent,
    keys: [...c.querySelectorAll('.key')].map((k) => k.textContent),
    strip: c.style.getPropertyValue('--strip'),
    save: c.querySelector('a')?.getAttribute('download') ?? null,
  })));
  assert.deepEqual(cards.map((c) => [c.text, c.keys, c.strip, c.save]).sort(), [
    ['https://example.org/x', ['Copy', 'Open'], '#22b3c4', null],
    ['report.pdf', ['Save'], '#ff6a4d', 'report.pdf'],
  ].sort());
  const saveUrl = await page.$eval('#inbox a', (a) => a.href);
  assert.equal(sha(Buffer.from(await (await fetch(saveUrl)).arrayBuffer())), sha(readFileSync(outFile)));

  // Three files, one after another, with the progress of each.
  await page.evaluate(() => {
    window.titles = [];
    const title = document.getElementById('progressTitle');
    new MutationObserver(() => { if (window.titles.at(-1) !== title.textContent) window.titles.push(title.textContent); })
      .observe(title, { childList: true, characterData: true, subtree: true });
  });
  const files = [['one.bin', randomBytes(700_000)], ['two photo.jpg', randomBytes(1_200_000)], ['three.txt', Buffer.from('three\n')]];
  await page.setInputFiles('#picker', files.map(([name, buffer]) => ({ name, mimeType: 'application/octet-stream', buffer })));
  await page.waitForFunction(() => document.getElementById('progressTitle').textContent === 'Waiting for the PC to accept 3 files…');
  const titles = await page.evaluate(() => window.titles);
  assert.deepEqual(titles.filter((t) => t.startsWith('Sending')), ['Sending 1 of 3…', 'Sending 2 of 3…', 'Sending 3 of 3…']);
  await accept();
  await page.waitForFunction(() => document.getElementById('progressTitle').textContent === 'Sent 3 files ✓');
  assert.equal(await page.textContent('#progressLine'), "It's on your PC.");
  assert.equal(await page.$eval('#progressFill', (f) => f.style.width), '100%');
  const folder = (await call('share_get')).body.folder;
  for (const [name, bytes] of files) assert.equal(sha(readFileSync(join(folder, name))), sha(bytes), name);

  // A blank text sends nothing; a link after blanks is announced as the link.
  await page.click('#openText');
  await page.fill('#text', '   \n ');
  await page.click('#sendText');
  assert.equal(await page.isVisible('#textBox'), true);
  await page.fill('#text', '  https://example.org/from-the-phone');
  await page.click('#sendText');
  await page.waitForFunction(() => document.getElementById('progressTitle').textContent === 'Waiting for the PC to accept the link…');
  assert.equal(await page.isVisible('#textBox'), false);
  await accept();
  await page.waitForFunction(() => document.getElementById('progressTitle').textContent === 'Sent the link ✓');

  mkdirSync(program.screens, { recursive: true });
  await page.screenshot({ path: join(program.screens, 'phone.png'), fullPage: true });
  assert.deepEqual(trouble, []);
  await context.close();
});

test('pairing again, a wrong code and a phone removed on the PC', async () => {
  await call('share_enable', { on: true });
  const origin = `http://127.0.0.1:${port}`;
  const code = async () => /[?&]pair=(\d{6})$/.exec((await call('share_get')).body.pairUrl)[1];
  const { context, page } = await phone();
  const stored = () => page.evaluate(() => localStorage.getItem('ostrolune-token'));

  // A phone without a token and a code that isn't the PC's stays unpaired with the PC's sentence.
  const current = await code();
  await page.goto(`${origin}/?pair=${current === '000000' ? '000001' : '000000'}`);
  await page.waitForFunction(() => !document.getElementById('unpaired').hidden);
  assert.equal(await page.textContent('#pairError'), "That QR code has run out. Scan the new one on your PC's Share page.");
  assert.equal(await page.isVisible('#paired'), false);
  assert.equal(await stored(), null);

  // Pairing with a token already held replaces it.
  await page.goto(`${origin}/?pair=${await code()}`);
  await page.waitForFunction(() => !document.getElementById('paired').hidden);
  const first = await stored();
  await page.goto(`${origin}/?pair=${await code()}`);
  await page.waitForFunction(() => !document.getElementById('paired').hidden);
  const second = await stored();
  assert.match(second, /^[0-9a-f]{32}$/);
  assert.notEqual(second, first);
  assert.equal(new URL(page.url()).search, '');

  // Forgotten on the PC: the next start says so and drops the token.
  for (const d of (await call('share_get')).body.devices) await call('share_device', { token: d.token, remove: true });
  await page.reload();
  await page.waitForFunction(() => !document.getElementById('unpaired').hidden);
  assert.equal(await page.textContent('#pairError'), 'This phone was removed on the PC. Scan the QR code again.');
  assert.equal(await stored(), null);
  await context.close();
});

test('the notifications button hands the phone to the push page with the key and the way back', async () => {
  await call('share_enable', { on: true });
  const origin = `http://127.0.0.1:${port}`;
  const code = /[?&]pair=(\d{6})$/.exec((await call('share_get')).body.pairUrl)[1];
  const { context, page } = await phone();
  // Nothing leaves the machine: every outside address is answered here. The primary page's probe
  // is never answered, so after its time limit the phone goes to the fallback.
  const outside = [];
  const held = [];
  await context.route(/^https:/, async (route) => {
    outside.push(route.request().url());
    if (route.request().url().endsWith('/phone/manifest.webmanifest')) return held.push(route);
    await route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><title>push</title>' });
  });
  await page.goto(`${origin}/?pair=${code}`);
  await page.waitForFunction(() => !document.getElementById('notify').hidden);
  const token = await page.evaluate(() => localStorage.getItem('ostrolune-token'));
  const key = (await (await fetch(`${origin}/api/push-key`, { headers: { 'x-ostrolune-token': token } })).json()).key;
  await page.click('#notify');
  await page.waitForURL(/\/phone\/\?k=/, { timeout: 10000 });
  const landed = new URL(page.url());
  assert.equal(landed.origin + landed.pathname, 'https://ostrolune.github.io/push/phone/');
  assert.equal(landed.searchParams.get('k'), key);
  assert.equal(landed.searchParams.get('back'), `${origin}/api/push-register?token=${token}`);
  assert.equal(outside[0], 'https://push.ostrolune.app/phone/manifest.webmanifest');
  for (const route of held) await route.abort().catch(() => {});
  await context.close();
});
