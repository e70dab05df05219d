/*
 * Checks the index file's text format and the postings file beside it by writing lists, reading
 * them back and comparing the two. The first tests work on strings alone, with exact bytes and a
 * table of odd input. The later ones save into a temporary folder, load again and compare entries,
 * postings, orders and query answers with the list in memory. Queries run through one helper with
 * a fixed time, so two lists can be compared hit by hit. The last test spoils the postings file in
 * several ways and expects the load to build the postings and still give the right answers.
 */
#include "search/index_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/testing.hpp"
#include "search/index.hpp"
#include "search/query.hpp"

namespace ostl::search {
namespace {

// The field order matters: the table below fills rows by position, as path, folder flag, time,
// size.
struct Row {
  std::string path;
  bool is_dir;
  std::int64_t modified;
  std::uint64_t size;
};

std::vector<Row> rows(const IndexList& l) {
  std::vector<Row> out;
  for (std::size_t i = 0; i < l.size(); ++i) out.push_back({l[i].path(), l[i].is_dir, l[i].modified, l[i].size});
  return out;
}

// A folder line is written whenever the folder differs from the previous entry's, so /home/a/
// appears twice here: the third entry returns to it after /home/a/Docs/.
TEST(IndexFile, GoldenBytes) {
  IndexList l;
  l.add("/home/a/Docs", true, 1700000000, 0);
  // The name holds a tab, which stays unescaped: the fourth field runs to the end of the line. The
  // time is negative and the size is the largest 64-bit value, so both ends of the number formats
  // are covered.
  l.add("/home/a/Docs/Plan\tB.txt", false, -5, 18446744073709551615ull);
  l.add("/home/a/é.md", false, 0, 7);
  // Each folder once, on a line of its own, before the names of its entries.
  const std::string want =
      "1700000123\n"
      "p\t\t\t/home/a/\n"
      "d\t1700000000\t0\tDocs\n"
      "p\t\t\t/home/a/Docs/\n"
      "f\t-5\t18446744073709551615\tPlan\tB.txt\n"
      "p\t\t\t/home/a/\n"
      "f\t0\t7\t\xc3\xa9.md\n";
  EXPECT_EQ(format_index_file(l, 1700000123), want);
  // An empty list still writes its time line, and a time before 1970 keeps its sign.
  EXPECT_EQ(format_index_file(IndexList(), -1), "-1\n");

  LoadedIndex back = parse_index_file(want);
  EXPECT_FALSE(back.damaged);
  EXPECT_EQ(back.built_at, 1700000123);
  ASSERT_EQ(back.list->size(), 3u);
  // Formatting the list again compares paths, flags, times, sizes and folder runs in one step.
  EXPECT_EQ(format_index_file(*back.list, back.built_at), want);
}

TEST(IndexFile, ReadingTable) {
  struct Case {
    const char* what;
    std::string bytes;
    std::int64_t built_at;
    std::vector<Row> entries;
    bool damaged;
  };
  // A number that can't be read becomes 0 and marks the file damaged, but the entry is kept:
  // "soon" gives time 0 with size 3 intact. 9223372036854775808 is one past the signed 64-bit
  // maximum. A line with too few tabs gives no entry. A kind other than exactly "d" or "f" reads
  // as a file. A CR is dropped before an LF but stays in the path when the LF is missing, and a
  // missing last LF alone counts as damage, while a wholly empty file does not.
  const std::vector<Case> cases = {
      {"only the time line", "42\n", 42, {}, false},
      {"empty file", "", 0, {}, false},
      {"empty first line", "\nf\t1\t2\t/a\n", 0, {{"/a", false, 1, 2}}, true},
      {"blank in the time", " 42\n", 0, {}, true},
      {"letter in the time", "4x\n", 0, {}, true},
      {"plus sign", "+42\n", 42, {}, false},
      {"minus sign", "-42\n", -42, {}, false},
      {"time out of range", "9223372036854775808\n", 0, {}, true},
      {"two tabs only", "1\nf\t1\t2\n", 1, {}, true},
      {"empty path", "1\nf\t1\t2\t\n", 1, {{"", false, 1, 2}}, false},
      {"tab in the path", "1\nf\t1\t2\ta\tb\tc\n", 1, {{"a\tb\tc", false, 1, 2}}, false},
      {"CR LF", "1\r\nd\t1\t0\t/x\r\n", 1, {{"/x", true, 1, 0}}, false},
      {"CR at the end without LF", "1\nf\t1\t2\t/x\r", 1, {{"/x\r", false, 1, 2}}, true},
      {"last line without LF", "1\nf\t1\t2\t/x", 1, {{"/x", false, 1, 2}}, true},
      {"capital D", "1\nD\t1\t0\t/x\n", 1, {{"/x", false, 1, 0}}, true},
      {"dir", "1\ndir\t1\t0\t/x\n", 1, {{"/x", false, 1, 0}}, true},
      {"negative size", "1\nf\t1\t-3\t/x\n", 1, {{"/x", false, 1, 0}}, true},
      {"negative and plus", "1\nf\t-7\t+3\t/x\n", 1, {{"/x", false, -7, 3}}, false},
      {"bad modified", "1\nf\tsoon\t3\t/x\n", 1, {{"/x", false, 0, 3}}, true},
      {"empty line among entries", "1\n\nf\t1\t2\t/x\n", 1, {{"/x", false, 1, 2}}, true},
      {"folder lines", "1\np\t\t\t/a/\nf\t1\t2\tx\nd\t3\t0\ty\np\t\t\t/a/y/\nf\t1\t2\tz\n", 1,
       {{"/a/x", false, 1, 2}, {"/a/y", true, 3, 0}, {"/a/y/z", false, 1, 2}}, false},
      {"a folder line without its closing separator", "1\np\t\t\t/a\nf\t1\t2\tx\n", 1, {{"/ax", false, 1, 2}}, true},
      {"a name with a separator below a folder line", "1\np\t\t\t/a/\nf\t1\t2\tb/c\n", 1, {{"/a/b/c", false, 1, 2}}, true},
      {"a path that is not UTF-8 is kept byte for byte", "1\nf\t1\t2\t/\xff\n", 1, {{"/\xff", false, 1, 2}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadedIndex got = parse_index_file(c.bytes);
    EXPECT_EQ(got.built_at, c.built_at);
    EXPECT_EQ(got.damaged, c.damaged);
    const auto r = rows(*got.list);
    // Both lists are indexed by the same i below, so a differing count has to stop the test here.
    ASSERT_EQ(r.size(), c.entries.size());
    for (std::size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r[i].path, c.entries[i].path);
      EXPECT_EQ(r[i].is_dir, c.entries[i].is_dir);
      EXPECT_EQ(r[i].modified, c.entries[i].modified);
      EXPECT_EQ(r[i].size, c.entries[i].size);
    }
  }
}

// An absent file is told apart from a damaged one, and the list pointer is still set, so callers
// can use it without a null check.
TEST(IndexFile, MissingFileIsEmptyAndNotDamaged) {
  common::testing::TempDir dir;
  LoadedIndex got = load_index_file(dir.path() / "search-index.txt");
  EXPECT_FALSE(got.damaged);
  EXPECT_EQ(got.built_at, 0);
  EXPECT_TRUE(got.list->empty());
}

// Enough entries, in enough folders, for the postings to lead the ranking.
IndexList postings_fixture() {
  // Mixed case and a two-byte capital letter make the lower-cased names differ from the stored
  // ones, so queries depend on case folding.
  const char* words[] = {"report", "Budget", "photo", "\xc3\x89t\xc3\xa9", "plan", "draft", "notes"};
  const char* exts[] = {".pdf", ".TXT", ".jpg", "", ".md"};
  const char* folders[] = {"/home/u/", "/home/u/Work/", "/home/u/Work/Report 2024/", "/data/Photos/", "/data/x/"};
  IndexList l;
  // The divisors vary the parts at different rates. For i = 22 the path is "/home/u/Work/Report
  // 2024/Budget-Été9.jpg". The folder changes every 11 entries, so the five folders come back in
  // many separate runs.
  for (int i = 0; i < 600; ++i) {
    std::string name = std::string(words[i % 7]) + (i % 3 ? "-" : " ") + words[(i / 7) % 7] + std::to_string(i % 13) +
                       exts[(i / 3) % 5];
    l.add(std::string(folders[(i / 11) % 5]) + name, i % 17 == 0, 1700000000 - i * 40000, static_cast<std::uint64_t>(i));
  }
  // Sealed after the last add, before postings, length chunks or word starts are read from it.
  l.seal();
  return l;
}

// Hits are kept in ranking order as score and position. Positions can be compared between two
// lists because both hold the same entries in the same order.
std::vector<std::pair<std::int64_t, std::size_t>> answers(const IndexList& l, std::string_view typed, std::string_view kind,
                                                          RankWay way) {
  std::vector<std::pair<std::int64_t, std::size_t>> out;
  for (const Hit& h : rank_entries(l, prepare_query(typed, kind, 1700000000), way)) out.emplace_back(h.score, h.position);
  return out;
}

// A list written and loaded again answers every query, each way, as the list it was written
// from, with the postings read from their file.
TEST(IndexFile, PostingsFileReadBack) {
  common::testing::TempDir dir;
  const std::filesystem::path path = dir.path() / "search-index.txt";
  const IndexList fresh = postings_fixture();
  ASSERT_TRUE(save_index_file(path, fresh, 1700000000));
  const LoadedIndex back = load_index_file(path);
  EXPECT_FALSE(back.damaged);
  // Without this check the comparisons below would also pass on postings that the load had built
  // itself.
  EXPECT_TRUE(back.grams_read);
  ASSERT_EQ(back.list->size(), fresh.size());
  EXPECT_EQ(back.list->name_grams(), fresh.name_grams());
  EXPECT_EQ(back.list->folder_grams(), fresh.folder_grams());
  // The orders by length and by word start come from the file too.
  auto same = [](auto a, auto b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); };
  ASSERT_EQ(back.list->length_chunks().size(), fresh.length_chunks().size());
  std::vector<std::uint32_t> order;  // every entry once, by the share its length takes
  for (std::size_t c = 0; c < fresh.length_chunks().size(); ++c) {
    EXPECT_EQ(back.list->length_chunks()[c].newest, fresh.length_chunks()[c].newest);
    EXPECT_EQ(back.list->length_chunks()[c].least_taken, fresh.length_chunks()[c].least_taken);
    // A chunk holds at most kLengthChunk entries and the call returns how many it filled in, so
    // just the first n are compared.
    std::uint32_t a[IndexList::kLengthChunk], b[IndexList::kLengthChunk];
    const std::size_t n = fresh.length_chunk(c, a);
    ASSERT_EQ(back.list->length_chunk(c, b), n);
    EXPECT_TRUE(std::equal(a, a + n, b));
    for (std::size_t k = 0; k < n; ++k) {
      if (!order.empty()) {
        // Lengths are compared up to a cap of 255: an entry taking 300 may stand before one taking
        // 260, but not before one taking 200.
        EXPECT_LE(std::min(fresh.length_taken(order.back()), 255u), std::min(fresh.length_taken(a[k]), 255u));
      }
      order.push_back(a[k]);
    }
  }
  // Once sorted, the collected positions must read 0, 1, 2 and so on. A doubled or missing entry
  // breaks that: 0, 1, 1, 3 fails at index 2.
  std::sort(order.begin(), order.end());
  ASSERT_EQ(order.size(), fresh.size());
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) {
    EXPECT_TRUE(same(back.list->word_starts(static_cast<unsigned char>(b)), fresh.word_starts(static_cast<unsigned char>(b)))) << b;
  }
  // The empty and one-letter queries are too short to hold a trigram, so they cover answers that
  // the trigram postings can't narrow.
  const char* queries[] = {"report", "budget plan", "work draft", "\xc3\xa9t\xc3\xa9", ".pdf", "notes .md", "photo 2024", "rep",
                           "", "e", "r .pdf", "b"};
  for (const char* q : queries) {
    for (const char* kind : {"all", "pdf", "folder"}) {
      for (RankWay way : {RankWay::fastest, RankWay::sweep, RankWay::postings}) {
        const auto want = answers(fresh, q, kind, way);
        EXPECT_EQ(answers(*back.list, q, kind, way), want) << q << " / " << kind;
      }
    }
  }
  // Two empty answers are equal as well, so this makes sure the postings way finds something.
  EXPECT_FALSE(answers(fresh, "report", "all", RankWay::postings).empty());
}

// Files larger than the pieces they are written in: the text is what format_index_file makes,
// and the postings file fits it.
TEST(IndexFile, FilesOfManyPiecesReadBack) {
  common::testing::TempDir dir;
  const std::filesystem::path path = dir.path() / "search-index.txt";
  IndexList l;
  // 300 entries share a folder, which gives 134 folder runs, the last one holding 100 entries.
  for (int i = 0; i < 40000; ++i) {
    l.add("/home/user/Archive " + std::to_string(i / 300) + "/quarterly report draft number " + std::to_string(i) + ".pdf",
          false, 1700000000 - i, static_cast<std::uint64_t>(i));
  }
  l.seal();
  ASSERT_TRUE(save_index_file(path, l, 1700000000));
  const std::string text = common::testing::read(path);
  // An entry line takes about 59 bytes, so 40000 of them come to some 2.3 million bytes against
  // the 2097152 asked for. Shortening the names could drop the text below that.
  ASSERT_GT(text.size(), std::size_t(2) << 20);
  EXPECT_EQ(text, format_index_file(l, 1700000000));
  const LoadedIndex back = load_index_file(path);
  EXPECT_FALSE(back.damaged);
  EXPECT_TRUE(back.grams_read);
  ASSERT_EQ(back.list->size(), l.size());
  // Every entry as written, in its folder run.
  EXPECT_EQ(back.list->run_count(), l.run_count());
  for (std::size_t i = 0; i < l.size(); ++i) {
    // The asserts stop at the first difference instead of reporting thousands of lines.
    const IndexEntry a = (*back.list)[i], b = l[i];
    ASSERT_EQ(a.path(), b.path()) << i;
    ASSERT_EQ(a.modified, b.modified) << i;
    ASSERT_EQ(a.size, b.size) << i;
    ASSERT_EQ(a.same_folder, b.same_folder) << i;
  }
  for (const char* q : {"report 39999", "archive 7 draft", "q", "number 12"}) {
    // The loaded list answers the fastest way and the one in memory by a sweep, so this compares
    // the ways with each other as well as the two lists.
    EXPECT_EQ(answers(*back.list, q, "all", RankWay::fastest), answers(l, q, "all", RankWay::sweep)) << q;
  }
}

// A postings file that is of another version, damaged, cut short or written for another index
// text is not used: the postings are built from the names, and the answers stay the same.
TEST(IndexFile, PostingsFileThatDoesNotFitIsRebuilt) {
  common::testing::TempDir dir;
  const std::filesystem::path path = dir.path() / "search-index.txt";
  const IndexList fresh = postings_fixture();
  ASSERT_TRUE(save_index_file(path, fresh, 1700000000));
  const std::string good = common::testing::read(grams_file_path(path));
  const std::string text = common::testing::read(path);
  // Keeps the fixed offsets below, from the front and from the end, inside the file.
  ASSERT_GT(good.size(), 100u);
  struct Case {
    const char* what;
    std::string grams;
    std::string text;
  };
  std::vector<Case> cases;
  std::string old_version = good;
  // Flipping a bit is sure to change the byte, whatever it held; writing a fixed value might not.
  old_version[8] ^= 1;
  cases.push_back({"another version", old_version, text});
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x40;
  cases.push_back({"a byte of the postings changed", flipped, text});
  std::string order = good;
  order[good.size() - 12] ^= 0x01;
  cases.push_back({"a byte of the orders changed", order, text});
  std::string sum = good;
  sum[good.size() - 3] ^= 0x10;
  cases.push_back({"a byte of the closing hash changed", sum, text});
  std::string table = good;
  table[80] ^= 0x01;
  cases.push_back({"a byte of the bucket table changed", table, text});
  cases.push_back({"cut short", good.substr(0, good.size() - 1), text});
  cases.push_back({"one byte more", good + "x", text});
  cases.push_back({"only the header", good.substr(0, 48), text});
  cases.push_back({"not a postings file", "search index\n", text});
  // The same number of entries, one name changed: the postings no longer fit the names.
  std::string other = text;
  const std::size_t at = other.find("report");
  ASSERT_NE(at, std::string::npos);
  // "repose" is as long as "report", so the text keeps its length and its entry count, and neither
  // can reveal the mismatch.
  other.replace(at, 6, "repose");
  cases.push_back({"written for another text", good, other});
  // Each case writes both files anew, so nothing is left over from the case before.
  for (const Case& c : cases) {
    common::testing::write(path, c.text);
    common::testing::write(grams_file_path(path), c.grams);
    const LoadedIndex back = load_index_file(path);
    EXPECT_FALSE(back.grams_read) << c.what;
    // Damage refers to the index file's text, so a bad postings file must not cause a rebuild of
    // the index.
    EXPECT_FALSE(back.damaged) << c.what;
    // What a load without any postings file builds.
    const LoadedIndex built = parse_index_file(c.text);
    EXPECT_EQ(back.list->name_grams(), built.list->name_grams()) << c.what;
    EXPECT_EQ(back.list->folder_grams(), built.list->folder_grams()) << c.what;
    for (const char* q : {"report", "repose", "budget plan", "work draft"}) {
      // Postings that still listed the old name would miss "repose" in the last case, while the
      // sweep on the built list finds it.
      EXPECT_EQ(answers(*back.list, q, "all", RankWay::postings), answers(*built.list, q, "all", RankWay::sweep))
          << c.what << " / " << q;
    }
  }
  // A missing postings file is the same: built, not an error.
  std::filesystem::remove(grams_file_path(path));
  // The last case left its altered text behind; with the good text back, the absent postings file
  // is the one thing out of place.
  common::testing::write(path, text);
  EXPECT_FALSE(load_index_file(path).grams_read);
}

}  // namespace
}  // namespace ostl::search
