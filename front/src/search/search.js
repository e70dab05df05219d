import '../shared/filetypes.css';
import '../shared/glass.css';
import './search.css';
import { invokeCommand, listenEvent } from '../shared/transport.js';
import { keepPageInApp } from '../shared/keep-in-app.js';
import { dragOut } from '../shared/drag-out.js';
import { toaster } from '../shared/toast.js';
import { kindOfPath, kindColour } from '../shared/filetypes.js';
import { modifiedAgo, hitSize, markRanges, tileText, countText, statusText, emptyText, queryWords, kinds } from './logic.js';

keepPageInApp();
const box = document.getElementById('q');
const el = (id) => document.getElementById(id);

let kind = 'all';
let hits = [];
let selected = 0;
let querySeq = 0;
let typingTimer = 0;

function drawKinds() {
  const row = el('kinds');
  row.replaceChildren();
  for (const [id, label, colour] of kinds) {
    const pill = document.createElement('button');
    pill.type = 'button';
    pill.className = 'pill';
    pill.dataset.kind = id;
    pill.textContent = label;
    if (id === kind) {
      pill.classList.add('on');
      pill.style.background = colour;
    }
    // Keeps the focus in the box.
    pill.addEventListener('mousedown', (e) => e.preventDefault());
    pill.addEventListener('click', () => {
      kind = id;
      drawKinds();
      runQuery();
    });
    row.append(pill);
  }
}

// The steps of the window's last opening, as performance marks for whoever times it: the event
// came, its query was sent and answered, and the frame with the answer was painted.
const openingMarks = ['search-open', 'search-asked', 'search-answered', 'search-drawn'];

async function runQuery(opening = false) {
  clearTimeout(typingTimer);
  const mine = ++querySeq;
  const text = box.value;
  let answer;
  if (opening) performance.mark('search-asked');
  try {
    answer = await invokeCommand('search_query', { query: text, kind });
  } catch {
    return;  // the last hits stay
  }
  if (mine !== querySeq) return;
  if (opening) performance.mark('search-answered');
  hits = answer.hits;
  selected = 0;
  renderHits(answer, text);
  // A task queued from a frame's callback runs once that frame is painted.
  if (opening) requestAnimationFrame(() => setTimeout(() => performance.mark('search-drawn'), 0));
}

function markedName(name, words) {
  const out = document.createElement('div');
  out.className = 'name';
  let at = 0;
  for (const [a, b] of markRanges(name, words)) {
    out.append(name.slice(at, a));
    const m = document.createElement('mark');
    m.textContent = name.slice(a, b);
    out.append(m);
    at = b;
  }
  out.append(name.slice(at));
  return out;
}

function hitRow(hit, index, words) {
  const row = document.createElement('div');
  row.className = 'hit';
  row.dataset.index = String(index);
  const tile = document.createElement('div');
  tile.className = 'tile';
  if (hit.isDir) {
    tile.style.background = 'var(--zip)';
    tile.classList.add('folder');
  } else {
    tile.style.background = kindColour(kindOfPath(hit.name));
    tile.textContent = tileText(hit.name);
  }
  const text = document.createElement('div');
  text.className = 'text';
  const folder = document.createElement('div');
  folder.className = 'folder';
  folder.textContent = hit.folder;
  text.append(markedName(hit.name, words), folder);
  const meta = document.createElement('div');
  meta.className = 'meta';
  meta.textContent = hit.isDir ? modifiedAgo(hit.modified) : `${hitSize(hit.size)} · ${modifiedAgo(hit.modified)}`;
  row.append(tile, text, meta);

  row.addEventListener('mousemove', () => select(index, false));
  // A failed drag is not reported.
  dragOut(row, {
    begin: () => invokeCommand('search_drag', { path: hit.path }).catch(() => {}),
    click: () => doAction('open'),
  });
  return row;
}

function select(index, scroll) {
  if (hits.length === 0) return;
  selected = Math.max(0, Math.min(hits.length - 1, index));
  for (const row of el('list').children) row.classList.toggle('sel', row.dataset.index === String(selected));
  if (scroll) el('list').children[selected]?.scrollIntoView({ block: 'nearest' });
}

function renderHits(answer, text) {
  const blank = text.trim() === '';
  const words = queryWords(text);
  const heading = el('heading');
  heading.textContent = blank ? 'Recent files' : '';
  heading.hidden = !blank;
  el('count').textContent = countText(text, answer.hits.length);
  el('status').textContent = statusText(answer);
  const list = el('list');
  list.replaceChildren();
  if (answer.hits.length > 0) {
    answer.hits.forEach((h, i) => list.append(hitRow(h, i, words)));
    select(0, false);
  } else {
    const p = document.createElement('p');
    p.className = 'empty';
    p.textContent = emptyText(answer, text);
    list.append(p);
  }
}

const searchToast = toaster(el('toast'), { ms: 2200, hints: el('hints') });

async function doAction(action) {
  const hit = hits[selected];
  if (!hit) return;
  try {
    const said = await invokeCommand('search_do', { action, path: hit.path });
    if (said) searchToast(said, false);
  } catch (e) {
    searchToast(String(e), true);
  }
}

box.addEventListener('input', () => {
  clearTimeout(typingTimer);
  typingTimer = setTimeout(runQuery, 35);
});

document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') {
    e.preventDefault();
    if (box.value !== '') {
      box.value = '';
      runQuery();
    } else {
      invokeCommand('search_do', { action: 'hide' }).catch(() => {});
    }
  } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    select(selected + (e.key === 'ArrowDown' ? 1 : -1), true);
  } else if (e.key === 'Enter') {
    e.preventDefault();
    doAction(e.shiftKey ? 'reveal' : 'open');
  } else if (e.key === 'Tab') {
    e.preventDefault();
    doAction('change');
  } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'c') {
    const pageText = String(window.getSelection() ?? '');
    const boxText = box.selectionStart !== box.selectionEnd;
    if (pageText === '' && !boxText) {
      e.preventDefault();
      doAction('copy');
    }
  }
});

listenEvent('search-open', () => {
  for (const name of openingMarks) performance.clearMarks(name);
  performance.mark('search-open');
  box.focus();
  box.select();
  runQuery(true);
});
listenEvent('search-indexed', () => runQuery());

drawKinds();
box.focus();
// The first list drawn: the window may be shown once it is (the host draws it before then).
runQuery().finally(() => performance.mark('page-drawn'));
