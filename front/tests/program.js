// What the Chromium page tests share: the real program on the headless host with its own home
// folder, one browser, and pages opened with the key injected as the desktop host does.
// Each *.e2e.js file calls useProgram() once at its top.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.env.OSTL_BUILD ?? join(here, '..', '..', 'build'));

// Filled in by useProgram's set-up: origin, key, home (the program's HOME and XDG folders live
// below it), screens (where screenshots go), browser.
export const program = {};

export function welcomeMarker(home = program.home) {
  return join(home, 'config', 'com.ostrolune.app', 'welcomed.txt');
}

// `args` go on the command line after --headless (--share-listen=127.0.0.1:<port> moves the
// sharing server to a port of the test's own).
export function startProgram(home, prepare, args = []) {
  const env = { ...process.env };
  for (const [name, sub] of [['HOME', 'home'], ['XDG_CONFIG_HOME', 'config'], ['XDG_DATA_HOME', 'data'],
    ['XDG_CACHE_HOME', 'cache'], ['XDG_RUNTIME_DIR', 'run'], ['TMPDIR', 'tmp']]) {
    env[name] = join(home, sub);
    mkdirSync(env[name], { recursive: true, mode: 0o700 });
  }
  // Welcomed already, so the tour covers no page; the tour's own test removes the marker.
  mkdirSync(join(home, 'config', 'com.ostrolune.app'), { recursive: true });
  writeFileSync(welcomeMarker(home), '1');
  prepare?.(home);
  const child = spawn(join(build, 'ostrolune'), ['--headless', ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  program.child = child;
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  return new Promise((ok, fail) => {
    let out = '';
    const timer = setTimeout(() => fail(new Error(`no address line from ostrolune; stderr: ${err}`)), 15000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^(http:\/\/127\.0\.0\.1:\d+)\/#key=(\S*)$/m.exec(out);
      if (m) {
        clearTimeout(timer);
        ok({ origin: m[1], key: decodeURIComponent(m[2]) });
      }
    });
    child.on('exit', (code) => fail(new Error(`ostrolune ended (${code}): ${err}`)));
  });
}

// options.prepare(home), when given, runs before the program starts (to lay down its stores);
// options.args are the program's further arguments.
export function useProgram(options = {}) {
  before(async () => {
    // Screens go to front/tests/screens only when asked (OSTL_SCREENS=<folder>), so a test run
    // leaves the tree as it was.
    program.screens = process.env.OSTL_SCREENS ? resolve(process.env.OSTL_SCREENS) : mkdtempSync(join(tmpdir(), 'ostl-screens-'));
    program.home = mkdtempSync(join(tmpdir(), 'ostl-pages-'));
    Object.assign(program, await startProgram(program.home, options.prepare, options.args));
    program.browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
  });
  after(async () => {
    await program.browser?.close();
    const child = program.child;
    if (child && child.exitCode === null) {
      const ended = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await ended;
    }
    if (program.home) rmSync(program.home, { recursive: true, force: true });
    if (!process.env.OSTL_SCREENS && program.screens) rmSync(program.screens, { recursive: true, force: true });
  });
  return program;
}

// A page of the program with the key injected as the desktop host does, and a record of every
// policy violation, console error and failed request.
export async function openPage(file, options = {}) {
  const context = await program.browser.newContext({ viewport: options.viewport ?? { width: 1120, height: 760 },
    colorScheme: options.colorScheme ?? 'light', reducedMotion: options.reducedMotion ?? 'no-preference' });
  const page = await context.newPage();
  const trouble = [];
  if (options.inject !== false) await page.addInitScript((k) => { window.__OSTL_KEY__ = k; }, program.key);
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  page.on('console', (m) => { if (m.type() === 'error') trouble.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => trouble.push(`page error: ${e.message}`));
  page.on('response', (r) => { if (r.status() >= 400) trouble.push(`${r.status()} ${r.url()}`); });
  if (options.beforeLoad) await options.beforeLoad(page);
  // The program's event stream for this page, once it answers (the back end hears the window from
  // then on); null if it doesn't answer within the usual time or the page closes first.
  const streaming = page.waitForResponse((r) => new URL(r.url()).pathname === '/events').catch(() => null);
  const response = await page.goto(`${program.origin}/${file}${options.fragment ?? ''}`);
  await page.waitForLoadState('load');
  return { page, context, trouble, response, streaming };
}

// Resolves once the page holds still: no command waits for its answer (nor one that an answer
// led to), the fonts are in, every animation and transition that ends has ended, no count is
// climbing, and a frame has been drawn since.
export async function still(page) {
  const src = await shared(page);
  await page.evaluate(async (s) => {
    await (await import(s)).commandsIdle();
    await document.fonts.ready;
    const ending = document.getAnimations().filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime));
    await Promise.all(ending.map((a) => a.finished.catch(() => {})));
  }, src);
  await page.waitForFunction(() => !document.querySelector('[data-counting]'));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// Resolves once no command of the page waits for its answer, nor one that an answer led to.
export async function commandsSettled(page) {
  const src = await shared(page);
  await page.evaluate(async (s) => (await import(s)).commandsIdle(), src);
}

// A left press at `at` that moves `dx` pixels to the right before it is let go; resolves once the
// commands it led to (in flight from the handler on) have their answers.
export async function pressMoving(page, [x, y], dx) {
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y);
  await page.mouse.up();
  await commandsSettled(page);
}

// The address of the shared module the page itself uses (importing it gives the same instance).
export async function shared(page) {
  const src = await page.evaluate(() => document.querySelector('link[rel=modulepreload]')?.getAttribute('href'));
  assert.match(src, /^\/assets\/filetypes-[A-Za-z0-9_-]{8}\.js$/);
  return src;
}

// Answers the page's first event stream with `events` (then the real stream takes over).
export async function feedEvents(page, events) {
  const body = events.map(([name, payload]) => `event: ${name}\ndata: ${JSON.stringify(payload)}\n\n`).join('');
  await page.route('**/events', (route) => route.fulfill({ status: 200, contentType: 'text/event-stream', body }), { times: 1 });
}

// Calls a command from outside the page, as the page would; resolves { status, body }.
export async function call(command, args = {}, window = 'main') {
  const res = await fetch(`${program.origin}/ipc/${encodeURIComponent(command)}`, { method: 'POST', body: JSON.stringify(args),
    headers: { 'X-Ostrolune-Key': program.key, 'X-Ostrolune-Window': window } });
  const text = await res.text();
  return { status: res.status, body: res.status === 200 ? JSON.parse(text) : text };
}

// Lays the files (paths below the program's home) down and rebuilds the search index; resolves
// the home folder once the build has ended.
export async function indexed(files) {
  const home = join(program.home, 'home');
  for (const f of files) {
    mkdirSync(join(home, f, '..'), { recursive: true });
    writeFileSync(join(home, f), 'x');
  }
  const before = (await call('search_query', { query: '', kind: 'all' }, 'search')).body.builtAt;
  assert.equal((await call('search_rebuild', {}, 'search')).status, 200);
  // The build's end shows in the answer: not building and a new build time. A loaded machine
  // can take long to walk the home; only a build that never ends fails.
  const deadline = Date.now() + 120_000;
  while (Date.now() < deadline) {
    const a = (await call('search_query', { query: '', kind: 'all' }, 'search')).body;
    if (!a.building && a.builtAt !== before && a.builtAt !== 0) return home;
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error('the index build did not end');
}
