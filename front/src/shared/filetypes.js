// File kinds by extension and the colours every page draws them in.

import { extensionOf } from './paths.js';

export const pictureExtensions = ['jpg', 'jpeg', 'png', 'webp', 'gif', 'bmp', 'tif', 'tiff', 'ico', 'heic', 'heif', 'avif'];

export const fileKinds = [
  ['photo', pictureExtensions],
  ['pdf', ['pdf']],
  ['video', ['mp4', 'mov', 'mkv', 'avi', 'webm', 'wmv', 'm4v', 'flv']],
  ['sound', ['mp3', 'wav', 'm4a', 'flac', 'ogg', 'aac', 'wma', 'opus']],
  ['zip', ['zip', '7z', 'rar']],
];

export const palette = {
  photo: '#2fcf7f',
  pdf: '#ff6a4d',
  video: '#8b7cf6',
  sound: '#ffc79a',
  zip: '#ffd84a',
  text: '#22b3c4',
  brandInk: '#14231e',
};

const groupColours = {
  Convert: 'var(--photo)',
  Tools: 'var(--text-c)',
  PDF: 'var(--pdf)',
  Video: 'var(--video)',
  Audio: 'var(--sound)',
  Organize: 'var(--zip)',
  Document: 'var(--text-c)',
  Office: 'var(--pdf)',
};
const kOtherGroupColour = '#b4c2bc';

export function kindOfPath(path) {
  const ext = extensionOf(path);
  for (const [kind, exts] of fileKinds) {
    if (exts.includes(ext)) return kind;
  }
  return 'text';
}

export function kindColour(kind) {
  return kind === 'text' ? 'var(--text-c)' : `var(--${kind})`;
}

export function groupColour(label) {
  return Object.hasOwn(groupColours, label) ? groupColours[label] : kOtherGroupColour;
}
