/*
 * Turns typed text into a prepared query and scores index entries against it. prepare_query splits
 * and lower-cases the words; score_entry applies the kind filter, then hands score_with one
 * callback for the name and one for the folder. FolderTest answers the folder question for whole
 * runs, building on the parent run's answer. The ASCII search folds only the text being searched,
 * so its words must already be lower case, as prepare_query leaves them.
 */
#include "search/score.hpp"

#include "core/text.hpp"

namespace ostl::search {

namespace {

// Extensions stand in lower case without the dot, since they are compared byte for byte. Keep them
// to 7 bytes: ExtensionCodes drops longer ones, so its answer would then differ from kind_passes.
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

bool ascii_only(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

inline unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c; }

// Equality of `a` (any case) with the lower-case ASCII `w`, 16 bytes a round where it can.
bool ascii_eq_ignore_case(const char* a, const char* w, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // Differences are gathered over the round and tested once. With n = 20, one round covers bytes
    // 0 to 15 and the loop below takes the last 4.
    unsigned diff = 0;
    for (std::size_t k = 0; k < 16; ++k) diff |= fold(static_cast<unsigned char>(a[i + k])) ^ static_cast<unsigned char>(w[i + k]);
    if (diff) return false;
  }
  for (; i < n; ++i) {
    if (fold(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(w[i])) return false;
  }
  return true;
}

}  // namespace

bool ascii_contains_ci(std::string_view hay, std::string_view w) {
  if (w.empty()) return true;
  if (w.size() > hay.size()) return false;
  const unsigned char first = static_cast<unsigned char>(w[0]);
  // Only a letter has a second form to look for: 'a' (97) less 32 is 'A' (65).
  const bool letter = first >= 'a' && first <= 'z';
  if (hay.size() < 48) {
    // Few places: each looked at in turn.
    const unsigned char other = letter ? static_cast<unsigned char>(first - 32) : first;
    for (std::size_t i = 0; i + w.size() <= hay.size(); ++i) {
      const auto c = static_cast<unsigned char>(hay[i]);
      if ((c == first || c == other) && ascii_eq_ignore_case(hay.data() + i + 1, w.data() + 1, w.size() - 1)) return true;
    }
    return false;
  }
  // The places of the first letter in either case, each found by memchr, taken in order.
  const char* const end = hay.data() + (hay.size() - w.size()) + 1;  // past the last place w fits
  auto next = [&](const char* from, unsigned char c) {
    return static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(end - from)));
  };
  const char* lower = next(hay.data(), first);
  const char* upper = letter ? next(hay.data(), static_cast<unsigned char>(first - 32)) : nullptr;
  while (lower || upper) {
    const bool take_lower = lower && (!upper || lower < upper);
    const char* at = take_lower ? lower : upper;
    if (ascii_eq_ignore_case(at + 1, w.data() + 1, w.size() - 1)) return true;
    // Only the cursor just tried moves on; the other keeps its place, so no candidate is skipped
    // or tried twice.
    if (take_lower) lower = next(at + 1, first);
    else upper = next(at + 1, static_cast<unsigned char>(first - 32));
  }
  return false;
}

namespace {

bool folder_contains(const IndexEntry& e, std::string_view w, bool ascii) {
  const std::string_view folder = e.folder_part();
  if (folder.size() < w.size()) return false;
  // ASCII words are searched in place; others need the full lower-casing, which builds a new
  // string on each call.
  if (ascii) return ascii_contains_ci(folder, w);
  return core::text::to_lower(folder).find(w) != std::string::npos;
}

}  // namespace

const KindList* find_kind(std::string_view kind) {
  for (const KindList& k : kind_table()) {
    if (k.kind == kind) return &k;
  }
  return nullptr;
}

// Works out an answer for has to keep. Asking has about the parent can climb the chain of runs,
// filling in their answers on the way.
bool FolderTest::find(std::uint32_t run, std::size_t i) {
  const std::string_view w = q_.words[i];
  const std::string_view folder = list_.run_folder(run);
  if (folder.size() < w.size()) return false;
  if (!q_.ascii[i]) return core::text::to_lower(folder).find(w) != std::string::npos;
  const std::int32_t parent = list_.run_parent(run);
  if (parent < 0) return ascii_contains_ci(folder, w);
  if (has(static_cast<std::uint32_t>(parent), i)) return true;
  const std::size_t held = list_.run_folder(static_cast<std::uint32_t>(parent)).size();
  // The parent's text must be a prefix of this one. It lacks the word, so a match has to end
  // beyond it: with 10 bytes held and a 4-byte word, the search starts at byte 7, where a match
  // would reach byte 10, the first new one.
  return ascii_contains_ci(folder.substr(held >= w.size() ? held - w.size() + 1 : 0), w);
}

void sort_hits(std::vector<Hit>& hits) {
  // std::sort is not stable, so the position decides ties explicitly.
  std::sort(hits.begin(), hits.end(),
            [](const Hit& a, const Hit& b) { return a.score != b.score ? a.score > b.score : a.position < b.position; });
}

// "Tax .PDF 2023" gives the words "tax", ".pdf" and "2023", the phrase "tax 2023" and plain_words
// 2. The query keeps only a view of `kind`, so that text must outlive it.
Query prepare_query(std::string_view typed, std::string_view kind, std::int64_t now) {
  Query q;
  q.kind = kind;
  q.now = std::max<std::int64_t>(now, 0);
  const std::string lower = core::text::to_lower(core::text::trim_white(typed));
  // Split at runs of Unicode white space.
  const std::u16string u = core::text::utf8_to_utf16(lower);
  std::u16string word;
  auto flush = [&] {
    if (word.empty()) return;
    q.words.push_back(core::text::utf16_to_utf8(word));
    word.clear();
  };
  for (std::size_t i = 0; i < u.size(); ++i) {
    char32_t c = u[i];
    // A surrogate pair is copied whole, so neither half is tested as a character of its own.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < u.size()) {
      word.push_back(u[i]);
      word.push_back(u[++i]);
      continue;
    }
    if (core::text::is_white_space(c)) flush();
    else word.push_back(u[i]);
  }
  flush();
  for (const std::string& w : q.words) {
    q.ascii.push_back(ascii_only(w));
    // Flushing never stores an empty word, so w[0] exists. A word with a leading dot is matched
    // against the extension and stays out of the phrase.
    if (w[0] == '.') continue;
    if (!q.phrase.empty()) q.phrase.push_back(' ');
    q.phrase += w;
    ++q.plain_words;
  }
  return q;
}

bool kind_passes(std::string_view kind, bool is_dir, std::string_view extension) {
  const KindList* k = find_kind(kind);
  if (!k) return true;
  if (k->extensions.empty()) return is_dir;
  if (is_dir) return false;
  return std::find(k->extensions.begin(), k->extensions.end(), extension) != k->extensions.end();
}

bool score_entry(const IndexEntry& e, const Query& q, std::int64_t& score) {
  const std::string_view ext = extension_of(e.name_lower);
  if (!kind_passes(q.kind, e.is_dir, ext)) return false;
  // The folder callback runs only for a word the name lacks, which spares most of the costlier
  // folder searches when names match.
  return score_with(
      e.name_lower, e.is_dir, e.modified, q, ext, score, [&](std::size_t i) { return name_flags(e.name_lower, q.words[i]); },
      [&](std::size_t i) { return folder_contains(e, q.words[i], q.ascii[i]); });
}

}  // namespace ostl::search
