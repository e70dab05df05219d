// A page's one-line notice: shown at once, hidden again after `ms`, red when `bad`. A newer
// notice replaces the one showing. `hints`, when given, is the line it stands in for, hidden while
// the notice shows.
export function toaster(box, { ms, hints } = {}) {
  let timer = 0;
  return (text, bad = false) => {
    box.textContent = String(text);
    box.classList.toggle('bad', bad);
    box.hidden = false;
    if (hints) hints.style.visibility = 'hidden';
    clearTimeout(timer);
    timer = setTimeout(() => {
      box.hidden = true;
      if (hints) hints.style.visibility = '';
    }, ms);
  };
}
