// The phone's page: pairs with the code in its address, sends files and texts to the PC, follows
// the PC's answer and lists what the PC put in the outbox.
import './phone.css';
import {
  isIos, deviceName, batchId, sizeText, itemColour, hasPreview, openableLink, textWhat, filesWhat,
  sendingProgress, uploadFailure, inboxKey, uploadQuery, getAddress, returnAddress, pushPageAddress, shortcutAddress,
} from './logic.js';

// The outside secure page that subscribes the browser to push messages: its address, then the one
// to use when that doesn't answer. The PC writes them into the page from its settings.
const pushPages = document.querySelector('meta[name="push-pages"]').content.split(' ');
const tokenKey = 'ostrolune-token';
const $ = (id) => document.getElementById(id);

let token = localStorage.getItem(tokenKey) || '';
const ios = isIos(navigator.userAgent, navigator.platform, navigator.maxTouchPoints);
const standalone = matchMedia('(display-mode: standalone)').matches || navigator.standalone === true;
let shownIds = null;
let toastTimer = 0;

const api = (path, opts = {}) => fetch(path, { ...opts, headers: { 'x-ostrolune-token': token, ...(opts.headers || {}) } });
const wait = (ms) => new Promise((done) => setTimeout(done, ms));

function toast(text) {
  const t = $('toast');
  t.textContent = text;
  t.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { t.hidden = true; }, 2600);
}

function progress(title, line, fraction, failed = false) {
  $('progress').hidden = false;
  $('progressTitle').textContent = title;
  $('progressLine').textContent = line;
  const fill = $('progressFill');
  fill.style.width = `${Math.min(1, Math.max(0, fraction)) * 100}%`;
  fill.classList.toggle('failed', failed);
}

async function waitForAnswer(batch, what) {
  progress(`Waiting for the PC to accept ${what}…`, "Accept it on the PC's Share page.", 1);
  for (let i = 0; i < 150; i++) {
    await wait(2000);
    let status = '';
    try {
      const r = await api(`/api/batch?id=${encodeURIComponent(batch)}`);
      if (r.ok) status = (await r.json()).status;
    } catch { /* no answer: ask again */ }
    if (status === 'accepted') return progress(`Sent ${what} ✓`, "It's on your PC.", 1);
    if (status === 'declined') return progress('The PC turned it down.', '', 1, true);
  }
  progress('No answer from the PC.', "Try again when you're at it.", 1, true);
}

// One file as the request body, reporting the bytes that went up; resolves to null or the reason.
function upload(url, file, onBytes) {
  return new Promise((done) => {
    const x = new XMLHttpRequest();
    x.open('POST', url);
    x.setRequestHeader('x-ostrolune-token', token);
    x.upload.onprogress = (e) => onBytes(e.loaded);
    x.onload = () => done(uploadFailure(x.status, x.responseText));
    x.onerror = () => done('Lost the PC. Same Wi-Fi?');
    x.send(file);
  });
}

async function sendFiles(files) {
  const batch = batchId();
  const all = files.reduce((n, f) => n + f.size, 0);
  let done = 0;
  for (const [i, f] of files.entries()) {
    const show = (part) => {
      const p = sendingProgress(i, files.length, done + part, all);
      progress(p.title, p.line, p.fraction);
    };
    show(0);
    const reason = await upload(uploadQuery(batch, files.length, f.name), f, show);
    if (reason) return progress("Couldn't send.", reason, 1, true);
    done += f.size;
    show(0);
  }
  await waitForAnswer(batch, filesWhat(files.length));
}

async function sendText() {
  const text = $('text').value;
  if (!text.trim()) return;
  const batch = batchId();
  let ok = false;
  try {
    ok = (await api(`/api/text?batch=${encodeURIComponent(batch)}&total=1`, { method: 'POST', body: text })).ok;
  } catch { /* counted as not sent */ }
  if (!ok) return toast("Couldn't reach the PC.");
  $('text').value = '';
  $('textBox').hidden = true;
  await waitForAnswer(batch, textWhat(text));
}

function copyText(text) {
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.cssText = 'position:fixed;opacity:0;top:0;left:0';
  document.body.append(area);
  area.select();
  let copied = false;
  try { copied = document.execCommand('copy'); } catch { copied = false; }
  area.remove();
  toast(copied ? 'Copied' : 'Press and hold the text to copy it');
}

function keyCap(text, extra = '') {
  const b = document.createElement('button');
  b.className = `key small ${extra}`.trim();
  b.textContent = text;
  return b;
}

function itemCard(item) {
  const card = document.createElement('div');
  card.className = 'card item';
  card.style.setProperty('--strip', itemColour(item));
  if (item.kind === 'text') {
    const p = document.createElement('p');
    p.className = 'text';
    p.textContent = item.text;
    const copy = keyCap('Copy');
    copy.onclick = () => copyText(item.text);
    card.append(p, copy);
    const link = openableLink(item.text);
    if (link) {
      const open = keyCap('Open');
      open.onclick = () => { location.href = link; };
      card.append(open);
    }
    return card;
  }
  const picture = hasPreview(item.name);
  if (picture) {
    const img = document.createElement('img');
    img.loading = 'lazy';
    img.alt = item.name;
    img.src = getAddress(item.id, token, true);
    card.append(img);
  }
  const name = document.createElement('div');
  name.className = 'name';
  name.textContent = item.name;
  const size = document.createElement('div');
  size.className = 'size';
  size.textContent = sizeText(item.size ?? 0) + (ios && picture ? ' · press and hold the picture to save it to Photos' : '');
  const save = document.createElement('a');
  save.className = 'key small green';
  save.textContent = 'Save';
  save.href = getAddress(item.id, token, false);
  save.download = item.name;
  card.append(name, size, save);
  return card;
}

async function refreshInbox() {
  let items;
  try {
    const r = await api('/api/inbox');
    if (!r.ok) throw new Error(String(r.status));
    items = await r.json();
  } catch {
    $('dot').classList.remove('on');
    return;
  }
  $('dot').classList.add('on');
  const key = inboxKey(items);
  if (key === shownIds) return;
  shownIds = key;
  const box = $('inbox');
  if (!items.length) {
    box.innerHTML = '<p class="empty">Nothing yet. On the PC, hold Alt+Q on files and choose <b>Send to phone</b>.</p>';
    return;
  }
  box.replaceChildren(...items.map(itemCard));
}

async function turnOnNotifications() {
  let key;
  try {
    const r = await api('/api/push-key');
    if (!r.ok) throw new Error(await r.text());
    key = (await r.json()).key;
  } catch {
    return toast("Couldn't reach the PC.");
  }
  const back = returnAddress(location.origin, token);
  let base = pushPages[1];
  try {
    const probe = fetch(`${pushPages[0]}/phone/manifest.webmanifest`, { mode: 'no-cors', cache: 'no-store' });
    const late = wait(3000).then(() => { throw new Error('slow'); });
    await Promise.race([probe, late]);
    base = pushPages[0];
  } catch { /* the fallback it is */ }
  location.href = pushPageAddress(base, key, back);
}

function wire() {
  const picker = $('picker');
  $('sendFiles').onclick = () => picker.click();
  picker.onchange = () => {
    const files = [...picker.files];
    picker.value = '';
    if (files.length) sendFiles(files);
  };
  $('openText').onclick = () => { $('textBox').hidden = false; $('text').focus(); };
  $('cancelText').onclick = () => { $('textBox').hidden = true; };
  $('sendText').onclick = sendText;
  $('notify').onclick = turnOnNotifications;
  if (!standalone) {
    const steps = ios
      ? ['Tap the <b>Share</b> button (the square with an arrow) in Safari.', 'Choose <b>Add to Home Screen</b>, then <b>Add</b>.']
      : ['Tap the <b>⋮</b> menu in your browser.', 'Choose <b>Add to Home screen</b>.'];
    steps.push('Now Ostrolune opens from its icon, already connected.');
    $('homeSteps').innerHTML = steps.map((s) => `<li>${s}</li>`).join('');
    $('homeHelp').hidden = false;
    $('homeHelp').open = true;
  }
  if (ios) {
    const address = shortcutAddress(location.origin, token);
    $('shortcutAddress').textContent = address;
    $('copyShortcut').onclick = () => copyText(address);
    $('shortcutHelp').hidden = false;
  }
}

async function start() {
  const code = new URLSearchParams(location.search).get('pair');
  if (code !== null) {
    history.replaceState(null, '', '/');
    try {
      const r = await fetch('/api/pair', {
        method: 'POST', headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ code, name: deviceName(navigator.userAgent, ios) }),
      });
      if (r.ok) {
        token = (await r.json()).token;
        localStorage.setItem(tokenKey, token);
      } else {
        $('pairError').textContent = await r.text();
      }
    } catch { /* the PC can't be reached: carry on with what is stored */ }
  }
  if (!token) {
    $('unpaired').hidden = false;
    return;
  }
  let hello = null;
  try {
    const r = await api('/api/hello');
    if (r.status === 401) {
      localStorage.removeItem(tokenKey);
      token = '';
      $('pairError').textContent = 'This phone was removed on the PC. Scan the QR code again.';
      $('unpaired').hidden = false;
      return;
    }
    if (r.ok) hello = await r.json();
  } catch { /* shown as not found */ }
  $('paired').hidden = false;
  if (hello) {
    $('dot').classList.add('on');
    $('status').textContent = hello.pc;
    $('about').textContent = `This is "${hello.name}" on ${hello.pc}.`;
    $('notify').hidden = hello.push !== false;
  } else {
    $('status').textContent = 'PC not found. Same Wi-Fi?';
  }
  wire();
  refreshInbox();
  setInterval(() => { if (document.visibilityState === 'visible') refreshInbox(); }, 4000);
}

start();
