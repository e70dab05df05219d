#include "search/sweep.hpp"

#include <algorithm>
#include <array>

namespace ostl::search {

std::vector<Hit> rank_by_sweep(const IndexList& list, const Query& q) {
  // The least held pair (lowest score, then lowest position) sits at the front.
  auto greater = [](const Hit& a, const Hit& b) {
    return a.score != b.score ? a.score > b.score : a.position > b.position;
  };
  std::vector<Hit> heap;
  heap.reserve(kMaxHits);

  // Which kind filter applies, found once.
  const KindList* kind = find_kind(q.kind);
  FolderTest folders(list, q);
  const ExtensionCodes kind_codes(kind ? kind->extensions : std::vector<std::string_view>());
  bool needs_ext = kind != nullptr;
  for (const std::string& w : q.words) needs_ext = needs_ext || w[0] == '.';

  // Entries are taken a block at a time: each plain word's flags for the block first, then the
  // scores.
  constexpr std::size_t kBlock = IndexList::kBlockEntries;
  const std::size_t words = q.words.size();
  std::vector<std::uint8_t> flags(words * kBlock);
  std::size_t lead = words;
  for (std::size_t i = 0; i < words && lead == words; ++i) {
    if (q.words[i][0] != '.') lead = i;
  }

  auto consider = [&](std::size_t pos, std::size_t first) {
    const std::string_view name = list.lower_of(pos);
    const bool is_dir = list.is_dir_of(pos);
    const std::string_view ext = needs_ext ? list.extension_of(pos) : std::string_view();
    if (kind) {
      if (kind->extensions.empty()) {
        if (!is_dir) return;
      } else if (is_dir || !kind_codes.holds(ext)) {
        return;
      }
    }
    std::int64_t score = 0;
    const std::uint32_t run = list.run_of(pos);
    const std::size_t at = pos - first;
    const bool hit = score_with(
        name, is_dir, list.modified_of(pos), q, ext, score, [&](std::size_t i) { return flags[i * kBlock + at]; },
        [&](std::size_t i) { return folders.has(run, i); });
    if (!hit) return;
    if (heap.size() < kMaxHits) {
      heap.push_back(Hit{score, pos});
      std::push_heap(heap.begin(), heap.end(), greater);
    } else if (score > heap.front().score) {
      std::pop_heap(heap.begin(), heap.end(), greater);
      heap.back() = Hit{score, pos};
      std::push_heap(heap.begin(), heap.end(), greater);
    }
  };

  // The highest score entry `pos` (at `at` of the block) can reach, from its names' flags and
  // its name's length alone: a word not in the name counts 25 at most and rules out the phrase
  // bonus; the 600 of the phrase needs a name that is the phrase, or the phrase and then its
  // last dot; a file's 120 is the most a kind adds.
  const std::size_t phrase_len = q.phrase.size();
  const char* const names = list.lower_bytes();
  // A plain word's most points for each value of its flags: 25 when not in the name.
  static constexpr std::array<std::int16_t, 8> kMost = [] {
    std::array<std::int16_t, 8> t{};
    for (unsigned f = 0; f < 8; ++f) {
      t[f] = static_cast<std::int16_t>(f & kFound ? (f & kAtStart ? 220 : 100) + (f & kAfterBreak ? 40 : 0) : 25);
    }
    return t;
  }();
  std::vector<const std::uint8_t*> plain_flags;
  for (std::size_t i = 0; i < words; ++i) {
    if (q.words[i][0] != '.') plain_flags.push_back(flags.data() + i * kBlock);
  }
  std::int64_t block_age = 0;  // the age of the block's newest entry: the least any of them loses
  auto best_possible = [&](std::size_t pos, std::size_t at) {
    const std::size_t from = list.lower_offset(pos);
    const std::size_t len = list.lower_end(pos) - from;
    std::int64_t best = 120 - static_cast<std::int64_t>(len / 6) - 2 * block_age;
    unsigned all_in_name = kFound;
    for (const std::uint8_t* f : plain_flags) {
      best += kMost[f[at] & 7];
      all_in_name &= f[at];
    }
    if (phrase_len == 0 || !all_in_name) return best;
    const bool may_equal = (flags[lead * kBlock + at] & kAtStart) &&
                           (len == phrase_len || (len > phrase_len && names[from + phrase_len] == '.'));
    return best + (may_equal ? 600 : 150);
  };
  // Once 60 hits are kept, an entry that can't beat the least of them is passed over unscored;
  // its age is read only when the rest leaves it a chance.
  auto hopeless = [&](std::size_t pos, std::size_t at) {
    if (heap.size() < kMaxHits) return false;
    const std::int64_t best = best_possible(pos, at), least = heap.front().score;
    if (best <= least) return true;
    const std::int64_t more = age_days(q.now, list.modified_of(pos)) - block_age;
    return more > 0 && best - 2 * more <= least;
  };

  // When the first plain word is only in the folder, the entry can't pass the phrase bonus and
  // gains 25 for it, 260 at most for each other word: a run's entries whose names miss it are
  // passed over together once that can't beat the least held.
  const std::int64_t folder_only_best = 145 + 260 * static_cast<std::int64_t>(q.plain_words > 0 ? q.plain_words - 1 : 0);
  auto folder_only_hopeless = [&] {
    return heap.size() == kMaxHits && folder_only_best - 2 * block_age <= heap.front().score;
  };

  const std::size_t n = list.size();
  for (std::size_t first = 0; first < n; first += kBlock) {
    const std::size_t end = std::min(n, first + kBlock);
    block_age = age_days(q.now, list.newest_in_block(first / kBlock));
    // With nothing typed the score is the time: a block whose newest entry can't beat the
    // least held adds nothing.
    if (q.words.empty() && heap.size() == kMaxHits && list.newest_in_block(first / kBlock) <= heap.front().score) {
      continue;
    }
    std::fill(flags.begin(), flags.end(), 0);
    for (std::size_t i = 0; i < words; ++i) {
      if (q.words[i][0] != '.') mark_word(list, first, end, q.words[i], flags.data() + i * kBlock);
    }
    if (lead == words) {
      // No plain word: every entry of a kind (or with the extension) is a hit.
      for (std::size_t pos = first; pos < end; ++pos) {
        if (q.words.empty() || !hopeless(pos, pos - first)) consider(pos, first);
      }
      continue;
    }
    // Only entries whose name holds the first plain word, or whose folder does, can be hits.
    const std::uint8_t* lead_flags = flags.data() + lead * kBlock;
    std::uint32_t run = list.run_of(first);
    for (std::size_t from = first; from < end; ++run) {
      const std::size_t to = run + 1 < list.run_count() ? std::min(end, list.run_first(run + 1)) : end;
      if (folders.has(run, lead) && !folder_only_hopeless()) {
        for (std::size_t pos = from; pos < to; ++pos) {
          if (!hopeless(pos, pos - first)) consider(pos, first);
        }
      } else {
        for (std::size_t pos = from; pos < to; ++pos) {
          if (lead_flags[pos - first] && !hopeless(pos, pos - first)) consider(pos, first);
        }
      }
      from = to;
    }
  }
  sort_hits(heap);
  return heap;
}

}  // namespace ostl::search
