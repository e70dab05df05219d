// What the gallery page computes without the page: search texts, card kinds, captions, the
// transform choices and the key table.
import { fileName as nameOf } from '../shared/paths.js';
import { relativeTime } from '../shared/relative-time.js';

export const views = ['saved', 'recent', 'reminders'];

export function nextView(view, step) {
  const at = views.indexOf(view);
  return views[(at + step + views.length) % views.length];
}

const friendlyNames = {
  chrome: 'Chrome', msedge: 'Edge', firefox: 'Firefox', brave: 'Brave', opera: 'Opera', winword: 'Word',
  excel: 'Excel', powerpnt: 'PowerPoint', outlook: 'Outlook', onenote: 'OneNote', explorer: 'File Explorer',
  notepad: 'Notepad', code: 'VS Code', snippingtool: 'Snipping Tool', teams: 'Teams', 'ms-teams': 'Teams',
  slack: 'Slack', discord: 'Discord', whatsapp: 'WhatsApp', spotify: 'Spotify', figma: 'Figma', acrobat: 'Acrobat',
  acrord32: 'Acrobat Reader',
};

export function friendlySource(source) {
  if (source === null || source === undefined || source === '') return '';
  const key = String(source).toLowerCase();
  return Object.hasOwn(friendlyNames, key) ? friendlyNames[key] : String(source);
}

const iconsByExtension = [
  ['📕', ['pdf']],
  ['📝', ['doc', 'docx', 'txt', 'md']],
  ['📊', ['xls', 'xlsx', 'csv']],
  ['📽️', ['ppt', 'pptx']],
  ['🗜️', ['zip', 'rar', '7z']],
  ['🎵', ['mp3', 'wav', 'm4a']],
  ['🎬', ['mp4', 'mov', 'mkv']],
  ['⚙️', ['exe', 'msi']],
];

// The history and the saved items keep a path whose name isn't UTF-8 as a file:// URI of its
// bytes; shown, the bytes are read as UTF-8, with U+FFFD for what isn't.
export function shownPath(path) {
  const text = String(path ?? '');
  if (!text.startsWith('file://')) return text;
  const rest = text.slice('file://'.length);
  const bytes = [];
  for (let i = 0; i < rest.length; i++) {
    const hex = rest.slice(i + 1, i + 3);
    if (rest[i] === '%' && /^[0-9a-fA-F]{2}$/.test(hex)) {
      bytes.push(parseInt(hex, 16));
      i += 2;
    } else {
      bytes.push(...new TextEncoder().encode(rest[i]));
    }
  }
  return new TextDecoder('utf-8').decode(new Uint8Array(bytes));
}

export function fileName(path) {
  return nameOf(shownPath(path));
}

export function fileIcon(path) {
  const name = fileName(path);
  const dot = name.lastIndexOf('.');
  const ext = dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
  for (const [icon, exts] of iconsByExtension) {
    if (exts.includes(ext)) return icon;
  }
  return '📄';
}

export function sizeLabel(bytes) {
  if (!bytes) return '';
  if (bytes > 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  if (bytes > 1e6) return `${(bytes / 1e6).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1000))} KB`;
}

// ---- recent cards ----

export function isLinkText(text) {
  return /^(https?:\/\/|www\.)\S+$/i.test(String(text).trim());
}

export function isColourText(text) {
  const t = String(text).trim();
  return /^#([0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(t)
    || /^rgba?\([0-9\s.,%]*\)$/i.test(t)
    || /^hsla?\([0-9\s.,%deg]*\)$/i.test(t);
}

// "text", "link", "color", "image" or "files".
export function recentKind(clip) {
  if (clip.kind === 'image') return 'image';
  if (clip.kind === 'files') return 'files';
  const text = clip.text ?? '';
  if (isLinkText(text)) return 'link';
  if (isColourText(text)) return 'color';
  return 'text';
}

export function filesCaption(files) {
  const list = files ?? [];
  if (list.length === 0) return '';
  const first = fileName(list[0]);
  return list.length > 1 ? `${first} + ${list.length - 1} more` : first;
}

export function pictureCaption(size) {
  return Array.isArray(size) && size.length === 2 ? `Picture · ${size[0]}×${size[1]}` : 'Picture';
}

// The line at the foot of a recent card: friendly source and age, empty parts left out.
export function recentFoot(clip, nowSeconds) {
  return [friendlySource(clip.source), relativeTime(clip.copiedAt, nowSeconds)].filter((p) => p !== '').join(' · ');
}

// A note's text in pieces: plain text, and each fill-in as { fill, label }.
const fillLabels = { '{date}': 'date', '{isodate}': 'date', '{time}': 'time', '{weekday}': 'weekday', '{clipboard}': 'last copied' };

export function noteParts(text) {
  const parts = [];
  const re = /\{(?:date|isodate|time|weekday|clipboard)\}/g;
  let at = 0;
  for (const m of String(text ?? '').matchAll(re)) {
    if (m.index > at) parts.push({ text: text.slice(at, m.index) });
    parts.push({ fill: m[0], label: fillLabels[m[0]] });
    at = m.index + m[0].length;
  }
  if (at < String(text ?? '').length) parts.push({ text: text.slice(at) });
  return parts;
}

// ---- search and entries ----

export function searchText(view, item) {
  if (view === 'saved') return [item.name ?? '', item.text ?? '', shownPath(item.path)].join(' ');
  if (view === 'recent') return [item.text ?? '', ...(item.files ?? []).map(shownPath), friendlySource(item.source)].join(' ');
  return String(item.text ?? '');
}

export function filterEntries(view, items, query) {
  const q = String(query).trim().toLowerCase();
  const out = [];
  for (const item of items) {
    if (q === '' || searchText(view, item).toLowerCase().includes(q)) out.push({ view, id: item.id, item });
  }
  return out;
}

export function emptyText(view, query) {
  if (String(query).trim() !== '') return 'Nothing matches.';
  if (view === 'saved') return 'Nothing saved yet. Click + Note, drop files here, or keep something from Recent with ★.';
  if (view === 'recent') return 'Copy something and it shows up here.';
  return 'No reminders. Click + Reminder (Ctrl+R) to add one.';
}

// ---- the paste stack ----

export function toggleStacked(stack, id) {
  return stack.includes(id) ? stack.filter((x) => x !== id) : [...stack, id];
}

export function pruneStack(stack, clips) {
  const ids = new Set(clips.map((c) => c.id));
  return stack.filter((id) => ids.has(id));
}

export function stackLabel(stack) {
  return `${stack.length} in stack · Start`;
}

// ---- transforms ----

const transforms = {
  ocr: ['Copy text from picture', 'reads the words in it'],
  png: ['Paste as PNG file', 'for apps and folders'],
  jpg: ['Paste as JPG file', 'smaller file'],
  shrink: ['Shrink to 1280 px', 'then paste'],
  save: ['Save to Pictures', null],
  paths: ['Paste full paths', 'as text'],
  names: ['Paste file names', 'as text'],
  json: ['Tidy JSON', 'indented'],
  jsonmin: ['Compact JSON', 'one line'],
  tidy: ['Clean up spaces', 'trim and squeeze'],
  upper: ['UPPERCASE', null],
  lower: ['lowercase', null],
  title: ['Title Case', null],
  oneline: ['Join into one line', null],
  sort: ['Sort lines', 'A to Z'],
  dedupe: ['Remove duplicate lines', null],
  urldecode: ['Decode URL', '%20 → space'],
  urlencode: ['Encode for URL', 'space → %20'],
};

function holdsJson(text) {
  const t = text.trim();
  if (!t.startsWith('[') && !t.startsWith('{')) return false;
  try {
    JSON.parse(t);
    return true;
  } catch {
    return false;
  }
}

// The choices of the menu for one clip, in order: { id, label, hint }. `picturesFolder` is the
// hint of "save", the folder's name as this system writes it.
export function transformChoices(clip, picturesFolder) {
  let ids;
  if (clip.kind === 'image') {
    ids = ['ocr', 'png', 'jpg', 'shrink', 'save'];
  } else if (clip.kind === 'files') {
    ids = ['paths', 'names'];
  } else {
    const text = clip.text ?? '';
    ids = [];
    if (holdsJson(text)) ids.push('json', 'jsonmin');
    ids.push('tidy', 'upper', 'lower', 'title', 'oneline');
    if (/[\r\n]/.test(text.trim())) ids.push('sort', 'dedupe');
    if (/%[0-9a-f]{2}/i.test(text)) ids.push('urldecode');
    ids.push('urlencode');
  }
  return ids.map((id) => ({ id, label: transforms[id][0], hint: id === 'save' ? picturesFolder : transforms[id][1] }));
}

// ---- keys ----

// What a key press on the page does, by the first row that matches `s`, the page's situation:
// { key, ctrl, shift, inEditor, menuOpen, caretAtEnd, caretAtStart, searchSelection, pageSelection,
//   searchEmpty, selectedView (null without a selected card), stackLength }.
// Answers { action, prevent } or null; `action` is one of the names below, or a digit's
// "choose-<n>" (n from 0).
export function keyAction(s) {
  const key = s.key.length === 1 ? s.key.toLowerCase() : s.key;
  const ctrl = s.ctrl;
  if (s.inEditor) {
    if (key === 'Escape') return { action: 'editor-cancel', prevent: false };
    if (key === 'Enter' && ctrl) return { action: 'editor-save', prevent: false };
    return null;
  }
  if (s.menuOpen) return { action: 'menu', prevent: false };
  const on = (action, prevent = true) => ({ action, prevent });
  if (key === 'Escape') return on('hide', false);
  if (key === 'ArrowRight' && !ctrl && s.caretAtEnd) return on('next');
  if (key === 'ArrowLeft' && !ctrl && s.caretAtStart && !s.searchSelection) return on('previous');
  if (key === 'ArrowDown' && s.selectedView === 'recent') return on('menu-open');
  if (key === 'Tab') return on(s.shift ? 'view-previous' : 'view-next');
  if (key === 'Enter' && ctrl && s.stackLength > 0) return on('stack-start');
  if (key === 'Enter' && !ctrl && s.selectedView === 'reminders') return on('reminder-edit');
  if (key === 'Enter' && !ctrl) return on('choose');
  if (ctrl && /^[1-9]$/.test(key)) return on(`choose-${Number(key) - 1}`);
  if (ctrl && key === 'c' && s.selectedView !== null && !s.pageSelection && !s.searchSelection) return on('copy');
  if (ctrl && key === 'r') return on('reminder-new');
  if (ctrl && key === 'n') return on('note-new');
  if (ctrl && key === 'd' && s.selectedView === 'recent') return on('keep');
  if (ctrl && key === 's' && s.selectedView === 'recent') return on('stack-toggle');
  if (key === 'Delete' && s.selectedView !== null && s.searchEmpty) return on('remove', false);
  return null;
}
