// The content key: SipHash-1-3 (key all zeros) over a byte stream that stands for the content. A
// file list hashes its paths by their components, so separators, "." pieces, a trailing
// separator and the drive letter's case don't count.
#include <cctype>
#include <optional>

#include "clipboard/clipboard.hpp"
#include "core/hash.hpp"

namespace ostl::clipboard {

namespace {

// Writes the low byte first whatever the machine's own order, so equal content gives the same key
// everywhere: 258 becomes 02 01 and six zero bytes.
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
// The length in front keeps neighbouring parts apart; without it "ab" and "c" would give the same
// bytes as "a" and "bc".
void put_part(std::string& out, std::string_view part) {
  put_u64(out, part.size());
  out += part;
}

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_drive(std::string_view s) {
  // The cast matters: isalpha is undefined for the negative values a char above 0x7F can have.
  return s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// The next component up to a separator (only "\" when verbatim), and the rest after it.
std::pair<std::string_view, std::string_view> next_component(std::string_view s, bool verbatim) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (verbatim ? s[i] == '\\' : is_sep(s[i])) return {s.substr(0, i), s.substr(i + 1)};
  }
  return {s, {}};
}

// The number of bytes of the path that the prefix covers, and whether just "\" separates what
// follows it.
struct Prefix {
  std::size_t length = 0;
  bool verbatim = false;
};

// A Windows path prefix, written to `out`; none for other paths.
std::optional<Prefix> parse_prefix(std::string_view p, std::string& out) {
  auto normal = [](std::string_view s, std::size_t n, std::string_view want) {
    if (s.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = s[i] == '/' ? '\\' : s[i];
      if (c != want[i]) return false;
    }
    return true;
  };
  if (normal(p, 2, "\\\\")) {
    std::string_view rest = p.substr(2);
    // The verbatim form needs real backslashes around the "?", although the comparison above it
    // takes "/" for "\".
    if (normal(rest, 2, "?\\") && rest.substr(0, 2).find('/') == std::string_view::npos) {
      rest.remove_prefix(2);
      if (rest.starts_with("UNC\\")) {
        rest.remove_prefix(4);
        auto [server, after] = next_component(rest, true);
        auto [share, _] = next_component(after, true);
        // A number from 0 to 5 goes ahead of the parts, so different kinds of prefix with the same
        // names stay distinct.
        put_u64(out, 1);
        put_part(out, server);
        put_part(out, share);
        // The 8 covers "\\?\UNC\". For "\\?\UNC\srv\pub" the length is 8 + 3 + 1 + 3 = 15.
        return Prefix{8 + server.size() + (share.empty() ? 0 : 1 + share.size()), true};
      }
      if (is_drive(rest) && (rest.size() == 2 || rest[2] == '\\')) {
        put_u64(out, 2);
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        return Prefix{6, true};
      }
      auto [name, _] = next_component(rest, true);
      put_u64(out, 0);
      put_part(out, name);
      return Prefix{4 + name.size(), true};
    }
    if (normal(rest, 2, ".\\")) {
      rest.remove_prefix(2);
      auto [name, _] = next_component(rest, false);
      put_u64(out, 3);
      put_part(out, name);
      return Prefix{4 + name.size(), false};
    }
    auto [server, after] = next_component(rest, false);
    auto [share, _] = next_component(after, false);
    // Returns before anything is written, so `out` stays empty when there is no prefix.
    if (server.empty() || share.empty()) return std::nullopt;
    put_u64(out, 4);
    put_part(out, server);
    put_part(out, share);
    return Prefix{2 + server.size() + 1 + share.size(), false};
  }
  if (is_drive(p)) {
    put_u64(out, 5);
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    return Prefix{2, false};
  }
  return std::nullopt;
}

std::uint64_t rotate_right2(std::uint64_t v) { return (v >> 2) | (v << 62); }

void put_path(std::string& out, std::string_view path) {
  std::string prefix;
  const auto parsed = parse_prefix(path, prefix);
  out += prefix;
  const bool verbatim = parsed && parsed->verbatim;
  const std::string_view bytes = path.substr(parsed ? std::min(parsed->length, path.size()) : 0);
  auto sep = [&](char c) { return verbatim ? c == '\\' : is_sep(c); };
  std::uint64_t count = 0;
  std::size_t start = 0;
  // Pieces are joined without a separator, so their lengths go into a running count that ends the
  // path. The rotation makes the order matter: "ab/c" and "a/bc" give the same letters but
  // different counts.
  auto piece = [&](std::size_t from, std::size_t to) {
    out.append(bytes.substr(from, to - from));
    count = rotate_right2(count + (to - from));
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!sep(bytes[i])) continue;
    // Two separators in a row leave nothing between them and add no piece.
    if (i > start) piece(start, i);
    start = i + 1;
    if (!verbatim) {
      const std::string_view tail = bytes.substr(start);
      // Steps over a "." that follows a separator, so "a/./b" equals "a/b". A ".." is kept, and so
      // is a "." at the very start.
      if (tail == "." || (tail.size() >= 2 && tail[0] == '.' && is_sep(tail[1]))) start += 1;
    }
  }
  if (start < bytes.size()) piece(start, bytes.size());
  put_u64(out, count);
}

}  // namespace

std::uint64_t content_key(const Capture& capture) {
  std::string s;
  if (const auto* text = std::get_if<TextCapture>(&capture)) {
    s.reserve(text->text.size() + 2);
    // The first byte tells the kinds apart: 0 for text, 1 for a picture, 2 for files.
    s += '\0';
    s += text->text;
    s += '\xff';
  } else if (const auto* picture = std::get_if<RgbaPicture>(&capture)) {
    s += '\x01';
    // The sides are hashed too, since a 2 by 3 and a 3 by 2 picture can hold the same bytes.
    put_u32(s, picture->width);
    put_u32(s, picture->height);
    put_u64(s, picture->data.size());
    s.append(reinterpret_cast<const char*>(picture->data.data()), picture->data.size());
  } else {
    const auto& files = std::get<FilesCapture>(capture).files;
    s += '\x02';
    put_u64(s, files.size());
    for (const auto& f : files) put_path(s, f);
  }
  return core::hash::siphash13_64(0, 0, s);
}

}  // namespace ostl::clipboard
