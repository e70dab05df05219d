import '../shared/filetypes.css';
import { listenEvent } from '../shared/transport.js';
import { kindOfPath, kindColour } from '../shared/filetypes.js';

const body = document.body;

listenEvent('flash', ({ payload }) => {
  body.style.setProperty('--c', kindColour(kindOfPath(payload)));
  // Restart both animations from their first frame, even mid-run.
  body.classList.remove('go');
  void body.offsetWidth;
  body.classList.add('go');
});
// Nothing to draw until the first flash: the host may take the page's first frame now.
performance.mark('page-drawn');
