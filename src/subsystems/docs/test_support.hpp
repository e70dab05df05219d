/*
 * Gives a test a folder of its own that vanishes with the object, and reuses the image tests'
 * command runner to ask outside programs about the results.
 */
#pragma once
// Temporary folders and outside judges for the document tests.
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "images/test_support.hpp"

namespace ostl::docs::test {

class TempDir {
 public:
  TempDir() {
    // Process id and counter together keep parallel test programs and several folders in one test
    // apart.
    path_ = std::filesystem::temp_directory_path() /
            ("ostl-docs-" + std::to_string(core::current_process_id()) + "-" + std::to_string(counter()++));
    // Clears leftovers of an earlier process that had the same id.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload doesn't throw on a failed removal, which in a destructor would end
    // the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    auto p = path_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path path_;
};

using images::testing::Ran;
using images::testing::run;

// The file passes qpdf's own structure check.
inline void expect_checked(const std::filesystem::path& p) {
  auto r = run({"qpdf", "--check", p.string()});
  EXPECT_EQ(r.code, 0) << p << r.out << r.err;
}

}  // namespace ostl::docs::test
