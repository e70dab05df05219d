/*
 * Maps a path to a Content-Type by its extension, with one table for the front end's own files and
 * another for local files shown in pages. Both public lookups go through type_from, which takes a
 * lower-cased key from extension_of, so table keys must be lower case and have no dot.
 */
#include "shell/content_types.hpp"

#include <functional>
#include <map>

#include "core/text.hpp"

namespace ostl::shell {

namespace {

// Content types of the front end's files.
const std::map<std::string, std::string, std::less<>> kPageTypes = {
    {"html", "text/html; charset=utf-8"}, {"js", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},   {"svg", "image/svg+xml"},
    {"webp", "image/webp"},               {"woff2", "font/woff2"},
    {"png", "image/png"},                 {"json", "application/json"},
};

// Content types of the local files the asset protocol hands to pages (media previews, pictures).
const std::map<std::string, std::string, std::less<>> kFileTypes = {
    {"mp4", "video/mp4"},     {"m4v", "video/mp4"},         {"webm", "video/webm"},
    {"mkv", "video/x-matroska"}, {"mov", "video/quicktime"}, {"avi", "video/x-msvideo"},
    {"mp3", "audio/mpeg"},    {"m4a", "audio/mp4"},         {"aac", "audio/aac"},
    {"wav", "audio/wav"},     {"ogg", "audio/ogg"},         {"opus", "audio/ogg"},
    {"flac", "audio/flac"},   {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
    {"png", "image/png"},     {"gif", "image/gif"},         {"webp", "image/webp"},
    {"bmp", "image/bmp"},     {"svg", "image/svg+xml"},     {"pdf", "application/pdf"},
    {"txt", "text/plain; charset=utf-8"},
};

// An extension the table lacks, or none at all, gives the generic binary type.
std::string type_from(const std::map<std::string, std::string, std::less<>>& table, std::string_view path) {
  auto it = table.find(extension_of(path));
  return it == table.end() ? "application/octet-stream" : it->second;
}

}  // namespace

// A dot before the last slash belongs to a directory: "a.b/c" gives an empty string, while
// "x/Clip.MP4" gives "mp4".
std::string extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return core::text::ascii_lower(path.substr(dot + 1));
}

// The tables differ on purpose of use: "mp4" is generic binary here but "video/mp4" for a local
// file, and "js" is the reverse case.
std::string page_content_type(std::string_view path) { return type_from(kPageTypes, path); }
std::string file_content_type(std::string_view path) { return type_from(kFileTypes, path); }

}  // namespace ostl::shell
