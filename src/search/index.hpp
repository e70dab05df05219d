#pragma once
// The search index: the entry list (two byte arenas and one fixed-size record per entry), its
// file "search-index.txt", and the shared Index state.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace ostl::search {

// The characters that end a folder part in an indexed path. On POSIX a backslash is an ordinary
// character of a name; a Windows build adds "\\".
inline constexpr std::string_view kPathSeparators = "/";

// One entry as readers see it: views into the list that holds it.
struct IndexEntry {
  std::string_view path;
  std::string_view name_lower;
  std::int64_t modified = 0;  // Unix seconds
  std::uint64_t size = 0;     // 0 for folders
  std::uint32_t name_start = 0;
  bool is_dir = false;
  // The entry's folder part is the same bytes as the entry before it in the list.
  bool same_folder = false;

  std::string_view name() const { return path.substr(name_start); }
  std::string_view folder_part() const { return path.substr(0, name_start); }
};

// Bytes kept in large chunks, never moved once placed.
class Arena {
 public:
  const char* put(std::string_view bytes);
  // Takes over a block made elsewhere (a file read whole).
  void adopt(std::unique_ptr<char[]> block, std::size_t size);
  void absorb(Arena&& other);
  std::size_t bytes_held() const { return held_; }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cur_ = nullptr;
  std::size_t left_ = 0;
  std::size_t held_ = 0;
};

class IndexList {
 public:
  // index_entry_new: the name starts after the last separator; its lower case is kept beside.
  void add(std::string_view path, bool is_dir, std::int64_t modified, std::uint64_t size) {
    add_in(arena_, path, is_dir, modified, size);
  }
  // The same with the bytes kept in `bytes`, whose blocks must reach this list's arena (absorb)
  // before the walker that owns them ends.
  void add_in(Arena& bytes, std::string_view path, bool is_dir, std::int64_t modified, std::uint64_t size);
  // Starts a new folder run at the last entry.
  void break_run();
  // Moves `other`'s entries after these; the first of them starts a new folder run.
  void append(IndexList&& other);
  void truncate(std::size_t n);
  void shrink();
  Arena& arena() { return arena_; }

  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  IndexEntry operator[](std::size_t i) const {
    const Record& r = records_[i];
    return IndexEntry{std::string_view(r.path, r.path_len), std::string_view(r.lower, r.lower_len), r.modified,
                      r.size, r.name_start, r.is_dir, r.same_folder};
  }

 private:
  struct Record {
    const char* path;
    const char* lower;
    std::int64_t modified;
    std::uint64_t size;
    std::uint32_t path_len;
    std::uint32_t name_start;
    std::uint32_t lower_len;
    bool is_dir;
    bool same_folder;
  };
  static_assert(sizeof(Record) <= 48);
  std::vector<Record> records_;
  Arena arena_;
};

// The file's text: the build time, then one line per entry.
std::string format_index_file(const IndexList& list, std::int64_t built_at);

struct LoadedIndex {
  std::shared_ptr<const IndexList> list;
  std::int64_t built_at = 0;
  // The file is there but does not hold what a build writes (not UTF-8, a bad time line, a
  // line that isn't an entry): it is kept as .bad and the index is rebuilt soon.
  bool damaged = false;
};
// Reads `bytes` as the index file; what does not fit is skipped or read as 0.
LoadedIndex parse_index_file(std::string bytes);
// Reads the file at `path`: a missing or unreadable file gives an empty list and time 0.
LoadedIndex load_index_file(const std::filesystem::path& path);

// The signed and unsigned decimals of the file: an optional sign, then digits only.
bool parse_signed(std::string_view s, std::int64_t& out);
bool parse_unsigned(std::string_view s, std::uint64_t& out);

// The shared index: replaced whole after each build, never edited in place.
class Index {
 public:
  explicit Index(std::filesystem::path file);
  const std::filesystem::path& path() const { return path_; }

  std::shared_ptr<const IndexList> snapshot() const;
  void publish(std::shared_ptr<const IndexList> list);
  std::int64_t built_at() const;
  void set_built_at(std::int64_t t);

  // Sets the building flag; false when a build was already running.
  bool claim_build() { return !building_.exchange(true); }
  void release_build() { building_.store(false); }
  bool building() const { return building_.load(); }

 private:
  const std::filesystem::path path_;
  mutable std::shared_mutex entries_mu_;
  std::shared_ptr<const IndexList> entries_;
  mutable std::mutex built_mu_;
  std::int64_t built_at_ = 0;
  std::atomic<bool> building_{false};
};

std::shared_ptr<const IndexList> index_snapshot(const Index& index);

}  // namespace ostl::search
