// The gallery's element helpers, kept in the page's own bundle.

// The text is always set as plain text, never parsed as markup.
export function make(tag, cls, text) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

// A card's tool button: a click runs it without choosing the card, and the focus stays put.
export function tool(symbol, title, run) {
  const b = make('button', 'tool', symbol);
  b.type = 'button';
  b.title = title;
  b.addEventListener('mousedown', (e) => {
    e.preventDefault();
    e.stopPropagation();
  });
  b.addEventListener('click', (e) => {
    e.stopPropagation();
    run();
  });
  return b;
}
