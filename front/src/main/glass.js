// Thick-glass panels: behind each panel the backdrop is refracted near the edges by an SVG
// displacement map, with a light rim; both pictures are computed here once per panel size.
import backdropUrl from '../pictures/backdrop-lg.webp';

import { commandsIdle } from '../shared/transport.js';
import { nextFrameDrawn } from './helpers.js';
import { kScale, kOverhang, kFallbackRadius, glassMapPixels } from './glass-maps.js';

// ---- page ----

const panels = [];
let defs = null;
const SVG = 'http://www.w3.org/2000/svg';

function pictureUrl(width, height, bytes) {
  const canvas = new OffscreenCanvas(width, height);
  canvas.getContext('2d').putImageData(new ImageData(bytes, width, height), 0, 0);
  return canvas.convertToBlob({ type: 'image/png' }).then((blob) => URL.createObjectURL(blob));
}

export async function buildGlassMaps(w, h, r) {
  const p = glassMapPixels(w, h, r);
  const [map, rim] = await Promise.all([pictureUrl(p.width, p.height, p.map), pictureUrl(p.width, p.height, p.rim)]);
  return { map, rim };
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

function placeLens(panel) {
  const rect = panel.el.getBoundingClientRect();
  panel.lens.style.backgroundSize = `${innerWidth}px ${innerHeight}px`;
  panel.lens.style.backgroundPosition = `${kOverhang - rect.left}px ${kOverhang - rect.top}px`;
}

// Maps are built one panel per task, after the frame that asked for them: a page switch or a
// resize paints first, and the panels take their refraction a moment later.
const waiting = [];
let building = false;

function buildNext() {
  const job = waiting.shift();
  if (!job) {
    building = false;
    return;
  }
  applyMaps(job).finally(() => setTimeout(buildNext, 0));
}

export function refreshGlass(panel) {
  const rect = panel.el.getBoundingClientRect();
  const radius = parseFloat(getComputedStyle(panel.el).borderTopLeftRadius) || kFallbackRadius;
  const key = `${Math.round(rect.width)}x${Math.round(rect.height)}x${radius}`;
  placeLens(panel);
  if (key === panel.key || rect.width < 4) return;
  panel.key = key;
  const queued = waiting.findIndex((job) => job.panel === panel);
  if (queued >= 0) waiting.splice(queued, 1);
  waiting.push({ panel, key, width: rect.width, height: rect.height, radius });
  if (!building) {
    building = true;
    setTimeout(buildNext, 0);
  }
}

async function applyMaps({ panel, key, width, height, radius }) {
  if (panel.key !== key) return;  // a newer size won meanwhile
  const { map, rim } = await buildGlassMaps(width, height, radius);
  if (panel.key !== key) return;
  panel.image.setAttribute('href', map);
  panel.image.setAttribute('x', String(kOverhang));
  panel.image.setAttribute('y', String(kOverhang));
  panel.image.setAttribute('width', String(width));
  panel.image.setAttribute('height', String(height));
  panel.rim.style.backgroundImage = `url("${rim}")`;
}

export function attachGlass(el) {
  const id = `lg-${panels.length}`;
  const image = makeFilter(id);
  const lens = document.createElement('div');
  lens.className = 'lg-lens';
  lens.dataset.filter = id;
  lens.style.backgroundImage = `url("${backdropUrl}")`;
  lens.style.filter = `url(#${id}) saturate(1.35) brightness(1.04)`;
  const rim = document.createElement('div');
  rim.className = 'lg-rim';
  el.prepend(lens, rim);
  el.classList.add('lg');
  const panel = { el, lens, rim, image, key: '' };
  panels.push(panel);
  new ResizeObserver(() => refreshGlass(panel)).observe(el);
  return panel;
}

// Panels get the glass once they are shown: at first those of the page in view, after the next
// paint, and a page shown later once its own first fills are in and drawn (until then its panels
// keep the plain frosted look; drawing the lenses of a page just shown doubled the time to show it).
function attachShown() {
  for (const el of document.querySelectorAll('.glass:not(.drop):not(.lg)')) {
    if (el.getBoundingClientRect().width > 0) attachGlass(el);
  }
}

export function initGlass() {
  // With reduced transparency asked for, the panels keep their plain frosted look.
  if (matchMedia('(prefers-reduced-transparency: reduce)').matches) return;
  document.documentElement.style.setProperty('--lg-backdrop', `url("${backdropUrl}")`);
  nextFrameDrawn().then(attachShown);
  const placeAll = () => panels.forEach(placeLens);
  addEventListener('resize', placeAll);
  document.addEventListener('scroll', placeAll, true);
  document.addEventListener('page-shown', () => {
    commandsIdle()
      .then(nextFrameDrawn)
      .then(() => {
        attachShown();
        panels.forEach(refreshGlass);
      });
  });
}
