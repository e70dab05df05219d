// The main window's frame: page switching, key captions and the toast.
import { byId, keyCaptions } from './helpers.js';

export const pageNames = ['home', 'shortcuts', 'snippets', 'share', 'settings', 'trim'];

export function shownPage() {
  const page = document.querySelector('main.page:not([hidden])');
  return page ? page.id.replace(/^tab-/, '') : null;
}

export function showPage(name) {
  // Names other than the pages' own change nothing.
  if (!pageNames.includes(name)) return;
  for (const tab of document.querySelectorAll('.tab')) tab.classList.toggle('active', tab.dataset.tab === name);
  for (const page of document.querySelectorAll('main.page')) page.hidden = page.id !== `tab-${name}`;
  document.dispatchEvent(new CustomEvent('page-shown', { detail: name }));
}

export function applyKeyCaptions(answer) {
  const c = keyCaptions(answer);
  const set = (el, text) => {
    if (el) el.textContent = text;
  };
  set(byId('side-wheel-key'), c.wheel);
  set(byId('side-gallery-key'), c.gallery);
  set(byId('side-search-key'), c.search);
  set(byId('home-search-key'), c.search);
  for (const el of document.querySelectorAll('.wheel-key')) el.textContent = c.wheel;
  for (const el of document.querySelectorAll('.gallery-key')) el.textContent = c.gallery;
}

const kToastMs = 2200;
let toastTimer = null;

export function showToast(text, bad = false) {
  const toast = byId('settings-toast');
  toast.textContent = String(text);
  toast.classList.toggle('bad', bad);
  toast.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toast.hidden = true;
  }, kToastMs);
}
