#include "search/postings.hpp"

#include <cstdint>
#include <cstring>

#include "search/native_bytes.hpp"

namespace ostl::search {

unsigned Grams::bucket_bits(std::size_t n) {
  // About one bucket per item, within bounds: few trigrams share a bucket, and the table stays
  // small beside the postings.
  unsigned bits = 10;
  while (bits < 20 && (std::size_t(1) << bits) < n) ++bits;
  return bits;
}

void Grams::items(std::uint32_t bucket, std::vector<std::uint32_t>& out) const {
  // Written in place: a bucket never holds more items than its count.
  out.resize(counts_[bucket]);
  std::uint32_t* at = out.data();
  std::uint32_t* const end = at + out.size();
  each_item(bucket, [&](std::uint32_t item) {
    if (at != end) *at++ = item;
  });
  out.resize(static_cast<std::size_t>(at - out.data()));
}

void Grams::own() {
  starts_ = own_starts_;
  counts_ = own_counts_;
  bytes_ = std::span<const std::uint8_t>(own_bytes_.data(), own_bytes_.size());
}

void Grams::append_to(const std::function<void(std::string_view)>& put) const {
  const auto buckets = static_cast<std::uint32_t>(counts_.size());
  std::string head;
  put_u32(head, shift_);
  put_u32(head, buckets);
  put_u64(head, bytes_.size());
  put(head);
  put(std::string_view(reinterpret_cast<const char*>(starts_.data()), starts_.size() * 4));
  put(std::string_view(reinterpret_cast<const char*>(counts_.data()), counts_.size() * 4));
  put(std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
  // Padded so that the next part's numbers lie aligned where the file is mapped.
  const std::size_t used = head.size() + starts_.size() * 4 + counts_.size() * 4 + bytes_.size();
  put(std::string_view("\0\0\0\0\0\0\0\0", (8 - used % 8) % 8));
}

bool Grams::read_from(std::string_view& in, std::size_t n, std::shared_ptr<const void> keep) {
  *this = Grams();
  own();
  const std::string_view whole = in;
  std::uint32_t shift = 0, buckets = 0;
  std::uint64_t size = 0;
  if (reinterpret_cast<std::uintptr_t>(in.data()) % alignof(std::uint32_t) != 0) return false;
  if (!take(in, shift) || !take(in, buckets) || !take(in, size)) return false;
  const auto skip_padding = [&](std::size_t used) {
    const std::size_t pad = (8 - used % 8) % 8;
    if (whole.size() < used + pad) return false;
    in = whole.substr(used + pad);
    return true;
  };
  if (buckets == 0) return size == 0 && shift == 32 && skip_padding(16);  // too many to address when built
  const unsigned bits = bucket_bits(n);
  if (buckets != std::uint32_t(1) << bits || shift != 32 - bits) return false;
  if (size > std::numeric_limits<std::uint32_t>::max()) return false;
  const std::size_t table = (std::size_t(buckets) * 2 + 1) * 4;
  if (in.size() < table || in.size() - table < size) return false;
  const auto* words = reinterpret_cast<const std::uint32_t*>(in.data());
  const std::span<const std::uint32_t> starts(words, std::size_t(buckets) + 1);
  const std::span<const std::uint32_t> counts(words + starts.size(), buckets);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(in.data() + table), size);
  // Every bucket's gaps lie inside the bytes and end there, so that no read runs past them.
  bool sound = starts[0] == 0 && starts[buckets] == size && (size == 0 || bytes.back() < 0x80);
  for (std::size_t b = 0; sound && b < buckets; ++b) {
    sound = starts[b] <= starts[b + 1] && (starts[b] == starts[b + 1]) == (counts[b] == 0) &&
            counts[b] <= starts[b + 1] - starts[b] && (starts[b] == 0 || bytes[starts[b] - 1] < 0x80);
  }
  if (!sound || !skip_padding(16 + table + size)) return false;
  starts_ = starts;
  counts_ = counts;
  bytes_ = bytes;
  keep_ = std::move(keep);
  shift_ = shift;
  items_ = n;
  return true;
}

}  // namespace ostl::search
