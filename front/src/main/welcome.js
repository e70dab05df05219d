// The welcome tour: five cards over the main window; the three key cards move on by themselves
// when the key they wait for is used.
import { invokeCommand, listenEvent } from '../shared/transport.js';
import { byId } from './helpers.js';
import { make } from '../shared/make.js';
import { showPage, keyTakenText } from './frame.js';
import markUrl from '../pictures/mark.svg';

export const cards = [
  { key: 'mark', title: 'Your keyboard just got more keys.',
    text: 'Ostrolune sits by the clock and gives keys new jobs. Here are the three you get straight away. Each one takes a second to try.',
    colour: '--photo', waits: null },
  { key: 'wheel', caption: 'side-wheel-key', fallback: 'Alt+Q', title: 'Change any file',
    text: 'Open {fileManager}, select a photo (or any file) and press Alt+Q. A wheel opens with what fits that file. Point, move out, click.',
    tryText: 'Try it now: select a file and press Alt+Q', colour: '--photo', waits: 'wheel' },
  { key: 'gallery', caption: 'side-gallery-key', fallback: 'Alt+V', title: 'Everything you copied',
    text: 'Copy as much as you like. Alt+V brings back the last things you copied, your notes and saved files, anywhere.',
    tryText: 'Try it now: press Alt+V', colour: '--text-c', waits: 'gallery' },
  { key: 'search', caption: 'side-search-key', fallback: 'Alt+Space', title: 'Find any file',
    text: "Press Alt+Space and type a few letters. Every file on your laptop, before you've finished typing.",
    tryText: 'Try it now: press Alt+Space', colour: '--zip', waits: 'search' },
  { key: 'plus', title: 'Now make one of your own',
    text: "Pick what you want a key to do from hundreds of things (mute, lock the PC, photos to JPG, open a website\u2026), then press the keys you want. That's it.",
    colour: '--video', waits: null },
];

// The caps of a key text: "Ctrl+Alt+Space" -> ["Ctrl", "Alt", "Space"].
export function keyCaps(text) {
  return String(text).split('+').filter((p) => p !== '');
}

export const kConfirmMs = 1400;
export const kLeaveMs = 220;

let current = 0;
let used = new Set();

const overlay = () => byId('welcome');

function capsFor(card) {
  const area = make('div', 'welcome-key');
  if (card.key === 'mark') {
    const img = make('img');
    img.src = markUrl;
    img.alt = '';
    area.append(img);
    return area;
  }
  const caps = card.key === 'plus' ? ['+'] : keyCaps(keyInUse(card));
  caps.forEach((c, i) => {
    if (i > 0) area.append(make('span', 'plus', '+'));
    area.append(make('kbd', null, c));
  });
  return area;
}

// The key a card names: the sidebar's caption, which follows the settings.
function keyInUse(card) {
  return byId(card.caption)?.textContent || card.fallback;
}

// A card's texts keep the default keys as written (only its caps follow the settings); a key the
// program couldn't get is said to be taken, and the card waits for no key.
// `takenText` is the desktop's own words for a refusal, when it gave them.
export function cardTexts(card, key, taken, fileManager, takenText = '') {
  const named = (text) => text.replace('{fileManager}', fileManager);
  return { text: named(card.text), tryText: taken ? takenText || keyTakenText(key) : card.tryText && named(card.tryText) };
}

// The first key card says once what this desktop needs before the keys work over every window.
export function cardNote(card, keysNote) {
  return card.key === cards.find((c) => c.waits)?.key ? String(keysNote ?? '') : '';
}

function draw() {
  const card = cards[current];
  const caption = card.caption ? byId(card.caption) : null;
  const taken = Boolean(caption?.classList.contains('key-off'));
  const texts = cardTexts(card, card.caption ? keyInUse(card) : '', taken, overlay().dataset.fileManager,
    caption?.dataset.takenText ?? '');
  const note = cardNote(card, overlay().dataset.keysNote);
  const box = make('div', 'welcome-card');
  box.style.setProperty('--card', `var(${card.colour})`);
  const dots = make('div', 'welcome-dots');
  cards.forEach((_, i) => dots.append(make('i', i === current ? 'on' : i < current ? 'past' : null)));
  const tryLine = make('p', 'welcome-try');
  if (card.waits) {
    if (taken) {
      tryLine.textContent = texts.tryText;
      tryLine.classList.add('bad');
    } else if (used.has(card.waits)) {
      tryLine.textContent = "\u2713 That's it. Nicely done.";
      tryLine.classList.add('ok');
    } else {
      tryLine.textContent = texts.tryText;
    }
  }
  const actions = make('div', 'welcome-actions');
  if (current < cards.length - 1) {
    const skip = make('button', 'link', 'Skip the tour');
    skip.addEventListener('click', () => closeTour(false));
    const next = make('button', 'primary', current === 0 ? 'Show me' : 'Next');
    next.addEventListener('click', () => goTo(current + 1));
    actions.append(skip, next);
  } else {
    const later = make('button', 'pill', 'Maybe later');
    later.addEventListener('click', () => closeTour(false));
    const makeKey = make('button', 'primary', 'Make a key');
    makeKey.addEventListener('click', () => closeTour(true));
    actions.append(later, makeKey);
  }
  box.append(dots, capsFor(card), make('h2', null, card.title), make('p', 'welcome-body', texts.text));
  if (note) box.append(make('p', 'welcome-note', note));
  box.append(tryLine, actions);
  overlay().replaceChildren(box);
  overlay().hidden = false;
}

function goTo(i) {
  current = i;
  draw();
}

export function startTour() {
  current = 0;
  used = new Set();
  overlay().classList.remove('leaving');
  draw();
}

function closeTour(makeKey) {
  const o = overlay();
  o.classList.add('leaving');
  setTimeout(() => {
    o.hidden = true;
    o.classList.remove('leaving');
  }, kLeaveMs);
  invokeCommand('onboarding_done').catch(() => {});
  if (makeKey) {
    showPage('shortcuts');
    byId('sc-new')?.click();
  }
}

function keyUsed(key) {
  if (overlay().hidden || overlay().classList.contains('leaving')) return;
  used.add(key);
  if (cards[current].waits !== key) return;
  draw();
  setTimeout(() => {
    if (!overlay().hidden && !overlay().classList.contains('leaving') && cards[current].waits === key) goTo(current + 1);
  }, kConfirmMs);
}

export function initWelcome() {
  listenEvent('key-used', ({ payload }) => keyUsed(String(payload)));
  byId('replay-welcome').addEventListener('click', startTour);
  invokeCommand('onboarding_needed').then((needed) => {
    if (needed === true) startTour();
  }, () => {});
}
