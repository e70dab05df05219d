#pragma once
// The command line of the keys: `ostrolune --wheel`, `--gallery`, `--search`, `--paste-stack` and
// `--shortcut <id>` do what the key does, in the running instance (a desktop that binds keys to
// commands runs these), and the one gate every key event passes before the hotkey handler.
#include <optional>
#include <string>
#include <vector>

#include "platform/hotkeys.hpp"
#include "shortcuts/shortcuts.hpp"

namespace ostl::shell {
class App;
}

namespace ostl::app {

struct KeyWord {
  std::optional<shortcuts::BuiltinKey> builtin;  // none: the custom shortcut `shortcut_id`
  std::string shortcut_id;
  bool operator==(const KeyWord&) const = default;
};

// The first key word of the arguments; `--shortcut` takes the argument after it as the id (none
// without one).
std::optional<KeyWord> key_word_in(const std::vector<std::string>& args);

// The key the word stands for now: the stored key of a built-in, the paste-stack key, or the keys
// of the first custom shortcut with that id. None when that key doesn't parse or no shortcut has
// the id.
std::optional<platform::Hotkey> key_of_word(shell::App& app, const KeyWord& word);

// Where a key event comes from: a press two of them deliver runs once.
enum class KeySource { Service = 1, CommandLine = 2 };

// Installs the gate (a managed state) with the parsed paste-stack key; before the first event.
void install_key_gate(shell::App& app, const platform::Hotkey& paste_stack);
// Hands the event to the hotkey handler unless it echoes one that another source delivered.
void deliver_key(shell::App& app, const platform::Hotkey& key, platform::KeyState state, KeySource source);

// Runs the word as a press and release of its key, on the calling (main) thread; a word whose key
// is unknown is logged and does nothing.
void run_key_word(shell::App& app, const KeyWord& word);

// A second launch, on the main thread: its key word runs; without one the main window is shown.
void on_second_launch(shell::App& app, const std::vector<std::string>& args);

}  // namespace ostl::app
