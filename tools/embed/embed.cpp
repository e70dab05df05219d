// embed <build output folder> <output .cpp>: writes the asset table of a front-end build.
#include <cstdio>
#include <exception>
#include <string>

#include "core/store.hpp"
#include "table.hpp"

// Exits with 2 on a wrong argument count, 1 when collecting, generating or writing fails, and 0
// once the table is written.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: embed <front-end build folder> <output.cpp>\n");
    return 2;
  }
  // Errors arrive in two ways: collect and write_atomic return theirs, while build_perfect_hash
  // and brotli_compress throw from inside emit_source.
  try {
    auto files = ostl::embed::collect(argv[1]);
    if (!files) {
      std::fprintf(stderr, "embed: %s\n", files.error().c_str());
      return 1;
    }
    auto written = ostl::core::store::write_atomic(argv[2], ostl::embed::emit_source(*files));
    if (!written) {
      std::fprintf(stderr, "embed: could not write %s: %s\n", argv[2], written.error().c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "embed: %s\n", e.what());
    return 1;
  }
  return 0;
}
