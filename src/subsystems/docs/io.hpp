#pragma once
// Small helpers shared by the document tools: whole-file reads, publishing finished bytes under
// a free name, the counted-noun ending, and core's Unicode white-space test under docs' names.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace ostl::docs {

namespace fs = std::filesystem;

// The whole file; the error is the system's text.
std::expected<std::string, std::string> read_file_bytes(const fs::path& path);

// The file name as text for messages (invalid UTF-8 repaired; empty without a name).
std::string name_text(const fs::path& path);

// Writes `bytes` to a temporary sibling of `first`, then moves it to the first name of
// `name(n)` (n = 0, 1, ...; runner::numbered_path for a wanted name) that nobody has taken; never replaces a file and never leaves a
// partial one. Returns the name used, or the system's error text.
std::expected<fs::path, std::string> publish_bytes(const fs::path& first, std::string_view bytes,
                                                   const std::function<fs::path(int)>& name);

using core::text::all_white;
using core::text::is_white_space;
using core::text::trim_white;

inline std::string_view plural_s(std::uint64_t n) { return n == 1 ? "" : "s"; }

// One UTF-8 character at `i` of valid UTF-8 text; advances `i`.
char32_t next_char(std::string_view s, std::size_t& i);

}  // namespace ostl::docs
