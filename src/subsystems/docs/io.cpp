/*
 * Reads whole files, publishes finished bytes through a temporary file, and steps through UTF-8
 * text one character at a time. Failures come back as text for the caller to show.
 */
#include "docs/io.hpp"

#include <cerrno>

#include "core/files.hpp"
#include "core/text.hpp"
#include "runner/output_names.hpp"

namespace ostl::docs {

std::expected<std::string, std::string> read_file_bytes(const fs::path& path) {
  auto bytes = core::files::read_bytes(path);
  if (!bytes) return std::unexpected(core::files::errno_text(bytes.error()));
  return std::move(*bytes);
}

std::string name_text(const fs::path& path) { return runner::file_name_text(path).value_or(""); }

std::expected<fs::path, std::string> publish_bytes(const fs::path& first, std::string_view bytes,
                                                   const std::function<fs::path(int)>& name) {
  const fs::path tmp = core::files::temp_sibling(first);
  if (auto made = core::files::create_exclusive(tmp, bytes); !made) {
    // The removal's own error is dropped, so the caller learns why the write failed.
    std::error_code ec;
    fs::remove(tmp, ec);
    return std::unexpected(made.error());
  }
  return core::files::publish(tmp, name);
}

// Needs `i` below the text's size. The lead byte gives the length: E2 82 AC is three bytes, 2,
// then 0x82, then 0x20AC, and `i` moves on by 3.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  char32_t c = b0 & (len == 4 ? 0x07 : len == 3 ? 0x0F : 0x1F);
  for (int k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<std::size_t>(len);
  return c;
}

}  // namespace ostl::docs
