#pragma once
// Names for new files beside their sources, free names for renames, and publishing a finished
// file under a free name without ever replacing what is there.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/dirs.hpp"

namespace ostl::runner {

// The last component of a path as text (invalid UTF-8 repaired); none for a root, an empty
// path or a path ending in "..". Trailing separators and "." components are skipped.
std::optional<std::string> file_name_text(const std::filesystem::path& path);
// The text after the last dot of the file name when that dot is not its first character (so
// "notes." has the empty extension and ".profile" none).
std::optional<std::string> file_extension(const std::filesystem::path& path);
// A name as a message shows it: its text form, cut after 60 bytes with "…".
std::string shown_name(std::string_view name);
// The file name without its last dot and extension; the whole name without an extension;
// empty without a file name.
std::string file_stem(const std::filesystem::path& path);
// The path without its last component: "." for a root, empty for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& path);

// Full Unicode lower-casing, then "jpeg" -> "jpg" and "tif" -> "tiff".
std::string normalize_extension(std::string_view ext);

// Taken: a name is there in any form (a file, a folder, a link, one that leads nowhere too), so
// nothing is ever written through or over a link. An entry that can't be looked at counts as free.
bool path_taken(const std::filesystem::path& path);

// The i-th name (i >= 1) of the converted-output sequence for `input`:
// no tag: "stem.ext", "stem (2).ext", ...; tag: "stem (tag).ext", "stem (tag 2).ext", ...
std::filesystem::path converted_output_candidate(const std::filesystem::path& input, std::string_view extension,
                                                 std::optional<std::string_view> tag, std::uint64_t i);
// The effective tag: the caller's, else "copy" when the input's extension normalises to the new
// one's, else none.
std::optional<std::string> converted_output_tag(const std::filesystem::path& input, std::string_view extension,
                                                std::optional<std::string_view> tag);
// The first free name of the sequence (free when tested; nothing is created). `extension` is
// written as given, without a dot.
std::filesystem::path converted_output_path(const std::filesystem::path& input, std::string_view extension,
                                            std::optional<std::string_view> tag = std::nullopt);

// Both paths as text, full Unicode lower-cased, compared byte for byte (separators, "." and
// ".." as written; the file system is not consulted).
bool same_path_ignoring_case(const std::filesystem::path& a, const std::filesystem::path& b);
// "." + the extension as written, or the empty text ("a.JPG" -> ".JPG", "notes." -> ".").
std::string extension_with_dot(const std::filesystem::path& path);

// `wanted` when free or when it is the source itself (same device and inode: a case-only rename
// on a case-insensitive volume); otherwise "stem (n)ext" for n = 2, 3, ... beside it, the first
// that is free or is the source.
std::filesystem::path free_output_path(std::filesystem::path wanted, const std::filesystem::path& source);

// The free-name sequence of every output, copy, folder and received file: the n-th name
// (n >= 0) of `wanted`'s last component is the name itself, then "stem (2)ext", "stem (3)ext", ...
// (the stem and ext as file_stem and extension_with_dot split it: "archive.tar (2).gz",
// "notes (2)", ".profile (2)").
std::filesystem::path numbered_name(const std::filesystem::path& wanted, int n);
// The same as a path beside `wanted` (n = 0 is `wanted` itself).
std::filesystem::path numbered_path(const std::filesystem::path& wanted, int n);
// The first path of that sequence that is not taken (free when tested; nothing is created).
std::filesystem::path unique_path(const std::filesystem::path& wanted);

// Folders for outputs, made or opened without following a link in their place (the error is
// the system's text). `output_folder`: the sub-folder `name` of `parent`, entered when it is a
// real folder and made when missing; a link holding the name is never entered: the next name of
// the sequence ("Pictures (2)"). `new_folder`: a folder made for this run, at the first name of
// the sequence that nothing holds.
std::expected<core::dirs::Folder, std::string> output_folder(const std::filesystem::path& parent,
                                                             const std::filesystem::path& name);
std::expected<core::dirs::Folder, std::string> new_folder(const std::filesystem::path& parent,
                                                          const std::filesystem::path& name);
// Moves `source` into the open folder as `name`, or the first later name of the sequence that
// nothing holds (a link included), never replacing; the path it got.
std::expected<std::filesystem::path, std::string> move_into_folder(const core::dirs::Folder& folder,
                                                                   const std::filesystem::path& source,
                                                                   const std::filesystem::path& name);

// Renames `from` to `to` without replacing anything there. Equal paths do nothing; when `to` is
// `from` itself under other letter case (same file), renames through the sibling
// ".ostrolune-rename-<pid>". Error: the system's text ("File exists" when `to` is taken).
std::expected<void, std::string> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Publishing (outputs next to sources). Each returns the name the file got.

// Moves the finished temporary file `tmp` (a sibling in the input's folder, e.g. from
// core::files::temp_sibling(converted_output_path(...))) to the first name of the converted-
// output sequence that nobody has taken, never replacing; removes `tmp` on failure.
std::expected<std::filesystem::path, std::string> publish_converted(const std::filesystem::path& tmp,
                                                                    const std::filesystem::path& input,
                                                                    std::string_view extension,
                                                                    std::optional<std::string_view> tag = std::nullopt);
// Writes `bytes` to a temporary sibling and publishes it as above.
std::expected<std::filesystem::path, std::string> write_converted(const std::filesystem::path& input,
                                                                  std::string_view extension,
                                                                  std::optional<std::string_view> tag,
                                                                  std::string_view bytes);
// Renames `source` to the free name for `wanted` (free_output_path); when another writer takes
// that name meanwhile, moves on to the next free one.
std::expected<std::filesystem::path, std::string> rename_to_free_path(const std::filesystem::path& source,
                                                                      const std::filesystem::path& wanted);

}  // namespace ostl::runner
