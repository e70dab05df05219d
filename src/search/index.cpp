/*
 * Keeps a list of file names in memory, ready to be searched, and saves and loads it. Entries go
 * into an IndexList as runs, stretches of entries sharing one folder, with the lower-case names
 * joined in one text. seal() then derives parent links, newest times and trigram postings; adding,
 * joining, cutting or clearing drops those again. On disk the list is a text file, and the
 * postings lie in a second file tied to it by a hash and rebuilt when it does not fit. Index hands
 * the finished list to readers as a shared pointer that publish() swaps.
 */
#include "search/index.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>

#include "core/files.hpp"
#include "core/hash.hpp"
#include "core/memory.hpp"
#include "core/store.hpp"
#include "core/text.hpp"

namespace ostl::search {

namespace {

constexpr std::size_t kBlock = 1 << 20;

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool has_ascii_upper(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

std::uint32_t name_start_of(std::string_view path) {
  const std::size_t cut = path.find_last_of(kPathSeparators);
  return cut == std::string_view::npos ? 0 : static_cast<std::uint32_t>(cut + 1);
}

char* put_digits_signed(char* p, std::int64_t v) {
  // Digits are written backwards into a small buffer, then copied.
  char buf[24];
  char* e = buf + sizeof buf;
  char* b = e;
  const bool neg = v < 0;
  // Negated as unsigned, so that the lowest int64, whose positive does not fit the type, still
  // gives its digits, those of 2^63.
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  do {
    *--b = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (neg) *--b = '-';
  std::memcpy(p, b, static_cast<std::size_t>(e - b));
  return p + (e - b);
}

char* put_digits_unsigned(char* p, std::uint64_t u) {
  char buf[24];
  char* e = buf + sizeof buf;
  char* b = e;
  do {
    *--b = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  std::memcpy(p, b, static_cast<std::size_t>(e - b));
  return p + (e - b);
}

// Seven bits a byte: 127 takes 1 byte, 128 takes 2, the largest 32-bit value 5. build() reserves
// room by this, so it must agree with the writing loop there.
std::size_t varint_size(std::uint32_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

}  // namespace

// 5000 items give 13 bits, 8192 buckets; 1024 or fewer stay at 10 bits and more than 2^20 at 20.
// read_from() works out the same number to check a stored table, so a change here makes stored
// tables unfit.
unsigned Grams::bucket_bits(std::size_t n) {
  // About one bucket per item, within bounds: few trigrams share a bucket, and the table stays
  // small beside the postings.
  unsigned bits = 10;
  while (bits < 20 && (std::size_t(1) << bits) < n) ++bits;
  return bits;
}

// Fills a bucket with the increasing numbers of the items that hold one of its trigrams, stored as
// gaps between item + 1 values. Items 4 and 300 become gaps 5 and 296, written as 05 and A8 02.
// text(i) is called in both passes and must give the same bytes each time, or the second pass
// would outgrow the room measured by the first.
template <class Text>
void Grams::build(std::size_t n, Text&& text) {
  const unsigned bits = bucket_bits(n);
  shift_ = 32 - bits;
  items_ = n;
  const std::size_t buckets = std::size_t(1) << bits;
  std::vector<std::uint32_t> last(buckets, 0);  // the last item added + 1, 0 for none
  counts_.assign(buckets, 0);
  std::vector<std::uint64_t> sizes(buckets, 0);
  // Two passes over every trigram: sizes first, so that the gaps go straight to their place.
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view t = text(i);
    // Written as j + 3 so that a text under three bytes gives no round; size() - 3 would wrap
    // around.
    for (std::size_t j = 0; j + 3 <= t.size(); ++j) {
      const std::uint32_t b = bucket_of(t.data() + j);
      // A trigram repeated in the item, or another one landing in the same bucket, adds nothing
      // more.
      if (last[b] == i + 1) continue;
      sizes[b] += varint_size(static_cast<std::uint32_t>(i + 1 - last[b]));
      last[b] = static_cast<std::uint32_t>(i + 1);
      ++counts_[b];
    }
  }
  std::uint64_t total = 0;
  starts_.assign(buckets + 1, 0);
  for (std::size_t b = 0; b < buckets; ++b) {
    // The cast may cut a total that is too large, but total never shrinks, so the check after the
    // loop then throws the table away.
    starts_[b] = static_cast<std::uint32_t>(total);
    total += sizes[b];
  }
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    // Too many to address: no postings, and queries sweep the names instead.
    starts_.clear();
    counts_.clear();
    return;
  }
  starts_[buckets] = static_cast<std::uint32_t>(total);
  bytes_.assign(total, 0);
  std::vector<std::uint32_t> at(starts_.begin(), starts_.end() - 1);
  // The second pass has to begin from the same state as the first to get the same gaps.
  std::fill(last.begin(), last.end(), 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view t = text(i);
    for (std::size_t j = 0; j + 3 <= t.size(); ++j) {
      const std::uint32_t b = bucket_of(t.data() + j);
      if (last[b] == i + 1) continue;
      std::uint32_t gap = static_cast<std::uint32_t>(i + 1 - last[b]);
      last[b] = static_cast<std::uint32_t>(i + 1);
      std::uint8_t* p = bytes_.data() + at[b];
      while (gap >= 0x80) {
        *p++ = static_cast<std::uint8_t>(gap | 0x80);
        gap >>= 7;
      }
      *p++ = static_cast<std::uint8_t>(gap);
      at[b] = static_cast<std::uint32_t>(p - bytes_.data());
    }
  }
}

// Turns a bucket's gaps back into item numbers in increasing order: 05 A8 02 gives 4 and 300.
// bucket has to lie inside the tables, so a Grams without postings cannot be asked. On a gap that
// makes no sense it stops and leaves the items found so far in out.
void Grams::items(std::uint32_t bucket, std::vector<std::uint32_t>& out) const {
  out.clear();
  out.reserve(counts_[bucket]);
  const std::uint8_t* p = bytes_.data() + starts_[bucket];
  const std::uint8_t* const end = bytes_.data() + starts_[bucket + 1];
  std::uint64_t item = 0;  // the last item + 1
  while (p < end) {
    std::uint64_t gap = 0;
    unsigned shift = 0;
    // The loop counts on a bucket's last byte being below 0x80, as build() writes it; that byte is
    // what stops it before end.
    while (*p & 0x80) {
      gap |= static_cast<std::uint64_t>(*p++ & 0x7f) << shift;
      shift += 7;
      if (shift > 35) return;  // no gap of ours is that long
    }
    gap |= static_cast<std::uint64_t>(*p++) << shift;
    item += gap;
    // Gaps read from a file that lead past the last item end the bucket.
    if (gap == 0 || item > items_) return;
    out.push_back(static_cast<std::uint32_t>(item - 1));
  }
}

namespace {

void put_u32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
void put_u64(std::string& out, std::uint64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

template <class T>
bool take(std::string_view& in, T& v) {
  if (in.size() < sizeof v) return false;
  std::memcpy(&v, in.data(), sizeof v);
  in.remove_prefix(sizeof v);
  return true;
}

}  // namespace

// Layout: shift, bucket count, byte count, then starts (one more than the buckets), counts and gap
// bytes, without padding. read_from() takes them in this order.
void Grams::append_to(std::string& out) const {
  const auto buckets = static_cast<std::uint32_t>(counts_.size());
  put_u32(out, shift_);
  put_u32(out, buckets);
  put_u64(out, bytes_.size());
  out.append(reinterpret_cast<const char*>(starts_.data()), starts_.size() * 4);
  out.append(reinterpret_cast<const char*>(counts_.data()), counts_.size() * 4);
  out.append(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
}

// Takes one table off the front of in, for the same n it was built with. On failure the object is
// left empty, but in may already have lost its header, so the caller cannot go on reading from
// there.
bool Grams::read_from(std::string_view& in, std::size_t n) {
  *this = Grams();
  std::uint32_t shift = 0, buckets = 0;
  std::uint64_t size = 0;
  if (!take(in, shift) || !take(in, buckets) || !take(in, size)) return false;
  if (buckets == 0) return size == 0 && shift == 32;  // too many to address when built
  const unsigned bits = bucket_bits(n);
  if (buckets != std::uint32_t(1) << bits || shift != 32 - bits) return false;
  if (size > std::numeric_limits<std::uint32_t>::max()) return false;
  const std::size_t table = (std::size_t(buckets) * 2 + 1) * 4;
  if (in.size() < table || in.size() - table < size) return false;
  starts_.resize(std::size_t(buckets) + 1);
  counts_.resize(buckets);
  std::memcpy(starts_.data(), in.data(), starts_.size() * 4);
  std::memcpy(counts_.data(), in.data() + starts_.size() * 4, counts_.size() * 4);
  // Copied in one pass, without filling the room with zeros first.
  const auto* from = reinterpret_cast<const std::uint8_t*>(in.data() + table);
  bytes_.assign(from, from + size);
  // Every bucket's gaps lie inside the bytes and end there, so that no read runs past them.
  bool sound = starts_[0] == 0 && starts_[buckets] == size && (size == 0 || bytes_.back() < 0x80);
  for (std::size_t b = 0; sound && b < buckets; ++b) {
    sound = starts_[b] <= starts_[b + 1] && (starts_[b] == starts_[b + 1]) == (counts_[b] == 0) &&
            counts_[b] <= starts_[b + 1] - starts_[b] && (starts_[b] == 0 || bytes_[starts_[b] - 1] < 0x80);
  }
  if (!sound) {
    *this = Grams();
    return false;
  }
  shift_ = shift;
  items_ = n;
  in.remove_prefix(table + size);
  return true;
}

// Copies the bytes and answers where they lie, without a terminator, so the length has to be kept
// elsewhere. Blocks never grow or move, so the pointer holds as long as the block does. What is
// left of a block when a new one starts stays unused.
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
  other.blocks_.clear();
  other.cur_ = nullptr;
  other.left_ = 0;
  other.held_ = 0;
}

// With '/' as separator, "docs/a.txt" goes in as folder "docs/" and name "a.txt"; the folder keeps
// its closing separator.
bool IndexList::add(std::string_view path, bool is_dir, std::int64_t modified, std::uint64_t size) {
  const std::uint32_t start = name_start_of(path);
  return add_parts(path.substr(0, start), path.substr(start), is_dir, modified, size);
}

// Entries of one folder share a run only when they come one after another; coming back to a folder
// later opens a second run with the same text.
bool IndexList::add_parts(std::string_view folder, std::string_view name, bool is_dir, std::int64_t modified,
                          std::uint64_t size) {
  if (runs_.empty() || new_run_ || run_folder(static_cast<std::uint32_t>(runs_.size() - 1)) != folder) {
    start_run(folder);
  } else {
    run_pending_ = false;
  }
  return add_in_run(name, is_dir, modified, size);
}

// Only notes the folder. add_in_run() makes the run with its first entry, so a folder without
// entries leaves none, and a refused name leaves the run still pending.
void IndexList::start_run(std::string_view folder) {
  run_text_ = folder;
  run_pending_ = true;
}

// Adds to the pending run, or else to the last one. Answers false for a name over 65535 bytes, for
// no folder to add to, or when 32-bit positions run out; the entries then stay as they were,
// though the list is no longer sealed.
bool IndexList::add_in_run(std::string_view name, bool is_dir, std::int64_t modified, std::uint64_t size) {
  constexpr std::size_t kMaxName = std::numeric_limits<std::uint16_t>::max();
  unseal();
  if (!run_pending_ && (runs_.empty() || new_run_)) return false;  // no folder to add to
  if (name.size() > kMaxName || run_text_.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  if (runs_.size() >= (std::size_t(1) << 31)) return false;
  const std::size_t off = lower_.size();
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
  // The extension starts after the last dot: at 6 for "photo.jpg". Without a dot, or with nothing
  // after it, it is empty and starts at the name's end.
  const std::size_t dot = std::string_view(lower_).substr(off).rfind('.');
  const std::size_t ext_at = dot == std::string_view::npos ? lower_len : dot + 1;
  lower_.push_back(kPathSeparators[0]);
  if (lower_.size() > std::numeric_limits<std::uint32_t>::max()) {
    lower_.resize(off);
    return false;
  }
  if (run_pending_) {
    const std::string_view folder = run_text_;
    const char* text = arena_.put(folder);
    const char* lower = text;
    // Without ASCII capitals both pointers share one copy. Only ASCII letters are changed, which
    // keeps the length, so one length serves both.
    if (has_ascii_upper(folder)) {
      std::string l(folder);
      for (char& c : l) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
      }
      lower = arena_.put(l);
    }
    if (records_.size() >= std::numeric_limits<std::uint32_t>::max()) {
      lower_.resize(off);
      return false;
    }
    runs_.push_back(Run{text, lower, static_cast<std::uint32_t>(folder.size()), -1,
                        static_cast<std::uint32_t>(records_.size())});
    new_run_ = false;
    run_pending_ = false;
  }
  const std::uint32_t run = static_cast<std::uint32_t>(runs_.size() - 1);
  // The original spelling is stored only when it differs; null says the lower-case text is the
  // name. run_dir holds the run above bit 0 and the folder mark in it, so run 5 with a folder
  // gives 11; this is why run numbers must stay below 2^31.
  records_.push_back(Record{differs ? arena_.put(name) : nullptr, modified, size, run << 1 | (is_dir ? 1u : 0u),
                            static_cast<std::uint16_t>(name.size()), static_cast<std::uint16_t>(ext_at)});
  lower_end_.push_back(static_cast<std::uint32_t>(off + lower_len));
  return true;
}

// Joins another list to the end by shifting its numbers: text positions by this list's text, first
// entries by its records, runs by its runs. When the joined text would pass 32 bits, nothing moves
// and other keeps its entries.
void IndexList::append(IndexList&& other) {
  unseal();
  const std::size_t lower_base = lower_.size();
  const auto run_base = static_cast<std::uint32_t>(runs_.size());
  if (lower_base + other.lower_.size() > std::numeric_limits<std::uint32_t>::max()) return;
  lower_.append(other.lower_);
  const auto record_base = static_cast<std::uint32_t>(records_.size());
  for (Run run : other.runs_) {
    if (run.parent >= 0) run.parent += static_cast<std::int32_t>(run_base);
    run.first += record_base;
    runs_.push_back(run);
  }
  for (Record rec : other.records_) {
    // Shifted by one to leave the folder mark in bit 0 alone: a file in run 2 has 4, and after
    // three runs here it becomes 10, which is run 5.
    rec.run_dir += run_base << 1;
    records_.push_back(rec);
  }
  for (std::uint32_t end : other.lower_end_) lower_end_.push_back(end + static_cast<std::uint32_t>(lower_base));
  // The copied runs and records point into other's blocks, so these have to change hands before
  // other.clear() lets go of its arena.
  arena_.absorb(std::move(other.arena_));
  new_run_ = true;
  other.clear();
}

void IndexList::clear() {
  records_.clear();
  lower_end_.clear();
  runs_.clear();
  unseal();
  lower_.clear();
  arena_ = Arena();
  new_run_ = false;
  run_pending_ = false;
}

void IndexList::reserve(std::size_t entries, std::size_t name_bytes) {
  records_.reserve(entries);
  lower_end_.reserve(entries);
  lower_.reserve(name_bytes);
}

// Runs are left standing even when their entries are gone, which is why link_runs() caps their
// starts. With '/' as separator, "a" and "bc" make the text "a/bc/"; keeping one entry keeps
// lower_end_[0] + 1 = 2 bytes, the name and its separator.
void IndexList::truncate(std::size_t n) {
  if (records_.size() <= n) return;
  unseal();
  records_.resize(n);
  lower_end_.resize(n);
  lower_.resize(n ? lower_end_[n - 1] + 1 : 0);
}

// What seal() derives describes the entries as they were, so a method that changes them calls
// this.
void IndexList::unseal() {
  if (!sealed_) return;
  sealed_ = false;
  newest_.clear();
  run_kids_at_.clear();
  run_kids_.clear();
  run_starts_.clear();
  run_parents_.clear();
  name_grams_ = Grams();
  folder_grams_ = Grams();
}

void IndexList::seal() {
  link_runs();
  build_grams();
  sealed_ = true;
}

// Seals in any case; the answer tells only whether the stored postings were used. Both tables must
// read well and use up all of stored, else both are built from the entries.
bool IndexList::seal_with_grams(std::string_view stored) {
  link_runs();
  const bool read = name_grams_.read_from(stored, records_.size()) && folder_grams_.read_from(stored, runs_.size()) &&
                    stored.empty();
  if (!read) build_grams();
  sealed_ = true;
  return read;
}

std::string IndexList::grams_bytes() const {
  std::string out;
  name_grams_.append_to(out);
  folder_grams_.append_to(out);
  return out;
}

void IndexList::link_runs() {
  std::unordered_map<std::string_view, std::int32_t> by_text;
  by_text.reserve(runs_.size());
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    // emplace keeps the first run when a folder text comes twice, so children link to that one.
    by_text.emplace(run_folder(static_cast<std::uint32_t>(r)), static_cast<std::int32_t>(r));
  }
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    std::string_view t = run_folder(static_cast<std::uint32_t>(r));
    runs_[r].parent = -1;
    if (t.size() < 2) continue;
    // For "a/b/" the closing separator goes, the last one left is at 1, and "a/" is looked up. A
    // text of one byte, such as a root, has no parent.
    t.remove_suffix(1);
    const std::size_t cut = t.find_last_of(kPathSeparators);
    if (cut == std::string_view::npos) continue;
    const auto it = by_text.find(t.substr(0, cut + 1));
    if (it != by_text.end()) runs_[r].parent = it->second;
  }
  newest_.assign((records_.size() + kBlockEntries - 1) / kBlockEntries, std::numeric_limits<std::int64_t>::min());
  for (Run& run : runs_) run.newest = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < records_.size(); ++i) {
    std::int64_t& n = newest_[i / kBlockEntries];
    n = std::max(n, records_[i].modified);
    std::int64_t& rn = runs_[records_[i].run_dir >> 1].newest;
    rn = std::max(rn, records_[i].modified);
  }
  // Each run's children, in increasing order, from the parent links.
  run_kids_at_.assign(runs_.size() + 1, 0);
  // Counts go one slot further on, so the running sum turns them into starts. Parents -1, 0, 0, 1
  // give starts 0, 2, 3, 3, 3 and children 1, 2, 3: run 0 has 1 and 2, run 1 has 3.
  for (const Run& run : runs_) {
    if (run.parent >= 0) ++run_kids_at_[static_cast<std::size_t>(run.parent) + 1];
  }
  for (std::size_t r = 0; r < runs_.size(); ++r) run_kids_at_[r + 1] += run_kids_at_[r];
  run_kids_.assign(run_kids_at_.back(), 0);
  {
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
    run_starts_[r] = static_cast<std::uint32_t>(std::min<std::size_t>(runs_[r].first, records_.size()));
    run_parents_[r] = runs_[r].parent;
  }
  run_starts_[runs_.size()] = static_cast<std::uint32_t>(records_.size());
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
    // In "a.txt/b.md/" entry 1 starts at 6 and ends at 10, so from is 5 and the text is "/b.md/".
    // For entry 0 this subtraction would wrap around.
    const std::size_t from = lower_offset(i) - 1;
    return std::string_view(lower_.data() + from, lower_end_[i] + 1 - from);
  });
  folder_grams_.build(runs_.size(), [&](std::size_t r) {
    return run_folder_ascii_lower(static_cast<std::uint32_t>(r)).substr(run_own_from(static_cast<std::uint32_t>(r)));
  });
}

std::size_t IndexList::bytes_held() const {
  return records_.capacity() * sizeof(Record) + lower_end_.capacity() * sizeof(std::uint32_t) +
         newest_.capacity() * sizeof(std::int64_t) + name_grams_.bytes_held() + folder_grams_.bytes_held() +
         (run_kids_at_.capacity() + run_kids_.capacity() + run_starts_.capacity() + run_parents_.capacity()) *
             sizeof(std::uint32_t) +
         runs_.capacity() * sizeof(Run) + lower_.capacity() +
         arena_.bytes_held();
}

// Works out an upper bound, then writes without testing the room, so a longer line format needs a
// larger allowance. An entry takes up to 45 bytes beside its name: two for the kind, 21 for each
// number with its tab, one for the line end.
std::string format_index_file(const IndexList& list, std::int64_t built_at) {
  std::size_t total = 24;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const IndexEntry e = list[i];
    total += e.name_text.size() + 48;
    if (!e.same_folder) total += e.folder.size() + 8;
  }
  std::string out;
  // Written in place: the text is far larger than a zero fill is worth.
  out.resize_and_overwrite(total, [&](char* const start, std::size_t) {
    core::prefer_large_pages(start, total);
    char* p = start;
    p = put_digits_signed(p, built_at);
    *p++ = '\n';
    std::string_view folder;
    bool first = true;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const IndexEntry e = list[i];
      // A folder line before the entries of each folder, which then give their names alone.
      if (first || (!e.same_folder && e.folder != folder)) {
        first = false;
        folder = e.folder;
        std::memcpy(p, "p\t\t\t", 4);
        p += 4;
        std::memcpy(p, folder.data(), folder.size());
        p += folder.size();
        *p++ = '\n';
      }
      *p++ = e.is_dir ? 'd' : 'f';
      *p++ = '\t';
      p = put_digits_signed(p, e.modified);
      *p++ = '\t';
      p = put_digits_unsigned(p, e.size);
      *p++ = '\t';
      std::memcpy(p, e.name_text.data(), e.name_text.size());
      p += e.name_text.size();
      *p++ = '\n';
    }
    return static_cast<std::size_t>(p - start);
  });
  return out;
}

bool parse_signed(std::string_view s, std::int64_t& out) {
  out = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  std::uint64_t u = 0;
  const std::uint64_t limit = neg ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tested before multiplying: with u = 922337203685477580 a further 7 still fits below 2^63, an
    // 8 does not.
    if (u > (limit - d) / 10) return false;
    u = u * 10 + d;
  }
  out = neg ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
  return true;
}

bool parse_unsigned(std::string_view s, std::uint64_t& out) {
  out = 0;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint64_t u = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const unsigned d = static_cast<unsigned>(c - '0');
    if (u > (kMax - d) / 10) return false;
    u = u * 10 + d;
  }
  out = u;
  return true;
}

namespace {

constexpr std::string_view kGramsMagic = "ostlgram";
// Raised whenever what the postings file holds, or how the postings are made, changes.
constexpr std::uint32_t kGramsVersion = 2;
// Reads as 0x04030201 on a machine with the opposite byte order, and grams_payload() then refuses
// the file.
constexpr std::uint32_t kByteOrder = 0x01020304;
constexpr std::uint64_t kHashKey0 = 0x6f73746c2d696478, kHashKey1 = 0x7472696772616d73;

std::uint64_t text_hash(std::string_view text) { return core::hash::siphash13_64(kHashKey0, kHashKey1, text); }

// The postings the file holds for this index text and entry list, or nothing.
std::optional<std::string_view> grams_payload(std::string_view file, std::string_view text, const IndexList& list) {
  if (!file.starts_with(kGramsMagic)) return std::nullopt;
  file.remove_prefix(kGramsMagic.size());
  std::uint32_t version = 0, order = 0;
  std::uint64_t text_at = 0, entries = 0, runs = 0, payload_at = 0;
  if (!take(file, version) || !take(file, order) || !take(file, text_at) || !take(file, entries) ||
      !take(file, runs) || !take(file, payload_at)) {
    return std::nullopt;
  }
  if (version != kGramsVersion || order != kByteOrder || entries != list.size() || runs != list.run_count()) {
    return std::nullopt;
  }
  // Comes last, as it reads both texts whole. The first hash ties the postings to this index text,
  // the second finds changed bytes in the postings themselves.
  if (text_at != text_hash(text) || payload_at != text_hash(file)) return std::nullopt;
  return file;
}

}  // namespace

std::filesystem::path grams_file_path(const std::filesystem::path& index_file) {
  std::filesystem::path p = index_file;
  p.replace_extension("grams");
  return p;
}

std::string format_grams_file(const IndexList& list, std::string_view index_text) {
  const std::string payload = list.grams_bytes();
  std::string out(kGramsMagic);
  put_u32(out, kGramsVersion);
  put_u32(out, kByteOrder);
  put_u64(out, text_hash(index_text));
  put_u64(out, list.size());
  put_u64(out, list.run_count());
  put_u64(out, text_hash(payload));
  out += payload;
  return out;
}

// Reads what it can: a bad line sets damaged, and reading goes on. The first line is the build
// time; then a "p" line sets the folder for the names after it, and an entry before any such line
// gives its whole path.
LoadedIndex parse_index_file(std::string bytes, std::string_view grams) {
  LoadedIndex out;
  auto list = std::make_shared<IndexList>();
  // Paths are kept as the bytes the system gave, so the file need not be UTF-8 as a whole.
  // Names are the larger part of a line; room that stays untouched costs no memory.
  list->reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')), bytes.size() * 3 / 4);
  std::string_view rest(bytes);
  std::string_view folder;  // the last folder line's, empty before one
  bool first = true;
  // What our writer makes: every line ends with LF, nothing but entries after the time.
  bool damaged = !bytes.empty() && bytes.back() != '\n';
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (first) {
      first = false;
      if (!parse_signed(line, out.built_at)) damaged = true;
      continue;
    }
    const std::size_t t1 = line.find('\t');
    const std::size_t t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
    // A missing tab carries npos on to t3, so one test covers all three. What follows the third
    // tab is the path, further tabs included.
    const std::size_t t3 = t2 == std::string_view::npos ? t2 : line.find('\t', t2 + 1);
    if (t3 == std::string_view::npos) {
      damaged = true;
      continue;
    }
    const std::string_view kind = line.substr(0, t1);
    if (kind == "p") {
      // The folder of the lines that follow: a whole folder part, with its closing separator.
      folder = line.substr(t3 + 1);
      if (folder.empty() || folder.back() != kPathSeparators[0]) damaged = true;
      continue;
    }
    std::int64_t modified = 0;
    std::uint64_t size = 0;
    // An unreadable time or size counts as 0 and an unknown kind as a file; the entry is still
    // added.
    if (!parse_signed(line.substr(t1 + 1, t2 - t1 - 1), modified)) damaged = true;
    if (!parse_unsigned(line.substr(t2 + 1, t3 - t2 - 1), size)) damaged = true;
    if (kind != "d" && kind != "f") damaged = true;
    const std::string_view path = line.substr(t3 + 1);
    bool added = false;
    if (folder.empty()) {
      added = list->add(path, kind == "d", modified, size);
    } else if (path.find_first_of(kPathSeparators) == std::string_view::npos) {
      added = list->add_parts(folder, path, kind == "d", modified, size);
    } else {
      // Not what the writer makes: read as the path it spells out.
      damaged = true;
      added = list->add(std::string(folder).append(path), kind == "d", modified, size);
    }
    if (!added) damaged = true;
  }
  if (bytes.empty()) damaged = false;
  const std::optional<std::string_view> stored = grams.empty() ? std::nullopt : grams_payload(grams, bytes, *list);
  if (stored) out.grams_read = list->seal_with_grams(*stored);
  else list->seal();
  out.list = std::move(list);
  out.damaged = damaged;
  return out;
}

LoadedIndex load_index_file(const std::filesystem::path& path) {
  auto bytes = core::files::read_bytes(path);
  if (!bytes) {
    LoadedIndex out;
    out.list = std::make_shared<IndexList>();
    // Missing is the normal first start; anything else is a file we could not read.
    out.damaged = bytes.error() != ENOENT;
    return out;
  }
  // The postings are only a faster way to what the names give: one missing or unreadable is
  // built again.
  auto grams = core::files::read_bytes(grams_file_path(path));
  return parse_index_file(std::move(*bytes), grams ? std::string_view(*grams) : std::string_view());
}

// The text goes first, and the answer speaks of it alone. Postings that fail to be written cost
// only a rebuild at the next load.
bool save_index_file(const std::filesystem::path& path, const IndexList& list, std::int64_t built_at) {
  const std::string text = format_index_file(list, built_at);
  if (!core::store::write_atomic(path, text)) return false;
  // A postings file left from an earlier text, when this write fails, no longer fits it.
  (void)core::store::write_atomic(grams_file_path(path), format_grams_file(list, text));
  return true;
}

Index::Index(std::filesystem::path file) : path_(std::move(file)), entries_(std::make_shared<IndexList>()) {}

// The lock covers only the copying of the pointer. A reader's copy keeps its list alive through a
// later publish().
std::shared_ptr<const IndexList> Index::snapshot() const {
  std::shared_lock g(entries_mu_);
  return entries_;
}

void Index::publish(std::shared_ptr<const IndexList> list) {
  std::shared_ptr<const IndexList> old;
  {
    std::unique_lock g(entries_mu_);
    old = std::exchange(entries_, std::move(list));
  }
  // The old list is freed here, outside the lock, when this was its last holder.
}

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
