#pragma once
// The desktop's clipboard over X11 selections (the CLIPBOARD selection), for texts, file lists
// and pictures (clipboard_formats.hpp has the forms they take).
// A thread of the service owns a hidden window: it serves our content to other programs
// (incrementally when it is large), hears every change of owner through XFixes, and carries the
// replies of our own reads. The sequence number rises once per change of owner, ours included,
// counted in the server's order; a write returns once its own change is counted, so the number
// read after it stands for that write.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/clipboard.hpp"

namespace ostl::platform::linux_ {

// One try at a clipboard step. A busy failure may pass at the next try (another program's copy
// landed during a read, an owner turned down a form it offers, our claim on the selection did
// not take); any other failure is final.
struct ClipboardTryFailure {
  bool busy = false;
  core::Error error;
};
template <class T>
using ClipboardTry = std::expected<T, ClipboardTryFailure>;

// Up to six tries, `pause` of 5 ms after each busy one but the last; after six busy failures the
// step fails as held by another program. A final failure ends the tries with its text.
template <class T>
std::expected<T, core::Error> with_clipboard_tries(const std::function<ClipboardTry<T>()>& attempt,
                                                   const std::function<void(std::chrono::milliseconds)>& pause) {
  for (int i = 1;; ++i) {
    auto r = attempt();
    if (r) {
      if constexpr (std::is_void_v<T>) {
        return {};
      } else {
        return std::move(*r);
      }
    }
    if (!r.error().busy) return std::unexpected(std::move(r.error().error));
    if (i == kClipboardOpenTries) return std::unexpected(core::Error(kClipboardHeldText));
    pause(std::chrono::milliseconds(kClipboardRetryMs));
  }
}

std::expected<std::unique_ptr<Clipboard>, std::string> make_x11_clipboard();

}  // namespace ostl::platform::linux_
