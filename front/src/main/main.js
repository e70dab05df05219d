import '../shared/filetypes.css';
import './main.css';
import './home.css';
import './settings.css';
import './shortcuts.css';
import { invokeCommand, listenEvent, shellEvents, commandsIdle } from '../shared/transport.js';
import { keepPageInApp } from '../shared/keep-in-app.js';
import { byId, isOutsideLink, ideaMailto, placeholderAddress, nextFrameDrawn } from './helpers.js';
import { make } from '../shared/make.js';
import { showPage, applyKeyCaptions } from './frame.js';
import { addChosenFiles, clearChosenFiles, initHome } from './home.js';
import { initSavings } from './home-savings.js';
import { initSettings } from './settings.js';
import { initShortcuts } from './shortcuts.js';
import { initUpdates } from './updates.js';
import { initTrim } from './trim.js';
import { initShare } from './share.js';
import './share.css';
import './trim.css';
import './welcome.css';
import './glass.css';
import { initGlass } from './glass.js';
import { initGlassShadows } from './glass-shadow.js';
import { initWelcome } from './welcome.js';
import './notes.css';
import { initNotes } from './notes.js';
import { openUrl } from './shell.js';
import { feedbackAddress, privacyUrl, termsUrl, licencesUrl } from './links.js';

keepPageInApp();
// Before the first fills: every frame after them draws the panels' shadows from their picture.
initGlassShadows();

// ---- key captions ----

// Asked before the tabs' first fills, so it never waits for a free connection behind them.
invokeCommand('settings_get')
  .then(applyKeyCaptions)
  .catch(() => {});

initSavings();
initHome();
initSettings();
initShortcuts();
initUpdates();
initTrim();
initShare();
initWelcome();
initNotes();

// ---- tabs ----

for (const tab of document.querySelectorAll('.tab')) {
  tab.addEventListener('click', () => showPage(tab.dataset.tab));
}
document.addEventListener('click', (e) => {
  const go = e.target instanceof Element ? e.target.closest('[data-go]') : null;
  if (!go) return;
  document.querySelector(`.tab[data-tab="${CSS.escape(go.dataset.go)}"]`)?.click();
});

listenEvent('open-tab', ({ payload }) => showPage(payload));
listenEvent('add-files', ({ payload }) => {
  showPage('home');
  clearChosenFiles();
  addChosenFiles(payload);
});

// ---- dropped files ----

const shareShown = () => !byId('tab-share').hidden;
const dropTarget = () => (shareShown() ? byId('share-pick') : byId('drop'));
function clearHover() {
  byId('share-pick').classList.remove('hover');
  byId('drop').classList.remove('hover');
}

listenEvent(shellEvents.dragEnter, () => dropTarget().classList.add('hover'));
listenEvent(shellEvents.dragOver, () => dropTarget().classList.add('hover'));
listenEvent(shellEvents.dragLeave, clearHover);
listenEvent(shellEvents.dragDrop, ({ payload }) => {
  clearHover();
  const paths = Array.isArray(payload?.paths) ? payload.paths : [];
  if (shareShown()) {
    document.dispatchEvent(new CustomEvent('share-drop', { detail: paths }));
  } else {
    addChosenFiles(paths);
  }
});

// ---- outside links ----

document.addEventListener(
  'click',
  (e) => {
    const link = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (!link) return;
    const href = link.getAttribute('href');
    if (!isOutsideLink(href)) return;
    e.preventDefault();
    openUrl(link.href).catch(() => {});
  },
  true,
);

// ---- idea box ----

// Only addresses that lead somewhere are shown; without a feedback mailbox there is no one to
// send an idea to, so the box asks for none.
const footLinks = [['link-privacy', 'Privacy policy', privacyUrl], ['link-terms', 'Terms', termsUrl],
  ['link-licences', 'Licences', licencesUrl], ['link-feedback', feedbackAddress, `mailto:${feedbackAddress}`]]
  .filter(([, , href]) => !placeholderAddress(href));
const foot = byId('idea-foot');
foot.replaceChildren('Ostrolune keeps everything on this PC.', ...footLinks.flatMap(([id, text, href], i) => {
  const a = make('a', null, text);
  a.id = id;
  a.href = href;
  return [i === 0 ? ' ' : ' \u00b7 ', a];
}));
for (const el of document.querySelectorAll('.idea-ask')) el.hidden = placeholderAddress(`mailto:${feedbackAddress}`);

byId('idea-send').addEventListener('click', async () => {
  const box = byId('idea');
  const status = byId('idea-status');
  const text = box.value.trim();
  if (text === '') {
    status.textContent = 'Write your idea first.';
    return;
  }
  try {
    await openUrl(ideaMailto(feedbackAddress, text, byId('update-status')?.textContent ?? ''));
  } catch {
    return;
  }
  status.textContent = 'Your email app has it ready to send. Thank you!';
  box.value = '';
});

// ---- settled ----

// The page has settled once it has loaded, every first fill has its answer and the frame that
// shows them is drawn: marked for whoever measures the start (a performance mark and an
// attribute on the root).
const loaded = new Promise((done) => {
  if (document.readyState === 'complete') done();
  else addEventListener('load', () => done(), { once: true });
});
loaded
  .then(commandsIdle)
  .then(nextFrameDrawn)
  .then(() => {
    performance.mark('ostl-settled');
    document.documentElement.dataset.settled = '';
    // The glass's refraction costs every frame it covers: it comes once the filled page is drawn.
    initGlass();
  });
