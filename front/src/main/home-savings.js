// The savings tally at the top of Home: the animated count of clicks saved, today's figure, the
// number of uses and the uses per kind.
import { invokeCommand, listenEvent } from '../shared/transport.js';
import { byId } from './helpers.js';
import { make } from '../shared/make.js';

// ---- pure logic ----

// Each kind's caption for one use and for any other count.
export const tallyKinds = [
  ['wheel', ['file changed', 'files changed'], 'var(--photo)'],
  ['paste', ['paste', 'pastes'], 'var(--text-c)'],
  ['search', ['file found', 'files found'], 'var(--zip)'],
  ['shortcut', ['your key', 'your keys'], 'var(--video)'],
  ['share', ['sent', 'sent'], 'var(--sound)'],
];

export const kTallyBaseMs = 300;
export const kTallyPerClickMs = 8;
export const kTallyMaxMs = 1200;

const count = (v) => (Number.isFinite(Number(v)) && Number(v) > 0 ? Number(v) : 0);

export function formatCount(n, locale) {
  return new Intl.NumberFormat(locale).format(n);
}

// What the band shows for a totals object (the answer of savings_get).
export function tallyView(totals, locale) {
  const uses = count(totals?.uses);
  const today = count(totals?.today);
  const byKind = totals?.byKind && typeof totals.byKind === 'object' ? totals.byKind : {};
  const kinds = [];
  for (const [kind, [one, many], colour] of tallyKinds) {
    const n = Object.hasOwn(byKind, kind) ? count(byKind[kind]) : 0;
    if (n > 0) kinds.push({ kind, caption: n === 1 ? one : many, colour, count: formatCount(n, locale) });
  }
  return {
    clicks: count(totals?.clicks),
    today: today > 0 ? `+${formatCount(today, locale)}` : '0',
    sub: uses > 0 ? `Over ${formatCount(uses, locale)} shortcut${uses === 1 ? '' : 's'}.` : 'Your first shortcut starts the count.',
    kinds,
    empty: uses === 0,
  };
}

// From the size of the change, so a smaller total arriving late never gives a negative or
// endless run.
export function tallyDuration(previous, target) {
  return Math.min(kTallyMaxMs, kTallyBaseMs + kTallyPerClickMs * Math.abs(target - previous));
}

// The count shown at share `s` of the run (held within 0..1), eased out.
export function tallyFrame(previous, target, s) {
  const t = Math.min(1, Math.max(0, Number.isFinite(s) ? s : 1));
  return Math.round(previous + (target - previous) * (1 - (1 - t) ** 3));
}

// ---- the band ----

let aimed = 0;
let frame = 0;
let eventShown = false;

const reducedMotion = () => globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;

function moveCount(target) {
  const el = byId('sv-clicks');
  const previous = aimed;
  aimed = target;
  if (frame) cancelAnimationFrame(frame);
  frame = 0;
  if (target === previous || reducedMotion()) {
    el.textContent = formatCount(target);
    delete el.dataset.counting;
    return;
  }
  const duration = tallyDuration(previous, target);
  const start = performance.now();
  const step = (now) => {
    const s = (now - start) / duration;
    el.textContent = formatCount(tallyFrame(previous, target, s));
    frame = s < 1 ? requestAnimationFrame(step) : 0;
    if (!frame) delete el.dataset.counting;
  };
  // Marked while it climbs, so that whoever waits for a still page can tell.
  el.dataset.counting = '';
  frame = requestAnimationFrame(step);
}

export function showTotals(totals) {
  const view = tallyView(totals);
  moveCount(view.clicks);
  byId('sv-today').textContent = view.today;
  byId('sv-sub').textContent = view.sub;
  byId('sv-kinds').replaceChildren(
    ...view.kinds.map(({ count: n, caption, colour }) => {
      const item = make('span', 'kind');
      const dot = make('i', 'dot');
      dot.style.background = colour;
      item.append(dot, make('b', null, n), document.createTextNode(` ${caption}`));
      return item;
    }),
  );
  byId('tally').classList.toggle('empty', view.empty);
}

function bump() {
  const el = byId('sv-clicks');
  el.classList.remove('bump');
  void el.offsetWidth; // restyle so the animation starts over
  el.classList.add('bump');
}

export function initSavings() {
  listenEvent('savings-changed', ({ payload }) => {
    if (!payload || typeof payload !== 'object') return;
    eventShown = true;
    showTotals(payload);
    bump();
  });
  invokeCommand('savings_get')
    .then((totals) => {
      // The event carries newer totals than an answer that was still on its way.
      if (totals && !eventShown) showTotals(totals);
    })
    .catch(() => {});
}
