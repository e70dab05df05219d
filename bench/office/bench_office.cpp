// The Office benchmark's driver: converts the files named on the command line to PDF (or text
// with --txt) as the Office action does, and prints its message and the wall time in seconds.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "runner/office.hpp"

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  std::string_view mode = "pdf";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--txt") == 0) mode = "txt";
    else files.emplace_back(argv[i]);
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto r = ostl::runner::office_convert(files, mode);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.3f\t%s\n", secs, r ? r->message.c_str() : r.error().c_str());
  return r ? 0 : 1;
}
