// Fuzz target: reading a zip's listing and unpacking it (names, links, sizes, folders), as the
// unzip action does with a file beside it. Each input gets a fresh folder.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/testing.hpp"
#include "runner/bulk.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ostl::common::testing::TempDir dir;
  const fs::path folder = dir.path() / "in";
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  const fs::path archive = folder / "input.zip";
  std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const std::vector<fs::path> paths{archive};
  (void)ostl::runner::unzip_files(paths);
  return 0;
}
