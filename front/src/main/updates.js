// The Updates card and the update bar of the Settings tab: both follow the update status.
import { invokeCommand, listenEvent, errorText } from '../shared/transport.js';
import { byId } from './helpers.js';

// ---- pure logic ----

// How long ago `t` (Unix seconds) was, as the card says it; `now` in Unix seconds.
export function agoText(t, now, formatDate = (d) => d.toLocaleDateString()) {
  const d = now - t;
  if (d < 90) return 'just now';
  if (d < 3600) return `${Math.floor(d / 60)} min ago`;
  if (d < 86400) return `${Math.floor(d / 3600)} h ago`;
  return formatDate(new Date(t * 1000));
}

// What the card and the bar show for a status. A build without an update feed (`feed` false) is
// updated with the system's packages: the card says so (`noFeed`, the platform's words) and
// offers no check.
export function updateView(s, dismissed, now, formatDate, noFeed = '') {
  const ownFeed = s.feed !== false;
  let line;
  if (!ownFeed && !s.ready && !s.checking) line = `You have version ${s.current}. ${noFeed}`.trim();
  else if (s.ready) line = `Version ${s.ready} is ready (you have ${s.current}).`;
  else if (s.checking) line = 'Checking for updates\u2026';
  else if (s.error) line = s.error;
  else if (s.checkedAt) line = `You have the newest version, ${s.current}. Checked ${agoText(s.checkedAt, now, formatDate)}.`;
  else line = `You have version ${s.current}.`;
  return {
    line,
    install: Boolean(s.ready),
    check: ownFeed && !(s.ready || s.checking),
    about: ownFeed,
    bar: Boolean(s.ready) && !dismissed,
    barText: s.ready ? `A new version of Ostrolune (${s.ready}) is ready. It takes a few seconds.` : '',
  };
}

// ---- page state ----

let updateBarDismissed = false;
const nowSeconds = () => Math.floor(Date.now() / 1000);

export function showUpdateStatus(s) {
  const status = byId('update-status');
  const v = updateView(s, updateBarDismissed, nowSeconds(), undefined, status.dataset.noFeed ?? '');
  status.textContent = v.line;
  byId('update-about').hidden = !v.about;
  byId('update-install').hidden = !v.install;
  byId('update-check').hidden = !v.check;
  byId('update-bar').hidden = !v.bar;
  byId('update-bar-text').textContent = v.barText;
}

async function checkNow() {
  byId('update-status').textContent = 'Checking for updates\u2026';
  byId('update-check').hidden = true;
  let message;
  try {
    message = await invokeCommand('update_check');
  } catch (e) {
    message = errorText(e);
  }
  try {
    showUpdateStatus(await invokeCommand('update_status'));
  } catch {
    return;
  }
  byId('update-status').textContent = String(message);
}

async function installUpdateNow() {
  const buttons = [byId('update-install'), byId('update-bar-go')];
  for (const b of buttons) b.disabled = true;
  byId('update-status').textContent = 'Updating\u2026 Ostrolune will close for a few seconds and open again.';
  let text;
  try {
    text = await invokeCommand('update_install');
  } catch (e) {
    text = errorText(e);
  }
  if (text != null && String(text) !== '') byId('update-status').textContent = String(text);
  for (const b of buttons) b.disabled = false;
}

export function initUpdates() {
  byId('update-check').addEventListener('click', checkNow);
  byId('update-install').addEventListener('click', installUpdateNow);
  byId('update-bar-go').addEventListener('click', installUpdateNow);
  byId('update-bar-later').addEventListener('click', () => {
    updateBarDismissed = true;
    byId('update-bar').hidden = true;
  });
  listenEvent('update-status', ({ payload }) => showUpdateStatus(payload));
  invokeCommand('update_status').then(showUpdateStatus, () => {});
}
