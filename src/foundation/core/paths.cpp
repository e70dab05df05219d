#include "core/paths.hpp"

#include "core/encode.hpp"
#include "core/text.hpp"

namespace ostl::core {

// The char8_t forms are the standard's UTF-8 view of a path: the native bytes on POSIX (no
// conversion, so a name that is not valid UTF-8 survives), UTF-16 conversion on Windows.
std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string u = path.u8string();
  return std::string(u.begin(), u.end());
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string file_uri(const std::filesystem::path& path) {
  const std::string bytes = path_to_utf8(path);
  std::string out = "file://";
  std::size_t from = 0;
  for (std::size_t slash; (slash = bytes.find('/', from)) != std::string::npos; from = slash + 1) {
    out += encode::percent_encode(std::string_view(bytes).substr(from, slash - from));
    out += '/';
  }
  out += encode::percent_encode(std::string_view(bytes).substr(from));
  return out;
}

namespace {
constexpr std::string_view kFileScheme = "file://";
}

std::string path_to_text(const std::filesystem::path& path) {
  std::string text = path_to_utf8(path);
  if (text::valid_utf8(text) && !text.starts_with(kFileScheme)) return text;
  return file_uri(path);
}

std::filesystem::path path_from_text(std::string_view text) {
  if (!text.starts_with(kFileScheme)) return path_from_utf8(text);
  return path_from_utf8(encode::percent_decode(text.substr(kFileScheme.size())));
}

}  // namespace ostl::core
