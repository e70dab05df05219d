// Free-text search over the shortcut library: an exact phrase, a few sentence forms that name one
// entry, then a word-by-word score with synonyms, plural folding and one-letter typos.
import { searchTargets } from './shortcut-catalogue.js';

const synonymRows = [
  ['photo', 'foto fotos pix pic pics picture pictures photos image images img'],
  ['jpg', 'jpeg'],
  ['video', 'vid vids'],
  ['all', 'everything every'],
  ['them', 'em'],
  ['volume', 'vol sound audio'],
  ['up', 'louder'],
  ['down', 'quieter softer'],
  ['pc', 'computer laptop machine'],
  ['screen', 'screen monitor display'],
  ['shut', 'shutdown poweroff'],
  ['restart', 'reboot'],
  ['sign', 'logout logoff'],
  ['web', 'browser internet'],
  ['website', 'site webpage'],
  ['email', 'mail inbox e'],
  ['gmail', 'gmail'],
  ['screenshot', 'snip screengrab capture printscreen'],
  ['uppercase', 'caps capitals upper'],
  ['lowercase', 'lower'],
  ['to', 'convert turn into change make'],
  ['folder', 'folder folders directory'],
  ['documents', 'docs'],
  ['downloads', 'downloads'],
  ['song', 'song track tune'],
  ['music', 'music tunes'],
  ['play', 'pause resume'],
  ['next', 'skip'],
  ['prev', 'previous back last'],
  ['mute', 'silence unmute hush'],
  ['lock', 'lockscreen'],
  ['top', 'ontop pin pinned float'],
  ['dark', 'darkmode nightmode lightmode'],
  ['calc', 'calculator calc'],
  ['notepad', 'notepad texteditor'],
  ['zip', 'zip'],
  ['smaller', 'compress shrink smaller reduce resize'],
  ['merge', 'combine join'],
];
const synonyms = new Map(synonymRows.flatMap(([to, words]) => words.split(' ').map((w) => [w, to])));

const stopWords = new Set(('a an the my me i to it this that them these those should will would must need gonna please '
  + 'want wanna like can you could when press pressing for of on in with so just some be do does get let lets its').split(' '));

const popularTargets = ['media:mute', 'sys:lock', 'key:screenshot', 'media:play', 'media:next', 'key:desktop', 'sys:dark',
  'win:top', 'key:clipboard', 'media:up', 'media:down', 'key:snap-left', 'key:snap-right', 'key:new-tab', 'sys:sleep',
  'sys:screen-off', 'key:explorer', 'text:upper', 'text:plain'];
const popularRank = new Map(popularTargets.map((t, i) => [t, i]));

function fold(token) {
  const same = synonyms.get(token);
  if (same !== undefined) return same;
  if (token.length > 4 && token.endsWith('ies')) return `${token.slice(0, -3)}y`;
  if (token.length > 4 && token.endsWith('s') && !token.endsWith('ss')) {
    const single = token.slice(0, -1);
    return synonyms.get(single) ?? single;
  }
  return token;
}

export function tokenize(text) {
  return String(text).toLowerCase().replace(/[\u201c\u201d"'\u2019]/g, '')
    .split(/[^a-z0-9.+#:\\/-]+/).filter((t) => t !== '').map(fold);
}

export function queryWords(text) {
  return tokenize(text).filter((t) => !stopWords.has(t));
}

// One substitution, insertion or deletion turns one word into the other (words of 4 or more).
export function oneEditAway(t, w) {
  if (w.length < 4 || Math.abs(t.length - w.length) > 1) return false;
  let i = 0;
  let j = 0;
  let edits = 0;
  while (i < t.length && j < w.length) {
    if (t[i] === w[j]) {
      i += 1;
      j += 1;
      continue;
    }
    if (edits === 1) return false;
    edits += 1;
    if (t.length > w.length) i += 1;
    else if (w.length > t.length) j += 1;
    else {
      i += 1;
      j += 1;
    }
  }
  return edits + (t.length - i) + (w.length - j) <= 1;
}

export function wordScore(w, tokens) {
  let best = 0;
  for (const t of tokens) {
    if (t === w) return 3;
    let score = 0;
    if (w.length >= 2 && t.startsWith(w)) score = 2;
    else if (w.length >= 3 && t.includes(w)) score = 1;
    else if (oneEditAway(t, w)) score = 1.5;
    if (score > best) best = score;
  }
  return best;
}

// Tokens are made once per entry object and kept beside it.
const entryTokens = new WeakMap();
function tokensOf(entry) {
  let kept = entryTokens.get(entry);
  if (!kept) {
    kept = { full: tokenize(`${entry.label} ${entry.words} ${entry.group}`), label: tokenize(entry.label) };
    entryTokens.set(entry, kept);
  }
  return kept;
}

// ---- exact phrase ----

export function phraseKey(text) {
  return String(text).toLowerCase().replace(/[\u201c\u201d"'\u2019\u2026()]/g, '')
    .split(/[^a-z0-9{}+.\\/:@-]+/).filter((p) => p !== '' && p !== 'and').join(' ');
}

export function entryPhrase(entry, keepBrackets) {
  const text = (keepBrackets ? entry.label : entry.label.replace(/\s*\([^)]*\)/g, '')).trim();
  switch (entry.kind) {
    case 'open':
      if (/^open\b/i.test(text)) return text.replace(/^Open/, 'open');
      return `open ${text.replace(/^(A|The|Your)\b/, (w) => w.toLowerCase())}`;
    case 'action':
      return `selected files → ${entry.label}`;
    case 'paste':
      return text.replace(/^Type/, 'type');
    case 'wait':
      return `wait ${entry.target} second${entry.target === '1' ? '' : 's'}`;
    case 'type':
      return `type ${entry.target}`;
    case 'do':
      return text.toLowerCase();
    default:
      return text;
  }
}

const phraseIndexes = new WeakMap();
function phraseIndex(list) {
  let index = phraseIndexes.get(list);
  if (index) return index;
  index = new Map();
  const passes = [(e) => entryPhrase(e, true), (e) => e.label, (e) => entryPhrase(e, false)];
  for (const pass of passes) {
    for (const e of list) {
      const key = phraseKey(pass(e));
      if (key !== '' && !index.has(key)) index.set(key, e);
    }
  }
  phraseIndexes.set(list, index);
  return index;
}

// ---- sentence forms ----

const selection = "(?:it|this|that|the selection|the selected text|selected text|what['\u2019]s selected|what i selected)";
const verbServices = new Map([
  ['google', 'google'], ['search', 'google'], ['search google', 'google'], ['look up', 'google'], ['lookup', 'google'],
  ['youtube', 'youtube'], ['wiki', 'wikipedia'], ['wikipedia', 'wikipedia'], ['amazon', 'amazon'], ['map', 'maps'],
  ['maps', 'maps'], ['define', 'define'], ['translate', 'translate'], ['thesaurus', 'thesaurus'], ['scholar', 'scholar'],
]);
const verbForm = new RegExp(`^(${[...verbServices.keys()].join('|')})\\s+${selection}$`);
const siteServices = new Map([
  ['google', 'google'], ['google maps', 'maps'], ['maps', 'maps'], ['youtube', 'youtube'], ['amazon', 'amazon'],
  ['wikipedia', 'wikipedia'], ['wiki', 'wikipedia'], ['spotify', 'spotify'],
]);
const siteForm = new RegExp(`^(?:(?:search|search for|look up|look for|find|google)\\s+)?${selection}\\s+(?:on|in|at|using)\\s+(.+)$`);

function serviceEntry(list, service) {
  if (service === 'translate') return list.find((e) => e.target.startsWith(searchTargets.translate));
  return list.find((e) => e.target === searchTargets[service]);
}

const switchForms = [
  /^(?:switch to|switch over to|go to|go back to|focus on|focus|bring up|jump to|show me)\s+(?:the\s+)?(.+?)(?:\s+(?:app|window))?$/,
  /^(?:bring\s+)?(?:up\s+)?(?:the\s+)?(.+?)(?:\s+(?:app|window))?\s+(?:to the front|to front|forward|up front)$/,
];
const notNames = new Set(['it', 'this', 'that', 'them', 'the', 'window', 'tab', 'app', 'program', 'desktop', 'everything', 'all',
  'mode', 'dark', 'light', 'screen', 'next', 'previous', 'other']);
const bare = (text) => String(text).toLowerCase().replace(/[^a-z0-9]/g, '');
const withoutBrackets = (label) => label.replace(/\s*\([^)]*\)/g, '');

function switchEntry(list, query) {
  let name = null;
  for (const form of switchForms) {
    const m = form.exec(query);
    if (m) {
      name = m[1];
      break;
    }
  }
  if (name === null) return undefined;
  const first = name.trim().split(/\s+/)[0];
  if (notNames.has(first) || /[./\\:]/.test(name)) return undefined;
  const wanted = bare(name);
  if (wanted === '') return undefined;
  const appNamed = list.some((e) => {
    if (e.group !== 'Apps' || e.kind !== 'open') return false;
    const label = bare(e.label);
    return label === wanted || (wanted.length >= 3 && label.startsWith(wanted)) || (wanted.length >= 4 && label.includes(wanted));
  });
  if (appNamed || wanted.length < 3) return undefined;
  return list.find((e) => e.group === 'Websites' && bare(withoutBrackets(e.label)).startsWith(wanted));
}

// The entries the fixed sentence forms name, in form order.
export function sentenceHits(list, query) {
  const q = query.trim().toLowerCase();
  const hits = [];
  const verb = verbForm.exec(q);
  hits.push(verb ? serviceEntry(list, verbServices.get(verb[1])) : undefined);
  const site = siteForm.exec(q);
  const siteService = site ? siteServices.get(site[1].trim()) : undefined;
  hits.push(siteService ? serviceEntry(list, siteService) : undefined);
  hits.push(switchEntry(list, q));
  return hits.filter((e) => e !== undefined);
}

// ---- the whole search ----

export function searchLibrary(query, list, limit) {
  const exact = phraseIndex(list).get(phraseKey(query));
  const placed = [];
  const seen = new Set();
  const place = (e) => {
    if (e && !seen.has(e)) {
      seen.add(e);
      placed.push(e);
    }
  };
  place(exact);
  for (const hit of sentenceHits(list, query)) {
    if (!exact || hit.target !== exact.target) place(hit);
  }

  const words = queryWords(query);
  if (words.length > 0) {
    const needed = Math.max(1, Math.ceil(words.length * 0.6));
    const scored = [];
    list.forEach((e, order) => {
      const tokens = tokensOf(e);
      let sum = 0;
      let matched = 0;
      for (const w of words) {
        const s = wordScore(w, tokens.full);
        sum += s;
        if (s > 0) matched += 1;
        if (wordScore(w, tokens.label) >= 2) sum += 0.5;
      }
      if (e.kind === 'action') sum *= 0.8;
      if (matched >= needed) scored.push({ e, order, score: sum / Math.sqrt(words.length) });
    });
    const rank = (e) => popularRank.get(e.target) ?? Infinity;
    scored.sort((a, b) => b.score - a.score || rank(a.e) - rank(b.e) || a.e.label.length - b.e.label.length
      || a.order - b.order);
    for (const s of scored) place(s.e);
  }
  return placed.slice(0, limit);
}
