#pragma once
// A prepared query and the score of one entry against it: the words, the kind filter's
// extension lists, the points for where a word is found, the phrase and the age. The ways of
// ranking (the sweep, the postings) share the parts below the public ones.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "search/index.hpp"
#include "search/word_marks.hpp"

namespace ostl::search {

inline constexpr std::size_t kMaxHits = 60;

struct Hit {
  std::int64_t score = 0;
  std::size_t position = 0;
};

struct Query {
  std::vector<std::string> words;  // lower-cased, in typed order
  std::vector<bool> ascii;         // per word
  std::string phrase;              // the plain words joined by one space
  std::size_t plain_words = 0;     // words that are not an extension
  std::string_view kind;
  std::int64_t now = 0;
};

Query prepare_query(std::string_view typed, std::string_view kind, std::int64_t now);

// The kind filter of an entry, given its lower-cased extension.
bool kind_passes(std::string_view kind, bool is_dir, std::string_view extension);

// The score of one entry, or false when it is no hit.
bool score_entry(const IndexEntry& e, const Query& q, std::int64_t& score);

// ---- Shared by the ways of ranking ----

struct KindList {
  std::string_view kind;
  std::vector<std::string_view> extensions;  // empty: any extension (folders)
};

// The kind filter named `kind`; nullptr for any other kind ("all"), which lets every entry pass.
const KindList* find_kind(std::string_view kind);

inline std::string_view extension_of(std::string_view lower) {
  const std::size_t dot = lower.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : lower.substr(dot + 1);
}

inline std::string_view stem_of(std::string_view lower) {
  const std::size_t dot = lower.rfind('.');
  return dot == std::string_view::npos ? lower : lower.substr(0, dot);
}

// Whole days since `modified`, 0 to 60.
inline std::int64_t age_days(std::int64_t now, std::int64_t modified) {
  std::int64_t diff = 0;
  if (__builtin_sub_overflow(now, modified, &diff)) return modified < 0 ? 60 : 0;
  return std::clamp<std::int64_t>(diff / 86400, 0, 60);
}

// The score of an entry that passed its kind, with `in_name(i)` giving word i's flags in the
// lower-case name and `in_folder(i)` whether word i is in the folder part.
template <class InName, class InFolder>
bool score_with(std::string_view name, bool is_dir, std::int64_t modified, const Query& q, std::string_view ext,
                std::int64_t& score, InName&& in_name, InFolder&& in_folder) {
  if (q.words.empty()) {
    if (is_dir && q.kind != "folder") return false;
    score = modified;
    return true;
  }
  std::int64_t s = 0;
  bool all_in_name = true;
  std::uint8_t last = 0;
  for (std::size_t i = 0; i < q.words.size(); ++i) {
    const std::string_view w = q.words[i];
    if (w[0] == '.') {
      if (ext != w.substr(1)) return false;
      continue;
    }
    const std::uint8_t f = in_name(i);
    if (f & kFound) {
      s += f & kAtStart ? 220 : 100;
      if (f & kAfterBreak) s += 40;
    } else if (in_folder(i)) {
      s += 25;
      all_in_name = false;
    } else {
      return false;
    }
    last = f;
  }
  // The phrase holds every plain word, so a name that misses one can't hold it.
  if (!q.phrase.empty() && all_in_name) {
    if (q.plain_words == 1 && !(last & kAtStart)) s += 150;  // holds the word, not at its start
    else if (stem_of(name) == q.phrase || name == q.phrase) s += 600;
    else if (q.plain_words == 1) s += 150;  // the phrase is the one word, which the name holds
    else if (name.find(q.phrase) != std::string_view::npos) s += 150;
  }
  s -= 2 * age_days(q.now, modified);
  s -= static_cast<std::int64_t>(name.size() / 6);
  s += is_dir ? 105 : 120;
  score = s;
  return true;
}

// A kind's extensions (7 bytes at most) as codes of their bytes and length, so that the filter
// compares numbers.
class ExtensionCodes {
 public:
  explicit ExtensionCodes(const std::vector<std::string_view>& extensions) {
    for (std::string_view e : extensions) {
      if (e.size() <= 7) codes_.push_back(code(e));
    }
  }
  bool holds(std::string_view ext) const {
    if (ext.empty() || ext.size() > 7) return false;
    const std::uint64_t c = code(ext);
    return std::find(codes_.begin(), codes_.end(), c) != codes_.end();
  }

 private:
  static std::uint64_t code(std::string_view e) {
    std::uint64_t c = 0;
    std::memcpy(&c, e.data(), e.size());
    return c | static_cast<std::uint64_t>(e.size()) << 56;
  }
  std::vector<std::uint64_t> codes_;
};

// Whether each word is in each folder run's text, found at most once per run and word. A run
// whose parent run is known searches only the bytes its parent does not hold.
class FolderTest {
 public:
  FolderTest(const IndexList& list, const Query& q)
      : list_(list), q_(q), words_(q.words.size()), memo_(list.run_count() * q.words.size(), -1) {}

  bool has(std::uint32_t run, std::size_t i) {
    signed char& m = memo_[run * words_ + i];
    if (m < 0) m = find(run, i) ? 1 : 0;
    return m == 1;
  }
  // Word i is in exactly the folder texts of `runs`.
  // marks[r]: 1 when word i is in run r's folder text, else 0.
  void know(std::size_t i, const std::vector<std::uint8_t>& marks) {
    for (std::size_t r = 0; r < marks.size(); ++r) memo_[r * words_ + i] = static_cast<signed char>(marks[r]);
  }

 private:
  bool find(std::uint32_t run, std::size_t i);

  const IndexList& list_;
  const Query& q_;
  const std::size_t words_;
  std::vector<signed char> memo_;
};

// Whether the ASCII word `w` (lower case) occurs in `hay` with ASCII letters folded; in place.
bool ascii_contains_ci(std::string_view hay, std::string_view w);

// Highest score first; equal scores in list order, whatever way the best were found.
void sort_hits(std::vector<Hit>& hits);

}  // namespace ostl::search
