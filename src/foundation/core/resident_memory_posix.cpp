// The Linux side of core/resident_memory.hpp: the high-water mark in /proc/self/status, which
// writing 5 to /proc/self/clear_refs resets.
#include <charconv>
#include <fstream>
#include <string>

#include "core/resident_memory.hpp"

namespace ostl::core {

std::optional<std::uint64_t> peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("VmHWM:")) continue;
    // The search starts at 6, just past "VmHWM:". A line "VmHWM:  2048 kB" gives from = 8, so kib
    // becomes 2048 and the result is 2,097,152 bytes.
    const std::size_t from = line.find_first_not_of(" \t", 6);
    if (from == std::string::npos) return std::nullopt;
    std::uint64_t kib = 0;
    const auto [end, ec] = std::from_chars(line.data() + from, line.data() + line.size(), kib);
    // The rest must be exactly " kB", since the multiplication by 1024 holds for that unit alone.
    if (ec != std::errc{} || std::string_view(end, line.data() + line.size()) != " kB") return std::nullopt;
    return kib * 1024;
  }
  return std::nullopt;
}

bool reset_peak_resident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // The stream buffers the "5", so a refused write shows only after the flush. A failed open has
  // already set the stream's fail state, so one check covers both.
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace ostl::core
