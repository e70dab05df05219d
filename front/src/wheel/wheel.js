import '../shared/filetypes.css';
import './wheel.css';
import { listenEvent, invokeCommand } from '../shared/transport.js';
import { keepPageInApp } from '../shared/keep-in-app.js';
import { groupColour } from '../shared/filetypes.js';
import {
  sliceOutline, labelLines, textPlaces, hubOutline, keyOf, sliceColour, rootColours, hoverState, hubTexts, moreLine,
  hitTest,
} from './wheel-draw.js';

keepPageInApp();

const NS = 'http://www.w3.org/2000/svg';
const svg = document.getElementById('wheel');
const panel = document.getElementById('preview');

const state = {
  title: '',
  radii: { dead: 46, rings: [[50, 124], [130, 206], [212, 288]] },
  slices: [],
  index: new Map(),  // key -> { slice, group, body, colour, top }
  hub: null,
  preview: null,
  family: '',
  // Once the pointer moves over the page, the page follows it itself; the back end's reports
  // (late by a tick and a trip) would only pull the highlight back. A drag keeps the pointer
  // from the page, so the reports stay in charge then.
  local: false,
  hovered: [],
  opening: 0,  // counts the openings
};

// Where nothing blends the window's clear pixels (no compositing manager: the host marks the
// root data-unblended), the host cuts the window to what this page tells it draws (the lit path
// and the card's box). A change first has the window cut to what the look before it and the
// look after it both draw, so nothing on its way out shows black, and once it is painted to all
// of the new look; an opening is told once painted (the window comes on screen with it).
const unblended = () => document.documentElement.dataset.unblended !== undefined;
// Drawn this way the web view paints a frame only once the window has taken the last one, and
// runs the frame callbacks as it starts painting: by the second callback after a change, the
// window holds the frame that shows it.
const painted = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
const tell = (looks) => invokeCommand('wheel_drawn', { looks }).catch(() => {});
const wanted = { path: [], preview: null, dirty: false };
let told = null;  // the look last told as painted
let pumping = false;
const probe = document.createElement('aside');
probe.className = 'pv';
probe.hidden = true;
probe.style.visibility = 'hidden';
probe.setAttribute('aria-hidden', 'true');
document.body.appendChild(probe);

// The card's border box as `preview` would show it, laid out out of sight; null for no card.
function cardBox(preview) {
  if (!preview) return null;
  probe.className = panel.className;
  fillPreview(probe, preview);
  const r = probe.getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };
}

async function pump() {
  if (pumping) return;
  pumping = true;
  try {
    while (wanted.dirty) {
      wanted.dirty = false;
      const { path, preview } = wanted;
      const opening = state.opening;
      const next = { path, card: cardBox(preview) };
      if (told) await tell([told, next]);
      if (opening !== state.opening) continue;
      applyHover(path);
      showPreview(preview);
      await painted();
      if (opening !== state.opening) continue;
      told = next;
      await tell([next]);
    }
  } finally {
    pumping = false;
  }
}

// The hovered path and the preview the page is to show.
function setHover(path) {
  if (!unblended() || !state.slices.length) return applyHover(path);
  wanted.path = Array.isArray(path) ? path : [];
  wanted.dirty = true;
  pump();
}
function setPreview(preview) {
  if (!unblended() || !state.slices.length) return showPreview(preview);
  wanted.preview = preview;
  wanted.dirty = true;
  pump();
}
const shownHover = () => (unblended() && state.slices.length ? wanted.path : state.hovered);


function el(name, attrs = {}, parent = null) {
  const node = document.createElementNS(NS, name);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  if (parent) parent.appendChild(node);
  return node;
}

function text(parent, cls, x, y, content) {
  const t = el('text', { class: cls, x: x.toFixed(2), y: y.toFixed(2), 'text-anchor': 'middle' }, parent);
  t.textContent = content;
  return t;
}

function drawSlice(layer, shades, slice) {
  const depth = slice.path.length;
  const [r0, r1] = state.radii.rings[depth - 1];
  const outline = sliceOutline(r0, r1, slice.angle, slice.span);
  const shade = el('g', { class: `shade d${depth}` }, shades);
  el('path', { class: 'body', d: outline }, shade);
  const g = el('g', { class: `glass d${depth}` }, layer);
  const body = el('path', { class: 'body', d: outline }, g);
  const lines = labelLines(slice.label);
  const places = textPlaces(r0, r1, slice.angle, lines.length);
  lines.forEach((line, k) => text(g, 'label', places.lines[k].x, places.lines[k].y, line));
  text(g, 'hint', places.hint.x, places.hint.y, slice.hint);
  return { slice, group: g, body, shade };
}

function drawWheel() {
  // Every colour is read before the drawing changes the document: a read of the root's style
  // after each added slice would have the engine work out the styles of the whole page again.
  const resolve = rootColours(getComputedStyle(document.documentElement));
  const tops = new Map(state.slices.filter((s) => s.path.length === 1).map((s) => [String(s.path[0]), s.label]));
  const topOf = (s) => tops.get(String(s.path[0])) ?? s.label;
  const colours = state.slices.map((s) => sliceColour(s, topOf(s), groupColour, resolve));
  svg.replaceChildren();
  const defs = el('defs', {}, svg);
  // The shadows' region is the whole drawing and more, in its own units: one taken from the
  // drawing's box would keep the box of the wheel at rest and cut off the fans outside it.
  const filter = el('filter', { id: 'lift', filterUnits: 'userSpaceOnUse', x: -40, y: -40, width: 720, height: 720 }, defs);
  el('feDropShadow', { dx: 0, dy: 10, stdDeviation: 12, 'flood-color': '#0b1a14', 'flood-opacity': 0.18 }, filter);
  const layer = el('g', { filter: 'url(#lift)' }, svg);
  // The hard shadow is every outline again in ink, 3 px lower, beneath all the slices and
  // following each one's classes: drawn as a filter, it had the engine render the whole drawing
  // off screen and through its steps again on every change (most of a frame's cost where the
  // soft shadow is left out).
  const shades = el('g', { class: 'shades', transform: 'translate(0 3)' }, layer);
  state.index = new Map();
  for (const depth of [3, 2, 1]) {
    state.slices.forEach((s, i) => {
      if (s.path.length !== depth) return;
      const drawn = drawSlice(layer, shades, s);
      drawn.colour = colours[i];
      drawn.top = groupColour(topOf(s));
      drawn.group.dataset.colour = drawn.colour;
      state.index.set(keyOf(s.path), drawn);
    });
  }
  el('path', { class: 'body', d: hubOutline(state.radii.dead) }, el('g', { class: 'shade hub' }, shades));
  const hub = el('g', { class: 'glass hub' }, layer);
  const hubBody = el('path', { class: 'body', d: hubOutline(state.radii.dead) }, hub);
  const main = text(hub, 'hub-main', 320, 319, '');
  const sub = text(hub, 'hub-sub', 320, 334, '');
  state.hub = { body: hubBody, main, sub };
  applyHover([]);
}

function applyHover(path) {
  const p = Array.isArray(path) ? path : [];
  state.hovered = p;
  for (const drawn of state.index.values()) {
    if (!drawn.group) continue;
    const h = hoverState(drawn.slice, p, drawn.colour);
    for (const g of [drawn.group, drawn.shade]) {
      g.classList.toggle('hidden', h.hidden);
      g.classList.toggle('preview', h.preview);
      g.classList.toggle('on', h.on);
      g.classList.toggle('active', h.active);
    }
    drawn.body.style.fill = h.fill;
  }
  const hovered = p.length ? state.index.get(keyOf(p)) : undefined;
  if (hovered && hovered.group) state.family = hovered.top;
  if (state.hub) {
    state.hub.body.style.fill = hovered && hovered.slice.leaf ? hovered.colour : '#fff';
    const [main, sub] = hubTexts(hovered && hovered.group ? hovered.slice : null, state.title);
    state.hub.main.textContent = main;
    state.hub.sub.textContent = sub;
  }
  panel.style.setProperty('--fam', state.family || 'var(--photo)');
  document.body.dataset.hovered = keyOf(p);
}

function div(cls, parent, content) {
  const d = document.createElement('div');
  if (cls) d.className = cls;
  if (content !== undefined) d.textContent = content;
  if (parent) parent.appendChild(d);
  return d;
}

function picture(cls, src, parent) {
  const cell = div(`pic ${cls}`, parent);
  if (src) {
    const img = document.createElement('img');
    img.src = src;
    img.alt = '';
    cell.appendChild(img);
  }
  return cell;
}

function fileLine(side, style, parent) {
  const line = div(`file ${style}`, parent);
  div('name', line, side.name);
  div('detail', line, side.detail);
}

function showPreview(preview) {
  state.preview = preview;
  fillPreview(panel, preview);
}

function fillPreview(card, preview) {
  if (!preview) {
    card.hidden = true;
    return;
  }
  card.hidden = false;
  card.replaceChildren();
  const head = div('head', card);
  div('dot', head);
  head.append(preview.after || preview.note ? 'Preview' : 'Selected');
  if (preview.after) {
    if (preview.after.image) {
      const row = div('pics', card);
      picture('small', preview.before.image, row);
      div('arrow', row, '→');
      picture('big', preview.after.image, row);
    }
    fileLine(preview.before, 'was', card);
    fileLine(preview.after, 'now', card);
  } else {
    if (preview.before.image) picture('big', preview.before.image, div('pics alone', card));
    fileLine(preview.before, 'was', card);
  }
  if (preview.note) {
    const p = document.createElement('p');
    p.className = 'note';
    p.textContent = preview.note;
    card.appendChild(p);
  }
  if (!preview.after && !preview.note) {
    const p = document.createElement('p');
    p.className = 'muted';
    p.textContent = "Point at an option to see what you'll get.";
    card.appendChild(p);
  }
  const more = moreLine(preview.more);
  if (more) {
    const p = document.createElement('p');
    p.className = 'muted';
    p.textContent = more;
    card.appendChild(p);
  }
}

function openWheel(payload) {
  // Put away, the window showed nothing; from now on it shows this opening.
  delete document.documentElement.dataset.parked;
  document.body.classList.remove('warm');
  state.title = String(payload.title ?? '');
  state.radii = payload.radii;
  state.slices = Array.isArray(payload.slices) ? payload.slices : [];
  state.local = false;
  state.hovered = [];
  panel.className = `pv ${payload.side === 'left' ? 'left' : 'right'}`;
  showPreview(null);
  drawWheel();
  svg.classList.remove('pop');
  void svg.getBoundingClientRect();
  svg.classList.add('pop');
  state.opening += 1;
  told = null;
  wanted.path = [];
  wanted.preview = null;
  wanted.dirty = unblended();
  if (wanted.dirty) pump();
}

listenEvent('wheel-open', ({ payload }) => openWheel(payload));
listenEvent('wheel-hover', ({ payload }) => {
  if (!state.local) setHover(payload && payload.path);
});
document.addEventListener('mousemove', (e) => {
  if (!state.slices.length) return;
  state.local = true;
  const path = hitTest(shownHover(), e.clientX - window.innerWidth / 2, e.clientY - window.innerHeight / 2,
    state.slices, state.radii);
  if (keyOf(path) !== keyOf(shownHover())) setHover(path);
});
listenEvent('wheel-preview', ({ payload }) => setPreview(payload));

const send = (name) => invokeCommand(name).catch(() => {});
document.addEventListener('mousedown', (e) => {
  e.preventDefault();
  send(e.button === 0 ? 'wheel_click' : 'wheel_cancel');
});
document.addEventListener('contextmenu', (e) => e.preventDefault());
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') send('wheel_cancel');
});
// Before the first opening the window is drawn out of sight: a wheel drawn then, all but clear,
// with a group open, has the engine ready to draw the first real one at once.
function warmUp() {
  const slices = [];
  for (let i = 0; i < 5; i++) {
    slices.push({ path: [i], label: 'Group', hint: 'hint', angle: i * 72, span: 72, leaf: false });
    for (let k = 0; k < 3; k++) {
      slices.push({ path: [i, k], label: 'Two words', hint: 'hint', angle: i * 72 - 24 + k * 24, span: 24, leaf: true });
    }
  }
  openWheel({ title: 'Warm', radii: state.radii, slices, side: 'right' });
  document.body.classList.add('warm');
  applyHover([0, 1]);
  const image = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGMwaDgARAwQCgAmDgXBriEUMQAAAABJRU5ErkJggg==';
  showPreview({ before: { name: 'a.png', detail: '1 KB', image }, after: { name: 'a.jpg', detail: '1 KB', image }, more: 2 });
}
warmUp();
performance.mark('page-drawn');
