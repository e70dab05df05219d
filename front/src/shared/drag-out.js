// A press on `element` that moves past a few pixels becomes a drag out of the window, which the
// back end carries (`begin` asks it to); a press released without moving is a click.
const kDragPixels = 6;

export function dragOut(element, { begin, click }) {
  element.addEventListener('mousedown', (down) => {
    if (down.button !== 0) return;
    const move = (e) => {
      if (Math.abs(e.clientX - down.clientX) + Math.abs(e.clientY - down.clientY) < kDragPixels) return;
      stop();
      begin();
    };
    const up = () => {
      stop();
      click();
    };
    const stop = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  });
}
