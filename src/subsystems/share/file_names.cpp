/*
 * Turns a name from outside into one file name in a fixed order: broken UTF-8 is repaired, the
 * path part dropped, characters cleaned one by one, the ends trimmed, and then the length cut by
 * characters and by bytes. The two helpers find device names and bidirectional controls. The order
 * matters, as the byte checks count on valid UTF-8 and the device check on a name without leading
 * dots.
 */
#include "share/file_names.hpp"

#include <array>

#include "core/text.hpp"

namespace ostl::share {

namespace {

// An extension longer than this is cut like the rest of the name.
constexpr std::size_t kKeptExtensionBytes = 32;

bool reserved_device_name(std::string_view name) {
  // Just the part before the first dot counts, so "nul.tar.gz" is reserved as well as "nul".
  const std::string stem = core::text::ascii_lower(name.substr(0, name.find('.')));
  const std::string_view s = core::text::trim(stem);
  static constexpr std::array<std::string_view, 4> plain{"con", "prn", "aux", "nul"};
  for (auto p : plain)
    if (s == p) return true;
  return s.size() == 4 && (s.starts_with("com") || s.starts_with("lpt")) && s[3] >= '1' && s[3] <= '9';
}

// The length of a bidirectional formatting character at `at` (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069), or 0: such a character can make "photo\u202Egpj.exe" read as
// "photoexe.jpg".
std::size_t bidi_control_at(std::string_view s, std::size_t at) {
  // Reads past the end give 0, which matches no byte below, so a sequence cut short is not taken
  // for a control.
  auto byte = [&](std::size_t i) { return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0u; };
  if (byte(0) == 0xd8 && byte(1) == 0x9c) return 2;
  if (byte(0) != 0xe2) return 0;
  const unsigned b1 = byte(1), b2 = byte(2);
  if (b1 == 0x80 && (b2 == 0x8e || b2 == 0x8f || (b2 >= 0xaa && b2 <= 0xae))) return 3;
  if (b1 == 0x81 && b2 >= 0xa6 && b2 <= 0xa9) return 3;
  return 0;
}

}  // namespace

std::string safe_file_name(std::string_view raw) {
  const std::string text = core::text::repair_utf8(raw);
  std::string_view last = text;
  if (auto cut = last.find_last_of("/\\"); cut != std::string_view::npos) last = last.substr(cut + 1);
  std::string cleaned;
  for (std::size_t i = 0; i < last.size(); ++i) {
    const auto c = static_cast<unsigned char>(last[i]);
    if (const std::size_t n = bidi_control_at(last, i)) {
      // The loop's own step adds the last byte: for a three-byte control, i moves by 2 here and by
      // 1 there.
      i += n - 1;
      continue;
    }
    if (c < 0x20 || c == 0x7f || std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos) {
      cleaned += '_';
    } else if (c == 0xc2 && i + 1 < last.size() && static_cast<unsigned char>(last[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(last[i + 1]) <= 0x9f) {
      cleaned += '_';  // U+0080 to U+009F
      ++i;
    } else {
      cleaned += static_cast<char>(c);
    }
  }
  std::string_view s = core::text::trim_white(cleaned);
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  if (s.empty()) return "file";
  std::size_t scalars = 0, end = 0;
  while (end < s.size() && scalars < kNameScalars) {
    end = core::text::next_boundary(s, end + 1);
    ++scalars;
  }
  std::string out;
  out.reserve(end + 1);
  // Added before the size check, so the underscore counts towards the byte limit.
  if (reserved_device_name(s)) out.push_back('_');
  out.append(s.data(), end);
  if (out.size() <= kNameBytes) return out;
  // Cut from the stem, so the file still opens with its program.
  const std::size_t dot = out.rfind('.');
  if (dot != std::string::npos && dot > 0 && out.size() - dot <= kKeptExtensionBytes) {
    const std::string ext = out.substr(dot);
    // 140 two-byte letters and ".jpeg" make 285 bytes: the stem may keep 235, falls back to the
    // character boundary at 234, and the result has 239.
    return std::string(core::text::truncate_utf8(std::string_view(out).substr(0, dot), kNameBytes - ext.size())) + ext;
  }
  return std::string(core::text::truncate_utf8(out, kNameBytes));
}

}  // namespace ostl::share
