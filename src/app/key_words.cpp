/*
 * Turns the arguments of a launch into the key events they stand for, and passes key events from
 * every source through one gate. A launch's arguments are searched for a key word, the word is
 * resolved to the key set for it at that moment, and a press and a release of that key are
 * delivered. The gate is a managed state that holds the echo filter and the paste-stack key; it
 * must be installed first, because events that arrive without it are dropped.
 */
#include "app/key_words.hpp"

#include <chrono>
#include <mutex>

#include "app/shell_commands.hpp"
#include "clipboard/clipboard.hpp"
#include "common/services.hpp"
#include "core/clock.hpp"
#include "shell/app.hpp"
#include "shell/states.hpp"

namespace ostl::app {

namespace {

struct KeyGate {
  platform::EchoFilter filter;
  platform::Hotkey paste_stack;
};

// Uses the app's steady clock, so a change of the system time can't disturb the filter's
// comparison of events.
std::int64_t steady_ms(shell::App& app) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(app.clock().steady_now().time_since_epoch()).count();
}

std::string word_text(const KeyWord& w) {
  if (w.builtin) return std::string(shortcuts::builtin_key_word(*w.builtin));
  return std::string(shortcuts::kShortcutWord) + " " + w.shortcut_id;
}

}  // namespace

std::optional<KeyWord> key_word_in(const std::vector<std::string>& args) {
  using shortcuts::BuiltinKey;
  // Goes through the arguments in order, trying every word on each, so the earliest argument
  // decides and not the order of the words.
  for (std::size_t i = 0; i < args.size(); ++i) {
    for (BuiltinKey b : {BuiltinKey::Wheel, BuiltinKey::Gallery, BuiltinKey::Search, BuiltinKey::PasteStack}) {
      if (args[i] == shortcuts::builtin_key_word(b)) return KeyWord{b, {}};
    }
    // The next argument is taken as it stands, so "--shortcut --wheel" gives the id "--wheel". As
    // the last argument it has no id and is passed over.
    if (args[i] == shortcuts::kShortcutWord && i + 1 < args.size()) return KeyWord{std::nullopt, args[i + 1]};
  }
  return std::nullopt;
}

std::optional<platform::Hotkey> key_of_word(shell::App& app, const KeyWord& word) {
  using shortcuts::BuiltinKey;
  std::string text;
  if (word.builtin) {
    switch (*word.builtin) {
      case BuiltinKey::Wheel: text = shortcuts::wheel_and_gallery_keys(app).first; break;
      case BuiltinKey::Gallery: text = shortcuts::wheel_and_gallery_keys(app).second; break;
      case BuiltinKey::Search: text = shortcuts::search_key_setting(app); break;
      case BuiltinKey::PasteStack: text = clipboard::kPasteStackKey; break;
    }
  } else {
    bool found = false;
    for (const auto& c : shortcuts::custom_list(app)) {
      if (c.id == word.shortcut_id) {
        text = c.keys;
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  auto key = platform::parse_hotkey(text);
  if (!key) return std::nullopt;
  return *key;
}

void install_key_gate(shell::App& app, const platform::Hotkey& paste_stack) {
  app.states().manage<KeyGate>(KeyGate{{}, paste_stack});
}

void deliver_key(shell::App& app, const platform::Hotkey& key, platform::KeyState state, KeySource source) {
  auto* gate = app.states().try_get<KeyGate>();
  if (!gate) return;
  const std::int64_t now = steady_ms(app);
  // Set only when the filter admits the event, so it is both the verdict and a copy of the key.
  // The handler then runs after with() has returned and doesn't hold the gate while it works.
  std::optional<platform::Hotkey> paste;
  gate->with([&](KeyGate& g) {
    if (g.filter.admit(key, state, static_cast<int>(source), now)) paste = g.paste_stack;
  });
  if (paste) shortcuts::on_global_shortcut(app, key, state, *paste);
}

void run_key_word(shell::App& app, const KeyWord& word) {
  auto key = key_of_word(app, word);
  if (!key) {
    common::log_line(app, "ostrolune " + word_text(word) + ": no key does that now");
    return;
  }
  // A desktop that binds the key to the command line runs it: the log tells that it arrived.
  common::log_line(app, "key from the command line: " + word_text(word));
  // Press and release each pass the gate on their own. The log line above is written even when the
  // gate then holds the press back as an echo.
  deliver_key(app, *key, platform::KeyState::Pressed, KeySource::CommandLine);
  deliver_key(app, *key, platform::KeyState::Released, KeySource::CommandLine);
}

void on_second_launch(shell::App& app, const std::vector<std::string>& args) {
  // A word that is found ends the launch here even if no key belongs to it: that is logged, and
  // the main window isn't brought up.
  if (auto word = key_word_in(args)) {
    run_key_word(app, *word);
    return;
  }
  on_second_instance(app);
}

}  // namespace ostl::app
