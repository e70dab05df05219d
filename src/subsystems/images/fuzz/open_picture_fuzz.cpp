// Fuzz target over the codec path of open_picture. Built by cmake/fuzz.cmake and run by
// tests/fuzz/run, whose driver takes the seeds drawn here in code (one per format). Built alone
// (without OSTL_LIBFUZZER), main() mutates the same seeds for the given seconds.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "images/images.hpp"

using namespace ostl::images;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* kExts[] = {"", "png", "jpg", "gif", "webp", "tif", "tga", "bmp", "ico", "heic"};
  if (size == 0) return 0;
  const char* ext = kExts[data[0] % (sizeof kExts / sizeof *kExts)];
  auto r = decode_picture_bytes({data + 1, size - 1}, ext);
  if (r) {
    // Touch every byte the decoder claims to have made.
    volatile std::uint8_t sink = 0;
    for (std::uint8_t b : r->picture.data) sink = sink ^ b;
    if (r->picture.data.size() != raster_bytes(r->picture.width, r->picture.height, r->picture.layout)) std::abort();
  }
  return 0;
}

namespace {

Picture seed_picture() {
  Picture p = blank_picture(23, 17, PixelLayout::Rgba8);
  for (std::size_t i = 0; i < p.data.size(); ++i) p.data[i] = static_cast<std::uint8_t>(i * 37 + (i >> 5));
  return p;
}

std::vector<std::string> seeds() {
  const Picture rgba = seed_picture();
  const Picture rgb = to_rgb8_flat(rgba);
  std::vector<std::string> out;
  using Made = std::expected<std::string, std::string>;
  for (auto made : {encode_png(rgba), Made(encode_jpeg(rgb, 80)), encode_gif(rgba), encode_webp_lossless(rgba),
                    encode_tiff(rgba), encode_bmp(rgb), encode_ico(rgba), encode_tga(rgba)})
    if (made) out.push_back(*made);
  return out;
}

}  // namespace

// The seeds of the driver in tests/fuzz: each picture once read by its extension and once sniffed.
extern "C" void ostl_fuzz_seeds(void (*add)(const char* data, std::size_t size)) {
  const std::vector<std::string> made = seeds();
  for (std::size_t s = 0; s < made.size(); ++s) {
    for (char selector : {static_cast<char>(s + 1), '\0'}) {
      std::string input(1, selector);
      input += made[s];
      add(input.data(), input.size());
    }
  }
}

#ifndef OSTL_LIBFUZZER
int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30;
  const std::vector<std::string> corpus = seeds();
  std::mt19937_64 rng(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    for (std::size_t s = 0; s < corpus.size(); ++s) {
      std::string b = corpus[s];
      const int edits = 1 + static_cast<int>(rng() % 8);
      for (int e = 0; e < edits && !b.empty(); ++e) {
        const std::size_t at = rng() % b.size();
        switch (rng() % 6) {
          case 0: b[at] = static_cast<char>(b[at] ^ (1 << (rng() % 8))); break;
          case 1: b[at] = static_cast<char>(rng()); break;
          case 2: b.resize(at); break;
          case 3: b.insert(at, std::string(1 + rng() % 16, static_cast<char>(rng()))); break;
          case 4: b[at] = static_cast<char>(0xFF); break;
          default: b[std::min(at, b.size() - 1) % std::min<std::size_t>(b.size(), 64)] = static_cast<char>(rng()); break;
        }
      }
      std::string input(1, static_cast<char>(s + 1 + (rng() % 2) * 9));
      input += b;
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
      ++runs;
    }
  }
  std::printf("open_picture_fuzz: %llu inputs in %.0f s, no fault\n", static_cast<unsigned long long>(runs), seconds);
  return 0;
}
#endif
