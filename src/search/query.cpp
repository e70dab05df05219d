/*
 * Turns typed text into the best-scoring entries of one index snapshot and writes them as JSON.
 * The text is first lower-cased and split into words, then one pass over the list drops entries of
 * the wrong kind, scores the rest and keeps a bounded heap of the best. A word is looked for in
 * the stored lower-case name first and in the folder part only if the name lacks it, because the
 * folder part has no lower-case copy and is costlier to test. Every word must be found somewhere
 * or the entry is dropped.
 */
#include "search/query.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace ostl::search {

namespace {

// The extensions are compared exactly with the end of a lower-case name, so they must be written
// in lower case and without the dot.
struct KindList {
  std::string_view kind;
  std::vector<std::string_view> extensions;  // empty: any extension (folders)
};

// The table has static storage, so rank_entries can hold a pointer to one of its rows for a whole
// pass.
const std::array<KindList, 6>& kind_table() {
  static const std::array<KindList, 6> table = {{
      {"pdf", {"pdf"}},
      {"doc", {"md", "doc", "txt", "rtf", "odt", "xls", "csv", "ppt", "key", "odp", "ods", "docx", "xlsx", "pptx",
               "pages", "numbers"}},
      {"photo", {"jpg", "png", "gif", "bmp", "tif", "ico", "svg", "raw", "cr2", "nef", "jpeg", "webp", "tiff", "heic",
                 "heif", "avif"}},
      {"video", {"mp4", "mov", "mkv", "avi", "wmv", "m4v", "flv", "webm"}},
      {"sound", {"mp3", "wav", "m4a", "ogg", "aac", "wma", "flac", "opus"}},
      {"folder", {}},
  }};
  return table;
}

// Takes what follows the last dot: "a.tar.gz" gives "gz", ".bashrc" gives "bashrc", and a name
// with no dot gives an empty view.
std::string_view extension_of(std::string_view lower) {
  const std::size_t dot = lower.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : lower.substr(dot + 1);
}

std::string_view stem_of(std::string_view lower) {
  const std::size_t dot = lower.rfind('.');
  return dot == std::string_view::npos ? lower : lower.substr(0, dot);
}

bool ascii_only(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Bytes of 0x80 and above pass unchanged, so parts of multi-byte UTF-8 characters are never
// altered.
inline unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c; }

// Equality of `a` (any case) with the lower-case ASCII `w`, 16 bytes a round where it can.
bool ascii_eq_ignore_case(const char* a, const char* w, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    unsigned diff = 0;
    for (std::size_t k = 0; k < 16; ++k) diff |= fold(static_cast<unsigned char>(a[i + k])) ^ static_cast<unsigned char>(w[i + k]);
    if (diff) return false;
  }
  for (; i < n; ++i) {
    if (fold(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(w[i])) return false;
  }
  return true;
}

// Whether the ASCII word `w` (lower case) occurs in `hay` with ASCII letters folded; in place.
bool ascii_contains_ci(std::string_view hay, std::string_view w) {
  // Besides being a quick answer, this keeps the unsigned subtraction for `last` from wrapping.
  // The word itself must not be empty, since its first byte is read next.
  if (w.size() > hay.size()) return false;
  const unsigned char first = static_cast<unsigned char>(w[0]);
  const unsigned char other = first >= 'a' && first <= 'z' ? static_cast<unsigned char>(first - 32) : first;
  const std::size_t last = hay.size() - w.size();
  const char* h = hay.data();
  for (std::size_t i = 0; i <= last; ++i) {
    const unsigned char c = static_cast<unsigned char>(h[i]);
    // Testing the first byte in both cases skips most positions cheaply; the full comparison then
    // starts at the second byte.
    if (c != first && c != other) continue;
    if (ascii_eq_ignore_case(h + i + 1, w.data() + 1, w.size() - 1)) return true;
  }
  return false;
}

// An ASCII word is matched in place. Any other word needs the whole folder part lower-cased into a
// new string, which is why rank_entries remembers the answer for a run.
bool folder_contains(const IndexEntry& e, std::string_view w, bool ascii) {
  const std::string_view folder = e.folder_part();
  if (folder.size() < w.size()) return false;
  if (ascii) return ascii_contains_ci(folder, w);
  return core::text::to_lower(folder).find(w) != std::string::npos;
}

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

// Whole days since the change, held to 0..60: a time in the future counts as 0. With `now` at
// least 0, the subtraction can overflow only for a hugely negative `modified`, which counts as
// oldest.
std::int64_t age_days(std::int64_t now, std::int64_t modified) {
  std::int64_t diff = 0;
  if (__builtin_sub_overflow(now, modified, &diff)) return modified < 0 ? 60 : 0;
  return std::clamp<std::int64_t>(diff / 86400, 0, 60);
}

// The score of an entry that passed its kind, with `in_folder(i)` telling whether word i is in
// the folder part.
template <class InFolder>
bool score_with(const IndexEntry& e, const Query& q, std::string_view ext, std::int64_t& score, InFolder&& in_folder) {
  const std::string_view name = e.name_lower;
  // With nothing typed the score is the modification time, so the newest entries come first, and
  // folders appear only when that kind was asked for.
  if (q.words.empty()) {
    if (e.is_dir && q.kind != "folder") return false;
    score = e.modified;
    return true;
  }
  std::int64_t s = 0;
  for (std::size_t i = 0; i < q.words.size(); ++i) {
    const std::string_view w = q.words[i];
    // A word such as ".pdf" is a filter on the whole extension; it adds no points.
    if (w[0] == '.') {
      if (ext != w.substr(1)) return false;
      continue;
    }
    const std::size_t pos = name.find(w);
    if (pos != std::string_view::npos) {
      s += pos == 0 ? 220 : 100;
      if (after_break(name, w)) s += 40;
    } else if (in_folder(i)) {
      s += 25;
    } else {
      return false;
    }
  }
  if (!q.phrase.empty()) {
    if (stem_of(name) == q.phrase || name == q.phrase) s += 600;
    else if (name.find(q.phrase) != std::string_view::npos) s += 150;
  }
  s -= 2 * age_days(q.now, e.modified);
  s -= static_cast<std::int64_t>(name.size() / 6);
  s += e.is_dir ? 105 : 120;
  score = s;
  return true;
}

}  // namespace

Query prepare_query(std::string_view typed, std::string_view kind, std::int64_t now) {
  Query q;
  q.kind = kind;
  q.now = std::max<std::int64_t>(now, 0);
  const std::string lower = core::text::to_lower(core::text::trim_white(typed));
  // Split at runs of Unicode white space.
  const std::u16string u = core::text::utf8_to_utf16(lower);
  std::u16string word;
  auto flush = [&] {
    // Skipping empty words matters beyond tidiness: the scoring and the loop below read w[0]
    // without a check.
    if (word.empty()) return;
    q.words.push_back(core::text::utf16_to_utf8(word));
    word.clear();
  };
  for (std::size_t i = 0; i < u.size(); ++i) {
    char32_t c = u[i];
    // A surrogate pair is copied as a unit, so the white-space test sees only single UTF-16 units.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < u.size()) {
      word.push_back(u[i]);
      word.push_back(u[++i]);
      continue;
    }
    if (core::text::is_white_space(c)) flush();
    else word.push_back(u[i]);
  }
  flush();
  // `ascii` stays parallel to `words`, one flag per word. The phrase leaves out extension words:
  // "annual report .pdf" gives three words and the phrase "annual report".
  for (const std::string& w : q.words) {
    q.ascii.push_back(ascii_only(w));
    if (w[0] == '.') continue;
    if (!q.phrase.empty()) q.phrase.push_back(' ');
    q.phrase += w;
  }
  return q;
}

// A kind that is not in the table lets everything through. rank_entries makes the same test
// inline, so a change to the rule belongs in both places.
bool kind_passes(std::string_view kind, bool is_dir, std::string_view extension) {
  for (const KindList& k : kind_table()) {
    if (k.kind != kind) continue;
    if (k.extensions.empty()) return is_dir;
    if (is_dir) return false;
    return std::find(k.extensions.begin(), k.extensions.end(), extension) != k.extensions.end();
  }
  return true;
}

bool score_entry(const IndexEntry& e, const Query& q, std::int64_t& score) {
  const std::string_view ext = extension_of(e.name_lower);
  if (!kind_passes(q.kind, e.is_dir, ext)) return false;
  return score_with(e, q, ext, score, [&](std::size_t i) { return folder_contains(e, q.words[i], q.ascii[i]); });
}

std::vector<Hit> rank_entries(const IndexList& list, const Query& q) {
  // The least held pair (lowest score, then lowest position) sits at the front.
  auto greater = [](const Hit& a, const Hit& b) {
    return a.score != b.score ? a.score > b.score : a.position > b.position;
  };
  std::vector<Hit> heap;
  heap.reserve(kMaxHits);

  // Which kind filter applies, found once.
  const KindList* kind = nullptr;
  for (const KindList& k : kind_table()) {
    if (k.kind == q.kind) kind = &k;
  }
  // Entries of one folder come one after another: the folder test is made once per run.
  std::vector<signed char> folder_has(q.words.size(), -1);

  const std::size_t n = list.size();
  for (std::size_t pos = 0; pos < n; ++pos) {
    const IndexEntry e = list[pos];
    // This must come before the kind filter. If a filtered-out entry starts a new run, the entries
    // after it would otherwise reuse answers from the previous folder.
    if (!e.same_folder) std::fill(folder_has.begin(), folder_has.end(), -1);
    const std::string_view ext = extension_of(e.name_lower);
    if (kind) {
      if (kind->extensions.empty()) {
        if (!e.is_dir) continue;
      } else if (e.is_dir ||
                 std::find(kind->extensions.begin(), kind->extensions.end(), ext) == kind->extensions.end()) {
        continue;
      }
    }
    std::int64_t score = 0;
    const bool hit = score_with(e, q, ext, score, [&](std::size_t i) {
      if (folder_has[i] < 0) folder_has[i] = folder_contains(e, q.words[i], q.ascii[i]) ? 1 : 0;
      return folder_has[i] == 1;
    });
    if (!hit) continue;
    if (heap.size() < kMaxHits) {
      heap.push_back(Hit{score, pos});
      std::push_heap(heap.begin(), heap.end(), greater);
    } else if (score > heap.front().score) {
      // pop_heap moves the least pair to the back, where it is overwritten before push_heap
      // restores the order.
      std::pop_heap(heap.begin(), heap.end(), greater);
      heap.back() = Hit{score, pos};
      std::push_heap(heap.begin(), heap.end(), greater);
    }
  }
  std::stable_sort(heap.begin(), heap.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });
  return heap;
}

// With the profile "/home/anna", the folder "/home/anna/docs/work/" becomes "docs › work" and
// "/home/anna/" becomes "Your folder". A folder elsewhere, or an empty profile, gives the path
// without its trailing separators.
std::string folder_label(const IndexEntry& e, std::string_view profile) {
  std::string_view folder = e.folder_part();
  while (!folder.empty() && kPathSeparators.find(folder.back()) != std::string_view::npos) folder.remove_suffix(1);
  // One character is always left, so a profile of "/" survives; the last test of the condition
  // below then accepts it, as no separator follows it in "/etc".
  while (!profile.empty() && profile.size() > 1 && kPathSeparators.find(profile.back()) != std::string_view::npos) {
    profile.remove_suffix(1);
  }
  // Below the profile only at a whole folder name: /home/anna2 is not inside /home/anna.
  if (!profile.empty() && folder.starts_with(profile) &&
      (folder.size() == profile.size() || kPathSeparators.find(folder[profile.size()]) != std::string_view::npos ||
       kPathSeparators.find(profile.back()) != std::string_view::npos)) {
    std::string_view rest = folder.substr(profile.size());
    while (!rest.empty() && kPathSeparators.find(rest.front()) != std::string_view::npos) rest.remove_prefix(1);
    if (rest.empty()) return "Your folder";
    std::string out;
    for (char c : rest) {
      if (kPathSeparators.find(c) != std::string_view::npos) out += " \u203a ";
      else out.push_back(c);
    }
    return out;
  }
  return std::string(folder);
}

nlohmann::ordered_json search_query_answer(const Index& index, std::string_view typed, std::string_view kind,
                                           std::int64_t now, std::string_view profile) {
  // Holding this pointer to the end keeps the list alive if a new one is published meanwhile. The
  // hits are positions in this very list and the entries are views into it.
  const std::shared_ptr<const IndexList> list = index_snapshot(index);
  const Query q = prepare_query(typed, kind, now);
  const std::vector<Hit> hits = rank_entries(*list, q);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const Hit& h : hits) {
    const IndexEntry e = (*list)[h.position];
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    row["path"] = std::string(e.path);
    row["name"] = std::string(e.name());
    row["folder"] = folder_label(e, profile);
    row["isDir"] = e.is_dir;
    row["modified"] = e.modified;
    row["size"] = e.size;
    rows.push_back(std::move(row));
  }
  out["hits"] = std::move(rows);
  // Counts the entries of the whole list, not the hits.
  out["total"] = static_cast<std::uint64_t>(list->size());
  // These two are read from the index after ranking, not from the snapshot, so a build that ends
  // in between can show here first.
  out["building"] = index.building();
  out["builtAt"] = index.built_at();
  return out;
}

}  // namespace ostl::search
