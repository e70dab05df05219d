#pragma once
// What the clipboard subsystem's commands, gallery, paste stack and transforms share: its two
// states looked up, a history item found by id, the clock in whole seconds, the window in front,
// and the sentences that answer an item that is gone.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "clipboard/clipboard.hpp"
#include "clipboard/snippets.hpp"
#include "core/clock.hpp"
#include "platform/services.hpp"
#include "shell/app.hpp"

namespace ostl::clipboard {

inline constexpr const char* kClipGone = "That clip is gone";
inline constexpr const char* kCopyGone = "That copy is gone";
inline constexpr const char* kItemGone = "That item is gone";
inline constexpr const char* kPictureMissing = "Picture is missing";

inline std::uint64_t now_seconds(shell::App& app) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(app.clock().now_unix(), 0));
}

inline shell::Guarded<ClipState>& clips(shell::App& app) { return app.states().get<ClipState>(); }
inline shell::Guarded<Snippets>& saved(shell::App& app) { return app.states().get<Snippets>(); }

inline std::optional<Clip> find_clip(const ClipState& s, std::uint64_t id) {
  for (const auto& c : s.items) {
    if (c.id == id) return c;
  }
  return std::nullopt;
}

inline WindowHandle foreground(shell::App& app) {
  auto* input = app.platform().input.get();
  return input ? input->foreground_window() : 0;
}

}  // namespace ostl::clipboard
