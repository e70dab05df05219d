#pragma once
// What the desktop verbs are made of: keystrokes and key names, mouse clicks, and the user's
// windows found by title or program.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/input.hpp"

namespace ostl::shell {
class App;
}

namespace ostl::shortcuts {

// Releases the modifiers held now (Alt, Shift, Ctrl, both Windows keys), then presses `codes` in
// order and releases them in reverse, all in one batch.
void send_keys(shell::App& app, std::span<const std::uint16_t> codes);

// A key name (KeyA, Digit1, F5, ArrowLeft, ctrl ...) to its virtual-key code; none when unknown.
std::optional<std::uint16_t> key_code_from_name(std::string_view name);
// Key names joined by "+" to their codes in order; none as soon as one piece is unknown.
std::optional<std::vector<std::uint16_t>> key_text_codes(std::string_view text);

struct NamedCombination {
  std::string_view name;
  std::vector<std::uint16_t> codes;
};
// The combinations of the "key" verb, in table order.
std::span<const NamedCombination> named_combinations();

// "left", "right", "middle", "double", "scroll-up" or "scroll-down" at the pointer.
std::expected<void, std::string> mouse_action(shell::App& app, std::string_view mode);

// Letters and digits only, lower-cased: "Untitled - Notepad" gives "untitlednotepad".
std::string normalise_title(std::string_view text);
// The candidate windows whose title or program matches the query, best first.
std::vector<platform::WindowHandle> find_window_by_title(shell::App& app, std::string_view query);
// Restores and brings forward the best match; false when nothing matched.
bool focus_window_by_title(shell::App& app, std::string_view query);
// Asks every match to close; the number asked.
std::size_t close_window_by_title(shell::App& app, std::string_view query);
// The command a target names, when it names a program: an installed app by its menu id or its
// command line, a program on the path with its arguments, or a program file's path. None for
// anything else (a document, a folder, an address, an unknown name).
std::optional<std::vector<std::string>> program_command(shell::App& app, std::string_view target);
// Starts the program detached: it runs on when this program ends.
std::expected<void, std::string> start_program(const std::vector<std::string>& command);
// "Couldn't open {what}: {error}", or the error alone when it already says so (the opener's kind
// NotOpened).
std::string open_failure_text(std::string_view what, const core::Error& error);
// Starts a program named as program_command reads it, or opens a document, folder or address.
std::expected<void, core::Error> open_program(shell::App& app, std::string_view program);
// "top", "minimise" or "maximise" on the window in front.
std::expected<void, std::string> window_action(shell::App& app, std::string_view action);

// An unsigned decimal of at most `max`: digits, with one leading "+" allowed, nothing else.
std::optional<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t max);
// The text with every "%" at its end removed.
std::string_view trim_trailing_percent(std::string_view text);

}  // namespace ostl::shortcuts
