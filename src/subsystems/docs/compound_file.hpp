#pragma once
// The compound file container (FAT, DIFAT, mini stream, directory) that holds an Excel 97-2003
// workbook's streams. Every offset, length and sector chain is checked against the bytes
// actually there, so a damaged file fails and never grows memory past the file's own size.
// Internal to the document tools.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostl::docs {

class CompoundFile {
 public:
  enum class Error {
    not_found,  // not a compound file, or no such stream
    damaged,
  };

  // Checks the header and loads the FAT, the directory, the mini FAT and the mini stream.
  static std::expected<CompoundFile, Error> parse(std::string bytes);

  // A stream directly under the root storage, by name in any letter case.
  std::expected<std::string, Error> stream(std::u16string_view name) const;

 private:
  std::string_view sector(std::uint32_t s) const;
  std::uint64_t entry_size(std::uint32_t e) const;
  // The bytes of a chain (of regular or mini sectors), cut to `size` when given. A loop, a sector
  // past the end or a chain shorter than `size` is damage.
  std::optional<std::string> chain_bytes(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                         std::optional<std::uint64_t> size, bool mini) const;

  std::string bytes_;
  std::size_t sector_size_ = 512;
  std::size_t sectors_ = 0;
  std::uint32_t mini_cutoff_ = 4096;
  std::vector<std::uint32_t> fat_, minifat_;
  std::string directory_, mini_stream_;
};

}  // namespace ostl::docs
