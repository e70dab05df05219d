// Bench driver: `gen <folder>` draws the inputs; `<scenario> <files...>` converts them with the
// tool tree's action of that id on the picture pool and prints the wall time and peak RSS.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "images/images.hpp"
#include "images/pixel_budget.hpp"
#include "runner/tool_tree.hpp"

using namespace ostl::images;

namespace {

// The picture depends only on its size, alpha flag and seed, so another gen draws the same pixels.
// One noise value from 0 to 23 is added to all three colours of a pixel, which keeps neighbouring
// pixels from being equal and the encoders from having flat areas to squeeze.
Picture draw(std::uint32_t w, std::uint32_t h, bool alpha, std::uint32_t seed) {
  Picture p = blank_picture(w, h, alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  const unsigned ch = alpha ? 4 : 3;
  std::minstd_rand rng(seed);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = p.data.data() + std::size_t{y} * p.row_bytes();
    for (std::uint32_t x = 0; x < w; ++x) {
      const int n = static_cast<int>(rng() % 24);
      // The ramp reaches at most 254, so the noise can carry it past 255 and the mask wraps it:
      // 250 + 10 = 260 becomes 4.
      row[x * ch] = static_cast<std::uint8_t>((x * 255 / w + n) & 255);
      row[x * ch + 1] = static_cast<std::uint8_t>((y * 255 / h + n) & 255);
      // Squares of 64 pixels alternate between n and 180 + n. The most is 203, so no mask is
      // needed.
      row[x * ch + 2] = static_cast<std::uint8_t>((((x / 64) ^ (y / 64)) & 1) * 180 + n);
      // The left quarter is fully transparent: x below 600 at a width of 2400.
      if (alpha) row[x * ch + 3] = static_cast<std::uint8_t>(x < w / 4 ? 0 : 255);
    }
  }
  return p;
}

void save(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "gen") {
    const std::string dir = argv[2];
    for (int i = 0; i < 16; ++i) {
      save(dir + "/photo" + std::to_string(i) + ".jpg", *encode_jpeg(draw(6000, 4000, false, i), 90));
      save(dir + "/alpha" + std::to_string(i) + ".png", *encode_png(draw(2400, 1667, true, 100 + i)));
    }
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_pictures gen <dir> | bench_pictures <action id> <files...>\n");
    return 2;
  }
  auto found = ostl::runner::find_tool(argv[1]);
  if (!found) return 2;
  auto made = picture_action_options(*found->node);
  if (!made) return 2;
  std::vector<std::string> paths(argv + 2, argv + argc);
  // The lookup of the action stays outside the timed part; the pixel budget and the whole
  // conversion are inside it.
  const auto start = std::chrono::steady_clock::now();
  PixelBudget budget;
  auto results = convert_pictures_parallel(paths, made->first, budget);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::size_t failed = 0;
  for (auto& r : results)
    if (r.error) {
      ++failed;
      std::fprintf(stderr, "%s: %s\n", r.input.c_str(), r.error->c_str());
    }
  // The peak is that of the whole process so far, in kilobytes on Linux.
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // Failures go to stderr, so stdout holds one line: seconds, peak and failed count.
  std::printf("%.3f %ld %zu\n", secs, ru.ru_maxrss, failed);
  return failed ? 1 : 0;
}
