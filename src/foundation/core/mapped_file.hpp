#pragma once
// A file's bytes mapped into memory read-only, for large files read in place.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

namespace ostl::core {

class MappedFile {
 public:
  // The whole file at `path`, or errno of opening or mapping it. An empty file maps to no bytes.
  static std::expected<std::shared_ptr<const MappedFile>, int> open(const std::filesystem::path& path);
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();
  // Page-aligned; valid while this lives.
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
  void* data_;
  std::size_t size_;
};

}  // namespace ostl::core
