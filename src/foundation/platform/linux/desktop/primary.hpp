#pragma once
// The X11 PRIMARY selection (the text selected last, apart from the clipboard), read on a
// connection and window of its own.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace ostl::platform::linux_ {

class PrimarySelection {
 public:
  static std::expected<std::unique_ptr<PrimarySelection>, std::string> open();
  virtual ~PrimarySelection() = default;
  // The selected text as UTF-8 when its owner is a window of the program that made `front` (the
  // same X client: xterm owns it from a child of its window, GTK from a hidden one). None when
  // another program holds it, nobody does, the owner answers nothing within `wait`, or the text
  // comes in pieces (INCR).
  virtual std::optional<std::string> text_held_by(std::uint64_t front, std::chrono::milliseconds wait) = 0;
};

}  // namespace ostl::platform::linux_
