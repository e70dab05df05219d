// A button whose first click only arms it ("Click again to …"); a second click within three seconds
// runs `run`, and left alone it disarms. data-confirm="1" marks it armed, for its style and for tests.
// `when` can refuse a click outright. Returns the function that disarms it.
const kArmedMs = 3000;

export function confirmClick(button, { idle, armed, run, when = () => true }) {
  let timer = 0;
  const disarm = () => {
    clearTimeout(timer);
    button.dataset.confirm = '';
    button.textContent = idle;
  };
  button.addEventListener('click', () => {
    if (!when()) return;
    if (button.dataset.confirm !== '1') {
      button.dataset.confirm = '1';
      button.textContent = armed;
      clearTimeout(timer);
      timer = setTimeout(disarm, kArmedMs);
      return;
    }
    disarm();
    run();
  });
  return disarm;
}
