#include "search/postings_rank.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "search/sweep.hpp"

namespace ostl::search {

namespace {

// The best 60 by the rule of rank_by_sweep: entries in list order; a newcomer enters only above
// the least score held, and among the least the one found first leaves first. Entries offered
// in list order go straight through that rule. Offered in any order, every entry that scores at
// least the 60th best score so far is kept (no other can matter to the rule) and put through it
// in list order at the end.
class Best {
 public:
  explicit Best(bool any_order = false) : any_order_(any_order) {}
  bool full() const { return (any_order_ ? top_.size() : heap_.size()) == kMaxHits; }
  // The 60th best score offered so far, once 60 are.
  std::int64_t least() const { return any_order_ ? top_.front() : heap_.front().score; }
  // Whether an entry that scores `most` at best can be passed over unscored: in list order
  // when it can't enter, in any order when it is below the 60th best score so far (then it
  // can't be among the final best or decide which of them stay).
  bool passes_over(std::int64_t most) const { return full() && (any_order_ ? most < least() : most <= least()); }
  void offer(const Hit& h) {
    if (!any_order_) return keep(heap_, h);
    if (full() && h.score < least()) return;
    kept_.push_back(h);
    if (!full()) {
      top_.push_back(h.score);
      std::push_heap(top_.begin(), top_.end(), std::greater<>());
    } else if (h.score > top_.front()) {
      std::pop_heap(top_.begin(), top_.end(), std::greater<>());
      top_.back() = h.score;
      std::push_heap(top_.begin(), top_.end(), std::greater<>());
    }
    if (kept_.size() >= compact_at_) {
      std::erase_if(kept_, [&](const Hit& k) { return k.score < least(); });
      compact_at_ = std::max(compact_at_, 2 * kept_.size());
    }
  }
  // Any order: what was kept, every entry offered that scored at least least() included.
  const std::vector<Hit>& kept() const { return kept_; }
  void clear() {
    top_.clear();
    kept_.clear();
    heap_.clear();
  }
  std::vector<Hit> finish() {
    if (any_order_) {
      std::sort(kept_.begin(), kept_.end(), [](const Hit& a, const Hit& b) { return a.position < b.position; });
      for (const Hit& h : kept_) keep(heap_, h);
    }
    sort_hits(heap_);
    return std::move(heap_);
  }

 private:
  static bool greater(const Hit& a, const Hit& b) {
    return a.score != b.score ? a.score > b.score : a.position > b.position;
  }
  static void keep(std::vector<Hit>& heap, const Hit& h) {
    if (heap.size() < kMaxHits) {
      heap.push_back(h);
      std::push_heap(heap.begin(), heap.end(), greater);
    } else if (h.score > heap.front().score) {
      std::pop_heap(heap.begin(), heap.end(), greater);
      heap.back() = h;
      std::push_heap(heap.begin(), heap.end(), greater);
    }
  }

  bool any_order_;
  std::vector<Hit> heap_;          // the rule's selection
  std::vector<std::int64_t> top_;  // any order: the best 60 scores, least at the front
  std::vector<Hit> kept_;          // any order: what may matter to the rule
  std::size_t compact_at_ = 16 * kMaxHits;
};


// One bit per entry of a list.
struct EntryBits {
  explicit EntryBits(std::size_t n, bool all = false) : words((n + 63) / 64, all ? ~std::uint64_t(0) : 0) {
    if (all && n % 64) words.back() = (std::uint64_t(1) << (n % 64)) - 1;
  }
  void set(std::size_t i) { words[i >> 6] |= std::uint64_t(1) << (i & 63); }
  bool test(std::size_t i) const { return (words[i >> 6] >> (i & 63) & 1) != 0; }
  void set_range(std::size_t from, std::size_t to) {
    if (from >= to) return;
    const std::size_t first = from >> 6, last = (to - 1) >> 6;
    const std::uint64_t head = ~std::uint64_t(0) << (from & 63), tail = ~std::uint64_t(0) >> (63 - ((to - 1) & 63));
    if (first == last) {
      words[first] |= head & tail;
      return;
    }
    words[first] |= head;
    for (std::size_t b = first + 1; b < last; ++b) words[b] = ~std::uint64_t(0);
    words[last] |= tail;
  }
  void and_with(const EntryBits& o) {
    for (std::size_t b = 0; b < words.size(); ++b) words[b] &= o.words[b];
  }
  std::vector<std::uint64_t> words;
};

// The ranking led by the postings of one word: only entries that can hold it are looked at.
class PostingRank {
 public:
  PostingRank(const IndexList& list, const Query& q) : list_(list), q_(q), folders_(list, q) {
    kind_ = find_kind(q.kind);
    if (kind_) codes_ = ExtensionCodes(kind_->extensions);
    for (const std::string& w : q.words) {
      if (w[0] == '.') continue;
      const bool in_folder_only = w.find(kPathSeparators[0]) != std::string::npos;
      if (in_folder_only) folder_only_most_ += 25;
      else plain_sizes_.push_back(w.size());
      phrase_possible_ = phrase_possible_ && !in_folder_only;
    }
  }

  // False when no word has postings, or (unless `forced`) none worth reading: the sweep is the
  // faster way then.
  bool choose_lead(bool forced) {
    forced_ = forced;
    std::size_t best = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = 0; i < q_.words.size(); ++i) {
      const std::string& w = q_.words[i];
      const bool ext = w[0] == '.';
      // An extension word is the name's end: its dot, the extension and the closing separator.
      std::string key = ext ? w + kPathSeparators[0] : w;
      if (key.size() < 3 || (ext && w.size() == 1)) continue;
      std::size_t rare = std::numeric_limits<std::size_t>::max();
      for (std::size_t j = 0; j + 3 <= key.size(); ++j) {
        rare = std::min<std::size_t>(rare, list_.name_grams().count(list_.name_grams().bucket_of(key.data() + j)));
      }
      if (rare < best) {
        best = rare;
        lead_ = i;
        lead_key_ = std::move(key);
      }
    }
    // Past about one entry in 16 the postings cost more to read than the names do to sweep.
    return lead_ != kNone && (forced || best * 16 <= list_.size());
  }

  // With one plain word, the names that start with it outscore every other name: once the best
  // 60 of them score above what the rest can reach, those are the hits. False, having kept
  // nothing, when that isn't so.
  bool by_starts() {
    if (q_.plain_words != 1) return false;
    std::size_t i = 0;
    while (q_.words[i][0] == '.') ++i;
    const std::string& w = q_.words[i];
    if (w.empty() || w.find(kPathSeparators[0]) != std::string::npos) return false;
    // The name's start is the separator before it.
    const char sep = kPathSeparators[0];
    if (w.size() >= 2) {
      named_ = candidates_of(std::string(1, sep) + w);
    } else {
      EntryBits starts(list_.size());
      mark_keys(std::string(1, sep) + w, starts);
      named_ = positions(starts);
    }
    // Of many, some are taken first, each time from all of them again, in list order as the
    // rule takes them: those that may be the word alone or before its extension (any other
    // scores 220, 40 after a break, the phrase's 150 and a file's 120 at most), then also
    // those that may hold the word again right after a space, "-" or "_" (any other: 220, 150
    // and 120). A step is left out when reading its buckets costs more than scoring the names.
    bool all = true;
    if (named_.size() >= kManyStarts && w.size() >= 2) {
      const Grams& g = list_.name_grams();
      EntryBits marked(list_.size());
      const std::string tail = w.substr(w.size() - 2), head = w.substr(0, 2);
      const std::vector<std::vector<std::string>> steps = {{tail + '.', tail + sep},
                                                           {" " + head, "-" + head, "_" + head}};
      constexpr std::int64_t kBounds[] = {220 + 40 + 150 + 120, 220 + 150 + 120};
      std::vector<std::uint32_t> items, first;
      for (std::size_t step = 0; step < steps.size() && all; ++step) {
        std::size_t cost = 0;
        for (const std::string& key : steps[step]) cost += g.count(g.bucket_of(key.data()));
        if (cost > 8 * named_.size()) continue;
        for (const std::string& key : steps[step]) {
          g.items(g.bucket_of(key.data()), items);
          for (const std::uint32_t pos : items) marked.set(pos);
        }
        first.clear();
        for (const std::uint32_t pos : named_) {
          if (marked.test(pos)) first.push_back(pos);
        }
        best_.clear();
        consider_all(first, std::numeric_limits<std::int64_t>::min());
        all = !(best_.full() && best_.least() > kBounds[step]);
      }
      if (all) best_.clear();
    }
    if (all) consider_all(named_, std::numeric_limits<std::int64_t>::min());
    // Any other entry holds the word after its name's start, or in its folder part only: 100,
    // 40 after a break, the 150 of the phrase and a file's 120 at most.
    constexpr std::int64_t kRest = 100 + 40 + 150 + 120;
    if (best_.full() && best_.least() > kRest) {
      done_ = true;
      return true;
    }
    best_.clear();
    named_.clear();
    return false;
  }

  // With one plain word of one byte, which no trigram holds: the names that start with it or
  // hold it right after a space, "-" or "_" are scored first (the list keeps them per byte); every other
  // entry holds it at best inside its name (100 and the phrase's 150) and is taken from the
  // list ordered by what its name's length and kind cost, the most promising run of entries
  // first, until the rest can't beat the least of the best 60. False, having ranked nothing,
  // for any other query.
  bool by_lengths() {
    if (q_.plain_words != 1 || list_.name_grams().empty()) return false;
    std::size_t wi = 0;
    while (q_.words[wi][0] == '.') ++wi;
    const std::string& w = q_.words[wi];
    // Two letters start few enough names for rank_by_starts and the tiers, which weigh many.
    if (w.size() != 1 || w[0] == kPathSeparators[0]) return false;
    const std::size_t n = list_.size();
    if (!list_.by_length_known() || !list_.word_starts_known()) return false;
    best_ = Best(true);
    EntryBits special(n);
    const std::vector<std::uint32_t> starts = list_.word_starts(static_cast<unsigned char>(w[0]));
    for (const std::uint32_t pos : starts) special.set(pos);
    consider_all(starts, std::numeric_limits<std::int64_t>::min());
    // The most any other entry scores: 250 for the word and the phrase, a file's 120, less what
    // its name's length, its kind and its age take.
    constexpr std::int64_t kInside = 250 + 120;
    const std::span<const IndexList::LengthChunk> chunks = list_.length_chunks();
    std::vector<std::pair<std::int64_t, std::uint32_t>> heap;  // (most, chunk), the best on top
    heap.reserve(chunks.size());
    for (std::uint32_t c = 0; c < chunks.size(); ++c) {
      heap.emplace_back(kInside - chunks[c].least_taken - 2 * age_days(q_.now, chunks[c].newest), c);
    }
    std::make_heap(heap.begin(), heap.end());
    std::uint32_t order[IndexList::kLengthChunk];
    auto take_chunk = [&](std::uint32_t c) {
      const std::size_t to = list_.length_chunk(c, order);
      for (std::size_t k = 0; k < to; ++k) {
        if (k + 8 < to) list_.prefetch(order[k + 8]);
        if (!special.test(order[k])) consider(order[k]);
      }
    };
    while (!heap.empty() && !(best_.full() && heap.front().first <= best_.least())) {
      std::pop_heap(heap.begin(), heap.end());
      const std::uint32_t c = heap.back().second;
      heap.pop_back();
      take_chunk(c);
    }
    done_ = true;
    if (heap.empty() || heap.front().first < best_.least()) return true;
    // Entries left may tie the least held. Where they are few, they are scored like the rest.
    const std::int64_t least = best_.least();
    std::size_t tied = 0;
    for (const auto& [most, c] : heap) tied += most == least ? 1 : 0;
    if (tied * IndexList::kLengthChunk * 8 <= n) {
      for (const auto& [most, c] : heap) {
        if (most == least) take_chunk(c);
      }
      return true;
    }
    // Else which of those that tie stay is the list order's business: in list order the heap
    // rule holds the first 60 entries that score the least or more, and later only those that
    // score more, all of which are kept already. So the first 60 are found by a scan in list
    // order, which many ties end soon.
    std::vector<Hit> take;
    for (const Hit& h : best_.kept()) {
      if (h.score > least) take.push_back(h);
    }
    std::size_t found = 0;
    for (std::size_t pos = 0; pos < n && found < kMaxHits; ++pos) {
      if (!special.test(pos) &&
          kInside - list_.length_taken(pos) - 2 * age_days(q_.now, list_.modified_of(pos)) < least) {
        continue;
      }
      std::int64_t score = 0;
      if (!score_of(pos, score) || score < least) continue;
      ++found;
      if (score == least) take.push_back(Hit{score, pos});
    }
    std::sort(take.begin(), take.end(), [](const Hit& a, const Hit& b) { return a.position < b.position; });
    best_ = Best();
    for (const Hit& h : take) best_.offer(h);
    return true;
  }

  // The ranking by how many of the plain words (each of two bytes or more, or with a separator)
  // an entry's name holds. An entry must hold each word in its name or its folder part; one whose
  // name holds fewer of them gets no phrase bonus and 25 for each word it lacks, so the entries
  // are taken from those whose name may hold the most words down, until the rest can't beat the
  // least of the best 60. False, having ranked nothing, when a plain word is too short for the
  // postings.
  bool by_tiers() {
    const std::size_t n = list_.size();
    std::vector<std::size_t> plain;
    for (std::size_t i = 0; i < q_.words.size(); ++i) {
      const std::string& w = q_.words[i];
      if (w[0] == '.') continue;
      if (w.size() < 2 && w.find(kPathSeparators[0]) == std::string::npos) return false;
      plain.push_back(i);
    }
    const std::size_t k = plain.size();
    if (k == 0 || k > 30) return false;
    best_ = Best(true);
    // The most an entry scores whose name holds only m < k of the words: no phrase, 25 for each
    // word in the folder only, one word at the start (when no word begins another) and a file's
    // 120.
    const bool one_start = prefix_free();
    auto most = [&](std::size_t m) {
      const auto mm = static_cast<std::int64_t>(m);
      const std::int64_t named = m == 0 ? 0 : one_start ? 260 + 140 * (mm - 1) : 260 * mm;
      return 120 + 25 * static_cast<std::int64_t>(k - m) + named;
    };
    // Per plain word, the names that may hold it. No name holds a separator.
    std::vector<EntryBits> in_name;
    for (const std::size_t i : plain) {
      const std::string& w = q_.words[i];
      EntryBits named(n);
      if (w.find(kPathSeparators[0]) == std::string::npos) {
        if (w.size() >= 3) mark_candidates(w, named);
        // Every place in a name has a byte before it, the separator at its start.
        else mark_keys(std::string_view(), named, w);
      }
      in_name.push_back(std::move(named));
    }
    EntryBits may(n, true);  // may be a hit, as far as the postings tell
    // An extension word is the name's end.
    for (const std::string& w : q_.words) {
      if (w[0] != '.' || w.size() < 2) continue;
      EntryBits ends(n);
      mark_candidates(w + kPathSeparators[0], ends);
      may.and_with(ends);
    }
    // A name that may hold all the words but one is scored as it comes: its folder is searched
    // only when its score can enter. Below that, only the entries whose folder part may hold each
    // word their name lacks are taken: the runs that may hold it, from the folder postings.
    bool named_all = true;  // every plain word may lie in a name
    for (const std::size_t i : plain) named_all = named_all && q_.words[i].find(kPathSeparators[0]) == std::string::npos;
    bool folders_known = false;
    std::vector<std::uint32_t> tier;
    auto make_tier = [&](std::size_t m) {
      tier.clear();
      for (std::size_t b = 0; b < may.words.size(); ++b) {
        if (!may.words[b]) continue;
        std::uint64_t bits = may.words[b] & count_is(in_name, b, m);
        while (bits) {
          tier.push_back(static_cast<std::uint32_t>(b * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))));
          bits &= bits - 1;
        }
      }
    };
    for (std::size_t m = k + 1; m-- > 0;) {
      if (m < k && best_.full() && best_.least() > most(m)) break;
      bool made = false;
      if (m == k || (m + 1 == k && m > 0 && named_all && !folders_known)) {
        make_tier(m);
        made = true;
      }
      const bool few = made && tier.size() <= std::max(kFewLacking, n / 128);
      if (m < k && !few && !folders_known) {
        folders_known = true;
        made = false;
        const std::span<const std::uint32_t> starts = list_.run_starts();
        for (std::size_t j = 0; j < k; ++j) {
          EntryBits either(in_name[j]);
          const std::vector<std::uint8_t> marks = folder_marks(plain[j], false);
          for (std::uint32_t r = 0; r < marks.size(); ++r) {
            if (marks[r]) either.set_range(starts[r], starts[r + 1]);
          }
          may.and_with(either);
        }
      }
      if (!made) make_tier(m);
      consider_all(tier, std::numeric_limits<std::int64_t>::min());
    }
    done_ = true;
    return true;
  }

  std::vector<Hit> rank() {
    if (done_) return best_.finish();
    // The folder test of every other plain word answered at once from the folder postings, so
    // that no folder text is searched candidate by candidate.
    for (std::size_t i = 0; i < q_.words.size(); ++i) {
      if (i != lead_ && folder_indexed(i)) (void)folders_of(i);
    }
    named_ = candidates();
    narrow(named_);
    consider_all(named_, std::numeric_limits<std::int64_t>::min());
    const bool plain_lead = q_.words[lead_][0] != '.';
    // Entries that hold the lead word in their folder part only: at most 25 for it, no phrase,
    // and for each other plain word 260, or 140 for all but one of them when no word begins
    // another (then only one can begin the name).
    const std::int64_t others = static_cast<std::int64_t>(q_.plain_words - 1);
    const std::int64_t folder_only_best =
        145 + (others == 0 ? 0 : prefix_free() ? 260 + 140 * (others - 1) : 260 * others);
    if (plain_lead && !(best_.full() && best_.least() > folder_only_best)) {
      // They may enter: rank again, in list order, with them. Whatever scores below the least
      // held now stays below the final least, so it can be passed over.
      const std::int64_t floor = best_.full() ? best_.least() : std::numeric_limits<std::int64_t>::min();
      best_.clear();
      if (!with_folder_only(floor, folder_only_best)) return rank_by_sweep(list_, q_);
    }
    return best_.finish();
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  // Sets the entries of the trigram buckets of `before`, one byte of any value, then `after`
  // (three bytes in all): the names that may hold those bytes.
  void mark_keys(std::string_view before, EntryBits& bits, std::string_view after = {}) const {
    const Grams& g = list_.name_grams();
    std::string key(before);
    key.push_back('\0');
    key.append(after);
    const std::size_t at = before.size();
    std::vector<std::uint32_t> seen, items;
    for (int c = 0; c < 256; ++c) {
      key[at] = static_cast<char>(c);
      const std::uint32_t b = g.bucket_of(key.data());
      if (g.count(b) == 0 || std::find(seen.begin(), seen.end(), b) != seen.end()) continue;
      seen.push_back(b);
      g.items(b, items);
      for (const std::uint32_t pos : items) bits.set(pos);
    }
  }

  static std::vector<std::uint32_t> positions(const EntryBits& bits) {
    std::vector<std::uint32_t> out;
    for (std::size_t b = 0; b < bits.words.size(); ++b) {
      for (std::uint64_t x = bits.words[b]; x; x &= x - 1) {
        out.push_back(static_cast<std::uint32_t>(b * 64 + static_cast<std::size_t>(__builtin_ctzll(x))));
      }
    }
    return out;
  }

  // Entries whose name lacks one word, up to which (or a 128th of the list) by_tiers scores them
  // without first finding the folders that hold it.
  static constexpr std::size_t kFewLacking = 8192;
  // Names that start with a word, past which by_starts takes some of them first.
  static constexpr std::size_t kManyStarts = 1024;

  // The entries of the 64 from 64 * b on that are set in exactly m of `sets`: the sets' bits
  // added up 64 counters at a time.
  static std::uint64_t count_is(const std::vector<EntryBits>& sets, std::size_t b, std::size_t m) {
    std::uint64_t digits[5] = {};
    for (const EntryBits& s : sets) {
      std::uint64_t carry = s.words[b];
      for (std::uint64_t& d : digits) {
        const std::uint64_t next = d & carry;
        d ^= carry;
        carry = next;
      }
    }
    std::uint64_t out = ~std::uint64_t(0);
    for (std::size_t j = 0; j < 5; ++j) out &= (m >> j & 1) ? digits[j] : ~digits[j];
    return out;
  }

  // Whether no plain word begins another (or repeats it).
  bool prefix_free() const {
    for (std::size_t i = 0; i < q_.words.size(); ++i) {
      for (std::size_t j = 0; j < q_.words.size(); ++j) {
        if (i == j || q_.words[i][0] == '.' || q_.words[j][0] == '.') continue;
        if (q_.words[j].starts_with(q_.words[i])) return false;
      }
    }
    return true;
  }

  // The entries whose name may hold the lead word, in list order: the common entries of the
  // word's two rarest trigram buckets.
  std::vector<std::uint32_t> candidates() const { return candidates_of(lead_key_); }

  // Drops the candidates that lack another plain word both in their name and their folder
  // part, and so can't be hits: far fewer are scored one by one.
  void narrow(std::vector<std::uint32_t>& c) {
    for (std::size_t j = 0; j < q_.words.size() && !c.empty(); ++j) {
      if (j == lead_ || q_.words[j][0] == '.') continue;
      // A word in most names filters little for what reading its postings costs.
      const std::size_t rare = rarity(j);
      if (rare == kNone || rare * 4 > list_.size()) continue;
      const std::vector<std::uint32_t> named = candidates_of(q_.words[j]);
      std::size_t k = 0, kept = 0;
      for (const std::uint32_t pos : c) {
        while (k < named.size() && named[k] < pos) ++k;
        if ((k < named.size() && named[k] == pos) || folders_.has(list_.run_of(pos), j)) c[kept++] = pos;
      }
      c.resize(kept);
    }
  }

  // The entries whose name may hold `key` (3 bytes or more), in list order.
  std::vector<std::uint32_t> candidates_of(std::string_view key) const {
    const Grams& g = list_.name_grams();
    const auto [rare, second] = rarest_buckets(key);
    std::vector<std::uint32_t> out;
    g.items(rare, out);
    if (second == kNoBucket) return out;
    // The rare ones marked, the other bucket's kept where marked, without a branch per item.
    EntryBits marked(list_.size());
    for (const std::uint32_t pos : out) marked.set(pos);
    std::vector<std::uint32_t> both(out.size() + 1);
    std::size_t k = 0;
    g.each_item(second, [&](std::uint32_t pos) {
      both[k] = pos;
      k += marked.test(pos) ? 1 : 0;
    });
    both.resize(k);
    return both;
  }

  // The rarest trigram bucket of `key` (3 bytes or more), and the next rarest other one when
  // reading it too is worth it (it holds at most `most` times as many), else kNoBucket. For a
  // name's start (a key that begins with the separator) the other is the start's own bucket:
  // the rarest ones often hold the same names, which the start sorts out.
  static constexpr std::uint32_t kNoBucket = std::numeric_limits<std::uint32_t>::max();
  std::pair<std::uint32_t, std::uint32_t> rarest_buckets(std::string_view key, std::uint32_t most = 8) const {
    const Grams& g = list_.name_grams();
    std::vector<std::uint32_t> buckets;
    for (std::size_t j = 0; j + 3 <= key.size(); ++j) buckets.push_back(g.bucket_of(key.data() + j));
    std::sort(buckets.begin(), buckets.end(), [&](std::uint32_t a, std::uint32_t b) { return g.count(a) < g.count(b); });
    buckets.erase(std::unique(buckets.begin(), buckets.end()), buckets.end());
    std::uint32_t other = buckets.size() > 1 ? buckets[1] : kNoBucket;
    if (key[0] == kPathSeparators[0] && g.bucket_of(key.data()) != buckets[0]) other = g.bucket_of(key.data());
    const bool both = other != kNoBucket && g.count(other) <= most * g.count(buckets[0]);
    return {buckets[0], both ? other : kNoBucket};
  }

  // Sets the entries whose name may hold `key` (3 bytes or more), as candidates_of() finds them
  // but with a second bucket read only when it is about as rare: a few more names that don't
  // hold it cost the tiers less than reading a far larger bucket.
  void mark_candidates(std::string_view key, EntryBits& bits) const {
    const Grams& g = list_.name_grams();
    const auto [rare, other] = rarest_buckets(key, 2);
    g.each_item(rare, [&](std::uint32_t pos) { bits.set(pos); });
    if (other == kNoBucket) return;
    EntryBits also(bits.words.size() * 64);
    g.each_item(other, [&](std::uint32_t pos) { also.set(pos); });
    bits.and_with(also);
  }

  // consider() for each of `positions`, in their order, asking ahead for what the entries a
  // little further on will read: the candidates are scattered over a list far larger than the
  // caches.
  void consider_all(const std::vector<std::uint32_t>& positions, std::int64_t floor) {
    constexpr std::size_t kAhead = 12;
    const std::size_t n = positions.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (i + 2 * kAhead < n) list_.prefetch_record(positions[i + 2 * kAhead]);
      if (i + kAhead < n) list_.prefetch_name(positions[i + kAhead]);
      consider(positions[i], floor);
    }
  }

  // Scores one entry and offers it to the best 60 (the rule of rank_by_sweep).
  void consider(std::size_t pos, std::int64_t floor = std::numeric_limits<std::int64_t>::min()) {
    std::int64_t score = 0;
    if (!score_of(pos, score, true) || score < floor) return;
    best_.offer(Hit{score, pos});
  }

  // The score of one entry, or false when it is no hit; with `bound`, also false for one that
  // can't enter the best 60 however its words are found.
  bool score_of(std::size_t pos, std::int64_t& score, bool bound = false) {
    const std::string_view name = list_.lower_of(pos);
    const bool is_dir = list_.is_dir_of(pos);
    const std::string_view ext = list_.extension_of(pos);
    if (kind_) {
      if (kind_->extensions.empty()) {
        if (!is_dir) return false;
      } else if (is_dir || !codes_.holds(ext)) {
        return false;
      }
    }
    const std::int64_t modified = list_.modified_of(pos);
    const std::uint32_t run = list_.run_of(pos);
    auto in_folder = [&](std::size_t i) { return folders_.has(run, i); };
    if (!bound) {
      return score_with(name, is_dir, modified, q_, ext, score,
                        [&](std::size_t i) { return name_flags(name, q_.words[i]); }, in_folder);
    }
    if (best_.passes_over(best_possible(name, modified))) return false;
    // Each word's flags once. A hit scores as if every word its name lacks were in its folder
    // part, so a folder is searched only for an entry that can enter with that score.
    flags_.resize(q_.words.size());
    bool lacks = false;
    for (std::size_t i = 0; i < q_.words.size(); ++i) {
      if (q_.words[i][0] == '.') continue;
      flags_[i] = name_flags(name, q_.words[i]);
      lacks = lacks || !(flags_[i] & kFound);
    }
    auto flags = [&](std::size_t i) { return flags_[i]; };
    if (lacks) {
      std::int64_t most = 0;
      if (!score_with(name, is_dir, modified, q_, ext, most, flags, [](std::size_t) { return true; }) ||
          best_.passes_over(most)) {
        return false;
      }
    }
    return score_with(name, is_dir, modified, q_, ext, score, flags, in_folder);
  }

  // The most an entry can score from its name's length and age alone, without looking for the
  // words: for each plain word 260, but 220 for a name too short to hold it again after a space,
  // "-" or "_" besides at its start, and 25 for one too short to hold it at all; the phrase's 600
  // only for a name that may be the phrase (or the phrase and then its last dot), else its 150
  // for a name long enough to hold it; and a file's 120.
  // A word that holds a separator is in no name: 25 at most, and no phrase.
  std::int64_t best_possible(std::string_view name, std::int64_t modified) const {
    const std::size_t len = name.size();
    std::int64_t best = 120 + folder_only_most_ - static_cast<std::int64_t>(len / 6) - 2 * age_days(q_.now, modified);
    for (const std::size_t w : plain_sizes_) best += len < w ? 25 : len > 2 * w ? 260 : 220;
    const std::size_t n = q_.phrase.size();
    if (n && phrase_possible_) best += len == n || (len > n && name[n] == '.') ? 600 : len > n ? 150 : 0;
    return best;
  }

  // The runs whose folder text holds the lead word, in increasing order.
  std::vector<std::uint32_t> lead_folders() { return folders_of(lead_); }

  // Whether the runs whose folder holds word i can be found from the folder postings.
  bool folder_indexed(std::size_t i) const {
    const std::string& w = q_.words[i];
    return w[0] != '.' && q_.ascii[i] && w.size() >= 3 && w.find(kPathSeparators[0]) == std::string::npos &&
           !list_.folder_grams().empty();
  }

  // The runs whose folder text holds word i, in increasing order.
  std::vector<std::uint32_t> folders_of(std::size_t i) {
    const std::vector<std::uint8_t> marks = folder_marks(i);
    std::vector<std::uint32_t> out;
    for (std::uint32_t r = 0; r < marks.size(); ++r) {
      if (marks[r]) out.push_back(r);
    }
    return out;
  }

  // Per run, 1 when its folder text holds word i, else 0; or, unless `exact`, 1 also for some
  // that don't (with the folder postings' buckets not checked).
  std::vector<std::uint8_t> folder_marks(std::size_t i, bool exact = true) {
    const std::string& w = q_.words[i];
    const std::size_t runs = list_.run_count();
    std::vector<std::uint8_t> marks(runs, 0);
    // A two-byte word is followed by some byte in a folder name's postings text, which ends
    // with the separator.
    const bool pair = !exact && w.size() == 2 && q_.ascii[i] && w.find(kPathSeparators[0]) == std::string::npos &&
                      !list_.folder_grams().empty();
    // A word that holds a separator: where the first run on the way down that holds it holds
    // it, its last folder name's part (after the word's last separator) lies in the run's own
    // part, whose postings give the runs to check.
    const std::size_t cut = w.rfind(kPathSeparators[0]);
    const bool path_like = !folder_indexed(i) && !pair && cut != std::string::npos && w.size() - cut - 1 >= 3 &&
                           q_.ascii[i] && !list_.folder_grams().empty();
    if (!folder_indexed(i) && !pair && !path_like) {
      for (std::uint32_t r = 0; r < runs; ++r) marks[r] = folders_.has(r, i) ? 1 : 0;
      return marks;
    }
    // A word without a separator lies within one folder name: the runs whose own part holds
    // it, and every run below them.
    const Grams& g = list_.folder_grams();
    const std::string_view looked_for = path_like ? std::string_view(w).substr(cut + 1) : std::string_view(w);
    std::uint32_t rare = g.bucket_of(looked_for.data());
    for (std::size_t j = 1; j + 3 <= looked_for.size(); ++j) {
      const std::uint32_t b = g.bucket_of(looked_for.data() + j);
      if (g.count(b) < g.count(rare)) rare = b;
    }
    std::vector<std::uint32_t> own;
    if (pair) {
      std::string key = w + '\0';
      std::vector<std::uint32_t> items;
      for (int c = 0; c < 256; ++c) {
        key[2] = static_cast<char>(c);
        const std::uint32_t b = g.bucket_of(key.data());
        if (g.count(b) == 0) continue;
        g.items(b, items);
        own.insert(own.end(), items.begin(), items.end());
      }
    } else {
      g.items(rare, own);
    }
    std::vector<std::uint32_t> found;
    for (std::size_t k = 0; k < own.size(); ++k) {
      // Scattered over the runs: their records and texts asked for ahead.
      if (k + 16 < own.size()) list_.prefetch_run(own[k + 16]);
      if (k + 8 < own.size()) list_.prefetch_run_text(own[k + 8]);
      const std::uint32_t r = own[k];
      if (path_like) {
        // Where the word ends in an earlier run's own part, that run is found and marks this one.
        const std::size_t from = list_.run_own_from(r);
        const std::string_view folder = list_.run_folder(r);
        if (ascii_contains_ci(folder.substr(from >= w.size() ? from - w.size() + 1 : 0), w)) found.push_back(r);
        continue;
      }
      if (!exact) {
        found.push_back(r);
        continue;
      }
      if (ascii_contains_ci(list_.run_folder(r).substr(list_.run_own_from(r)), w)) found.push_back(r);
    }
    for (const std::uint32_t r : found) marks[r] = 1;
    // A walk lists a folder's entries before those of the folders in it, so a run's parent
    // comes before it: one pass in run order hands the mark down. When a parent comes later,
    // the walk down from the runs found does the same.
    bool parents_first = true;
    const std::span<const std::int32_t> parents = list_.run_parents();
    for (std::uint32_t r = 0; r < runs; ++r) {
      const std::int32_t p = parents[r];
      if (p < 0) continue;
      if (static_cast<std::uint32_t>(p) >= r) {
        parents_first = false;
        break;
      }
      marks[r] |= marks[static_cast<std::size_t>(p)];
    }
    if (!parents_first) {
      std::fill(marks.begin(), marks.end(), 0);
      while (!found.empty()) {
        const std::uint32_t r = found.back();
        found.pop_back();
        if (marks[r]) continue;
        marks[r] = 1;
        for (std::uint32_t c : list_.run_children(r)) found.push_back(c);
      }
    }
    if (exact || path_like) folders_.know(i, marks);
    return marks;
  }

  // How many entries the rarest trigram of word i holds; kNone for a word without trigrams.
  std::size_t rarity(std::size_t i) const {
    const std::string& w = q_.words[i];
    if (w[0] == '.' || w.size() < 3) return kNone;
    const Grams& g = list_.name_grams();
    std::size_t rare = kNone;
    for (std::size_t j = 0; j + 3 <= w.size(); ++j) rare = std::min<std::size_t>(rare, g.count(g.bucket_of(w.data() + j)));
    return rare;
  }

  // The whole ranking in list order: the named candidates and the entries of the runs whose
  // folder holds the lead word, less those that can't reach `floor`. In such a run an entry
  // must hold in its name every word the folder part lacks: the candidates of the rarest such
  // word are enough.
  // False, having ranked nothing, when so many entries would be looked at that the sweep is
  // faster.
  bool with_folder_only(std::int64_t floor, std::int64_t folder_only_best) {
    const std::vector<std::uint32_t> runs = lead_folders();
    const std::size_t n = list_.size();
    const std::size_t words = q_.words.size();
    std::vector<std::size_t> rare(words, kNone);
    std::size_t second = kNone;  // the rarest plain word besides the lead, with trigrams
    for (std::size_t i = 0; i < words; ++i) {
      if (i == lead_) continue;
      rare[i] = rarity(i);
      if (rare[i] != kNone && (second == kNone || rare[i] < rare[second])) second = i;
    }
    std::vector<std::vector<std::uint32_t>> named(words);
    std::vector<bool> named_done(words, false);
    std::vector<std::size_t> at(words, 0);
    std::vector<std::uint32_t> todo(named_);
    // Appends word i's candidates within [from, to) to `todo`.
    auto take = [&](std::size_t i, std::size_t from, std::size_t to) {
      if (!named_done[i]) {
        named[i] = candidates_of(q_.words[i]);
        named_done[i] = true;
      }
      const std::vector<std::uint32_t>& c = named[i];
      std::size_t& k = at[i];
      k = static_cast<std::size_t>(std::lower_bound(c.begin() + static_cast<std::ptrdiff_t>(std::min(k, c.size())), c.end(),
                                                    static_cast<std::uint32_t>(from)) - c.begin());
      for (; k < c.size() && c[k] < to; ++k) todo.push_back(c[k]);
    };
    // An entry with the lead and a second word in its folder part only: 25 for each, the rest
    // as before.
    const std::int64_t others = static_cast<std::int64_t>(q_.plain_words) - 2;
    const std::int64_t both_best = 170 + (others <= 0 ? 0 : prefix_free() ? 260 + 140 * (others - 1) : 260 * others);
    for (std::uint32_t r : runs) {
      const std::size_t from = list_.run_first(r);
      const std::size_t to = std::min(n, r + 1 < list_.run_count() ? list_.run_first(r + 1) : n);
      if (from >= to) continue;
      // Even the newest of the run's entries falls short.
      const std::int64_t age = 2 * age_days(q_.now, list_.run_newest(r));
      if (folder_only_best - age < floor) continue;
      std::size_t must = kNone;  // the rarest word with trigrams that the folder part lacks
      bool lacks_short = false;  // a word without trigrams that it lacks
      for (std::size_t i = 0; i < words; ++i) {
        if (i == lead_ || q_.words[i][0] == '.' || folders_.has(r, i)) continue;
        if (rare[i] == kNone) lacks_short = true;
        else if (must == kNone || rare[i] < rare[must]) must = i;
      }
      if (must != kNone) {
        take(must, from, to);
      } else if (!lacks_short && second != kNone && both_best - age < floor) {
        take(second, from, to);
      } else {
        for (std::size_t pos = from; pos < to; ++pos) todo.push_back(static_cast<std::uint32_t>(pos));
      }
    }
    // Two runs in list order: the named candidates, then what the runs added (in run order).
    const auto added = todo.begin() + static_cast<std::ptrdiff_t>(named_.size());
    if (!std::is_sorted(added, todo.end())) std::sort(added, todo.end());
    std::inplace_merge(todo.begin(), added, todo.end());
    todo.erase(std::unique(todo.begin(), todo.end()), todo.end());
    if (!forced_ && todo.size() * 12 > n) return false;
    consider_all(todo, floor);
    return true;
  }

  const IndexList& list_;
  const Query& q_;
  FolderTest folders_;
  const KindList* kind_ = nullptr;
  ExtensionCodes codes_{{}};
  std::size_t lead_ = kNone;
  std::string lead_key_;
  std::vector<std::uint32_t> named_;
  Best best_;
  bool forced_ = false;
  bool done_ = false;  // by_starts() found the hits
  std::vector<std::uint8_t> flags_;  // score_of's, per word
  std::vector<std::size_t> plain_sizes_;  // of the plain words that may lie in a name
  std::int64_t folder_only_most_ = 0;     // the most the words that can't add
  bool phrase_possible_ = true;
};

}  // namespace

std::optional<std::vector<Hit>> rank_by_lengths(const IndexList& list, const Query& q) {
  PostingRank ranked(list, q);
  if (!ranked.by_lengths()) return std::nullopt;
  return ranked.rank();
}

std::optional<std::vector<Hit>> rank_by_starts(const IndexList& list, const Query& q) {
  PostingRank ranked(list, q);
  if (!ranked.by_starts()) return std::nullopt;
  return ranked.rank();
}

std::optional<std::vector<Hit>> rank_by_tiers(const IndexList& list, const Query& q) {
  PostingRank ranked(list, q);
  if (!ranked.by_tiers()) return std::nullopt;
  return ranked.rank();
}

std::optional<std::vector<Hit>> rank_by_postings(const IndexList& list, const Query& q, bool forced) {
  PostingRank ranked(list, q);
  if (!ranked.choose_lead(forced)) return std::nullopt;
  return ranked.rank();
}

}  // namespace ostl::search
