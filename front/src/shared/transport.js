// The one channel to the back end: commands over POST /ipc, events over one GET /events stream
// per page, files through the asset protocol. The key and the window label go with every call.

// ---- the channel: key and window label ----

// Names of the shell's own services as the page reaches them over the command channel.
export const shellCommands = {
  emit: 'shell:emit',
  emitTo: 'shell:emit_to',
  openUrl: 'shell:open_url',
  reveal: 'shell:reveal',
  dialogOpen: 'shell:dialog_open',
};

// The shell's drag-and-drop events on a window (payload { paths: [...] } for enter and drop).
export const shellEvents = {
  dragEnter: 'shell:drag-enter',
  dragOver: 'shell:drag-over',
  dragDrop: 'shell:drag-drop',
  dragLeave: 'shell:drag-leave',
};

// The key in an address fragment "#key=<percent-encoded key>", or null.
export function keyFromFragment(hash) {
  const m = /^#key=([^&]*)/.exec(hash || '');
  if (!m) return null;
  try {
    return decodeURIComponent(m[1]);
  } catch {
    return null;
  }
}

// The window label of a page file: index.html (or the bare root) is "main".
export function labelOfPath(pathname) {
  const file = String(pathname).split('/').pop();
  if (file === '' || file === 'index.html' || file === 'index') return 'main';
  return file.replace(/\.html$/, '');
}

let channel = null;

function openChannel() {
  if (channel) return channel;
  const w = globalThis.window;
  let key = typeof w?.__OSTL_KEY__ === 'string' ? w.__OSTL_KEY__ : null;
  const fromFragment = keyFromFragment(w?.location?.hash);
  if (key === null) key = fromFragment;
  // The key is kept in memory only; the address bar never shows it again.
  if (fromFragment !== null && w?.history?.replaceState) {
    w.history.replaceState(w.history.state, '', w.location.pathname + w.location.search);
  }
  const label = typeof w?.__OSTL_WINDOW__ === 'string' ? w.__OSTL_WINDOW__ : labelOfPath(w?.location?.pathname ?? '');
  channel = { key: key ?? '', label, origin: w?.location?.origin ?? '' };
  return channel;
}

function channelHeaders() {
  const c = openChannel();
  return { 'X-Ostrolune-Key': c.key, 'X-Ostrolune-Window': c.label };
}

// ---- commands ----

// Resolves with the command's answer; rejects with a text only: the back end's error text as it
// was sent, or the reason the answer never came.
export async function invokeCommand(name, args = {}, options = {}) {
  inFlight += 1;
  try {
    return await callCommand(name, args, options);
  } finally {
    inFlight -= 1;
    if (inFlight === 0 && idleWaiters.length) setTimeout(wakeIdleWaiters, 0);
  }
}

let inFlight = 0;
const idleWaiters = [];

// Run a task later, so a command that an answer's handler asks for next counts as in flight.
function wakeIdleWaiters() {
  if (inFlight === 0) for (const done of idleWaiters.splice(0)) done();
}

// Resolves once no command is waiting for its answer, nor one that an answer led to.
export function commandsIdle() {
  return new Promise((done) => {
    idleWaiters.push(done);
    setTimeout(wakeIdleWaiters, 0);
  });
}

async function callCommand(name, args, options) {
  const c = openChannel();
  let res;
  try {
    res = await fetch(`${c.origin}/ipc/${encodeURIComponent(name)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...channelHeaders() },
      body: JSON.stringify(args ?? {}),
      cache: 'no-store',
      signal: options.signal,
    });
  } catch (e) {
    throw errorText(e);
  }
  let text;
  try {
    text = await res.text();
  } catch (e) {
    throw errorText(e);
  }
  if (res.status !== 200) throw text;
  if (text === '') return null;
  try {
    return JSON.parse(text);
  } catch (e) {
    throw errorText(e);
  }
}

// What a page shows for a failure. A command's rejection is always a text (the back end's,
// word for word); an exception of the page's own (an Error) shows its message.
export function errorText(e) {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return e == null ? '' : String(e);
}

// ---- events ----

// An incremental reader of an event stream: push text as it arrives; onEvent(name, data) runs for
// every complete event. Comments (":" lines) and unknown fields are skipped.
export function createEventStreamParser(onEvent) {
  let buffer = '';
  let name = '';
  let data = [];
  let sawCr = false;
  function line(l) {
    if (l === '') {
      if (data.length) onEvent(name || 'message', data.join('\n'));
      name = '';
      data = [];
      return;
    }
    if (l.startsWith(':')) return;
    const colon = l.indexOf(':');
    const field = colon < 0 ? l : l.slice(0, colon);
    let value = colon < 0 ? '' : l.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'event') name = value;
    else if (field === 'data') data.push(value);
  }
  return {
    push(text) {
      for (const ch of text) {
        // "\r\n", "\r" and "\n" all end a line.
        if (sawCr) {
          sawCr = false;
          if (ch === '\n') continue;
        }
        if (ch === '\r' || ch === '\n') {
          sawCr = ch === '\r';
          line(buffer);
          buffer = '';
        } else {
          buffer += ch;
        }
      }
    },
  };
}

const listeners = new Map(); // event name -> Set of { handler, live }
let streamStarted = false;
const kBackoffFirstMs = 250;
const kBackoffMaxMs = 5000;

function dispatch(name, dataText) {
  const set = listeners.get(name);
  if (!set || set.size === 0) return;
  let payload;
  try {
    payload = JSON.parse(dataText);
  } catch {
    return;
  }
  for (const entry of [...set]) {
    // An entry removed while this event was being handed out hears nothing more.
    if (!entry.live) continue;
    try {
      entry.handler({ event: name, payload });
    } catch (e) {
      console.error(e);
    }
  }
}

async function readStream() {
  const c = openChannel();
  let backoff = kBackoffFirstMs;
  for (;;) {
    try {
      const res = await fetch(`${c.origin}/events`, { headers: channelHeaders(), cache: 'no-store' });
      if (res.ok && res.body) {
        backoff = kBackoffFirstMs;
        const parser = createEventStreamParser(dispatch);
        const reader = res.body.getReader();
        const decoder = new TextDecoder();
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          parser.push(decoder.decode(value, { stream: true }));
        }
      }
    } catch {
      // The stream broke (the program restarted or the page is going away): try again below.
    }
    await new Promise((r) => setTimeout(r, backoff));
    backoff = Math.min(backoff * 2, kBackoffMaxMs);
  }
}

function startStream() {
  if (streamStarted) return;
  streamStarted = true;
  // The stream never ends: opened while the page still loads, it would be counted as part of
  // the load (the web view reports the page as loading and the network as busy for as long).
  const doc = globalThis.document;
  if (doc && doc.readyState !== 'complete') {
    globalThis.addEventListener('load', () => readStream(), { once: true });
  } else {
    readStream();
  }
}

// Only events for this window (or for every window) arrive on its stream, so a target other
// than this window's own label hears nothing.
export async function listenEvent(name, handler, options = {}) {
  const entry = { handler, live: options.target === undefined || options.target === openChannel().label };
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(entry);
  startStream();
  return () => {
    entry.live = false;
    listeners.get(name)?.delete(entry);
  };
}

export async function listenEventOnce(name, handler, options = {}) {
  let unlisten = null;
  let fired = false;
  unlisten = await listenEvent(
    name,
    (event) => {
      if (fired) return;
      fired = true;
      unlisten();
      handler(event);
    },
    options,
  );
  return unlisten;
}

export function emitEvent(name, payload) {
  return invokeCommand(shellCommands.emit, { event: name, payload: payload ?? null });
}

export function emitEventTo(target, name, payload) {
  return invokeCommand(shellCommands.emitTo, { target, event: name, payload: payload ?? null });
}

// ---- the asset protocol ----

export function assetAddress(path, protocol = 'asset') {
  const c = openChannel();
  return `${c.origin}/${protocol}/${encodeURIComponent(c.key)}/${encodeURIComponent(path)}`;
}

if (typeof window !== 'undefined' && typeof document !== 'undefined') openChannel();
