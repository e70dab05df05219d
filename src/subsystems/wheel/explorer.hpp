#pragma once
// Pointing out the files a run made: they are selected in the file-manager windows that show
// their folder, and the first one's entry is ringed for a few seconds by the `flash` window.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_manager.hpp"
#include "shell/window.hpp"

namespace ostl::shell {
class App;
}

namespace ostl::wheel {

inline constexpr int kSelectAttempts = 8;
inline constexpr std::chrono::milliseconds kSelectAttemptWait{150};
inline constexpr std::chrono::milliseconds kBeforeFindWait{180};
inline constexpr std::chrono::milliseconds kAfterBuildWait{350};
inline constexpr std::chrono::milliseconds kRingTime{4000};
// How long the highlight waits for the main thread to build the flash window, and then for its
// page to listen for events, looked at every kListenCheck.
inline constexpr std::chrono::milliseconds kBuildWait{5000};
inline constexpr std::chrono::milliseconds kListenCheck{20};
// The ring's distance from the entry at scale 1, logical pixels.
inline constexpr double kRingMargin = 14;

// The name without its last extension: the part before the last dot. A name without a dot, one
// whose only dot is its first character (".profile") and ".." are their own stems.
std::string name_stem(std::string_view name);

// The ring's margin in physical pixels: kRingMargin × scale, rounded half away from zero and
// saturated to 32 bits (NaN gives 0); kRingMargin when the scale can't be read.
std::int32_t flash_margin(std::optional<double> scale);

// The flash window's place and size (physical pixels) around the entry's box.
struct RingPlace {
  shell::Point position;
  shell::Size size;
  bool operator==(const RingPlace&) const = default;
};
RingPlace ring_place(const platform::ScreenBox& box, std::int32_t margin);

// The ring's band in a flash window of `size` (physical) at `scale`, as row runs: what the page
// draws solid, its ink edge from kBandOuter logical pixels in from each edge (corners rounded by
// kBandOuterRound) to the inner edge of its border at kBandInner (rounded by kBandInnerRound),
// so the entry inside shows through and the soft glow outside is left out.
inline constexpr double kBandOuter = 7;
inline constexpr double kBandOuterRound = 12;
inline constexpr double kBandInner = 12.5;
inline constexpr double kBandInnerRound = 6.5;
std::vector<shell::Rect> ring_drawn_region(shell::Size size, double scale);

// Thread body: selects `files` where their folder is shown and rings the entry of the first
// one (`name`). Every failure ends it silently.
void flash_in_explorer(shell::App& app, std::string name, std::filesystem::path folder,
                       std::vector<std::filesystem::path> files);
// Thread body: kRingTime after a ring, hides `window` unless a newer ring owns it.
void hide_flash_later(shell::App& app, shell::Window& window, std::uint64_t generation);
// Raised once for each ring `app` shows; the value after the raise names that ring.
std::uint64_t flash_generation(shell::App& app);

}  // namespace ostl::wheel
