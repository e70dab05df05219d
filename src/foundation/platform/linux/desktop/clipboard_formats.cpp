/*
 * Converts clipboard content between file lists or UTF-8 text and the byte forms other X11
 * programs exchange. Reading is lenient: lines that name no local file are skipped, and both LF
 * and CRLF endings are taken. Writing is strict about the separators of each form.
 */
#include "platform/linux/desktop/clipboard_formats.hpp"

#include <optional>

#include "core/encode.hpp"
#include "core/paths.hpp"

namespace ostl::platform::linux_ {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> path_of_uri(std::string_view uri) {
  constexpr std::string_view kFile = "file://";
  if (!uri.starts_with(kFile)) return std::nullopt;
  uri.remove_prefix(kFile.size());
  // Drops nine of the ten characters matched, keeping the slash: "localhost/tmp" becomes "/tmp".
  // Any other host fails the next check.
  if (uri.starts_with("localhost/")) uri.remove_prefix(9);
  if (!uri.starts_with('/')) return std::nullopt;
  return fs::path(core::encode::percent_decode(uri));
}

// Some owners count a C string's closing NUL in the data (PCManFM does): the text ends there.
std::vector<std::string_view> lines_of(std::string_view text) {
  // Without a NUL, find gives npos and the whole text stays. The lines returned are views, so the
  // caller's text must outlive them.
  text = text.substr(0, text.find('\0'));
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

std::string uri_list_of(const std::vector<fs::path>& files) {
  std::string out;
  for (const auto& f : files) out += core::file_uri(f) + "\r\n";
  return out;
}

std::vector<fs::path> files_of_uri_list(std::string_view text) {
  std::vector<fs::path> out;
  for (std::string_view line : lines_of(text)) {
    if (line.empty() || line.front() == '#') continue;
    if (auto p = path_of_uri(line)) out.push_back(std::move(*p));
  }
  return out;
}

std::string gnome_copied_of(const std::vector<fs::path>& files) {
  std::string out = "copy";
  for (const auto& f : files) out += "\n" + core::file_uri(f);
  return out;
}

std::vector<fs::path> files_of_gnome_copied(std::string_view text) {
  auto lines = lines_of(text);
  std::vector<fs::path> out;
  // The first line must be the verb; "cut" and "copy" give the same list, so the difference is not
  // passed on.
  if (lines.empty() || (lines[0] != "copy" && lines[0] != "cut")) return out;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (auto p = path_of_uri(lines[i])) out.push_back(std::move(*p));
  }
  return out;
}

std::string utf8_of_latin1(std::string_view latin1) {
  std::string out;
  for (unsigned char ch : latin1) {
    if (ch < 0x80) {
      out += static_cast<char>(ch);
    } else {
      // Latin-1 values equal code points, so two bytes suffice: 0xE9 becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (ch >> 6));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return out;
}

std::string latin1_of_utf8(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the length; a stray continuation byte counts as one and becomes a
    // question mark.
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is taken byte by byte, which keeps the reads below
    // in range.
    if (i + len > utf8.size()) len = 1;
    if (len == 1) {
      out += b < 0x80 ? static_cast<char>(b) : '?';
    } else if (len == 2) {
      // 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9, which fits. Code points above 0xFF, and longer
      // sequences, become one question mark each.
      const unsigned cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      out += cp <= 0xFF ? static_cast<char>(cp) : '?';
    } else {
      out += '?';
    }
    i += static_cast<std::size_t>(len);
  }
  return out;
}

}  // namespace ostl::platform::linux_
