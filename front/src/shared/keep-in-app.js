// Links never lead the window away from the program's pages, and a file dropped on the page is
// never opened in its place.
export function keepPageInApp(doc = document) {
  doc.addEventListener('dragover', (e) => e.preventDefault());
  doc.addEventListener('drop', (e) => e.preventDefault());
  doc.addEventListener('click', (e) => {
    const link = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (link && !link.getAttribute('href').startsWith('#')) e.preventDefault();
  });
  doc.addEventListener('submit', (e) => e.preventDefault());
}

