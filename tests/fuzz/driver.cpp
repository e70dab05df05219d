// The driver every fuzz target links: it runs the committed seeds, then mutates them for a fixed
// time (g++ has no libFuzzer), keeping each input that reaches code no input reached before.
// Coverage comes from -fsanitize-coverage=trace-pc: each instrumented block reports its address
// here, and the distinct addresses are counted. A sanitizer report ends the process (the fuzz
// build makes every report fatal) after the input that caused it is written out.
//
//   <target> [--seconds N] [--corpus DIR]... [--crash FILE] [--max-len N] [--seed N]
//
// Prints one line: inputs run, the corpus size and the distinct blocks reached.
#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Seeds a target makes in code (where a committed file would be a binary made by this program).
extern "C" __attribute__((weak)) void ostl_fuzz_seeds(void (*add)(const char* data, std::size_t size));

extern "C" char __executable_start;
extern "C" char etext;

namespace {

namespace fs = std::filesystem;

// One byte per byte of program text: the first report of a block's address sets it.
std::atomic<std::uint8_t>* g_seen = nullptr;
std::size_t g_text = 0;
std::atomic<std::uint64_t> g_blocks{0};

std::string g_current;  // the input being run, written out when a sanitizer ends the process
std::string g_crash_file;

void write_current() {
  if (g_crash_file.empty()) return;
  std::FILE* f = std::fopen(g_crash_file.c_str(), "wb");
  if (!f) return;
  std::fwrite(g_current.data(), 1, g_current.size(), f);
  std::fclose(f);
  std::fprintf(stderr, "the input is in %s (%zu bytes)\n", g_crash_file.c_str(), g_current.size());
}

std::vector<std::string> read_seeds(const std::vector<fs::path>& dirs) {
  std::vector<std::string> out;
  for (const auto& dir : dirs) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file()) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return out;
}

// Byte values that break parsers more often than random ones.
constexpr std::uint8_t kInteresting[] = {0, 1, 0x7F, 0x80, 0xFF, '"', '\\', '\n', '\r', ',', ';', ':', '{', '}',
                                         '[', ']', '%', '=', '&', '?', '/', '.', '-', '0', '9', ' '};

std::string mutate(std::string b, const std::vector<std::string>& corpus, std::mt19937_64& rng, std::size_t max_len) {
  const int edits = 1 + static_cast<int>(rng() % 6);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = b.empty() ? 0 : rng() % (b.size() + 1);
    switch (rng() % 9) {
      case 0:
        if (at < b.size()) b[at] = static_cast<char>(b[at] ^ (1 << (rng() % 8)));
        break;
      case 1:
        if (at < b.size()) b[at] = static_cast<char>(rng());
        break;
      case 2:
        if (at < b.size()) b[at] = static_cast<char>(kInteresting[rng() % sizeof kInteresting]);
        break;
      case 3:  // delete a run
        if (at < b.size()) b.erase(at, 1 + rng() % std::min<std::size_t>(16, b.size() - at));
        break;
      case 4:  // insert interesting bytes
        b.insert(at, std::string(1 + rng() % 4, static_cast<char>(kInteresting[rng() % sizeof kInteresting])));
        break;
      case 5: {  // copy a run of the input elsewhere in it
        if (b.empty()) break;
        const std::size_t from = rng() % b.size();
        const std::size_t n = 1 + rng() % std::min<std::size_t>(64, b.size() - from);
        b.insert(at, b.substr(from, n));
        break;
      }
      case 6: {  // splice in a run of another input
        const std::string& other = corpus[rng() % corpus.size()];
        if (other.empty()) break;
        const std::size_t from = rng() % other.size();
        b.insert(at, other.substr(from, 1 + rng() % std::min<std::size_t>(128, other.size() - from)));
        break;
      }
      case 7:  // cut short
        b.resize(at);
        break;
      default:  // a small number written as digits
        b.insert(at, std::to_string(static_cast<std::int64_t>(rng() % 3 == 0 ? rng() : rng() % 70000) *
                                    (rng() % 4 == 0 ? -1 : 1)));
        break;
    }
  }
  if (b.size() > max_len) b.resize(max_len);
  return b;
}

}  // namespace

extern "C" void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const auto base = reinterpret_cast<std::uintptr_t>(&__executable_start);
  if (g_seen == nullptr || pc < base || pc - base >= g_text) return;
  auto& slot = g_seen[pc - base];
  if (slot.load(std::memory_order_relaxed) == 0 && slot.exchange(1, std::memory_order_relaxed) == 0) {
    g_blocks.fetch_add(1, std::memory_order_relaxed);
  }
}

int main(int argc, char** argv) {
  double seconds = 20;
  if (const char* env = std::getenv("OSTL_FUZZ_SECONDS")) seconds = std::atof(env);
  std::vector<fs::path> corpus_dirs;
  std::size_t max_len = 64 * 1024;
  std::uint64_t seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (flag == "--corpus") corpus_dirs.emplace_back(argv[i + 1]);
    else if (flag == "--crash") g_crash_file = argv[i + 1];
    else if (flag == "--max-len") max_len = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  const std::string name = fs::path(argv[0]).filename().string();
  g_text = static_cast<std::size_t>(&etext - &__executable_start);
  g_seen = new std::atomic<std::uint8_t>[g_text]();
  __sanitizer_set_death_callback(write_current);

  std::vector<std::string> corpus = read_seeds(corpus_dirs);
  if (ostl_fuzz_seeds) {
    static std::vector<std::string>* made = &corpus;
    ostl_fuzz_seeds([](const char* data, std::size_t size) { made->emplace_back(data, size); });
  }
  if (corpus.empty()) corpus.emplace_back();
  const std::size_t seeds = corpus.size();

  std::uint64_t runs = 0;
  auto run = [&](const std::string& input) {
    g_current = input;
    const auto before = g_blocks.load(std::memory_order_relaxed);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(g_current.data()), g_current.size());
    ++runs;
    return g_blocks.load(std::memory_order_relaxed) > before;
  };
  for (std::size_t i = 0; i < seeds; ++i) run(corpus[i]);
  const auto seed_blocks = g_blocks.load();

  std::mt19937_64 rng(seed);
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    std::string input = mutate(corpus[rng() % corpus.size()], corpus, rng, max_len);
    if (run(input)) corpus.push_back(std::move(input));
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %llu inputs in %.1f s, %zu seeds, corpus %zu, %llu blocks reached (%llu by the seeds)\n",
              name.c_str(), static_cast<unsigned long long>(runs), took, seeds, corpus.size(),
              static_cast<unsigned long long>(g_blocks.load()), static_cast<unsigned long long>(seed_blocks));
  return 0;
}
