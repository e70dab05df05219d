#pragma once
// The trigram postings of a list's texts, built, read and written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "search/large_blocks.hpp"

namespace ostl::search {

// Increasing item numbers as varint gaps, 7 bits a byte, the high bit set on all but a gap's last
// byte; the first gap counts from -1, so that no gap is 0.
inline std::size_t varint_size(std::uint32_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}
inline std::uint8_t* put_varint(std::uint8_t* p, std::uint32_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<std::uint8_t>(v);
  return p;
}
// fn(item) for each item of the gaps in [p, end), stopping at a gap that is 0, too long for ours
// or leads past item n - 1 (as bytes read from a file may).
template <class Fn>
void each_gap_item(const std::uint8_t* p, const std::uint8_t* const end, std::size_t n, Fn&& fn) {
  std::uint64_t item = 0;  // the last item + 1
  while (p < end) {
    std::uint64_t gap = 0;
    unsigned shift = 0;
    while (*p & 0x80) {
      gap |= static_cast<std::uint64_t>(*p++ & 0x7f) << shift;
      shift += 7;
      if (shift > 35 || p == end) return;
    }
    gap |= static_cast<std::uint64_t>(*p++) << shift;
    item += gap;
    if (gap == 0 || item > n) return;
    fn(static_cast<std::uint32_t>(item - 1));
  }
}

// Trigram postings: for each bucket of three-byte sequences, the items whose text holds one of
// them, in increasing order, as varint gaps. A bucket may hold several trigrams, so a caller
// checks each item it gets; an item missing from the buckets of a text's trigrams can't hold it.
class Grams {
 public:
  Grams() = default;
  Grams(Grams&&) = default;
  Grams& operator=(Grams&&) = default;
  // The views point into the vectors (or the mapping), so a copy would point into the other's.
  Grams(const Grams&) = delete;
  Grams& operator=(const Grams&) = delete;

  // `text(i)` is item i's text, for items 0 to n - 1.
  template <class Text>
  void build(std::size_t n, Text&& text);
  bool empty() const { return starts_.empty(); }
  std::uint32_t bucket_of(const char* three) const {
    const std::uint32_t key = static_cast<unsigned char>(three[0]) | static_cast<unsigned char>(three[1]) << 8 |
                              static_cast<std::uint32_t>(static_cast<unsigned char>(three[2])) << 16;
    return (key * 0x9E3779B1u) >> shift_;
  }
  std::uint32_t count(std::uint32_t bucket) const { return counts_[bucket]; }
  // The items of a bucket, in increasing order.
  void items(std::uint32_t bucket, std::vector<std::uint32_t>& out) const;
  // fn(item) for each item of a bucket, in increasing order.
  template <class Fn>
  void each_item(std::uint32_t bucket, Fn&& fn) const;
  // The memory the postings hold of their own (not what a mapped file holds).
  std::size_t bytes_held() const {
    return own_starts_.capacity() * 4 + own_counts_.capacity() * 4 + own_bytes_.capacity();
  }
  bool operator==(const Grams& o) const {
    return shift_ == o.shift_ && std::equal(starts_.begin(), starts_.end(), o.starts_.begin(), o.starts_.end()) &&
           std::equal(counts_.begin(), counts_.end(), o.counts_.begin(), o.counts_.end()) &&
           std::equal(bytes_.begin(), bytes_.end(), o.bytes_.begin(), o.bytes_.end());
  }

  // The postings as bytes of this machine's order, handed to `put` in parts, and back:
  // read_from takes them off the front of `in` and is false, leaving the postings empty, when they are not what append_to
  // writes for `n` items. The postings are then read where they lie in `in`, which `keep`
  // keeps in memory; `in` must start 4-byte aligned. Each part is padded to 8 bytes.
  void append_to(const std::function<void(std::string_view)>& put) const;
  bool read_from(std::string_view& in, std::size_t n, std::shared_ptr<const void> keep);

 private:
  // How many bits of a trigram's hash pick its bucket, for n items.
  static unsigned bucket_bits(std::size_t n);
  void own();  // the views over the vectors
  // Per bucket, where its gaps start in bytes_, and one more at the end; per bucket, its count;
  // the gaps. Views into the vectors below, or into `keep_`.
  std::span<const std::uint32_t> starts_;
  std::span<const std::uint32_t> counts_;
  std::span<const std::uint8_t> bytes_;
  std::vector<std::uint32_t> own_starts_;
  std::vector<std::uint32_t> own_counts_;
  std::vector<std::uint8_t, LargeBlocks<std::uint8_t>> own_bytes_;
  std::shared_ptr<const void> keep_;
  unsigned shift_ = 32;
  std::size_t items_ = 0;  // n of build() or read_from()
};

template <class Fn>
void Grams::each_item(std::uint32_t bucket, Fn&& fn) const {
  each_gap_item(bytes_.data() + starts_[bucket], bytes_.data() + starts_[bucket + 1], items_, fn);
}

// Defined here since each caller gives its own `text`.
template <class Text>
void Grams::build(std::size_t n, Text&& text) {
  const unsigned bits = bucket_bits(n);
  shift_ = 32 - bits;
  items_ = n;
  const std::size_t buckets = std::size_t(1) << bits;
  std::vector<std::uint32_t> last(buckets, 0);  // the last item added + 1, 0 for none
  keep_.reset();
  own_counts_.assign(buckets, 0);
  // Two passes over every trigram: sizes first (each bucket's in its start, made the start
  // after), so that the gaps go straight to their place.
  own_starts_.assign(buckets + 1, 0);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < n && total <= std::numeric_limits<std::uint32_t>::max(); ++i) {
    const std::string_view t = text(i);
    for (std::size_t j = 0; j + 3 <= t.size(); ++j) {
      const std::uint32_t b = bucket_of(t.data() + j);
      if (last[b] == i + 1) continue;
      const std::size_t size = varint_size(static_cast<std::uint32_t>(i + 1 - last[b]));
      own_starts_[b] += static_cast<std::uint32_t>(size);
      total += size;
      last[b] = static_cast<std::uint32_t>(i + 1);
      ++own_counts_[b];
    }
  }
  if (total <= std::numeric_limits<std::uint32_t>::max()) {
    std::uint32_t sum = 0;
    for (std::size_t b = 0; b < buckets; ++b) sum += std::exchange(own_starts_[b], sum);
  }
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    // Too many to address: no postings, and queries sweep the names instead.
    own_starts_.clear();
    own_counts_.clear();
    own();
    return;
  }
  own_starts_[buckets] = static_cast<std::uint32_t>(total);
  own_bytes_.assign(total, 0);
  std::vector<std::uint32_t> at(own_starts_.begin(), own_starts_.end() - 1);
  std::fill(last.begin(), last.end(), 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view t = text(i);
    for (std::size_t j = 0; j + 3 <= t.size(); ++j) {
      const std::uint32_t b = bucket_of(t.data() + j);
      if (last[b] == i + 1) continue;
      const auto gap = static_cast<std::uint32_t>(i + 1 - last[b]);
      last[b] = static_cast<std::uint32_t>(i + 1);
      at[b] = static_cast<std::uint32_t>(put_varint(own_bytes_.data() + at[b], gap) - own_bytes_.data());
    }
  }
  own();
}

}  // namespace ostl::search
