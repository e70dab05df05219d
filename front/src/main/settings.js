// The Settings tab: every change is saved at once and the page then shows what was stored.
import { invokeCommand, errorText } from '../shared/transport.js';
import { byId } from './helpers.js';
import { make } from '../shared/make.js';
import { clearHistoryButton } from '../shared/clear-history.js';
import { showToast, applyKeyCaptions, keyRouteState } from './frame.js';
import { openDialog } from './shell.js';

// ---- pure logic ----

// The options of a key select. A stored key missing from the choices is offered as itself, so
// the select keeps a value and a later save sends the key that was stored, never an empty one.
export function keyOptions(pairs, stored) {
  const list = (Array.isArray(pairs) ? pairs : [])
    .filter((p) => Array.isArray(p) && p.length >= 2)
    .map(([value, label]) => [String(value), String(label)]);
  const key = String(stored ?? '');
  if (!list.some(([value]) => value === key)) list.push([key, key]);
  return list;
}

// The limit options after a load: the stored limit is added when none has it.
export function limitOptions(values, stored) {
  const text = String(stored);
  return values.includes(text) ? [...values] : [...values, text];
}

export function excludedLines(text) {
  return String(text ?? '').split(/\r?\n/);
}

export function settingsRecord(form) {
  return {
    wheelKey: form.wheelKey,
    galleryKey: form.galleryKey,
    recordClipboard: form.recordClipboard,
    historyLimit: Number(form.historyLimit),
    excludedApps: excludedLines(form.excluded),
    showWindowOnStart: form.showWindowOnStart,
    saveCopies: form.saveCopies,
    searchKey: form.searchKey,
    searchFolders: [...form.searchFolders],
  };
}

// What the video tools row shows. A build that fetches no FFmpeg (`downloadable` false) offers no
// download: the row says to install it (`missing`, the platform's words).
export function toolsStatus(ready, downloadable = true, missing = '') {
  if (ready) return { text: '\u2713 Ready', ok: true, download: false };
  if (!downloadable) return { text: missing, ok: false, download: false };
  return { text: 'Not downloaded yet', ok: false, download: true };
}

// Copies a text to the clipboard: the page's clipboard where it may, else a selected text area.
async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = make('textarea');
    area.value = text;
    document.body.append(area);
    area.select();
    const done = document.execCommand('copy');
    area.remove();
    return done;
  }
}

// Under each key row: by what the key works on this desktop, the desktop's refusal, or the line
// to add with its Copy button.
function drawKeyRoutes(answer) {
  const each = answer?.keys?.each ?? {};
  for (const name of ['wheel', 'gallery', 'search']) {
    const box = byId(`route-${name}`);
    const state = keyRouteState(each[name]);
    box.hidden = !state;
    box.classList.toggle('bad', Boolean(state?.taken));
    if (!state) {
      box.replaceChildren();
      continue;
    }
    const parts = [make('span', null, state.text)];
    if (state.line) {
      const lineRow = make('div', 'key-line');
      const copy = make('button', 'pill small', 'Copy');
      copy.addEventListener('click', async () => {
        showToast((await copyText(state.line)) ? 'Copied' : "Couldn't copy: select the line and copy it", false);
      });
      lineRow.append(make('code', null, state.line), copy);
      parts.push(lineRow);
    }
    box.replaceChildren(...parts);
  }
  const sw = answer?.keys?.desktopSwitch ?? {};
  byId('desktop-keys-row').hidden = sw.offered !== true;
  byId('set-desktop-keys').checked = sw.on === true;
}

// ---- page state ----

let currentSettings = null;
let searchFolderList = [];

function fillSelect(select, options, value) {
  select.replaceChildren(
    ...options.map(([v, label]) => {
      const o = make('option', null, label);
      o.value = v;
      return o;
    }),
  );
  select.value = value;
}

function drawFolders() {
  byId('search-folders').replaceChildren(
    ...searchFolderList.map((path) => {
      const chip = make('span', 'chip');
      chip.append(make('i', 'box'), make('span', 'name', path));
      chip.title = path;
      const x = make('button', 'x', '\u00d7');
      x.title = 'Stop searching here';
      x.addEventListener('click', () => {
        searchFolderList = searchFolderList.filter((p) => p !== path);
        saveSettings();
      });
      chip.append(x);
      return chip;
    }),
  );
}

export async function loadSettingsPage() {
  let answer;
  try {
    answer = await invokeCommand('settings_get');
  } catch {
    return;
  }
  if (!answer || typeof answer !== 'object') return;
  currentSettings = answer;
  const s = answer.settings ?? {};
  fillSelect(byId('set-wheel'), keyOptions(answer.wheelKeys, s.wheelKey), String(s.wheelKey ?? ''));
  fillSelect(byId('set-gallery'), keyOptions(answer.galleryKeys, s.galleryKey), String(s.galleryKey ?? ''));
  fillSelect(byId('set-search'), keyOptions(answer.searchKeys, s.searchKey), String(s.searchKey ?? ''));
  searchFolderList = Array.isArray(s.searchFolders) ? [...s.searchFolders] : [];
  drawFolders();
  byId('set-autostart').checked = answer.startWithWindows === true;
  byId('set-showwindow').checked = s.showWindowOnStart === true;
  byId('set-record').checked = s.recordClipboard === true;
  byId('set-savecopies').checked = s.saveCopies === true;
  showWindowLine();
  document.querySelector('#tab-settings .settings')?.removeAttribute('data-loading');
  const limit = byId('set-limit');
  const values = [...limit.options].map((o) => o.value);
  const wanted = String(s.historyLimit);
  for (const extra of limitOptions(values, wanted).slice(values.length)) {
    const o = make('option', null, extra);
    o.value = extra;
    limit.append(o);
  }
  limit.value = wanted;
  byId('set-excluded').value = Array.isArray(s.excludedApps) ? s.excludedApps.join('\n') : '';
  byId('set-excluded-scope').hidden = answer.excludedAppsScoped !== true;
  const status = byId('tools-status');
  const downloadable = answer.videoToolsDownload !== false;
  const tools = toolsStatus(answer.videoToolsReady === true, downloadable, status.dataset.missing ?? '');
  status.textContent = tools.text;
  status.classList.toggle('ok', tools.ok);
  byId('tools-download').hidden = !tools.download;
  const about = byId('tools-about');
  about.dataset.download ??= about.textContent;
  about.textContent = downloadable ? about.dataset.download : about.dataset.noDownload;
  applyKeyCaptions(answer);
  drawKeyRoutes(answer);
}

export async function saveSettings() {
  if (currentSettings === null) return;
  const record = settingsRecord({
    wheelKey: byId('set-wheel').value,
    galleryKey: byId('set-gallery').value,
    searchKey: byId('set-search').value,
    searchFolders: searchFolderList,
    recordClipboard: byId('set-record').checked,
    saveCopies: byId('set-savecopies').checked,
    showWindowOnStart: byId('set-showwindow').checked,
    historyLimit: byId('set-limit').value,
    excluded: byId('set-excluded').value,
  });
  try {
    await invokeCommand('settings_set', { settings: record });
    showToast('Saved');
  } catch (e) {
    showToast(errorText(e), true);
  }
  await loadSettingsPage();
}

// The line under "Show this window when Ostrolune starts" says what the switch's state does.
function showWindowLine() {
  const line = byId('set-showwindow-line');
  line.textContent = byId('set-showwindow').checked ? line.dataset.on : line.dataset.off;
}

// ---- wiring ----

export function initSettings() {
  for (const id of ['set-search', 'set-wheel', 'set-gallery', 'set-record', 'set-savecopies', 'set-limit',
    'set-showwindow', 'set-excluded']) {
    byId(id).addEventListener('change', saveSettings);
  }
  byId('set-showwindow').addEventListener('change', showWindowLine);
  byId('set-desktop-keys').addEventListener('change', async (e) => {
    try {
      await invokeCommand('keys_desktop_set', { on: e.target.checked });
      showToast('Saved');
    } catch (err) {
      showToast(errorText(err), true);
    }
    loadSettingsPage();
  });
  byId('set-autostart').addEventListener('change', async (e) => {
    try {
      await invokeCommand('autostart_set', { on: e.target.checked });
      showToast('Saved');
    } catch (err) {
      showToast(errorText(err), true);
    }
  });
  clearHistoryButton(byId('set-clear-history'), 'Clear all recent copies', () => showToast('Recent copies cleared'));
  byId('search-add').addEventListener('click', async () => {
    let answer;
    try {
      answer = await openDialog({ directory: true });
    } catch (e) {
      // Where no picker can be shown, the sentence says what to do instead.
      showToast(errorText(e), true);
      return;
    }
    const path = Array.isArray(answer) && answer.length === 1 ? answer[0] : answer;
    if (typeof path !== 'string' || searchFolderList.includes(path)) return;
    searchFolderList.push(path);
    saveSettings();
  });
  byId('search-now').addEventListener('click', () => {
    invokeCommand('search_rebuild').catch(() => {});
    showToast('Updating the list of your files\u2026');
  });
  byId('tools-download').addEventListener('click', async () => {
    const b = byId('tools-download');
    b.disabled = true;
    b.textContent = 'Downloading\u2026 (about 80 MB)';
    try {
      await invokeCommand('tools_download');
      showToast('Video tools ready');
    } catch (e) {
      showToast(errorText(e), true);
    }
    b.disabled = false;
    b.textContent = 'Download now';
    loadSettingsPage();
  });
  byId('open-crash').addEventListener('click', async () => {
    let text;
    try {
      text = await invokeCommand('open_crash_log');
    } catch (e) {
      text = errorText(e);
    }
    byId('crash-status').textContent = text == null ? '' : String(text);
  });
  document.addEventListener('page-shown', (e) => {
    if (e.detail === 'settings') loadSettingsPage();
  });
}
