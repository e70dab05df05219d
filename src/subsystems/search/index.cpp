/*
 * Holds a large list of files and folders in few bytes, adds the tables that make searching it
 * fast, and hands finished lists to readers. Entries that share a folder form a run that stores
 * the folder's text once; the lower-cased names lie end to end in one string, and records refer to
 * runs and names by number. A list is filled first and then sealed, which links the runs and
 * builds or reads the search tables; adding, appending or truncating drops those tables again.
 * Index keeps the current list behind a shared pointer, so a reader's snapshot outlives a later
 * publish.
 */
#include "search/index.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <functional>

#include "core/text.hpp"
#include "search/native_bytes.hpp"

namespace ostl::search {

namespace {

// The least size of an arena block, 1 MiB; a longer text gets a block of exactly its own size.
constexpr std::size_t kBlock = 1 << 20;

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Where the last part of the path begins: 6 for "/home/a.txt", so the folder keeps its closing
// separator. Without a separator it is 0 and the folder is empty.
std::uint32_t name_start_of(std::string_view path) {
  const std::size_t cut = path.find_last_of(kPathSeparators);
  return cut == std::string_view::npos ? 0 : static_cast<std::uint32_t>(cut + 1);
}

}  // namespace

// The returned pointer stays good while the arena, or one that absorbs it, holds the block: blocks
// are never moved or resized. Text that doesn't fit starts a new block, and what was left of the
// old one stays unused. The text has no closing zero, so its length must be kept beside it.
const char* Arena::put(std::string_view bytes) {
  if (bytes.empty()) return "";
  if (bytes.size() > left_) {
    const std::size_t n = std::max(kBlock, bytes.size());
    blocks_.push_back(std::unique_ptr<char[]>(new char[n]));
    cur_ = blocks_.back().get();
    left_ = n;
    held_ += n;
  }
  char* at = cur_;
  std::memcpy(at, bytes.data(), bytes.size());
  cur_ += bytes.size();
  left_ -= bytes.size();
  return at;
}

void Arena::absorb(Arena&& other) {
  // The other's blocks go first so that put() goes on filling this one's current block.
  blocks_.insert(blocks_.begin(), std::make_move_iterator(other.blocks_.begin()),
                 std::make_move_iterator(other.blocks_.end()));
  held_ += other.held_;
  // The emptied arena must forget its current place as well; with left_ at 0 its next put() starts
  // a new block instead of writing into one it gave away.
  other.blocks_.clear();
  other.cur_ = nullptr;
  other.left_ = 0;
  other.held_ = 0;
}

bool IndexList::add(std::string_view path, bool is_dir, std::int64_t modified, std::uint64_t size) {
  const std::uint32_t start = name_start_of(path);
  return add_parts(path.substr(0, start), path.substr(start), is_dir, modified, size);
}

// Goes on with the last run when the folder is the same, so neighbouring entries share one folder
// text. In that case a run announced by start_run but still without entries is dropped. Only the
// last run is compared, so a folder that returns later gets a second run.
bool IndexList::add_parts(std::string_view folder, std::string_view name, bool is_dir, std::int64_t modified,
                          std::uint64_t size) {
  if (runs_.empty() || new_run_ || run_folder(static_cast<std::uint32_t>(runs_.size() - 1)) != folder) {
    start_run(folder);
  } else {
    run_pending_ = false;
  }
  return add_in_run(name, is_dir, modified, size);
}

// Only notes the folder; the run is made by the first entry that add_in_run accepts, so an empty
// folder leaves no run behind.
void IndexList::start_run(std::string_view folder) {
  run_text_ = folder;
  run_pending_ = true;
}

// Adds one entry to the announced or current run. It returns false when there is no run or a limit
// would be passed, and then no record is added and lower_ is back at its old length. The limits
// come from the stored widths: a name's length has 16 bits, text offsets have 32, and a run number
// shares its 32 bits with the folder flag.
bool IndexList::add_in_run(std::string_view name, bool is_dir, std::int64_t modified, std::uint64_t size) {
  constexpr std::size_t kMaxName = std::numeric_limits<std::uint16_t>::max();
  unseal();
  if (!run_pending_ && (runs_.empty() || new_run_)) return false;  // no folder to add to
  if (name.size() > kMaxName || run_text_.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  if (runs_.size() >= (std::size_t(1) << 31)) return false;
  const std::size_t off = lower_.size();
  // Says whether the name has a spelling of its own. "Plan.DOCX" differs from "plan.docx" and is
  // stored twice, while "a.txt" is stored once, in lower_.
  bool differs = false;
  if (is_ascii(name)) {
    lower_.append(name);
    for (std::size_t i = off; i < lower_.size(); ++i) {
      const char c = lower_[i];
      if (c >= 'A' && c <= 'Z') {
        lower_[i] = static_cast<char>(c | 0x20);
        differs = true;
      }
    }
  } else {
    const std::string l = core::text::to_lower(name);
    if (l.size() > kMaxName) return false;
    lower_.append(std::string_view(l));
    differs = std::string_view(l) != name;
  }
  const std::size_t lower_len = lower_.size() - off;
  // Each name is closed by a separator, which belongs to no name but keeps a match from running
  // across two of them. After "a.txt" in an empty list, lower_end_ gets 5 and the next name starts
  // at 6.
  lower_.push_back(kPathSeparators[0]);
  if (lower_.size() > std::numeric_limits<std::uint32_t>::max() || (differs && names_.size() + 2 + name.size() >= kNoName)) {
    lower_.resize(off);
    return false;
  }
  if (run_pending_) {
    const std::string_view folder = run_text_;
    const char* text = arena_.put(folder);
    // Tested before the run is pushed, so that a refused entry never leaves an empty run.
    if (records_.size() >= std::numeric_limits<std::uint32_t>::max()) {
      lower_.resize(off);
      return false;
    }
    runs_.push_back(Run{text, static_cast<std::uint32_t>(folder.size()), -1,
                        static_cast<std::uint32_t>(records_.size())});
    new_run_ = false;
    run_pending_ = false;
  }
  const std::uint32_t run = static_cast<std::uint32_t>(runs_.size() - 1);
  std::uint32_t name_at = kNoName;
  // The original spelling goes into names_ as a two-byte length followed by its bytes. kNoName in
  // the record means that the lower-cased name is the original, which is why real offsets must
  // stay below it.
  if (differs) {
    name_at = static_cast<std::uint32_t>(names_.size());
    const auto len = static_cast<std::uint16_t>(name.size());
    names_.append(reinterpret_cast<const char*>(&len), sizeof len).append(name);
  }
  const std::size_t at = records_.size();
  // The lowest bit of the last field marks a folder and the rest is the run: a folder in run 3 is
  // stored as 7, a file there as 6.
  records_.push_back(Record{name_at, narrow(modified, wide_modified_, at),
                            narrow(size, wide_size_, at), run << 1 | (is_dir ? 1u : 0u)});
  lower_end_.push_back(static_cast<std::uint32_t>(off + lower_len));
  return true;
}

// Moves the other list's entries behind this one's and shifts each number by what is already here.
// If the joined text would pass its offset range, it returns early and `other` keeps its entries.
void IndexList::append(IndexList&& other) {
  unseal();
  const std::size_t lower_base = lower_.size();
  const auto run_base = static_cast<std::uint32_t>(runs_.size());
  if (lower_base + other.lower_.size() > std::numeric_limits<std::uint32_t>::max()) return;
  const std::size_t names_base = names_.size();
  if (names_base + other.names_.size() >= kNoName) return;
  lower_.append(other.lower_);
  names_.append(other.names_);
  const auto record_base = static_cast<std::uint32_t>(records_.size());
  for (Run run : other.runs_) {
    if (run.parent >= 0) run.parent += static_cast<std::int32_t>(run_base);
    run.first += record_base;
    runs_.push_back(run);
  }
  for (Record rec : other.records_) {
    // The run number sits above the folder bit, so its shift is doubled: with 5 runs here, a
    // folder in the other's run 2 goes from 5 to 15, which is run 7 with the bit intact.
    rec.run_dir += run_base << 1;
    if (rec.name_at != kNoName) rec.name_at += static_cast<std::uint32_t>(names_base);
    records_.push_back(rec);
  }
  for (const auto& [i, v] : other.wide_modified_) wide_modified_.emplace_back(i + record_base, v);
  for (const auto& [i, v] : other.wide_size_) wide_size_.emplace_back(i + record_base, v);
  for (std::uint32_t end : other.lower_end_) lower_end_.push_back(end + static_cast<std::uint32_t>(lower_base));
  // Moves the blocks without copying them, so the text pointers in the runs copied above stay
  // good.
  arena_.absorb(std::move(other.arena_));
  // Makes the next add_parts start a fresh run even for the same folder, and makes add_in_run
  // refuse until a run is announced.
  new_run_ = true;
  other.clear();
}

void IndexList::clear() {
  records_.clear();
  wide_modified_.clear();
  wide_size_.clear();
  lower_end_.clear();
  runs_.clear();
  unseal();
  lower_.clear();
  names_.clear();
  arena_ = Arena();
  new_run_ = false;
  run_pending_ = false;
}

// `name_bytes` has to count one separator per entry as well, or lower_ may still have to grow.
void IndexList::reserve(std::size_t entries, std::size_t name_bytes) {
  records_.reserve(entries);
  lower_end_.reserve(entries);
  lower_.reserve(name_bytes);
}

// Keeps the first `n` entries. The wide values are stored in entry order, so those to drop are at
// the back. Runs and original spellings are left in place, so a run may now begin past the last
// entry; link_runs allows for that.
void IndexList::truncate(std::size_t n) {
  if (records_.size() <= n) return;
  unseal();
  records_.resize(n);
  lower_end_.resize(n);
  while (!wide_modified_.empty() && wide_modified_.back().first >= n) wide_modified_.pop_back();
  while (!wide_size_.empty() && wide_size_.back().first >= n) wide_size_.pop_back();
  // The extra 1 keeps the closing separator of the last name that stays.
  lower_.resize(n ? lower_end_[n - 1] + 1 : 0);
}

// Drops all that sealing made, since it describes the entries as they were. Every method that
// changes entries calls it, and the early return keeps that cheap while a list is being filled.
// The views are emptied before keep_ is released, because they may point into the memory it holds.
void IndexList::unseal() {
  if (!sealed_) return;
  sealed_ = false;
  newest_.clear();
  run_kids_at_.clear();
  run_kids_.clear();
  run_starts_.clear();
  run_parents_.clear();
  by_length_.clear();
  length_chunks_.clear();
  word_starts_at_.clear();
  word_starts_.clear();
  by_length_view_ = {};
  length_chunks_view_ = {};
  word_starts_at_view_ = {};
  word_starts_view_ = {};
  keep_.reset();
  name_grams_ = Grams();
  folder_grams_ = Grams();
}

void IndexList::seal() {
  // Comes first because the folder grams cover only a run's own part, and where that starts
  // follows from the run's parent.
  link_runs();
  order_by_length();
  build_grams();
  sealed_ = true;
}

// Seals with tables stored earlier instead of building them. They must fit the present entries and
// runs and use up `stored` to the last byte; otherwise the orders and grams are built afresh and
// false is returned. The list is sealed either way, and the run links are always worked out from
// the entries.
bool IndexList::seal_with_grams(std::string_view stored, std::shared_ptr<const void> keep) {
  link_runs();
  const bool read = name_grams_.read_from(stored, records_.size(), keep) &&
                    folder_grams_.read_from(stored, runs_.size(), keep) && read_orders(stored, keep) &&
                    stored.empty();
  if (!read) {
    order_by_length();
    build_grams();
  }
  sealed_ = true;
  return read;
}

namespace {

// One array as a count, its items and zeros up to a multiple of 8 bytes.
template <class T>
void put_array(const std::function<void(std::string_view)>& put, std::span<const T> items) {
  std::string head;
  put_u64(head, items.size());
  put(head);
  put(std::string_view(reinterpret_cast<const char*>(items.data()), items.size_bytes()));
  // Five 4-byte items take 20 bytes and get 4 zeros; the outer % 8 turns a full 8 into none when
  // the items already end on a multiple.
  put(std::string_view("\0\0\0\0\0\0\0\0", (8 - items.size_bytes() % 8) % 8));
}

// What put_array wrote, in place, off the front of `in` (8-byte aligned); false when it isn't.
template <class T>
bool take_array(std::string_view& in, std::span<const T>& out) {
  std::uint64_t count = 0;
  // The items are used where they lie, without a copy, so their address must suit the type.
  if (reinterpret_cast<std::uintptr_t>(in.data()) % alignof(T) != 0 || !take(in, count)) return false;
  // Dividing the space, not multiplying the count, keeps a huge count from overflowing and passing
  // the test.
  if (count > in.size() / sizeof(T)) return false;
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(T), padded = (bytes + 7) / 8 * 8;
  if (padded > in.size()) return false;
  out = std::span<const T>(reinterpret_cast<const T*>(in.data()), static_cast<std::size_t>(count));
  in.remove_prefix(padded);
  return true;
}

}  // namespace

// The order of the parts is the format: seal_with_grams and read_orders take them off in the same
// order. Writing from the views works alike for tables built here and tables read from storage,
// but only a sealed list has them.
void IndexList::append_grams(const std::function<void(std::string_view)>& put) const {
  name_grams_.append_to(put);
  folder_grams_.append_to(put);
  put_array(put, by_length_view_);
  put_array(put, length_chunks_view_);
  put_array(put, word_starts_at_view_);
  put_array(put, word_starts_view_);
}

// Takes the length order and the word starts off the front of `in`, without copying, and checks
// them against the number of entries. On false no view is left set.
bool IndexList::read_orders(std::string_view& in, std::shared_ptr<const void> keep) {
  std::span<const std::uint32_t> at;
  std::span<const std::uint8_t> order, starts;
  std::span<const LengthChunk> chunks;
  const std::size_t n = records_.size();
  if (!take_array(in, order) || !take_array(in, chunks) || !take_array(in, at) || !take_array(in, starts)) return false;
  // Every number that picks an entry or a place must lie inside what it picks from: each run
  // of the order reads back as its number of entries, and each byte's gaps end within its own
  // part (a gap that leads past the last entry ends them).
  if (chunks.size() != (n + kLengthChunk - 1) / kLengthChunk || (!chunks.empty() && chunks[0].at != 0)) return false;
  // A last byte of 0x80 or more would mean that a number goes on, so each chunk must end on a
  // lower one. The next chunk can then be read from its own start.
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const std::uint32_t to = c + 1 < chunks.size() ? chunks[c + 1].at : static_cast<std::uint32_t>(order.size());
    if (chunks[c].at > to || to > order.size() || (to > chunks[c].at && order[to - 1] >= 0x80)) return false;
  }
  // Set ahead of the remaining checks because length_chunk reads through these views; a chunk with
  // the wrong count clears them again.
  by_length_view_ = order;
  length_chunks_view_ = chunks;
  std::uint32_t run[kLengthChunk];
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    if (length_chunk(c, run) != std::min(kLengthChunk, n - c * kLengthChunk)) {
      by_length_view_ = {};
      length_chunks_view_ = {};
      return false;
    }
  }
  // Both arrays empty is valid: order_by_length leaves them so when the gaps are too many to
  // address. Otherwise there are 257 offsets, so that byte b's gaps run from at[b] to at[b + 1]
  // even for the last byte.
  if (!at.empty() || !starts.empty()) {
    if (at.size() != 257 || at[0] != 0 || at[256] != starts.size()) return false;
    for (std::size_t b = 0; b < 256; ++b) {
      if (at[b] > at[b + 1] || (at[b] < at[b + 1] && starts[at[b + 1] - 1] >= 0x80)) return false;
    }
  }
  by_length_view_ = order;
  length_chunks_view_ = chunks;
  word_starts_at_view_ = at;
  word_starts_view_ = starts;
  // The views point into memory owned elsewhere; holding `keep` keeps it alive as long as they are
  // in use.
  keep_ = std::move(keep);
  return true;
}

// The entries, in increasing order, in which a word of the name starts with byte `b`. An empty
// result can also mean that the table is missing, so word_starts_known() has to be asked to tell
// the two apart.
std::vector<std::uint32_t> IndexList::word_starts(unsigned char b) const {
  std::vector<std::uint32_t> out;
  if (!word_starts_known()) return out;
  const std::uint8_t* const from = word_starts_view_.data() + word_starts_at_view_[b];
  const std::uint8_t* const to = word_starts_view_.data() + word_starts_at_view_[b + 1];
  out.reserve(static_cast<std::size_t>(to - from));
  each_gap_item(from, to, size(), [&](std::uint32_t i) { out.push_back(i); });
  return out;
}

// Works out what follows from the runs and their order: each run's parent, the part of its folder
// text that the parent lacks, the newest times, and the children. It starts from the entries each
// time, so it can run again after a change.
void IndexList::link_runs() {
  // The first run of each folder text, by text: an open table of run numbers, at most half full.
  std::size_t slots = 16;
  while (slots < 2 * runs_.size()) slots *= 2;
  std::vector<std::int32_t> by_text(slots, -1);
  const std::hash<std::string_view> hash;
  // Gives the slot of the run with this text, or the free slot where it would go. The search ends
  // because at least half the slots are free, and the mask works because their number is a power
  // of two.
  auto slot_of = [&](std::string_view t) {
    std::size_t s = hash(t) & (slots - 1);
    while (by_text[s] >= 0 && run_folder(static_cast<std::uint32_t>(by_text[s])) != t) s = (s + 1) & (slots - 1);
    return s;
  };
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    const std::size_t s = slot_of(run_folder(static_cast<std::uint32_t>(r)));
    // The first run of a folder keeps the slot, so children link to that one when the folder has
    // several runs.
    if (by_text[s] < 0) by_text[s] = static_cast<std::int32_t>(r);
  }
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    std::string_view t = run_folder(static_cast<std::uint32_t>(r));
    runs_[r].parent = -1;
    // A lone separator has no folder above it.
    if (t.size() < 2) continue;
    t.remove_suffix(1);
    const std::size_t cut = t.find_last_of(kPathSeparators);
    if (cut == std::string_view::npos) continue;
    // For "/home/Docs/" the closing separator is removed and the text cut after the one before,
    // which looks up "/home/". If no run has that text, the slot holds -1 and the run has no
    // parent.
    runs_[r].parent = by_text[slot_of(t.substr(0, cut + 1))];
  }
  // With "/home/" as parent, "/home/Docs/" has its own part from 6 on: "Docs/". A run without a
  // parent owns its whole text.
  for (Run& run : runs_) run.own_from = run.parent < 0 ? 0 : runs_[static_cast<std::size_t>(run.parent)].len;

  // The newest time per block of entries and per run lets a search pass over a whole group that is
  // too old. Both start at the lowest value, so any time replaces it.
  newest_.assign((records_.size() + kBlockEntries - 1) / kBlockEntries, std::numeric_limits<std::int64_t>::min());
  for (Run& run : runs_) run.newest = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < records_.size(); ++i) {
    std::int64_t& n = newest_[i / kBlockEntries];
    n = std::max(n, modified_of(i));
    std::int64_t& rn = runs_[records_[i].run_dir >> 1].newest;
    rn = std::max(rn, modified_of(i));
  }
  // Each run's children, in increasing order, from the parent links.
  run_kids_at_.assign(runs_.size() + 1, 0);
  for (const Run& run : runs_) {
    // Counted one place up, so that after the running sum entry r is where run r's children begin.
    if (run.parent >= 0) ++run_kids_at_[static_cast<std::size_t>(run.parent) + 1];
  }
  for (std::size_t r = 0; r < runs_.size(); ++r) run_kids_at_[r + 1] += run_kids_at_[r];
  run_kids_.assign(run_kids_at_.back(), 0);
  {
    // A copy serves as the write positions, because run_kids_at_ itself must keep the starts.
    std::vector<std::uint32_t> at(run_kids_at_.begin(), run_kids_at_.end() - 1);
    for (std::size_t r = 0; r < runs_.size(); ++r) {
      if (runs_[r].parent >= 0) run_kids_[at[static_cast<std::size_t>(runs_[r].parent)]++] = static_cast<std::uint32_t>(r);
    }
  }
  runs_.shrink_to_fit();
  // Side by side, for the passes over every run.
  run_starts_.resize(runs_.size() + 1);
  run_parents_.resize(runs_.size());
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    // After a truncate a run may begin past the last entry; the limit makes it an empty range
    // instead of one outside the records.
    run_starts_[r] = static_cast<std::uint32_t>(std::min<std::size_t>(runs_[r].first, records_.size()));
    run_parents_[r] = runs_[r].parent;
  }
  run_starts_[runs_.size()] = static_cast<std::uint32_t>(records_.size());
}

namespace {

// A signed difference as an unsigned number, small either side of 0, for a varint.
inline std::uint32_t zigzag(std::int64_t d) { return static_cast<std::uint32_t>(d < 0 ? -2 * d - 1 : 2 * d); }

}  // namespace

// Decodes chunk `c` of the length order into `out`, which needs room for kLengthChunk numbers, and
// returns how many it wrote. Each chunk counts from 0, so it can be read without the ones before
// it. It also runs on stored bytes that are still being checked, hence the limits on shift, end
// and position.
std::size_t IndexList::length_chunk(std::size_t c, std::uint32_t* out) const {
  const std::span<const LengthChunk> chunks = length_chunks_view_;
  if (c >= chunks.size()) return 0;
  const std::uint8_t* p = by_length_view_.data() + chunks[c].at;
  const std::uint8_t* const end = by_length_view_.data() + (c + 1 < chunks.size() ? chunks[c + 1].at : by_length_view_.size());
  const std::size_t most = std::min(kLengthChunk, size() - c * kLengthChunk);
  std::int64_t pos = 0;
  std::size_t got = 0;
  while (p < end && got < most) {
    std::uint64_t v = 0;
    unsigned shift = 0;
    // Seven bits per byte, lowest first: 0xAC 0x02 gives 44 + (2 << 7) = 300. The test on p + 1
    // leaves a byte for the read after the loop.
    while (*p & 0x80 && shift < 35 && p + 1 < end) {
      v |= static_cast<std::uint64_t>(*p++ & 0x7f) << shift;
      shift += 7;
    }
    v |= static_cast<std::uint64_t>(*p++ & 0x7f) << shift;
    // Undoes zigzag: an even number is a step forward and an odd one a step back, so 6 means +3
    // and 5 means -3.
    pos += v & 1 ? -static_cast<std::int64_t>((v + 1) / 2) : static_cast<std::int64_t>(v / 2);
    // What a file holds that picks no entry ends the run.
    if (pos < 0 || static_cast<std::uint64_t>(pos) >= size()) break;
    out[got++] = static_cast<std::uint32_t>(pos);
  }
  return got;
}

// Builds two tables for short queries: the entries sorted by length_taken, cut into chunks that
// can be decoded singly, and for each byte the entries with a word starting with it. Both are
// stored as differences in one to a few bytes each, and either is left out when its offsets would
// not fit 32 bits.
void IndexList::order_by_length() {
  // A counting sort by the share taken; the longest names share the last place.
  constexpr std::uint32_t kPlaces = 256;
  const std::size_t n = records_.size();
  std::vector<std::uint32_t> at(kPlaces + 1, 0);
  // Counted one place up, so the running sum turns at[p] into the first position of share p.
  // Shares 3, 1, 3 give the order 1, 0, 2: equal shares stay in entry order.
  for (std::size_t i = 0; i < n; ++i) ++at[std::min(length_taken(i), kPlaces - 1) + 1];
  for (std::uint32_t k = 0; k < kPlaces; ++k) at[k + 1] += at[k];
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[at[std::min(length_taken(i), kPlaces - 1)]++] = static_cast<std::uint32_t>(i);
  length_chunks_.assign((n + kLengthChunk - 1) / kLengthChunk,
                        LengthChunk{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint32_t>::max(), 0});
  // Each run's differences, sizes first.
  std::uint64_t order_bytes = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t i = order[k];
    LengthChunk& c = length_chunks_[k / kLengthChunk];
    c.newest = std::max(c.newest, modified_of(i));
    c.least_taken = std::min(c.least_taken, length_taken(i));
    // The first entry of a chunk is stored as its difference from 0, matching where length_chunk
    // starts.
    const std::int64_t before = k % kLengthChunk ? order[k - 1] : 0;
    order_bytes += varint_size(zigzag(std::int64_t{i} - before));
  }
  if (order_bytes > std::numeric_limits<std::uint32_t>::max()) {
    length_chunks_.clear();  // too many to address: none, and a one-letter query sweeps
  } else {
    by_length_.resize(order_bytes);
    std::uint8_t* p = by_length_.data();
    for (std::size_t k = 0; k < n; ++k) {
      if (k % kLengthChunk == 0) length_chunks_[k / kLengthChunk].at = static_cast<std::uint32_t>(p - by_length_.data());
      const std::int64_t before = k % kLengthChunk ? order[k - 1] : 0;
      p = put_varint(p, zigzag(std::int64_t{order[k]} - before));
    }
  }
  // Per byte, the entries where a word of the name starts with it, as gaps: two passes, the
  // gaps' sizes first.
  word_starts_at_.assign(258, 0);
  std::uint32_t last[256] = {};  // per byte, the last entry + 1
  const char* const names = lower_.data();
  // Calls `fn` once for each different byte that starts a word, where a word begins at the name's
  // start or after a space, '-' or '_'. "my-mp3_a" gives m and a.
  auto each_start = [&](std::size_t i, auto&& fn) {
    const std::size_t from = lower_offset(i), to = lower_end_[i];
    std::uint64_t seen[4] = {};
    for (std::size_t k = from; k < to; ++k) {
      if (k != from && names[k - 1] != ' ' && names[k - 1] != '-' && names[k - 1] != '_') continue;
      const auto b = static_cast<unsigned char>(names[k]);
      // A second call for the same entry would write a gap of 0 and list the entry twice.
      if (seen[b >> 6] >> (b & 63) & 1) continue;
      seen[b >> 6] |= std::uint64_t(1) << (b & 63);
      fn(b);
    }
  };
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    each_start(i, [&](unsigned char b) {
      // Counting from the last entry + 1 makes each gap at least 1: entries 2 and 5 are stored as
      // 3 and 3.
      const std::size_t size = varint_size(static_cast<std::uint32_t>(i + 1 - last[b]));
      word_starts_at_[b + 2] += static_cast<std::uint32_t>(size);
      total += size;
      last[b] = static_cast<std::uint32_t>(i + 1);
    });
  }
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    // Too many to address: none, and a one-letter query sweeps.
    word_starts_at_.clear();
  } else {
    for (std::size_t b = 2; b < word_starts_at_.size(); ++b) word_starts_at_[b] += word_starts_at_[b - 1];
    word_starts_.resize(word_starts_at_.back());
    // The second pass must meet the same gaps as the first, or the bytes written would not match
    // the room measured for them.
    std::fill(std::begin(last), std::end(last), 0);
    for (std::size_t i = 0; i < n; ++i) {
      each_start(i, [&](unsigned char b) {
        std::uint32_t& put_at = word_starts_at_[b + 1];
        put_at = static_cast<std::uint32_t>(
            put_varint(word_starts_.data() + put_at, static_cast<std::uint32_t>(i + 1 - last[b])) - word_starts_.data());
        last[b] = static_cast<std::uint32_t>(i + 1);
      });
    }
    word_starts_at_.pop_back();
  }
  // Readers go through the views only, so they needn't know whether the tables were built here or
  // lie in stored memory.
  by_length_view_ = std::span<const std::uint8_t>(by_length_.data(), by_length_.size());
  length_chunks_view_ = length_chunks_;
  word_starts_at_view_ = word_starts_at_;
  word_starts_view_ = std::span<const std::uint8_t>(word_starts_.data(), word_starts_.size());
}

void IndexList::build_grams() {
  // A name's trigrams run on into its closing separator, so that an extension is found as the
  // name's end, and start at the separator before it, so that a name's first two bytes are found
  // as its start. The bytes before a name are the closing separator of the one before it; the
  // first name gets one of its own.
  std::string first;
  if (!records_.empty()) first.assign(1, kPathSeparators[0]).append(lower_of(0)).push_back(kPathSeparators[0]);
  name_grams_.build(records_.size(), [&](std::size_t i) {
    if (i == 0) return std::string_view(first);
    // For "ab" and "c.md", lower_ holds "ab/c.md/" with '/' as separator, and the second name
    // yields "/c.md/". The first has no byte before it in lower_, hence the separate string.
    const std::size_t from = lower_offset(i) - 1;
    return std::string_view(lower_.data() + from, lower_end_[i] + 1 - from);
  });
  std::string own;  // a run's own part with A to Z folded
  folder_grams_.build(runs_.size(), [&](std::size_t r) {
    // Only the own part is indexed, so text shared with the parent isn't repeated for each
    // subfolder. The returned view points into `own`, which the next call overwrites.
    own = run_folder(static_cast<std::uint32_t>(r)).substr(run_own_from(static_cast<std::uint32_t>(r)));
    for (char& c : own) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    }
    return std::string_view(own);
  });
}

// Counts reserved capacity, not just what is filled. Tables that are only viewed in memory held by
// keep_ are not added here.
std::size_t IndexList::bytes_held() const {
  return records_.capacity() * sizeof(Record) + lower_end_.capacity() * sizeof(std::uint32_t) +
         (wide_modified_.capacity() + wide_size_.capacity()) * 16 +
         newest_.capacity() * sizeof(std::int64_t) + name_grams_.bytes_held() + folder_grams_.bytes_held() +
         (run_kids_at_.capacity() + run_kids_.capacity() + run_starts_.capacity() + run_parents_.capacity() +
          word_starts_at_.capacity()) *
             sizeof(std::uint32_t) +
         by_length_.capacity() + word_starts_.capacity() +
         length_chunks_.capacity() * sizeof(LengthChunk) +
         runs_.capacity() * sizeof(Run) + lower_.capacity() + names_.capacity() +
         arena_.bytes_held();
}

// Starts with an empty list, so a snapshot taken before the first publish is not null.
Index::Index(std::filesystem::path file) : path_(std::move(file)), entries_(std::make_shared<IndexList>()) {}

// Only the pointer is copied under the lock; the reader then searches its list without holding up
// a publish.
std::shared_ptr<const IndexList> Index::snapshot() const {
  std::shared_lock g(entries_mu_);
  return entries_;
}

// `old` is declared outside the block so that freeing a large list never happens while readers
// wait for the lock.
void Index::publish(std::shared_ptr<const IndexList> list) {
  std::shared_ptr<const IndexList> old;
  {
    std::unique_lock g(entries_mu_);
    old = std::exchange(entries_, std::move(list));
  }
  // The old list is freed here, outside the lock, when this was its last holder.
}

// The time has a mutex of its own and is set apart from publish, so a reader can see a new list
// together with the earlier time.
std::int64_t Index::built_at() const {
  std::lock_guard g(built_mu_);
  return built_at_;
}

void Index::set_built_at(std::int64_t t) {
  std::lock_guard g(built_mu_);
  built_at_ = t;
}

std::shared_ptr<const IndexList> index_snapshot(const Index& index) { return index.snapshot(); }

}  // namespace ostl::search
