#pragma once
// Paths as text: every path that becomes text, and every text that becomes a path, goes through
// this pair. On POSIX the bytes pass unchanged; a Windows build converts UTF-8 to and from UTF-16.
#include <filesystem>
#include <string>
#include <string_view>

namespace ostl::core {

std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

// The file URI of an absolute path: "file://" and the path's bytes percent-encoded, its slashes
// kept ("/a b/ü" -> "file:///a%20b/%C3%BC"); every byte survives, valid UTF-8 or not.
std::string file_uri(const std::filesystem::path& path);

// A path as text that keeps every byte, for stored lists and answers to the pages: the path's
// own text where that is UTF-8 and can't be taken for a file URI, else its file URI;
// path_from_text reads either form back.
std::string path_to_text(const std::filesystem::path& path);
std::filesystem::path path_from_text(std::string_view text);

}  // namespace ostl::core
