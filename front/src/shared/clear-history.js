// The button that empties the clipboard history: the first click arms it, the second clears
// (clip_clear), then `done` runs. A failed clear leaves everything as it was. Returns the
// function that disarms it.
import { invokeCommand } from './transport.js';
import { confirmClick } from './confirm-click.js';

export function clearHistoryButton(button, idle, done) {
  return confirmClick(button, {
    idle,
    armed: 'Click again to clear',
    run: async () => {
      try {
        await invokeCommand('clip_clear');
      } catch {
        return;
      }
      done();
    },
  });
}
