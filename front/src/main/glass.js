// Thick-glass panels: behind each panel the backdrop is refracted near the edges by a displacement
// map, with a light rim; both pictures are computed here once per panel size. The refracted
// backdrop itself is drawn once into a picture per panel size and place, and the lens shows it:
// the main window's web view paints without compositing and would run the lens's SVG filter again
// at every paint of its panel. The filter stays on the lens, and shows while its picture is being
// redrawn.
import backdropUrl from '../pictures/backdrop-lg.webp';

import { commandsIdle } from '../shared/transport.js';
import { nextFrameDrawn } from './helpers.js';
import {
  kScale, kOverhang, kFallbackRadius, kSaturate, kBrightness, glassMapPixels, refractedPixels, tintedBackdrop,
} from './glass-maps.js';

// ---- page ----

const panels = [];
let defs = null;
const SVG = 'http://www.w3.org/2000/svg';

function pictureUrl(width, height, bytes) {
  const canvas = new OffscreenCanvas(width, height);
  canvas.getContext('2d').putImageData(new ImageData(bytes, width, height), 0, 0);
  return canvas.convertToBlob({ type: 'image/png' }).then((blob) => URL.createObjectURL(blob));
}

function mapPictures(p) {
  return Promise.all([pictureUrl(p.width, p.height, p.map), pictureUrl(p.width, p.height, p.rim)])
    .then(([map, rim]) => ({ map, rim }));
}

function svgDefs() {
  if (defs) return defs;
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('width', '0');
  svg.setAttribute('height', '0');
  svg.setAttribute('aria-hidden', 'true');
  svg.style.position = 'absolute';
  defs = document.createElementNS(SVG, 'defs');
  svg.append(defs);
  document.body.append(svg);
  return defs;
}

function makeFilter(id) {
  const el = (name, attrs) => {
    const e = document.createElementNS(SVG, name);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
    return e;
  };
  const filter = el('filter', { id, x: '0', y: '0', width: '100%', height: '100%', filterUnits: 'userSpaceOnUse',
    'color-interpolation-filters': 'sRGB' });
  const image = el('feImage', { result: 'shape', preserveAspectRatio: 'none' });
  filter.append(
    el('feFlood', { 'flood-color': 'rgb(128,128,128)', result: 'flat' }),
    image,
    el('feComposite', { in: 'shape', in2: 'flat', operator: 'over', result: 'map' }),
    el('feDisplacementMap', { in: 'SourceGraphic', in2: 'map', scale: String(kScale), xChannelSelector: 'R', yChannelSelector: 'G' }),
  );
  svgDefs().append(filter);
  return image;
}

// ---- the backdrop under the window ----

// The backdrop stretched to the window's inner size in device pixels, as the lenses lay it out,
// in the colours their filter gives it; made again when the window's size or scale changes.
let backdropPicture = null;
let backdropPixels = null;

async function windowBackdrop(width, height) {
  if (backdropPixels?.width === width && backdropPixels?.height === height) return backdropPixels;
  if (!backdropPicture) {
    backdropPicture = new Image();
    backdropPicture.src = backdropUrl;
  }
  await backdropPicture.decode();
  if (backdropPixels?.width === width && backdropPixels?.height === height) return backdropPixels;
  const canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  ctx.drawImage(backdropPicture, 0, 0, width, height);
  backdropPixels = { width, height, data: tintedBackdrop(ctx.getImageData(0, 0, width, height).data) };
  return backdropPixels;
}

// ---- a panel's pictures ----

function measure(panel) {
  const rect = panel.el.getBoundingClientRect();
  const radius = parseFloat(getComputedStyle(panel.el).borderTopLeftRadius) || kFallbackRadius;
  const scale = devicePixelRatio || 1;
  // The refraction's picture: the panel's place and size in device pixels, and the window's size.
  const device = [rect.left, rect.top, rect.width, rect.height, innerWidth, innerHeight].map((v) => Math.round(v * scale));
  return {
    rect,
    radius,
    scale,
    device,
    size: `${Math.round(rect.width)}x${Math.round(rect.height)}x${radius}`,
    place: `${device.join(',')}x${radius}`,
  };
}

function placeLens(panel, rect = panel.el.getBoundingClientRect()) {
  panel.lens.style.backgroundSize = `${innerWidth}px ${innerHeight}px`;
  panel.lens.style.backgroundPosition = `${kOverhang - rect.left}px ${kOverhang - rect.top}px`;
}

const nextTask = () => new Promise((done) => setTimeout(done, 0));

// Draws what the panel's pictures lack for its present size and place: the maps (the filter's and
// the rim) when its size changed, the refraction when its size or place did. Each step is a task
// of its own, so that a frame due meanwhile is not held up by them all.
async function drawPanel(panel) {
  let m = measure(panel);
  panel.hidden = m.rect.width < 4;
  if (panel.hidden) return;
  if (m.size !== panel.key) {
    panel.key = m.size;
    panel.maps = glassMapPixels(m.rect.width, m.rect.height, m.radius);
    await nextTask();
    const { map, rim } = await mapPictures(panel.maps);
    if (panel.key !== m.size) return;  // a newer size won meanwhile
    panel.image.setAttribute('href', map);
    panel.image.setAttribute('x', String(kOverhang));
    panel.image.setAttribute('y', String(kOverhang));
    panel.image.setAttribute('width', String(m.rect.width));
    panel.image.setAttribute('height', String(m.rect.height));
    panel.rim.style.backgroundImage = `url("${rim}")`;
  }
  if (m.place === panel.place) {
    // Back where its picture was drawn.
    panel.lens.classList.remove('lg-moved');
    panel.lens.classList.add('lg-drawn');
    return;
  }
  const { place } = m;
  const [x, y, w, h, ww, wh] = m.device;
  const backdrop = await windowBackdrop(ww, wh);
  await nextTask();
  m = measure(panel);
  // It moved or changed while the backdrop was being read: once more.
  if (m.size !== panel.key || m.place !== place) return drawPanel(panel);
  const pixels = refractedPixels(backdrop.data, ww, wh, x, y, w, h, panel.maps, m.scale);
  const canvas = panel.picture;
  canvas.width = w;
  canvas.height = h;
  canvas.getContext('2d').putImageData(new ImageData(pixels, w, h), 0, 0);
  canvas.style.width = `${m.rect.width}px`;
  canvas.style.height = `${m.rect.height}px`;
  panel.place = m.place;
  panel.lens.classList.remove('lg-moved');
  panel.lens.classList.add('lg-drawn');
}

// Pictures are drawn one panel per task, after the frame that asked for them: a page switch or a
// resize paints first. A batch's `done` is called once its panels are drawn.
const waiting = [];
let building = false;

function buildNext() {
  const job = waiting.shift();
  if (!job) {
    building = false;
    return;
  }
  drawPanel(job.panel)
    .catch(() => {})
    .finally(() => {
      job.done?.();
      setTimeout(buildNext, 0);
    });
}

function queueDraw(panel, done) {
  const queued = waiting.findIndex((job) => job.panel === panel);
  if (queued >= 0) {
    const { done: before } = waiting[queued];
    waiting.splice(queued, 1);
    if (before) {
      const after = done;
      done = () => { before(); after?.(); };
    }
  }
  waiting.push({ panel, done });
  if (!building) {
    building = true;
    setTimeout(buildNext, 0);
  }
}

export function refreshGlass(panel) {
  const m = measure(panel);
  placeLens(panel, m.rect);
  if (m.rect.width < 4 || (m.size === panel.key && m.place === panel.place)) return;
  // A panel that only moved (a scroll, the window's size) keeps its picture until the new one is
  // drawn: shown through the filter between the two, the refraction would flicker at every step.
  // A new size shows the backdrop through its filter until then.
  if (m.size === panel.key && panel.place) panel.lens.classList.add('lg-moved');
  else panel.lens.classList.remove('lg-drawn', 'lg-moved');
  queueDraw(panel);
}

function makePanel(el) {
  const id = `lg-${panels.length}`;
  const image = makeFilter(id);
  const lens = document.createElement('div');
  lens.className = 'lg-lens';
  lens.dataset.filter = id;
  lens.style.backgroundImage = `url("${backdropUrl}")`;
  lens.style.filter = `url(#${id}) saturate(${kSaturate}) brightness(${kBrightness})`;
  const picture = document.createElement('canvas');
  lens.append(picture);
  const rim = document.createElement('div');
  rim.className = 'lg-rim';
  const panel = { el, lens, rim, image, picture, key: '', place: '', maps: null, hidden: false };
  panels.push(panel);
  return panel;
}

const shownPanels = () => panels.filter((p) => p.el.classList.contains('lg'));
const refreshAll = () => shownPanels().forEach(refreshGlass);

function showGlass(panel) {
  panel.el.prepend(panel.lens, panel.rim);
  panel.el.classList.add('lg');
  placeLens(panel);
  // A panel that changes size may move the others.
  new ResizeObserver(refreshAll).observe(panel.el);
}

export function attachGlass(el) {
  const panel = makePanel(el);
  showGlass(panel);
  refreshGlass(panel);
  return panel;
}

// Panels get the glass once they are shown: at first those of the page in view, after the next
// paint, and a page shown later once its own first fills are in and drawn (until then its panels
// keep the plain frosted look; drawing the lenses of a page just shown doubled the time to show it).
// A page's panels take the glass together, once their pictures are drawn; one whose page was left
// before its picture was drawn stays plain until its page is shown again.
const preparing = new Set();

function attachShown() {
  const fresh = [...document.querySelectorAll('.glass:not(.drop):not(.lg)')]
    .filter((el) => el.getBoundingClientRect().width >= 4)
    .map((el) => panels.find((p) => p.el === el) ?? makePanel(el))
    .filter((p) => !preparing.has(p));
  let left = fresh.length;
  const ready = () => {
    if (--left > 0) return;
    for (const panel of fresh) {
      preparing.delete(panel);
      if (panel.place) showGlass(panel);
    }
    // Those left plain because their page was left: it may be in view again meanwhile.
    if (fresh.some((p) => !p.place && p.hidden)) attachShown();
  };
  for (const panel of fresh) {
    preparing.add(panel);
    queueDraw(panel, ready);
  }
}

export function initGlass() {
  // With reduced transparency asked for, the panels keep their plain frosted look.
  if (matchMedia('(prefers-reduced-transparency: reduce)').matches) return;
  document.documentElement.style.setProperty('--lg-backdrop', `url("${backdropUrl}")`);
  nextFrameDrawn().then(attachShown);
  addEventListener('resize', refreshAll);
  document.addEventListener('scroll', refreshAll, true);
  const watchScale = () => {
    matchMedia(`(resolution: ${devicePixelRatio || 1}dppx)`).addEventListener('change', () => {
      refreshAll();
      watchScale();
    }, { once: true });
  };
  watchScale();
  document.addEventListener('page-shown', () => {
    commandsIdle()
      .then(nextFrameDrawn)
      .then(() => {
        attachShown();
        refreshAll();
      });
  });
}
