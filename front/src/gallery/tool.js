import { make } from '../shared/make.js';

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
