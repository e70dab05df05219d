#include "search/word_marks.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ostl::search {

namespace {

// A later occurrence of w right after a space, "-" or "_"; occurrences never overlap.
bool after_break(std::string_view name, std::string_view w) {
  std::size_t pos = name.find(w);
  while (pos != std::string_view::npos) {
    if (pos > 0) {
      const char c = name[pos - 1];
      if (c == ' ' || c == '-' || c == '_') return true;
    }
    pos = name.find(w, pos + w.size());
  }
  return false;
}

// The flags of one word for the entries of a block, fed with the places where the word may
// start, in increasing order, among the names' bytes.
class WordMarks {
 public:
  WordMarks(const IndexList& list, std::size_t first, std::size_t end, std::string_view w, std::uint8_t* flags)
      : list_(list), blob_(list.lower_bytes()), w_(w), flags_(flags), first_(first), k_(first),
        k_end_(list.lower_end(first)), marked_(end) {}

  const char* blob() const { return blob_; }
  std::string_view word() const { return w_; }

  // A place where the word's first and last bytes match: compares the rest and marks the name
  // that holds it.
  inline void at(std::size_t p) {
    const std::size_t len = w_.size();
    if (len > 2 && std::memcmp(blob_ + p + 1, w_.data() + 1, len - 2) != 0) return;
    mark(p);
  }

  // A place where the whole word matches.
  inline void mark(std::size_t p) {
    const std::size_t len = w_.size();
    while (p >= k_end_) {
      ++k_;
      k_end_ = list_.lower_end(k_);
    }
    const std::size_t start = list_.lower_offset(k_);
    // A match that starts on the separator before this name, or runs on past its end, spans
    // two names: no name holds the separator.
    if (p < start || p + len > k_end_) return;
    const std::size_t rel = p - start;
    std::uint8_t& f = flags_[k_ - first_];
    if (k_ != marked_) {
      marked_ = k_;
      f = kFound | (rel == 0 ? kAtStart : 0);
    } else if (p < next_free_) {
      return;
    }
    next_free_ = p + len;
    if (rel > 0) {
      const char c = blob_[p - 1];
      if (c == ' ' || c == '-' || c == '_') f |= kAfterBreak;
    }
  }

 private:
  const IndexList& list_;
  const char* blob_;
  std::string_view w_;
  std::uint8_t* flags_;
  std::size_t first_;
  std::size_t k_;
  std::size_t k_end_;
  std::size_t marked_;  // the entry the chain of occurrences belongs to
  std::size_t next_free_ = 0;
};

// The bytes of a word between its first and last, when they are 8 or fewer, as one number and
// a mask, so that a candidate place is checked with one load. Only for places with 8 bytes to
// spare after the word's second byte, which the vector sweeps guarantee.
struct Middle {
  explicit Middle(std::string_view w) {
    const std::size_t n = w.size() > 2 ? w.size() - 2 : 0;
    short_ = n <= 8;
    if (!short_ || n == 0) return;
    std::memcpy(&bits_, w.data() + 1, n);
    mask_ = n == 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * n)) - 1;
  }
  // Checks the place and marks it when the word is there.
  inline void at(WordMarks& m, std::size_t p) const {
    if (!short_) return m.at(p);
    std::uint64_t x;
    std::memcpy(&x, m.blob() + p + 1, 8);
    if (((x ^ bits_) & mask_) == 0) m.mark(p);
  }

 private:
  bool short_ = true;
  std::uint64_t bits_ = 0;
  std::uint64_t mask_ = 0;
};

// Sweeps [p, to) a vector at a time and returns where it stopped; the rest is left to the
// byte loop. Each candidate must match the word's first, second and last bytes.
#if defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t sweep_avx2(WordMarks& m, std::size_t p, std::size_t to) {
  const char* blob = m.blob();
  const std::string_view w = m.word();
  const std::size_t len = w.size();
  const __m256i head = _mm256_set1_epi8(w[0]);
  const __m256i second = _mm256_set1_epi8(len > 2 ? w[1] : w[0]);
  const __m256i tail = _mm256_set1_epi8(w[len - 1]);
  const std::size_t shift = len > 2 ? 1 : 0;
  const Middle middle(w);
  for (; p + 31 + len <= to; p += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blob + p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blob + p + shift));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blob + p + len - 1));
    const __m256i hit =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(a, head), _mm256_cmpeq_epi8(b, second)),
                         _mm256_cmpeq_epi8(c, tail));
    auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(hit));
    while (mask) {
      middle.at(m, p + static_cast<std::size_t>(__builtin_ctz(mask)));
      mask &= mask - 1;
    }
  }
  return p;
}
#endif

#if defined(__SSE2__)
std::size_t sweep_sse2(WordMarks& m, std::size_t p, std::size_t to) {
  const char* blob = m.blob();
  const std::string_view w = m.word();
  const std::size_t len = w.size();
  const __m128i head = _mm_set1_epi8(w[0]);
  const __m128i second = _mm_set1_epi8(len > 2 ? w[1] : w[0]);
  const __m128i tail = _mm_set1_epi8(w[len - 1]);
  const std::size_t shift = len > 2 ? 1 : 0;
  const Middle middle(w);
  for (; p + 15 + len <= to; p += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blob + p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blob + p + shift));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blob + p + len - 1));
    const __m128i hit = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, head), _mm_cmpeq_epi8(b, second)),
                                      _mm_cmpeq_epi8(c, tail));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    while (mask) {
      middle.at(m, p + static_cast<std::size_t>(__builtin_ctz(mask)));
      mask &= mask - 1;
    }
  }
  return p;
}
#endif

#if defined(__x86_64__)
bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

}  // namespace

std::uint8_t name_flags(std::string_view name, std::string_view w) {
  const std::size_t pos = name.find(w);
  if (pos == std::string_view::npos) return 0;
  std::uint8_t f = kFound;
  if (pos == 0) f |= kAtStart;
  if (after_break(name, w)) f |= kAfterBreak;
  return f;
}

// One sweep over the names' bytes, which sit back to back, instead of a search per name.
void mark_word(const IndexList& list, std::size_t first, std::size_t end, std::string_view w, std::uint8_t* flags) {
  const char* blob = list.lower_bytes();
  const std::size_t from = list.lower_offset(first);
  const std::size_t to = list.lower_end(end - 1);
  const std::size_t len = w.size();
  if (to - from < len) return;
  WordMarks marks(list, first, end, w, flags);
  std::size_t p = from;
#if defined(__x86_64__)
  if (has_avx2()) p = sweep_avx2(marks, p, to);
#endif
#if defined(__SSE2__)
  p = sweep_sse2(marks, p, to);
#endif
  for (; p + len <= to; ++p) {
    if (blob[p] == w[0] && blob[p + len - 1] == w[len - 1]) marks.at(p);
  }
}

}  // namespace ostl::search
