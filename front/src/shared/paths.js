// Names taken apart as text: either separator counts, since a path may come from another system.

export function fileName(path) {
  const text = String(path);
  const cut = Math.max(text.lastIndexOf('\\'), text.lastIndexOf('/'));
  return cut < 0 ? text : text.slice(cut + 1);
}

// The text after the last dot, in lower case; a name without a dot is its own extension.
export function extensionOf(path) {
  const text = String(path);
  const dot = text.lastIndexOf('.');
  return (dot < 0 ? text : text.slice(dot + 1)).toLowerCase();
}
