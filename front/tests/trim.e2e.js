// The Trim page in Chromium against the real program on the headless host, on a video made here.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { useProgram, openPage, call } from './program.js';

const program = useProgram();
let clip;

// Made without blocking: the program starts meanwhile (the before hooks run side by side), and a
// blocked loop would hear its address line only after its time to give it had run out.
before(async () => {
  const work = join(program.home, 'home', 'Videos');
  mkdirSync(work, { recursive: true });
  clip = join(work, 'Holiday clip.webm');
  await promisify(execFile)('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=duration=12.3:size=320x180:rate=10',
    '-c:v', 'libvpx-vp9', '-deadline', 'realtime', '-b:v', '200k',
    // Every frame a key frame, so a cut by stream copy lands where it was asked.
    '-g', '1', '-y', clip]);
});

const duration = (path) => Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration',
  '-of', 'default=nw=1:nk=1', path]).toString().trim());

const view = (page) => page.evaluate(() => {
  const el = (id) => document.getElementById(id);
  return { start: el('trim-start-label').textContent, end: el('trim-end-label').textContent, kept: el('trim-length').textContent,
    s: Number(el('trim-start').value), e: Number(el('trim-end').value), max: Number(el('trim-start').max) };
});

// Moves a slider as a drag would: value set, then the input event.
const slide = (page, id, value) => page.$eval(`#${id}`, (s, v) => {
  s.focus();
  s.value = String(v);
  s.dispatchEvent(new Event('input', { bubbles: true }));
}, value);

test('a video opens with its range, the handles stay apart, the selection plays, and Trim cuts it', async () => {
  const { page, context, trouble, streaming } = await openPage('index.html', { viewport: { width: 1180, height: 1000 } });
  // "open-trim" goes to the pages whose event stream is open when it is sent.
  assert.ok(await streaming);
  assert.equal((await call('run_choice', { id: 'vid:trim', paths: [clip] })).status, 200);
  await page.waitForFunction(() => !document.getElementById('tab-trim').hidden
    && document.getElementById('trim-end-label').textContent !== '0:00.0');
  assert.equal(await page.$eval('#trim-name', (e) => e.textContent), 'Holiday clip.webm');
  assert.deepEqual(await view(page), { start: '0:00.0', end: '0:12.3', kept: '12.3 s kept', s: 0, e: 12.3, max: 12.3 });

  // The start dragged onto the end stops 0.1 s before it; the end dragged onto the start, 0.1 s after.
  await slide(page, 'trim-end', 6);
  await slide(page, 'trim-start', 9);
  assert.deepEqual(await view(page), { start: '0:05.9', end: '0:06.0', kept: '0.1 s kept', s: 5.9, e: 6, max: 12.3 });
  await slide(page, 'trim-start', 2);
  await slide(page, 'trim-end', 12.3);
  await slide(page, 'trim-end', 1);
  const apart = await view(page);
  assert.equal(apart.start, '0:02.0');
  assert.equal(apart.end, '0:02.1');

  // Play the selection 2.0 to 3.0: it starts at the start handle and pauses at the end handle.
  await slide(page, 'trim-end', 3);
  await page.click('#trim-play');
  await page.waitForFunction(() => document.getElementById('trim-video').paused
    && document.getElementById('trim-video').currentTime >= 3, null, { timeout: 15000 });
  const played = await page.$eval('#trim-video', (v) => v.currentTime);
  assert.ok(played >= 3 && played < 3.6, `paused at ${played}`);

  // Trim from 4.0 to the file's end.
  await slide(page, 'trim-end', 12.3);
  await slide(page, 'trim-start', 4);
  assert.deepEqual(await view(page), { start: '0:04.0', end: '0:12.3', kept: '8.3 s kept', s: 4, e: 12.3, max: 12.3 });
  await page.mouse.move(0, 0);
  await page.screenshot({ path: join(program.screens, 'trim.png') });
  const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/trim_video'), { timeout: 60000 });
  await page.click('#trim-go');
  const response = await answered;
  assert.deepEqual(JSON.parse(response.request().postData()), { path: clip, start: 4, end: 12.3 });
  const answer = await response.json();
  await page.waitForFunction(() => !document.getElementById('trim-result').hidden);
  const result = await page.$eval('#trim-result', (r) => ({ text: r.querySelector('.result-text').textContent,
    bad: r.classList.contains('bad'), show: r.querySelector('button')?.textContent ?? null }));
  assert.equal(result.bad, false, result.text);
  assert.match(result.text, /^\u2713 /);
  assert.equal(result.show, 'Show in folder');
  assert.equal(await page.$eval('#trim-go', (b) => [b.disabled, b.textContent].join()), 'false,Trim');
  assert.equal(result.text, `\u2713 ${answer.message}`);
  assert.equal(answer.created.length, 1);
  const kept = duration(answer.created[0]);
  assert.ok(Math.abs(kept - 8.3) < 0.35, `kept ${kept} s`);
  assert.deepEqual(trouble, []);
  await context.close();
});

test('a failed trim shows the error word for word', async () => {
  const { page, context, streaming } = await openPage('index.html');
  assert.ok(await streaming);
  assert.equal((await call('run_choice', { id: 'vid:trim', paths: [clip] })).status, 200);
  await page.waitForFunction(() => document.getElementById('trim-end-label').textContent === '0:12.3');
  await page.route('**/ipc/trim_video', (route) => route.fulfill({ status: 422, contentType: 'text/plain; charset=utf-8',
    body: 'The end has to be after the start' }));
  await page.click('#trim-go');
  await page.waitForFunction(() => !document.getElementById('trim-result').hidden);
  assert.deepEqual(await page.$eval('#trim-result', (r) => [r.textContent, r.classList.contains('bad')]),
    ['\u26a0\ufe0f The end has to be after the start', true]);
  await context.close();
});
