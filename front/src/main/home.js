// The Home tab: key caps, the drop zone with its chips and tool groups, the picture converter,
// the result box and the recent activity.
import { invokeCommand, listenEvent, errorText } from '../shared/transport.js';
import { kindOfPath, kindColour, groupColour, pictureExtensions } from '../shared/filetypes.js';
import { byId } from './helpers.js';
import { relativeTime } from '../shared/relative-time.js';
import { make } from '../shared/make.js';
import { fileName, extensionOf } from '../shared/paths.js';
import { revealInFolder, openDialog } from './shell.js';

// ---- pure logic ----

export const kMaxChips = 8;
export const kActivityRows = 12;
export const kActivityRefreshMs = 60_000;
const kArrow = ' \u2192 ';

// One chip per file for the first eight; a last "+ n more" for the rest.
export function chipList(paths) {
  const chips = paths.slice(0, kMaxChips).map((path) => {
    const kind = kindOfPath(path);
    return { path, name: fileName(path), kind, colour: kindColour(kind) };
  });
  const beyond = paths.length - kMaxChips;
  return { chips, more: beyond > 0 ? `+ ${beyond} more` : null };
}

// The option rows of a group card: one per sub-group, then one row of the group's own leaves
// ("Also" when sub-groups came first), then "Your way" for Convert.
export function groupRows(group) {
  const children = Array.isArray(group?.children) ? group.children : [];
  const subs = children.filter((c) => c.children?.length > 0);
  const leaves = children.filter((c) => !(c.children?.length > 0));
  const rows = subs.map((s) => ({ label: s.label, options: s.children }));
  if (leaves.length > 0) rows.push({ label: subs.length > 0 ? 'Also' : '', options: leaves });
  return { rows, custom: group?.label === 'Convert' };
}

export function resultLine(ok, text) {
  return `${ok ? '\u2713 ' : '\u26a0\ufe0f '}${text}`;
}

// The pictures the converter takes: the main window's twelve picture extensions (no TGA).
export function converterPictures(paths) {
  return paths.filter((p) => pictureExtensions.includes(extensionOf(p)));
}

export function converterOptions(format, maxWidthText, quality) {
  const typed = String(maxWidthText ?? '').trim();
  return { format, maxWidth: typed === '' ? null : Number(typed), quality: Number(quality) };
}

// What the result box shows after convert_images answered.
export function convertSummary(results) {
  const list = Array.isArray(results) ? results : [];
  const converted = list.filter((r) => r?.output != null);
  const failed = list.filter((r) => r?.output == null);
  const n = converted.length;
  let text = `Converted ${n} picture${n === 1 ? '' : 's'}`;
  if (failed.length > 0) text += `, ${failed.length} failed (${failed[0]?.error ?? ''})`;
  return { text: `${text}.`, bad: failed.length > 0 && n === 0, created: converted.map((r) => r.output) };
}

// The group whose tile an activity entry gets: its title up to the first arrow.
export function activityGroup(title) {
  const text = String(title ?? '');
  const cut = text.indexOf(kArrow);
  return cut < 0 ? text : text.slice(0, cut);
}

// ---- group tiles ----

const svgNs = 'http://www.w3.org/2000/svg';
const tileIcons = {
  Convert: ['M4 5h16v14H4z', 'M4 16l5-5 4 4 3-3 4 4', 'M15.5 8.5h.01'],
  Tools: ['M4 8h16', 'M4 16h16', 'M9 6v4', 'M15 14v4'],
  PDF: ['M6 2.5h8l5 5v14H6z', 'M14 2.5v5h5', 'M9 13h7M9 17h5'],
  Video: ['M3 7h12v10H3z', 'M15 10l6-3v10l-6-3'],
  Audio: ['M9 18V6l11-2v12', 'M9 18a3 3 0 1 1-3-3 3 3 0 0 1 3 3', 'M20 16a3 3 0 1 1-3-3 3 3 0 0 1 3 3'],
  Actions: ['M13 2 4 14h7l-1 8 9-12h-7z'],
  Organize: ['M3 6h6l2 2h10v11H3z', 'M3 12h18'],
};
const kCheck = ['M5 12.5l4.5 4.5L19 7.5'];

export function groupTile(label, big = false) {
  const tile = make('span', big ? 'tile big' : 'tile');
  tile.style.background = groupColour(label);
  const svg = document.createElementNS(svgNs, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  for (const d of Object.hasOwn(tileIcons, label) ? tileIcons[label] : kCheck) {
    const path = document.createElementNS(svgNs, 'path');
    path.setAttribute('d', d);
    svg.append(path);
  }
  tile.append(svg);
  return tile;
}

// ---- chosen files and redraw ----

const chosen = [];
let customOpen = false;
let planRequest = 0;

export function chosenFiles() {
  return [...chosen];
}

export function clearChosenFiles() {
  chosen.length = 0;
  redraw();
}

export function addChosenFiles(paths) {
  for (const p of Array.isArray(paths) ? paths : []) {
    if (typeof p === 'string' && !chosen.includes(p)) chosen.push(p);
  }
  const box = byId('result');
  if (box) box.hidden = true;
  redraw();
}

function removeChosen(path) {
  const at = chosen.indexOf(path);
  if (at >= 0) chosen.splice(at, 1);
  redraw();
}

function drawChips() {
  const { chips, more } = chipList(chosen);
  const items = chips.map(({ path, name, colour }) => {
    const chip = make('span', 'chip');
    chip.title = path;
    const dot = make('i', 'dot');
    dot.style.background = colour;
    const remove = make('button', 'x', '\u00d7');
    remove.title = 'Remove';
    remove.addEventListener('click', () => removeChosen(path));
    chip.append(dot, make('span', 'name', name), remove);
    return chip;
  });
  if (more) items.push(make('span', 'chip more', more));
  byId('chips').replaceChildren(...items);
}

function optionButton(node) {
  const b = make('button', 'opt', node.label);
  b.title = node.hint ?? '';
  b.addEventListener('click', () => runOption(node, b));
  return b;
}

function groupCard(group) {
  const card = make('div', 'group');
  card.style.setProperty('--group', groupColour(group.label));
  const head = make('div', 'group-head');
  const words = make('div', 'group-words');
  words.append(make('b', null, group.label), make('small', null, group.hint));
  head.append(groupTile(group.label), words);
  card.append(head);
  const { rows, custom } = groupRows(group);
  const addRow = (label, buttons) => {
    const row = make('div', 'opt-row');
    if (label) row.append(make('div', 'row-label', label));
    row.append(...buttons);
    card.append(row);
  };
  for (const { label, options } of rows) addRow(label, options.map(optionButton));
  if (custom) {
    const b = make('button', 'opt custom-btn', 'Custom\u2026');
    b.title = 'Pick format, width and quality yourself';
    b.addEventListener('click', () => setCustomOpen(!customOpen));
    addRow('Your way', [b]);
  }
  return card;
}

function drawPlan(answer) {
  byId('chosen-title').textContent = answer?.title ?? '';
  const top = Array.isArray(answer?.top) ? answer.top : [];
  byId('groups').replaceChildren(...top.map(groupCard));
}

function redraw() {
  const empty = chosen.length === 0;
  byId('drop-empty').hidden = !empty;
  byId('drop-full').hidden = empty;
  byId('drop').classList.toggle('filled', !empty);
  // A plan still on its way belongs to files that are no longer chosen.
  const request = ++planRequest;
  if (empty) return;
  drawChips();
  invokeCommand('wheel_plan', { paths: [...chosen] })
    .then((answer) => {
      if (request === planRequest) drawPlan(answer);
    })
    .catch(() => {});
}

// ---- running ----

// Fills a result box: the line, and "Show in folder" for the first file made.
export function fillResultBox(box, ok, text, created = []) {
  box.classList.toggle('bad', !ok);
  const items = [make('span', 'result-text', resultLine(ok, text))];
  const files = Array.isArray(created) ? created.filter((p) => typeof p === 'string') : [];
  if (files.length > 0) {
    const show = make('button', 'pill', 'Show in folder');
    show.addEventListener('click', () => revealInFolder(files[0]).catch(() => {}));
    items.push(show);
  }
  box.replaceChildren(...items);
}

function showResult(ok, text, created = []) {
  const box = byId('result');
  fillResultBox(box, ok, text, created);
  box.hidden = false;
}

const optionButtons = () => document.querySelectorAll('#tab-home .opt');

async function runOption(node, button) {
  for (const b of optionButtons()) b.disabled = true;
  button.classList.add('busy');
  try {
    const answer = await invokeCommand('run_choice', { id: node.id, paths: [...chosen] });
    showResult(true, answer?.message ?? '', answer?.created);
  } catch (e) {
    showResult(false, errorText(e));
  } finally {
    for (const b of optionButtons()) {
      b.classList.remove('busy');
      b.disabled = false;
    }
  }
}

// ---- the custom converter ----

function setCustomOpen(open) {
  customOpen = open;
  byId('custom').hidden = !open;
}

function showQuality() {
  byId('qualityLabel').hidden = byId('format').value !== 'jpg';
}

async function convert() {
  const go = byId('go');
  const pictures = converterPictures(chosen);
  const options = converterOptions(byId('format').value, byId('maxWidth').value, byId('quality').value);
  go.disabled = true;
  go.textContent = 'Converting\u2026';
  try {
    const summary = convertSummary(await invokeCommand('convert_images', { paths: pictures, options }));
    showResult(!summary.bad, summary.text, summary.created);
  } catch (e) {
    showResult(false, errorText(e));
  } finally {
    go.disabled = false;
    go.textContent = 'Convert';
  }
}

// ---- recent activity ----

let activityRequest = 0;

function activityRow(entry) {
  const row = make('div', 'act-row');
  const body = make('div', 'act-body');
  body.append(make('b', 'act-title', entry?.title ?? ''), make('div', 'act-msg muted', entry?.message ?? ''));
  row.append(groupTile(activityGroup(entry?.title)), body, make('span', 'act-time muted', relativeTime(Number(entry?.time) || 0)));
  const files = Array.isArray(entry?.files) ? entry.files : [];
  if (files.length > 0) {
    const show = make('button', 'pill small', 'Show');
    show.addEventListener('click', () => revealInFolder(files[0]).catch(() => {}));
    row.append(show);
  }
  return row;
}

export async function refreshActivity() {
  const request = ++activityRequest;
  let list;
  try {
    list = await invokeCommand('activity_list');
  } catch {
    return;
  }
  // An older answer that arrives after a newer one is not drawn over it.
  if (request !== activityRequest) return;
  const entries = Array.isArray(list) ? list : [];
  byId('activity-empty').hidden = entries.length > 0;
  byId('clear-activity').hidden = entries.length === 0;
  byId('activity').replaceChildren(...entries.slice(0, kActivityRows).map(activityRow));
}

// ---- start ----

export function initHome() {
  byId('drop-icons').replaceChildren(...['Convert', 'PDF', 'Video', 'Audio', 'Organize'].map((l) => groupTile(l, true)));
  byId('browse').addEventListener('click', async () => {
    let answer;
    try {
      answer = await openDialog({ multiple: true });
    } catch (e) {
      showResult(false, errorText(e));
      return;
    }
    if (typeof answer === 'string') addChosenFiles([answer]);
    else if (Array.isArray(answer)) addChosenFiles(answer);
  });
  byId('clear-files').addEventListener('click', () => {
    chosen.length = 0;
    setCustomOpen(false);
    byId('result').hidden = true;
    redraw();
  });
  byId('open-gallery').addEventListener('click', () => invokeCommand('gallery_open').catch(() => {}));
  byId('open-search').addEventListener('click', () => invokeCommand('search_open').catch(() => {}));
  byId('format').addEventListener('change', showQuality);
  byId('quality').addEventListener('input', () => {
    byId('qualityValue').textContent = byId('quality').value;
  });
  byId('go').addEventListener('click', convert);
  byId('clear-activity').addEventListener('click', async () => {
    try {
      await invokeCommand('activity_clear');
    } catch {
      return;
    }
    refreshActivity();
  });
  showQuality();
  redraw();
  refreshActivity();
  listenEvent('activity-changed', () => refreshActivity());
  setInterval(refreshActivity, kActivityRefreshMs);
}
