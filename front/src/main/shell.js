// The page's thin wrappers of the shell's own services (opener, file dialog). They travel over
// the command channel like the program's commands.
import { invokeCommand, shellCommands } from '../shared/transport.js';

// Opens an http, https or mailto address with the system's default program.
export function openUrl(url) {
  return invokeCommand(shellCommands.openUrl, { url });
}

// Opens the folder of the one path with the item selected.
export function revealInFolder(path) {
  return invokeCommand(shellCommands.reveal, { paths: [path] });
}

// { multiple: true } or { directory: true }; null when cancelled, else one path or a list.
export function openDialog(options) {
  return invokeCommand(shellCommands.dialogOpen, { options });
}
