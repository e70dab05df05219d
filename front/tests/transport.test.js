import { test } from 'node:test';
import assert from 'node:assert/strict';
import { keyFromFragment, labelOfPath, createEventStreamParser, listenEvent, listenEventOnce, invokeCommand, assetAddress } from '../src/shared/transport.js';

test('keyFromFragment takes the percent-encoded key', () => {
  const cases = [
    ['#key=abc', 'abc'],
    ['#key=a%25b%2Fc%3D', 'a%b/c='],
    ['#key=a%20b&x=1', 'a b'],
    ['#key=', ''],
    ['#other=1', null],
    ['', null],
    [undefined, null],
    ['#key=%E0%A4%A', null],
  ];
  for (const [hash, key] of cases) assert.equal(keyFromFragment(hash), key, String(hash));
});

test('labelOfPath names the window of a page file', () => {
  const cases = [['/', 'main'], ['/index.html', 'main'], ['/wheel.html', 'wheel'], ['/gallery.html', 'gallery'],
    ['/search.html', 'search'], ['/flash.html', 'flash'], ['/gallery', 'gallery']];
  for (const [path, label] of cases) assert.equal(labelOfPath(path), label, path);
});

function collect(chunks) {
  const seen = [];
  const p = createEventStreamParser((name, data) => seen.push([name, data]));
  for (const c of chunks) p.push(c);
  return seen;
}

test('event stream parser', () => {
  assert.deepEqual(collect([': ok\n\n', 'event: flash\ndata: "a.pdf"\n\n']), [['flash', '"a.pdf"']]);
  // Split anywhere, even inside a line ending.
  const whole = 'event: open-tab\r\ndata: "share"\r\n\r\nevent: x\ndata: [1,\ndata: 2]\n\n';
  for (let cut = 1; cut < whole.length; cut++) {
    assert.deepEqual(collect([whole.slice(0, cut), whole.slice(cut)]),
      [['open-tab', '"share"'], ['x', '[1,\n2]']], `cut at ${cut}`);
  }
  // No data: nothing is sent; no event name: "message"; fields without a space; unknown fields.
  assert.deepEqual(collect(['event: a\n\n', 'data:1\n\n', 'id: 3\nevent:b\nretry: 9\ndata: {}\n\n']),
    [['message', '1'], ['b', '{}']]);
  // An event cut off before its blank line is not sent.
  assert.deepEqual(collect(['event: a\ndata: 1\n']), []);
  // Lone "\r" line endings.
  assert.deepEqual(collect(['event: a\rdata: 2\r\r']), [['a', '2']]);
});

// A fake back end for the page's fetch calls: the event stream is fed by the test.
function fakeBackEnd() {
  const calls = [];
  let push = null;
  let streamOpened;
  const opened = new Promise((r) => { streamOpened = r; });
  globalThis.fetch = async (url, init = {}) => {
    calls.push({ url, init });
    if (url.endsWith('/events')) {
      const body = new ReadableStream({ start(c) {
        push = (t) => c.enqueue(new TextEncoder().encode(t));
        streamOpened();
      } });
      return new Response(body, { status: 200, headers: { 'Content-Type': 'text/event-stream' } });
    }
    if (url.endsWith('/ipc/ok')) return new Response('{"a":1}', { status: 200 });
    if (url.endsWith('/ipc/nothing')) return new Response('null', { status: 200 });
    return new Response('Not built yet: something', { status: 422, headers: { 'Content-Type': 'text/plain' } });
  };
  return { calls, send: async (t) => { await opened; push(t); } };
}

// Resolves once the stream has handed out everything sent before: the events come in order.
async function drained(be) {
  const through = new Promise((done) => listenEventOnce('drained', done));
  await be.send('event: drained\ndata: 0\n\n');
  await through;
}

test('invokeCommand answers values and rejects with the error text', async () => {
  const be = fakeBackEnd();
  assert.deepEqual(await invokeCommand('ok', { x: [1] }), { a: 1 });
  assert.equal(await invokeCommand('nothing'), null);
  await assert.rejects(invokeCommand('settings_set', {}), (e) => e === 'Not built yet: something');
  const call = be.calls[0];
  assert.equal(call.url, '/ipc/ok');
  assert.equal(call.init.method, 'POST');
  assert.equal(call.init.body, '{"x":[1]}');
  assert.ok('X-Ostrolune-Key' in call.init.headers && 'X-Ostrolune-Window' in call.init.headers);
  await invokeCommand('shell:open_url', {}).catch(() => {});
  assert.equal(be.calls.at(-1).url, '/ipc/shell%3Aopen_url');
});

test('one stream feeds every listener; unsubscribing stops at once', async () => {
  const be = fakeBackEnd();
  const heard = [];
  const offA = await listenEvent('ping', (e) => {
    heard.push(['a', e.payload]);
    offB(); // B must not hear this same event, which is already being handed out
  });
  const offB = await listenEvent('ping', (e) => heard.push(['b', e.payload]));
  await listenEventOnce('ping', (e) => heard.push(['once', e.payload]));
  await listenEvent('other', (e) => heard.push(['other', e.payload]));
  await be.send('event: ping\ndata: 1\n\nevent: ping\ndata: {"n":2}\n\nevent: other\ndata: "x"\n\n');
  await drained(be);
  assert.deepEqual(heard, [['a', 1], ['once', 1], ['a', { n: 2 }], ['other', 'x']]);
  assert.equal(be.calls.filter((c) => c.url.endsWith('/events')).length, 1);
  offA();
  await be.send('event: ping\ndata: 3\n\n');
  await drained(be);
  assert.equal(heard.length, 4);
});

test('assetAddress puts the key and the path each in one path element', () => {
  // Outside a page there is no origin and no key: the address is relative with an empty key.
  assert.equal(assetAddress('/home/me/My Clip#1.mp4'), '/asset//%2Fhome%2Fme%2FMy%20Clip%231.mp4');
  assert.equal(assetAddress('C:\\v\\a.mp4', 'media'), '/media//C%3A%5Cv%5Ca.mp4');
});
