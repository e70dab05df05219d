// What the search page computes without the page: texts, marks and tiles.

// The age of a Unix time as the hit rows show it.
export function modifiedAgo(unixSeconds, nowMs = Date.now(), locale = undefined) {
  const secs = Math.max(0, Math.floor(nowMs / 1000) - unixSeconds);
  if (secs < 3600) return `${Math.max(1, Math.floor(secs / 60))} min ago`;
  if (secs < 86400) return `${Math.floor(secs / 3600)} h ago`;
  const days = Math.floor(secs / 86400);
  if (days === 1) return 'yesterday';
  if (days < 30) return `${days} days ago`;
  return new Date(unixSeconds * 1000).toLocaleDateString(locale, { day: 'numeric', month: 'short', year: 'numeric' });
}

export function hitSize(bytes) {
  if (bytes > 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  if (bytes > 1e6) return `${(bytes / 1e6).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1000))} KB`;
}

export function queryWords(text) {
  return text.toLowerCase().split(/\s+/).filter((w) => w.length > 0);
}

// The ranges of the name to mark: each plain word's first occurrence, ignoring case, taken in
// order of start and skipping any that starts inside one already taken.
export function markRanges(name, words) {
  const lower = name.toLowerCase();
  const ranges = [];
  for (const w of words) {
    if (!w || w.startsWith('.')) continue;
    const at = lower.indexOf(w);
    if (at >= 0) ranges.push([at, at + w.length]);
  }
  ranges.sort((a, b) => a[0] - b[0]);
  const taken = [];
  let end = 0;
  for (const r of ranges) {
    if (r[0] < end) continue;
    taken.push(r);
    end = r[1];
  }
  return taken;
}

// The text on a file's tile: its extension, upper case, at most 4 characters.
export function tileText(name) {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toUpperCase().slice(0, 4);
}

export function countText(query, hits) {
  if (query.trim() === '') return '';
  return hits >= 60 ? '60+ found' : `${hits} found`;
}

export function statusText(answer, nowMs = Date.now(), locale = undefined) {
  if (answer.total > 0) {
    let s = `${answer.total.toLocaleString(locale)} files`;
    if (answer.building) s += ' · updating…';
    else if (answer.builtAt !== 0) s += ` · updated ${modifiedAgo(answer.builtAt, nowMs, locale)}`;
    return s;
  }
  return answer.building ? 'Making the list of your files… (just the first time)' : '';
}

export function emptyText(answer, query) {
  if (answer.total === 0) return 'Getting your files ready. This takes a moment the first time.';
  return `Nothing matches "${query.trim()}".`;
}

export const kinds = [
  ['all', 'All', '#d6e2dd'],
  ['photo', 'Photos', 'var(--photo)'],
  ['pdf', 'PDFs', 'var(--pdf)'],
  ['video', 'Videos', 'var(--video)'],
  ['sound', 'Music', 'var(--sound)'],
  ['doc', 'Documents', 'var(--text-c)'],
  ['folder', 'Folders', 'var(--zip)'],
];
