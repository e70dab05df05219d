#pragma once
// Whole-file stores: atomic rewrites and the keep-the-bad-copy rule.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostl::core::store {

// Writes `bytes` to a temporary sibling (readable by the user alone), flushes, fsyncs, and
// renames over `path`. On failure the
// old file is left whole and the temporary is removed. Creates the parent folder when missing.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// The same for bytes made a piece at a time, so that they are never held whole: `fill` hands
// each piece in order to the function it is given, which is false once a write has failed.
using PutPiece = std::function<bool(std::string_view)>;
std::expected<void, std::string> write_atomic_pieces(const std::filesystem::path& path,
                                                     const std::function<void(const PutPiece&)>& fill);

// Reads a whole file. std::nullopt when it does not exist; an error when it exists but can't be read.
std::expected<std::optional<std::string>, std::string> read_file(const std::filesystem::path& path);

// Keeps an unreadable store as "<name>.bad" (replacing an older .bad copy) so that the next save
// cannot destroy it; a folder in the store's place is moved there. Returns whether it was kept.
// The caller logs one line.
bool keep_bad_copy(const std::filesystem::path& path);

}  // namespace ostl::core::store
