// The Share tab: sharing on and off, the pairing QR code, transfers waiting for an answer,
// sending to the phones or a nearby PC, the phones, the outbox and the recent history.
import { invokeCommand, listenEvent, errorText } from '../shared/transport.js';
import { kindOfPath, kindColour } from '../shared/filetypes.js';
import { byId } from './helpers.js';
import { make } from '../shared/make.js';
import { fileName } from '../shared/paths.js';
import { openDialog, revealInFolder } from './shell.js';
import { shareRelativeTime, shareSize, cutText, waitingDetail, addPicked, qrImageAddress } from './share-format.js';

const tab = { status: null, picked: [], target: 'phones', shown: false, stateError: null };

function line(colour, title, detail, controls = []) {
  const row = make('div', 'share-line');
  const mark = make('i');
  mark.style.background = colour;
  const text = make('div', 'share-line-text');
  text.append(make('b', null, title), make('small', 'muted', detail));
  row.append(mark, text, ...controls);
  return row;
}

function fill(list, rows, empty) {
  list.replaceChildren(...(rows.length ? rows : [make('p', 'muted small', empty)]));
}

function button(text, cls, onClick) {
  const b = make('button', cls, text);
  b.addEventListener('click', onClick);
  return b;
}

function checkbox(label, checked, onChange) {
  const box = make('label', 'always');
  const input = make('input');
  input.type = 'checkbox';
  input.checked = checked;
  if (onChange) input.addEventListener('change', () => onChange(input.checked));
  box.append(input, document.createTextNode(label));
  return { box, input };
}

async function answer(id, accept, always) {
  try {
    byId('share-result').textContent = await invokeCommand('share_answer', { id, accept, always });
  } catch (e) {
    byId('share-result').textContent = errorText(e);
  }
  await refresh();
}

function waitingLine(b) {
  const colour = kindColour(b.files.length ? kindOfPath(b.files[0].name) : 'text');
  const controls = [];
  let always = null;
  if (!b.from.endsWith('(PC)')) {
    always = checkbox(' Always accept from here', false);
    controls.push(always.box);
  }
  controls.push(button('No thanks', 'pill', () => answer(b.id, false, false)));
  controls.push(button('Accept', 'primary', () => answer(b.id, true, always ? always.input.checked : false)));
  const row = line(colour, `From ${b.from}`, waitingDetail(b), controls);
  row.classList.add('ask');
  return row;
}

function drawTargets(s) {
  const choices = [['phones', s.devices.length ? 'My phones' : 'My phones (none yet)'], ...s.peers.map((p) => [p.id, p.name])];
  if (!choices.some(([id]) => id === tab.target)) tab.target = 'phones';
  byId('share-targets').replaceChildren(...choices.map(([id, label]) => {
    const b = button(label, id === tab.target ? 'pill small on' : 'pill small', () => {
      tab.target = id;
      render();
    });
    return b;
  }));
}

function drawChips() {
  const chips = tab.picked.map((p) => {
    const chip = make('span', 'chip');
    chip.title = p;
    chip.style.setProperty('--fc', kindColour(kindOfPath(p)));
    chip.append(make('i', 'dot'), make('span', 'name', fileName(p)), button('×', 'x', () => {
      tab.picked = tab.picked.filter((x) => x !== p);
      drawChips();
    }));
    return chip;
  });
  const row = byId('share-picked');
  row.replaceChildren(...chips);
  row.hidden = chips.length === 0;
}

export function render() {
  const s = tab.status;
  if (!s) return;
  byId('share-on').checked = s.enabled;
  byId('share-state').textContent = tab.stateError
    ?? (s.enabled ? `On. Your phone and other PCs on this Wi-Fi can find this PC as "${s.pcName}".` : 'Off. Turn on to connect your phone.');
  tab.stateError = null;
  byId('share-body').hidden = !s.enabled;
  const badge = byId('share-badge');
  badge.hidden = s.waiting.length === 0;
  badge.textContent = String(s.waiting.length);
  if (!s.enabled) return;

  byId('share-waiting').hidden = s.waiting.length === 0;
  byId('share-requests').replaceChildren(...s.waiting.map(waitingLine));
  const qr = make('img');
  qr.alt = 'QR code for pairing a phone';
  qr.src = qrImageAddress(s.qrSvg);
  byId('share-qr').replaceChildren(qr);
  byId('share-address').textContent = s.address;

  drawTargets(s);
  drawChips();
  fill(byId('share-devices'), s.devices.map((d) => line(kindColour('text'), d.name, d.lastSeen ? `seen ${shareRelativeTime(d.lastSeen)}` : '', [
    checkbox(' Always accept', d.autoAccept, (on) => invokeCommand('share_device', { token: d.token, autoAccept: on, remove: false }).catch(() => {})).box,
    button('Remove', 'link danger', async () => {
      await invokeCommand('share_device', { token: d.token, remove: true }).catch(() => {});
      await refresh();
    }),
  ])), 'None yet. Scan the QR code with your phone.');
  fill(byId('share-peers'), s.peers.map((p) => line(kindColour('photo'), p.name, "Ostrolune on this Wi-Fi")),
    "None found. Other PCs show up here when Ostrolune's sharing is on there too.");
  byId('share-clear').hidden = s.outbox.length === 0;
  fill(byId('share-outbox'), s.outbox.map((i) => {
    const text = i.kind === 'text';
    return line(kindColour(text ? 'text' : kindOfPath(i.name)), text ? cutText(i.text, 70) : i.name,
      text ? shareRelativeTime(i.time) : `${shareSize(i.size)} · ${shareRelativeTime(i.time)}`,
      [button('×', 'link', async () => {
        await invokeCommand('share_outbox_remove', { id: i.id }).catch(() => {});
        await refresh();
      })]);
  }), 'Nothing. Send something to your phone and it waits here until you open Ostrolune there.');
  fill(byId('share-history'), s.history.map((h) => line(kindColour(h.ok ? 'photo' : 'pdf'), h.text, shareRelativeTime(h.time))),
    'Nothing sent or received yet.');
}

export async function refresh() {
  try {
    tab.status = await invokeCommand('share_get');
  } catch {
    return;
  }
  render();
}

async function send() {
  const text = byId('share-text').value;
  if (tab.picked.length === 0 && text.trim() === '') {
    byId('share-result').textContent = 'Choose files or type something first.';
    return;
  }
  try {
    byId('share-result').textContent = await invokeCommand('share_send', { target: tab.target, paths: tab.picked, text: text === '' ? null : text });
    tab.picked = [];
    byId('share-text').value = '';
  } catch (e) {
    byId('share-result').textContent = errorText(e);
  }
  await refresh();
}

export function initShare() {
  byId('share-on').addEventListener('change', async (e) => {
    try {
      await invokeCommand('share_enable', { on: e.target.checked });
    } catch (err) {
      tab.stateError = errorText(err);
    }
    await refresh();
  });
  byId('share-choose').addEventListener('click', async () => {
    let chosen = null;
    try {
      chosen = await openDialog({ multiple: true });
    } catch (e) {
      // Where no picker can be shown, the line says why.
      byId('share-result').textContent = errorText(e);
      chosen = null;
    }
    if (chosen) addPicked(tab.picked, Array.isArray(chosen) ? chosen : [chosen]);
    drawChips();
  });
  document.addEventListener('share-drop', (e) => {
    addPicked(tab.picked, e.detail ?? []);
    drawChips();
  });
  byId('share-send').addEventListener('click', send);
  byId('share-clear').addEventListener('click', async () => {
    await invokeCommand('share_outbox_remove', { id: null }).catch(() => {});
    await refresh();
  });
  byId('share-folder').addEventListener('click', () => {
    if (tab.status) revealInFolder(tab.status.folder).catch(() => {});
  });
  listenEvent('share-changed', () => refresh());
  document.addEventListener('page-shown', (e) => {
    tab.shown = e.detail === 'share';
    if (tab.shown) refresh();
  });
  setInterval(() => {
    if (tab.shown) refresh();
  }, 30000);
  refresh();
}
