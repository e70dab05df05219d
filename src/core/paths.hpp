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

}  // namespace ostl::core
