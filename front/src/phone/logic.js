// The phone page's pure rules: naming the device, sizes, colours, what a send announces and how
// the inbox is drawn. No DOM here, so node can test it.
import { kindOfPath, palette } from '../shared/filetypes.js';

// iPhone, iPad, iPod, or an iPad that calls itself a Mac but has a touch screen.
export function isIos(ua, platform = '', touchPoints = 0) {
  return /iPhone|iPad|iPod/.test(ua) || (platform === 'MacIntel' && touchPoints > 1);
}

export function deviceName(ua, ios = isIos(ua)) {
  if (/iPad/.test(ua) || (ios && !/iPhone/.test(ua))) return 'iPad';
  if (/iPhone/.test(ua)) return 'iPhone';
  const m = /Android [\d.]+; ([^;)]+)/.exec(ua);
  if (m) {
    const model = m[1].trim();
    if (model && model !== 'K' && model !== 'wv') return model.slice(0, 40);
  }
  if (/Android/.test(ua)) return 'Android phone';
  if (/Macintosh/.test(ua)) return 'Mac';
  if (/Windows/.test(ua)) return 'Windows PC';
  return 'Phone';
}

export function batchId(random = Math.random) {
  const digits = random().toString(36).split('.')[1] ?? '';
  return digits.slice(0, 10);
}

export function sizeText(bytes) {
  if (bytes > 1_000_000) return `${(bytes / 1_000_000).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1000))} KB`;
}

export const textColour = palette.text;

// An outbox item's strip: its file kind's colour; a name without an extension is text.
export function itemColour(item) {
  const name = String(item.name ?? '');
  if (item.kind === 'text' || !name.includes('.')) return textColour;
  return palette[kindOfPath(name)];
}

export function hasPreview(name) {
  return /\.(jpe?g|png|gif|webp)$/i.test(name);
}

// The address to open for a text item that is exactly one web address, else none.
export function openableLink(text) {
  const t = text.trim();
  return /^https?:\/\/\S+$/.test(t) ? t : null;
}

export function textWhat(text) {
  return /^https?:\/\//.test(text.trim()) ? 'the link' : 'the text';
}

export function filesWhat(total) {
  return total === 1 ? '1 file' : `${total} files`;
}

// The progress of a file send: title, line and the bar's fraction.
export function sendingProgress(index, count, sent, all) {
  return {
    title: `Sending ${index + 1} of ${count}…`,
    line: `${sizeText(sent)} of ${sizeText(all)}`,
    fraction: all > 0 ? sent / all : 1,
  };
}

export function uploadFailure(status, body) {
  return status < 300 ? null : (body || 'Failed');
}

export function inboxKey(items) {
  return items.map((i) => i.id).join(',');
}

export function uploadQuery(batch, total, name) {
  return `/api/send?batch=${encodeURIComponent(batch)}&total=${total}&name=${encodeURIComponent(name ?? '')}`;
}

export function getAddress(id, token, view) {
  return `/api/get?id=${encodeURIComponent(id)}&token=${encodeURIComponent(token)}${view ? '&view=1' : ''}`;
}

export function returnAddress(origin, token) {
  return `${origin}/api/push-register?token=${encodeURIComponent(token)}`;
}

export function pushPageAddress(base, key, back) {
  return `${base}/phone/?k=${encodeURIComponent(key)}&back=${encodeURIComponent(back)}`;
}

export function shortcutAddress(origin, token) {
  return `${origin}/api/send?token=${token}`;
}
