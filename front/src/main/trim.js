// The Trim page: preview one video or audio file, choose a start and an end, play the selection
// and cut it with trim_video.
import { invokeCommand, listenEvent, assetAddress, errorText } from '../shared/transport.js';
import { byId } from './helpers.js';
import { make } from '../shared/make.js';
import { fileName } from '../shared/paths.js';
import { showPage } from './frame.js';
import { fillResultBox } from './home.js';

// ---- pure logic ----

export const kStep = 0.1;

// 5.3 -> "0:05.3", 62 -> "1:02.0", 750.5 -> "12:30.5".
export function timeText(seconds) {
  const tenths = Math.round(Math.max(0, seconds) * 10);
  const minutes = Math.floor(tenths / 600);
  const rest = (tenths - minutes * 600) / 10;
  return `${minutes}:${rest.toFixed(1).padStart(4, '0')}`;
}

// The start and end after a move: the handles stay at least one step apart; the one that moved
// (the focused start, else the end) is the one that gives way.
export function keepApart(s, e, startFocused) {
  if (s > e - kStep) {
    if (startFocused) return { s: Math.max(0, e - kStep), e, moved: 'start' };
    return { s, e: s + kStep, moved: 'end' };
  }
  return { s, e, moved: null };
}

// Where the selection bar sits, as fractions of the track.
export function selection(s, e, max) {
  const range = max || 1;
  return { left: s / range, width: (e - s) / range };
}

// ---- page state ----

let trimPath = '';
let playingSelection = false;

const video = () => byId('trim-video');
const startSlider = () => byId('trim-start');
const endSlider = () => byId('trim-end');

function updateDisplay() {
  let s = Number(startSlider().value);
  let e = Number(endSlider().value);
  const kept = keepApart(s, e, document.activeElement === startSlider());
  if (kept.moved === 'start') startSlider().value = String(kept.s);
  if (kept.moved === 'end') endSlider().value = String(kept.e);
  s = Number(startSlider().value);
  e = kept.moved === 'end' ? kept.e : Number(endSlider().value);
  const sel = selection(s, e, Number(startSlider().max));
  byId('trim-sel').style.left = `${sel.left * 100}%`;
  byId('trim-sel').style.width = `${sel.width * 100}%`;
  byId('trim-start-label').textContent = timeText(s);
  byId('trim-end-label').textContent = timeText(e);
  byId('trim-length').textContent = `${(e - s).toFixed(1)} s kept`;
}

function setDuration(d) {
  for (const slider of [startSlider(), endSlider()]) slider.max = String(d);
  startSlider().value = '0';
  endSlider().value = String(d);
  updateDisplay();
}

function openTrim(path) {
  trimPath = String(path);
  showPage('trim');
  byId('trim-name').textContent = fileName(trimPath);
  byId('trim-result').hidden = true;
  byId('trim-nopreview').hidden = true;
  const v = video();
  v.hidden = false;
  v.src = assetAddress(trimPath);
  v.load();
}

function showTrimResult(ok, text, created = []) {
  fillResultBox(byId('trim-result'), ok, text, created);
}

async function trimNow() {
  const go = byId('trim-go');
  go.disabled = true;
  go.textContent = 'Trimming\u2026';
  video().pause();
  try {
    const r = await invokeCommand('trim_video', { path: trimPath, start: Number(startSlider().value), end: Number(endSlider().value) });
    showTrimResult(true, r?.message ?? '', r?.created);
  } catch (e) {
    showTrimResult(false, errorText(e));
  }
  byId('trim-result').hidden = false;
  go.disabled = false;
  go.textContent = 'Trim';
}

export function initTrim() {
  const v = video();
  v.addEventListener('loadedmetadata', () => {
    if (Number.isFinite(v.duration)) setDuration(v.duration);
  });
  v.addEventListener('error', async () => {
    if (!trimPath) return;
    v.hidden = true;
    byId('trim-nopreview').hidden = false;
    const asked = trimPath;
    let d = null;
    try {
      d = await invokeCommand('media_duration', { path: asked });
    } catch {
      d = null;
    }
    if (asked === trimPath && typeof d === 'number' && d > 0) setDuration(d);
  });
  v.addEventListener('timeupdate', () => {
    const range = Number(startSlider().max) || 1;
    byId('trim-playhead').style.left = `${(v.currentTime / range) * 100}%`;
    if (playingSelection && v.currentTime >= Number(endSlider().value)) {
      v.pause();
      playingSelection = false;
    }
  });
  startSlider().addEventListener('input', () => {
    updateDisplay();
    v.currentTime = Number(startSlider().value);
  });
  endSlider().addEventListener('input', () => {
    updateDisplay();
    v.currentTime = Number(endSlider().value);
  });
  byId('trim-set-start').addEventListener('click', () => {
    startSlider().value = String(v.currentTime);
    updateDisplay();
  });
  byId('trim-set-end').addEventListener('click', () => {
    endSlider().value = String(v.currentTime);
    updateDisplay();
  });
  byId('trim-play').addEventListener('click', () => {
    v.currentTime = Number(startSlider().value);
    playingSelection = true;
    v.play().catch(() => {});
  });
  byId('trim-go').addEventListener('click', trimNow);
  listenEvent('open-trim', ({ payload }) => openTrim(payload));
}
