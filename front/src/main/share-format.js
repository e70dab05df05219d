// The Share tab's formatting, kept apart from the page so node --test can check it.

// How long ago the moment `t` (Unix seconds) was; the future reads "just now".
export function shareRelativeTime(t, now = Date.now() / 1000) {
  const elapsed = Math.max(0, now - t);
  if (elapsed < 60) return 'just now';
  if (elapsed < 3600) return `${Math.floor(elapsed / 60)} min ago`;
  if (elapsed < 86400) return `${Math.floor(elapsed / 3600)} h ago`;
  return `${Math.floor(elapsed / 86400)} d ago`;
}

export function shareSize(n) {
  if (n > 1000000) return `${(n / 1000000).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(n / 1000))} KB`;
}

// The first `max` characters and "…" when the text is longer.
export function cutText(text, max) {
  const chars = [...String(text)];
  return chars.length > max ? `${chars.slice(0, max).join('')}…` : String(text);
}

// The detail line of a waiting transfer; a file that an accept couldn't save says why.
export function waitingDetail(batch) {
  const parts = batch.files.map((f) => `${f.name} (${shareSize(f.size)})${f.error ? `, not saved: ${f.error}` : ''}`);
  for (const t of batch.texts) parts.push(`"${cutText(t, 60)}"`);
  return parts.join(', ');
}

// Paths added to `picked` in order, without repeats.
export function addPicked(picked, paths) {
  for (const p of paths) if (!picked.includes(p)) picked.push(p);
  return picked;
}

// The QR code's SVG as an image address: shown as a picture, never put into the page as markup.
export function qrImageAddress(svg) {
  return svg ? `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}` : '';
}
