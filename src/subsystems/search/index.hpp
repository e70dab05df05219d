#pragma once
// The search index: the entry list (two byte arenas and one fixed-size record per entry) and the
// shared Index state.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "search/large_blocks.hpp"
#include "search/postings.hpp"

namespace ostl::search {

// The characters that end a folder part in an indexed path. On POSIX a backslash is an ordinary
// character of a name; a Windows build adds "\\".
inline constexpr std::string_view kPathSeparators = "/";

// One entry as readers see it: views into the list that holds it.
struct IndexEntry {
  std::string_view folder;  // the folder part, with its closing separator
  std::string_view name_text;
  std::string_view name_lower;
  std::int64_t modified = 0;  // Unix seconds
  std::uint64_t size = 0;     // 0 for folders
  std::uint32_t name_start = 0;
  bool is_dir = false;
  // The entry's folder part is the same bytes as the entry before it in the list.
  bool same_folder = false;

  std::string path() const {
    std::string out;
    out.reserve(folder.size() + name_text.size());
    out.append(folder).append(name_text);
    return out;
  }
  std::string_view name() const { return name_text; }
  std::string_view folder_part() const { return folder; }
};

// Bytes kept in large chunks, never moved once placed.
class Arena {
 public:
  const char* put(std::string_view bytes);
  void absorb(Arena&& other);
  std::size_t bytes_held() const { return held_; }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cur_ = nullptr;
  std::size_t left_ = 0;
  std::size_t held_ = 0;
};

// The entry list. Entries of one folder that come one after another share a folder run, whose
// folder text is kept once. The lower-case names sit back to back in one block, each closed by
// a separator (which no name holds), so a query reads one dense run of bytes.
class IndexList {
 public:
  // index_entry_new: the name starts after the last separator; its lower case is kept beside.
  // False (and nothing added) for a name too long to keep.
  bool add(std::string_view path, bool is_dir, std::int64_t modified, std::uint64_t size);
  // The same for an entry given as its folder part (closing separator included) and name.
  bool add_parts(std::string_view folder, std::string_view name, bool is_dir, std::int64_t modified,
                 std::uint64_t size);
  // The same for entries listed together from one folder: start_run once with the folder
  // part, which must stay valid until the first add_in_run, then add_in_run for each name.
  void start_run(std::string_view folder);
  bool add_in_run(std::string_view name, bool is_dir, std::int64_t modified, std::uint64_t size);
  // Moves `other`'s entries after these; the first of them starts a new folder run. `other` is
  // left empty, with its room kept for reuse.
  void append(IndexList&& other);
  // Drops every entry and keeps the room.
  void clear();
  void truncate(std::size_t n);
  void reserve(std::size_t entries, std::size_t name_bytes);
  // Links each folder run to the run of its parent folder and builds the trigram postings;
  // called once the list is complete.
  void seal();
  // The same with the postings and the orders by length and by word start read where they lie
  // in `stored` (what append_grams() made for the same entries, 8-byte aligned), which `keep`
  // keeps in memory; false, and all of them built, when they don't fit.
  bool seal_with_grams(std::string_view stored, std::shared_ptr<const void> keep);
  // Hands the postings and orders of a sealed list to `put` in parts, as bytes for
  // seal_with_grams.
  void append_grams(const std::function<void(std::string_view)>& put) const;
  // Whether seal() has run since the last change.
  bool sealed() const { return sealed_; }

  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  IndexEntry operator[](std::size_t i) const {
    const Record& r = records_[i];
    const Run& run = runs_[r.run_dir >> 1];
    const std::string_view lower = lower_of(i);
    return IndexEntry{std::string_view(run.folder, run.len),
                      r.name_at != kNoName ? listed_name(r.name_at) : lower,
                      lower,
                      modified_of(i),
                      size_of(i),
                      run.len,
                      (r.run_dir & 1) != 0,
                      i > 0 && (records_[i - 1].run_dir >> 1) == (r.run_dir >> 1)};
  }

  // Asks the processor to fetch what reading entry i's record and lower-case name needs.
  void prefetch(std::size_t i) const {
    prefetch_record(i);
    prefetch_name(i);
  }
  // The same in two steps, the record first and the name some time later: the name's place is
  // read from the record's side, which then waits for no fetch.
  void prefetch_record(std::size_t i) const {
    __builtin_prefetch(&records_[i]);
    __builtin_prefetch(&lower_end_[i]);
  }
  void prefetch_name(std::size_t i) const { __builtin_prefetch(lower_.data() + lower_end_[i] - 1); }

  // What the query reads without making an IndexEntry.
  std::string_view lower_of(std::size_t i) const {
    const std::size_t from = lower_offset(i);
    return std::string_view(lower_.data() + from, lower_end_[i] - from);
  }
  // The lower-case names back to back, and where entry i's name starts among them.
  const char* lower_bytes() const { return lower_.data(); }
  std::size_t lower_offset(std::size_t i) const { return i ? lower_end_[i - 1] + 1 : 0; }
  // Where entry i's lower-case name ends: the place of its closing separator.
  std::size_t lower_end(std::size_t i) const { return lower_end_[i]; }
  // The lower-case name's extension: after its last dot, empty without one.
  std::string_view extension_of(std::size_t i) const {
    const std::string_view lower = lower_of(i);
    const std::size_t dot = lower.rfind('.');
    return dot == std::string_view::npos ? lower.substr(lower.size()) : lower.substr(dot + 1);
  }
  bool is_dir_of(std::size_t i) const { return (records_[i].run_dir & 1) != 0; }
  std::int64_t modified_of(std::size_t i) const {
    const std::uint32_t m = records_[i].modified;
    return m != kWide ? std::int64_t{m} : wide_value(wide_modified_, i);
  }
  std::uint64_t size_of(std::size_t i) const {
    const std::uint32_t s = records_[i].size;
    return s != kWide ? std::uint64_t{s} : wide_value(wide_size_, i);
  }
  std::uint32_t run_of(std::size_t i) const { return records_[i].run_dir >> 1; }
  std::size_t run_count() const { return runs_.size(); }
  std::string_view run_folder(std::uint32_t r) const { return std::string_view(runs_[r].folder, runs_[r].len); }
  // The run whose folder text is this run's less its last folder name, or -1.
  std::int32_t run_parent(std::uint32_t r) const { return runs_[r].parent; }
  // The runs whose parent is run r, in increasing order; known once the list is sealed.
  std::span<const std::uint32_t> run_children(std::uint32_t r) const {
    return {run_kids_.data() + run_kids_at_[r], run_kids_.data() + run_kids_at_[r + 1]};
  }
  // Per run, where its entries start, and then the list's end; known once the list is sealed.
  std::span<const std::uint32_t> run_starts() const { return run_starts_; }
  // Per run, its run_parent(); known once the list is sealed.
  std::span<const std::int32_t> run_parents() const { return run_parents_; }
  // The newest modification time among run r's entries; known once the list is sealed.
  std::int64_t run_newest(std::uint32_t r) const { return runs_[r].newest; }
  // Where run r's own part of its folder text starts: past its parent's text, else 0.
  std::size_t run_own_from(std::uint32_t r) const { return runs_[r].own_from; }
  // Asks the processor to fetch run r's record, and some time later its own part's text.
  void prefetch_run(std::uint32_t r) const { __builtin_prefetch(&runs_[r]); }
  void prefetch_run_text(std::uint32_t r) const { __builtin_prefetch(runs_[r].folder + runs_[r].own_from); }
  // Trigram postings of the lower-case names, each between the separator before it and its
  // closing separator; empty until the list is sealed.
  const Grams& name_grams() const { return name_grams_; }
  // Trigram postings of each run's own part of its folder text with A to Z folded (the text is
  // kept once, as listed).
  const Grams& folder_grams() const { return folder_grams_; }
  // Where run r's entries start; they end where the next run's start (or at the list's end).
  std::size_t run_first(std::uint32_t r) const { return runs_[r].first; }
  std::size_t bytes_held() const;

  // The entries ordered by what their name's length and kind take from a score at the least (a
  // sixth of the length, and 15 more for a folder than a file), in list order within each such
  // share; known once the list is sealed. Per run of kLengthChunk of them, the least share taken
  // and the newest time, so that a ranking can take the runs best first and stop early, and
  // where the run's entries lie in the order's bytes: each as the difference from the one
  // before (the first from 0), zigzag varints.
  static constexpr std::size_t kLengthChunk = 64;
  struct LengthChunk {
    std::int64_t newest;
    std::uint32_t least_taken;
    std::uint32_t at;
  };
  // Writes run c's entries to `out` (room for kLengthChunk); how many there are.
  std::size_t length_chunk(std::size_t c, std::uint32_t* out) const;
  bool by_length_known() const { return length_chunks_view_.size() == (size() + kLengthChunk - 1) / kLengthChunk; }
  // The entries whose lower-case name starts with byte b, or holds it right after a space, "-"
  // or "_", in increasing order; known once the list is sealed (kept as varint gaps).
  std::vector<std::uint32_t> word_starts(unsigned char b) const;
  bool word_starts_known() const { return word_starts_at_view_.size() == 257; }
  std::span<const LengthChunk> length_chunks() const { return length_chunks_view_; }
  // What entry i's name length and kind take: its lower-case name's length / 6, and 15 for a folder.
  std::uint32_t length_taken(std::size_t i) const {
    return static_cast<std::uint32_t>((lower_end_[i] - lower_offset(i)) / 6) + (is_dir_of(i) ? 15u : 0u);
  }

  // Entries in a row of kBlockEntries (from a multiple of it) share a newest modification time,
  // known once the list is sealed; the largest value before that.
  static constexpr std::size_t kBlockEntries = 8192;
  std::int64_t newest_in_block(std::size_t block) const {
    return block < newest_.size() ? newest_[block] : std::numeric_limits<std::int64_t>::max();
  }

 private:
  // A time from 1970 to 2106 and a size below 4 GiB fit a record; others are kWide there and
  // kept aside, by entry, in increasing order.
  static constexpr std::uint32_t kWide = 0xFFFFFFFF;
  static constexpr std::uint32_t kNoName = 0xFFFFFFFF;
  struct Record {
    std::uint32_t name_at;  // where the name starts in names_; kNoName when it is its own lower case
    std::uint32_t modified;
    std::uint32_t size;
    std::uint32_t run_dir;  // folder run << 1 | is_dir
  };
  static_assert(sizeof(Record) <= 16);
  // A name kept in names_: its length in two bytes, then its bytes.
  std::string_view listed_name(std::uint32_t at) const {
    std::uint16_t len = 0;
    std::memcpy(&len, names_.data() + at, sizeof len);
    return std::string_view(names_.data() + at + sizeof len, len);
  }
  template <class T>
  static T wide_value(const std::vector<std::pair<std::uint32_t, T>>& wide, std::size_t i) {
    const auto it = std::lower_bound(wide.begin(), wide.end(), i, [](const auto& w, std::size_t at) { return w.first < at; });
    return it != wide.end() && it->first == i ? it->second : T{};
  }
  template <class T>
  static std::uint32_t narrow(T v, std::vector<std::pair<std::uint32_t, T>>& wide, std::size_t i) {
    bool fits = static_cast<std::uint64_t>(v) < kWide;
    if constexpr (std::is_signed_v<T>) fits = fits && v >= 0;
    if (fits) return static_cast<std::uint32_t>(v);
    wide.emplace_back(static_cast<std::uint32_t>(i), v);
    return kWide;
  }
  struct Run {
    const char* folder;
    std::uint32_t len;
    std::int32_t parent;
    std::uint32_t first;  // the run's first entry
    std::uint32_t own_from = 0;  // the parent's length, where the run's own part starts
    std::int64_t newest = 0;
  };
  static_assert(sizeof(Run) <= 32);
  void unseal();
  void link_runs();
  void order_by_length();
  bool read_orders(std::string_view& in, std::shared_ptr<const void> keep);
  void build_grams();
  std::vector<Record, LargeBlocks<Record>> records_;
  // Per entry, apart from the records so that a sweep over the names reads 4 bytes an entry.
  // Names follow each other without gaps: entry i starts right after entry i - 1's end.
  std::vector<std::uint32_t, LargeBlocks<std::uint32_t>> lower_end_;
  std::vector<std::pair<std::uint32_t, std::int64_t>> wide_modified_;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> wide_size_;
  std::vector<Run> runs_;
  std::vector<std::int64_t> newest_;  // per block of kBlockEntries; empty until sealed
  std::vector<std::uint32_t> run_kids_at_;  // per run, where its children start in run_kids_
  std::vector<std::uint32_t> run_kids_;
  std::vector<std::uint32_t> run_starts_;
  std::vector<std::int32_t> run_parents_;
  std::vector<std::uint8_t, LargeBlocks<std::uint8_t>> by_length_;
  std::vector<LengthChunk> length_chunks_;
  std::vector<std::uint32_t> word_starts_at_;  // per byte, where its gaps start; one more at the end
  std::vector<std::uint8_t, LargeBlocks<std::uint8_t>> word_starts_;
  // The orders as read: views into the four vectors above, or into what keep_ holds.
  std::span<const std::uint8_t> by_length_view_;
  std::span<const LengthChunk> length_chunks_view_;
  std::span<const std::uint32_t> word_starts_at_view_;
  std::span<const std::uint8_t> word_starts_view_;
  std::shared_ptr<const void> keep_;
  Grams name_grams_;
  Grams folder_grams_;
  bool sealed_ = false;
  std::basic_string<char, std::char_traits<char>, LargeBlocks<char>> lower_;
  // The names that differ from their lower case, as listed, back to back, each after its length.
  std::basic_string<char, std::char_traits<char>, LargeBlocks<char>> names_;
  Arena arena_;  // folder texts
  bool new_run_ = false;
  std::string_view run_text_;  // the folder of the run add_in_run starts next
  bool run_pending_ = false;
};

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
