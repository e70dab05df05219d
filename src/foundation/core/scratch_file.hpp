#pragma once
// A scratch file: bytes parked on the disk while a long job runs, read back by range. It has no
// name in its folder, so nothing is left behind when it is closed or the process dies
// (scratch_file_posix.cpp holds the OS side).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "core/files.hpp"

namespace ostl::core {

class ScratchFile {
 public:
  // A new scratch file on the file system of `folder`; the error is errno (also when the file
  // system can't hold a file without a name).
  static std::expected<ScratchFile, int> open_in(const std::filesystem::path& folder);

  // Appends `bytes` at the end; the offset where they start. After a failure the end is
  // unknown, so every later append fails too.
  std::expected<std::uint64_t, int> append(std::string_view bytes);
  // Reads up to `n` bytes at `offset` (fewer only at the end, 0 past it); the error is errno.
  std::expected<std::size_t, int> read_at(std::uint64_t offset, void* buf, std::size_t n) const;

 private:
  explicit ScratchFile(files::UniqueFd fd) : fd_(std::move(fd)) {}
  files::UniqueFd fd_;
  std::uint64_t end_ = 0;
  bool broken_ = false;
};

}  // namespace ostl::core
