// The paste stack: items chosen in the gallery pasted one per press of its key, which is taken
// only while a stack waits.
#include <string>

#include "clipboard/clip_lookup.hpp"
#include "clipboard/clipboard.hpp"
#include "common/services.hpp"
#include "core/threads.hpp"
#include "platform/services.hpp"
#include "shell/app.hpp"

namespace ostl::clipboard {

namespace {

namespace fs = std::filesystem;

void set_paste_stack_shortcut(shell::App& app, bool on) {
  auto& hotkeys = app.platform().hotkeys;
  auto key = platform::parse_hotkey(kPasteStackKey);
  if (!hotkeys || !key) return;
  (void)(on ? hotkeys->register_key(*key, paste_stack_key_purpose()) : hotkeys->unregister_key(*key));
}

}  // namespace

platform::KeyPurpose paste_stack_key_purpose() {
  return {"paste-stack", "Paste the next item of the paste stack", {"--paste-stack"}};
}

void clip_stack_start(shell::App& app, const std::vector<std::uint64_t>& ids) {
  clips(app).lock()->stack.assign(ids.begin(), ids.end());
  gallery_hide_now(app);
  set_paste_stack_shortcut(app, true);
  common::notify(app, "Paste stack ready: press Alt+Shift+V to paste each of the " + std::to_string(ids.size()) +
                          " items in turn.");
}

void paste_stack_next(shell::App& app) {
  // Presses are handled one at a time, so a quick second press can't write its item between the
  // first one's write and its paste.
  auto turn = app.states().get<PasteStackTurn>().lock();
  Clip clip;
  std::optional<fs::path> picture;
  bool last = false;
  std::optional<std::uint64_t> id;
  {
    auto state = clips(app).lock();
    if (!state->stack.empty()) {
      id = state->stack.front();
      state->stack.pop_front();
      last = state->stack.empty();
      auto found = find_clip(*state, *id);
      if (!found) return;
      clip = std::move(*found);
      picture = clip_picture_path(state->folder, clip);
    }
  }
  if (!id) {
    set_paste_stack_shortcut(app, false);
    return;
  }
  auto w = own_clipboard_write(app, [&] { return write_clip_to_clipboard(app, clip, picture); });
  if (!w) return;
  paste_with_keys(app, foreground(app));
  if (last) {
    set_paste_stack_shortcut(app, false);
    common::notify(app, "Paste stack finished.");
  }
}

void start_paste_stack_press(shell::App& app) {
  try {
    core::spawn_thread("", [&app] { paste_stack_next(app); }).detach();
  } catch (const std::exception&) {
  }
}

}  // namespace ostl::clipboard
