// The headless program keeps its paired phones across a restart: their tokens are stored sealed
// with the user's data protection, whose key outlives the process (here the 0600 key file, as no
// Secret Service answers on the test's own bus address).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { program, startProgram } from './program.js';

const port = await new Promise((ok) => {
  const s = createServer().listen(0, '127.0.0.1', () => {
    const p = s.address().port;
    s.close(() => ok(p));
  });
});
const args = [`--share-listen=127.0.0.1:${port}`];
const home = mkdtempSync(join(tmpdir(), 'ostl-restart-'));
process.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${join(home, 'no-bus')}`;
after(async () => {
  await stop();
  rmSync(home, { recursive: true, force: true });
});

async function stop() {
  const child = program.child;
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await ended;
}

async function command(at, name, args = {}) {
  const res = await fetch(`${at.origin}/ipc/${name}`, { method: 'POST', body: JSON.stringify(args),
    headers: { 'X-Ostrolune-Key': at.key, 'X-Ostrolune-Window': 'main' } });
  assert.equal(res.status, 200, `${name}: ${await res.clone().text()}`);
  return res.json();
}

async function hello(token) {
  // The sharing server comes up during the start; a refused connection means not yet.
  for (let i = 0; ; i++) {
    try {
      return await fetch(`http://127.0.0.1:${port}/api/hello`, { headers: { 'x-ostrolune-token': token } });
    } catch (e) {
      if (i > 100) throw e;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
}

test('a phone paired before SIGTERM is still paired after the next start', async () => {
  const first = await startProgram(home, undefined, args);
  await command(first, 'share_enable', { on: true });
  const code = (await command(first, 'share_get')).pairUrl.slice(-6);
  const paired = await fetch(`http://127.0.0.1:${port}/api/pair`, { method: 'POST',
    headers: { 'content-type': 'application/json' }, body: JSON.stringify({ code, name: 'Anna' }) });
  assert.equal(paired.status, 200);
  const { token } = await paired.json();
  assert.equal((await hello(token)).status, 200);
  await stop();

  // At rest the token is sealed, and the key that opens it is the user's alone.
  const appData = join(home, 'config', 'com.ostrolune.app');
  const stored = readFileSync(join(appData, 'share.json'), 'utf8');
  assert.ok(!stored.includes(token), 'the token is stored in clear');
  assert.match(stored, /"protected:/);
  assert.equal(statSync(join(appData, 'protection.key')).mode & 0o777, 0o600);

  const second = await startProgram(home, undefined, args);
  const again = await hello(token);
  assert.equal(again.status, 200, await again.clone().text());
  assert.equal((await again.json()).name, 'Anna');
  assert.deepEqual((await command(second, 'share_get')).devices.map((d) => d.name), ['Anna']);
});
