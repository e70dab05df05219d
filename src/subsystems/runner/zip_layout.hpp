#pragma once
// Where a zip's entries keep their data, read from its end record and central directory as an
// unpacker finds them, checked before anything is unpacked: every entry's data inside the file
// and before the directory, and no two entries sharing bytes (the way a small archive is made
// to unpack many times its size).
#include <cstdint>
#include <expected>
#include <filesystem>

namespace ostl::runner {

struct ZipLayout {
  // Bytes in front of the archive proper (a self-extractor's program): every offset the
  // archive records counts from after them.
  std::uint64_t leading_bytes = 0;
  std::uint64_t entries = 0;
};

enum class ZipLayoutFault {
  damaged,  // no end record, or a directory or local header that isn't there
  outside,  // an entry's data reaches past the file or into the directory
  overlap,  // two entries' data share bytes
};

std::expected<ZipLayout, ZipLayoutFault> read_zip_layout(const std::filesystem::path& archive);

}  // namespace ostl::runner
