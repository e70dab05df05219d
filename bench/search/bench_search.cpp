// File search benchmark helper.
//   bench_search gen <root> <entries>   makes a tree of files and folders (once)
//   bench_search run <root> <queries>   builds the index of <root> and times the queries (one a
//                                       line: kind TAB words), printing build time, bytes per
//                                       entry and query times.
//   bench_search query <index> <queries> loads an index file and times the queries only.
//   bench_search build <root> <index>   the build alone: walks <root> and writes <index>.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "search/build.hpp"
#include "search/index_file.hpp"
#include "search/query.hpp"

namespace fs = std::filesystem;
using namespace ostl::search;

namespace {

// Both tables are indexed through their sizes, so entries can be added freely, but that changes
// the tree a given seed produces.
const char* kWords[] = {"report", "budget", "photo", "holiday", "invoice", "notes", "draft", "final", "project",
                        "meeting", "summary", "plan", "design", "scan", "letter", "music", "video", "backup",
                        "contract", "review", "travel", "family", "school", "work", "receipt", "2021", "2022",
                        "2023", "2024", "beach", "garden", "recipe", "taxes", "resume", "slides", "chapter"};
const char* kExts[] = {"pdf", "docx", "xlsx", "jpg", "png", "txt", "md", "mp3", "mp4", "csv", "pptx", "heic", "zip",
                       "json", "html", "js", "cpp", "py", "odt", "wav"};

// The second field of statm is the resident page count: 1000 pages of 4096 bytes give 4,096,000.
// If the file can't be read the result is 0.
long rss_bytes() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Draws one to three words, sometimes a number, and an extension for files, as in "Report_budget
// 17.pdf". Names can repeat, so the caller has to check for a taken one.
std::string name(std::mt19937& rng, bool folder) {
  std::uniform_int_distribution<int> nw(1, 3), w(0, std::size(kWords) - 1), e(0, std::size(kExts) - 1), sep(0, 3),
      num(0, 999), caps(0, 2);
  std::string out;
  const int words = nw(rng);
  for (int i = 0; i < words; ++i) {
    // The draw runs from 0 to 3, and both 0 and 3 map to the space, so a space comes up half the
    // time and "-" and "_" a quarter each.
    if (i) out += " -_"[sep(rng) % 3];
    std::string word = kWords[w(rng)];
    // About one word in three gets a capital; the years stay as they are, since toupper leaves
    // digits alone.
    if (caps(rng) == 0) word[0] = static_cast<char>(std::toupper(word[0]));
    out += word;
  }
  if (sep(rng) == 0) out += " " + std::to_string(num(rng));
  if (!folder) out += std::string(".") + kExts[e(rng)];
  return out;
}

// The fixed seed makes the tree repeatable for a new root. Only entries that were newly made
// count, so running it again on the same root adds that many more instead of stopping early.
int gen(const fs::path& root, long entries) {
  std::mt19937 rng(42);
  std::vector<fs::path> folders{root};
  fs::create_directories(root);
  long made = 0;
  std::uniform_real_distribution<double> u(0, 1);
  while (made < entries) {
    // Deeper folders are picked more often than the root, up to about 8 levels.
    const fs::path parent = folders[std::min<std::size_t>(folders.size() - 1, static_cast<std::size_t>(u(rng) * folders.size()))];
    // The distance counts the parts of the root's own path too. Under /tmp/t, which has three
    // parts ("/", "tmp", "t"), a parent may have 13 parts, so folders reach 11 levels below the
    // root; a longer root path leaves fewer.
    const bool folder = u(rng) < 0.08 && std::distance(parent.begin(), parent.end()) < 14;
    const fs::path p = parent / name(rng, folder);
    std::error_code ec;
    if (folder) {
      // False also means that the folder was already there. Skipping it keeps the list free of
      // duplicates, which would make one folder a likelier parent.
      if (!fs::create_directory(p, ec)) continue;
      folders.push_back(p);
    } else {
      // Opening a name that is taken would count one file twice, so another name is drawn.
      if (fs::exists(p, ec)) continue;
      std::ofstream{p};  // empty: an inode and no data block, so that millions fit
    }
    ++made;
  }
  std::printf("made %ld entries in %zu folders\n", made, folders.size());
  return 0;
}

// Counts the calling thread alone: work that a query hands to other threads shows in the wall time
// but not here.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Sorts its own copy, so the caller's order stays. With 7 values, 50 picks index 3, and 100 gives
// index 7, which is clamped to the last one, 6. An empty list gives 0.
double percentile(std::vector<double> v, int pct) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * static_cast<std::size_t>(pct) / 100)];
}

// RANK_WAY=sweep or postings times one way alone, for comparison.
RankWay rank_way() {
  // Unset or any other value leaves the choice at fastest.
  const char* w = std::getenv("RANK_WAY");
  if (w && std::string(w) == "sweep") return RankWay::sweep;
  if (w && std::string(w) == "postings") return RankWay::postings;
  return RankWay::fastest;
}

// Runs each line of the query file seven times and collects the samples by line, overall, by word
// count and by shape. Every query adds the same number of samples, so none weighs more than
// another in the totals.
void time_queries(const IndexList& list, const fs::path& queries) {
  const RankWay way = rank_way();
  std::ifstream in(queries);
  std::string line;
  std::vector<double> all, all_cpu, one_word, more_words;
  // Thread CPU per shape of query: one word, several, a word of one letter, a word with a "/".
  std::vector<std::pair<std::string, std::vector<double>>> shapes = {
      {"one word", {}}, {"two or more words", {}}, {"one letter", {}}, {"path-like", {}}};
  // Taken once, so that all queries and repeats are prepared against the same moment.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
  while (std::getline(in, line)) {
    // Without a tab, find gives npos, and npos + 1 wraps to 0: both the kind and the words are
    // then the whole line.
    const auto tab = line.find('\t');
    const std::string kind = line.substr(0, tab), words = line.substr(tab + 1);
    std::vector<double> times, cpu;
    std::size_t hits = 0;
    for (int r = 0; r < 7; ++r) {
      // The wall clock starts before the CPU clock and is read after it, so it encloses it. Both
      // cover preparing the query as well as ranking.
      auto t = std::chrono::steady_clock::now();
      const double c = cpu_ms();
      hits = rank_entries(list, prepare_query(words, kind, now), way).size();
      cpu.push_back(cpu_ms() - c);
      times.push_back(ms_since(t));
    }
    // After sorting, index 3 of the seven is the median. The two lists are sorted apart, so the
    // wall and CPU medians may come from different repeats.
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    all.insert(all.end(), times.begin(), times.end());
    all_cpu.insert(all_cpu.end(), cpu.begin(), cpu.end());
    // Only a space decides here, so "docs/plan" goes with the single words although its shape
    // below is path-like.
    auto& group = words.find(' ') == std::string::npos ? one_word : more_words;
    group.insert(group.end(), times.begin(), times.end());
    // The numbers are positions in shapes, and the first test that matches wins: "a/b c" is 3, "a"
    // is 2, "plan budget" is 1 and "plan" is 0. The size is in bytes, so one letter that takes two
    // bytes in UTF-8 counts as a word.
    const std::size_t shape = words.find('/') != std::string::npos ? 3
                              : words.size() == 1                 ? 2
                              : words.find(' ') != std::string::npos ? 1
                                                                    : 0;
    shapes[shape].second.insert(shapes[shape].second.end(), cpu.begin(), cpu.end());
    std::printf("ours query %-6s %-28s %3zu hits  median %.2f ms (cpu %.2f ms)\n", kind.c_str(), words.c_str(), hits,
                times[3], cpu[3]);
  }
  // What the search window asks for when it opens: nothing typed, the newest files.
  {
    // These times stay out of the totals below, and the call passes no way, so the one chosen by
    // RANK_WAY is not used here.
    std::vector<double> times;
    for (int r = 0; r < 7; ++r) {
      auto t = std::chrono::steady_clock::now();
      (void)rank_entries(list, prepare_query("", "all", now));
      times.push_back(ms_since(t));
    }
    std::printf("ours query with nothing typed (the window opening): median %.2f ms, most %.2f ms\n",
                percentile(times, 50), percentile(times, 100));
  }
  // The percentiles below index straight into the sorted lists. Ten queries give 70 samples, so
  // p50 is index 35 and p95 is index 66.
  std::sort(all.begin(), all.end());
  std::sort(all_cpu.begin(), all_cpu.end());
  if (!all.empty()) {
    std::printf("ours query p50 %.2f ms, p95 %.2f ms (wall); cpu p50 %.2f ms, p95 %.2f ms\n", all[all.size() / 2],
                all[all.size() * 95 / 100], all_cpu[all_cpu.size() / 2], all_cpu[all_cpu.size() * 95 / 100]);
    std::printf("ours query one word p95 %.2f ms, several words p95 %.2f ms\n", percentile(one_word, 95),
                percentile(more_words, 95));
    for (const auto& [shape, cpu] : shapes) {
      if (!cpu.empty()) std::printf("ours query shape %s: cpu p95 %.2f ms\n", shape.c_str(), percentile(cpu, 95));
    }
  }
}

// The walk and the index file, as a build makes them; prints the times.
std::shared_ptr<IndexList> build(const fs::path& root, const fs::path& file) {
  auto t0 = std::chrono::steady_clock::now();
  // No cap: the curve goes past the program's 2,000,000 entries.
  auto list = index_walk_roots({root.string()}, std::numeric_limits<std::size_t>::max());
  // Read before the file is written, so that the walk and the file are timed apart.
  const double walk_ms = ms_since(t0);
  auto t1 = std::chrono::steady_clock::now();
  // A failed write is only reported; the list in memory is still returned and can be queried.
  if (!save_index_file(file, *list, 1)) std::fprintf(stderr, "could not write %s\n", file.c_str());
  const double file_ms = ms_since(t1);
  // The peak covers the whole process up to here, walk and file writing together. Linux gives it
  // in KiB, hence the division by 1024.
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("ours build: %zu entries, walk %.0f ms, file %.0f ms, total %.0f ms, peak %.0f MiB\n", list->size(),
              walk_ms, file_ms, walk_ms + file_ms, double(ru.ru_maxrss) / 1024);
  return list;
}

// The index goes beside the root, not in it: /tmp/t gives /tmp/t.ours-index.txt. A root written
// with a slash at its end would put the file inside the tree.
int run(const fs::path& root, const fs::path& queries) {
  const long before = rss_bytes();
  auto list = build(root, root.string() + ".ours-index.txt");
  // Read while the list is still held. The difference is in resident pages, so it also takes in
  // whatever else the build left in memory.
  const long after = rss_bytes();
  std::printf("ours memory: %.1f bytes per entry\n", double(after - before) / double(list->size()));
  time_queries(*list, queries);
  return 0;
}

int query(const fs::path& file, const fs::path& queries) {
  const long before = rss_bytes();
  auto t0 = std::chrono::steady_clock::now();
  LoadedIndex loaded = load_index_file(file);
  const double load_ms = ms_since(t0);
  const long after = rss_bytes();
  // At least 1, so that the figures per entry don't divide by zero for an empty index.
  const double n = double(std::max<std::size_t>(loaded.list->size(), 1));
  std::error_code ec;
  const double grams_bytes = double(fs::file_size(grams_file_path(file), ec));
  std::printf("ours load: %zu entries in %zu folder runs in %.0f ms (postings %s); file %.1f bytes per entry "
              "(postings file %.1f); memory %.1f bytes per entry (postings %.1f)\n",
              loaded.list->size(), loaded.list->run_count(), load_ms, loaded.grams_read ? "read" : "built",
              (double(fs::file_size(file, ec)) + (ec ? 0 : grams_bytes)) / n, ec ? 0 : grams_bytes / n,
              double(after - before) / n,
              double(loaded.list->name_grams().bytes_held() + loaded.list->folder_grams().bytes_held()) / n);
  time_queries(*loaded.list, queries);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "gen") return gen(argv[2], std::stol(argv[3]));
  if (argc == 4 && std::string(argv[1]) == "run") return run(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "query") return query(argv[2], argv[3]);
  // The exit status tells whether the walk found anything: 1 for an empty list, 0 otherwise.
  if (argc == 4 && std::string(argv[1]) == "build") return build(argv[2], argv[3])->empty() ? 1 : 0;
  std::fprintf(stderr, "usage: bench_search gen <root> <entries> | run <root> <queries> | query <index> <queries> | build <root> <index>\n");
  return 2;
}
