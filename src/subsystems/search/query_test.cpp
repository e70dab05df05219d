#include "search/query.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

namespace ostl::search {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kDay = 86'400;

std::int64_t score_of(const std::string& path, std::int64_t modified, const std::string& typed,
                      const std::string& kind = "all", bool is_dir = false) {
  IndexList l;
  l.add(path, is_dir, modified, 0);
  std::int64_t s = 0;
  if (!score_entry(l[0], prepare_query(typed, kind, kNow), s)) return INT64_MIN;
  return s;
}

TEST(Query, WordsAndPhrase) {
  const Query a = prepare_query("Budget 2024", "all", kNow);
  EXPECT_EQ(a.words, (std::vector<std::string>{"budget", "2024"}));
  EXPECT_EQ(a.phrase, "budget 2024");
  const Query b = prepare_query("\u3000 Annual\t Report\u00a0.pdf  ", "all", kNow);
  EXPECT_EQ(b.words, (std::vector<std::string>{"annual", "report", ".pdf"}));
  EXPECT_EQ(b.phrase, "annual report");
  EXPECT_EQ(prepare_query(".pdf", "all", kNow).phrase, "");
  EXPECT_TRUE(prepare_query(" \u2003 ", "all", kNow).words.empty());
}

TEST(Query, WorkedExamples) {
  const std::int64_t three_days_5h = kNow - 3 * kDay - 5 * 3600;
  EXPECT_EQ(score_of("/h/u/budget-2024.xlsx", three_days_5h, "Budget 2024", "doc"), 472);
  EXPECT_EQ(score_of("/h/u/budget-2024.xlsx", three_days_5h, "budget-2024"), 932);
  EXPECT_EQ(score_of("/h/u/report.pdf", kNow, "report"), 939);
  EXPECT_EQ(score_of("/h/u/ab-ab", kNow, "ab"), 530);
  EXPECT_EQ(score_of("/h/u/xab", kNow, "ab"), 370);
  EXPECT_EQ(score_of("/home/user/Work/plan.docx", kNow - 70 * kDay, "work plan"), 244);
}

// Each rule with a pair of names that it alone orders (same age, same length class).
TEST(Query, EachRuleOrdersAPair) {
  struct Pair {
    const char* rule;
    std::string better, worse, typed;
  };
  const std::vector<Pair> pairs = {
      {"begins the name", "/h/abcxyz.txt", "/h/xyzabc.txt", "abc"},
      {"after a break", "/h/x-abc.txt", "/h/xyabc.txt", "abc"},
      {"after a space", "/h/x abc.txt", "/h/xyabc.txt", "abc"},
      {"after an underscore", "/h/x_abc.txt", "/h/xyabc.txt", "abc"},
      {"name beats folder", "/h/q/zzabc", "/h/abc/zzzzz", "abc"},
      {"phrase equals the stem", "/h/ab cd.txt", "/h/ab cdx.tx", "ab cd"},
      {"phrase contained", "/h/zab cd.txt", "/h/zab_cd.txt", "ab cd"},
      {"shorter name", "/h/abc.txt", "/h/abc-very-long-name.txt", "abc"},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.rule);
    EXPECT_GT(score_of(p.better, kNow, p.typed), score_of(p.worse, kNow, p.typed));
  }
  EXPECT_GT(score_of("/h/abc.txt", kNow, "abc"), score_of("/h/abc.txt", kNow - 3 * kDay, "abc"));
  EXPECT_EQ(score_of("/h/abc", kNow, "abc", "all", false) - score_of("/h/abc", kNow, "abc", "all", true), 15);
}

TEST(Query, AgeSaturates) {
  const std::int64_t base = score_of("/h/a.txt", kNow, "a");
  EXPECT_EQ(score_of("/h/a.txt", kNow + 2 * kDay, "a"), base);
  EXPECT_EQ(score_of("/h/a.txt", kNow - 60 * kDay + 3600, "a"), base - 118);
  EXPECT_EQ(score_of("/h/a.txt", kNow - 365 * kDay, "a"), base - 120);
  EXPECT_EQ(score_of("/h/a.txt", INT64_MIN, "a"), base - 120);
  EXPECT_EQ(score_of("/h/a.txt", INT64_MAX, "a"), base);
}

TEST(Query, EveryWordMustBeFound) {
  EXPECT_EQ(score_of("/h/budget.xlsx", kNow, "budget nothere"), INT64_MIN);
  EXPECT_EQ(score_of("/home/Users/x/plan.txt", kNow, "users plan"), 25 + 220 + 120 - 1);
  // Extension words: exact extension, no points; "." alone wants no extension.
  EXPECT_NE(score_of("/h/Report.PDF", kNow, ".pdf"), INT64_MIN);
  EXPECT_EQ(score_of("/h/report.pdfx", kNow, ".pdf"), INT64_MIN);
  EXPECT_NE(score_of("/h/readme", kNow, "."), INT64_MIN);
  EXPECT_EQ(score_of("/h/readme.md", kNow, "."), INT64_MIN);
  // notes.txt typed whole: +220 for the word, +600 for the phrase equal to the name.
  EXPECT_EQ(score_of("/h/notes.txt", kNow, "notes.txt"), 220 + 600 - 1 + 120);
}

// The folder test of an ASCII word, which both the ranking and each entry's own score use.
TEST(Query, FolderHoldsWordWithAsciiCaseFolded) {
  struct Case {
    std::string_view hay, word;
    bool holds;
  };
  const Case cases[] = {
      {"/h/Re Port/", "re port", true},   {"/h/ab", "ab", true},          {"abc", "abcd", false},
      {"xAbaABAB", "abab", true},          {"aXb", "ab", false},           {"/h/2024/Report/", "2024/report", true},
      {"", "a", false},                   {"A", "a", true},               {"[", "{", false},
      {"/Q/", "q", true},                 {"qQqQx", "qx", true},          {"/h/A-b_C/", "a-b_c", true},
      {"/Long/Folder/Name/Of-Twenty/", "long/folder/name/of-twenty", true},
      {"/Long/Folder/Name/Of-Twenty/", "long/folder/name/of-twentz", false}};
  for (const Case& c : cases) EXPECT_EQ(ascii_contains_ci(c.hay, c.word), c.holds) << c.hay << " / " << c.word;
}

TEST(Query, Kinds) {
  struct Case {
    std::string kind;
    std::string name;
    bool is_dir;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"pdf", "a.pdf", false, true},     {"pdf", "a.PDF", false, true},     {"pdf", "pdf", false, false},
      {"pdf", "x.pdf", true, false},     {"doc", "n.md", false, true},      {"doc", "s.numbers", false, true},
      {"doc", "s.docm", false, false},   {"photo", "p.jpeg", false, true},  {"photo", "p.heic", false, true},
      {"photo", "p.psd", false, false},  {"video", "v.webm", false, true},  {"video", "v.mp3", false, false},
      {"sound", "s.opus", false, true},  {"sound", "s.flac", false, true},  {"folder", "Docs", true, true},
      {"folder", "f.txt", false, false}, {"Folder", "f.txt", false, true},  {"all", "Docs", true, true},
      {"", "x", false, true},            {"PDF", "x.txt", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.name);
    EXPECT_EQ(score_of("/h/" + c.name, kNow, c.name.substr(0, 1), c.kind, c.is_dir) != INT64_MIN, c.passes);
  }
}

TEST(Query, NonAsciiMatching) {
  // é and É match each other through the lower case; ß stays ß; no Turkish tailoring.
  EXPECT_NE(score_of("/h/\xc3\x89t\xc3\xa9.txt", kNow, "\xc3\xa9t\xc3\xa9"), INT64_MIN);
  EXPECT_NE(score_of("/h/\xc3\xa9t\xc3\xa9.txt", kNow, "\xc3\x89T\xc3\x89"), INT64_MIN);
  EXPECT_NE(score_of("/h/Stra\xc3\x9f" "e", kNow, "STRA\xc3\x9f"), INT64_MIN);
  EXPECT_EQ(score_of("/h/Strasse", kNow, "stra\xc3\x9f"), INT64_MIN);
  // İ lower-cases to i and a combining dot above, so plain "istanbul" does not find it, while
  // "İstanbul" typed (lower-cased the same way) does.
  EXPECT_EQ(score_of("/h/\xc4\xb0stanbul", kNow, "istanbul"), INT64_MIN);
  EXPECT_EQ(score_of("/h/\xc4\xb0stanbul", kNow, "\xc4\xb0STANBUL"), 220 + 600 - 1 + 120);
  EXPECT_NE(score_of("/h/\xc4\xb0stanbul", kNow, "i"), INT64_MIN);
  EXPECT_EQ(score_of("/h/Istanbul", kNow, "\xc4\xb1stanbul"), INT64_MIN);  // ı is not i
  // A non-ASCII word found in the folder part through its lower-cased copy.
  EXPECT_EQ(score_of("/h/\xc3\x89T\xc3\x89/plan.txt", kNow, "\xc3\xa9t\xc3\xa9 plan"), 25 + 220 - 1 + 120);
  // An ASCII word in the folder part with letters folded, 16 bytes or more too.
  EXPECT_EQ(score_of("/h/ABCDEFGHIJKLMNOPQRS/x", kNow, "defghijklmnopqrs"), 25 - 0 + 120);
}

TEST(Query, BestSixtyAndTies) {
  IndexList l;
  // 70 equal-scoring files and one better one at the end.
  for (int i = 0; i < 70; ++i) l.add("/h/abc" + std::to_string(i % 10) + ".txt", false, kNow, 0);
  l.add("/h/abc.txt", false, kNow, 0);
  const auto hits = rank_entries(l, prepare_query("abc", "all", kNow));
  ASSERT_EQ(hits.size(), kMaxHits);
  EXPECT_EQ(hits[0].position, 70u);
  // A newcomer equal to the least held score does not enter: the first 59 equal ones stay.
  for (std::size_t i = 1; i < hits.size(); ++i) {
    EXPECT_LT(hits[i].position, 60u);
    EXPECT_LE(hits[i].score, hits[i - 1].score);
  }
}

TEST(Query, NothingTypedIsNewestFiles) {
  IndexList l;
  for (int i = 0; i < 100; ++i) l.add("/h/f" + std::to_string(i) + (i % 2 ? ".pdf" : ".txt"), false, kNow - i, 0);
  l.add("/h/newest-folder", true, kNow + 100, 0);
  auto all = rank_entries(l, prepare_query("  ", "all", kNow));
  ASSERT_EQ(all.size(), 60u);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].position, i);
  auto pdf = rank_entries(l, prepare_query("", "pdf", kNow));
  ASSERT_EQ(pdf.size(), 50u);
  EXPECT_EQ(pdf[0].position, 1u);
  auto folders = rank_entries(l, prepare_query("", "folder", kNow));
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].position, 100u);
}

TEST(Query, FolderLabels) {
  struct Case {
    std::string path;
    std::string profile;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"/home/user/Documents/Work/plan.docx", "/home/user", "Documents \u203a Work"},
      {"/home/user/notes.txt", "/home/user", "Your folder"},
      {"/home/user/Documents", "/home/user", "Your folder"},
      {"/home/user/", "/home/user", "Your folder"},
      {"/srv/Photos/2023/beach.jpg", "/home/user", "/srv/Photos/2023"},
      {"/boot.ini", "/home/user", ""},
      {"/home/user2/x/a.txt", "/home/user", "/home/user2/x"},
      {"/home/user/a//b/c.txt", "/home/user", "a \u203a  \u203a b"},
      {"/srv/x/y.txt", "", "/srv/x"},
      {"plain", "/home/user", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    IndexList l;
    l.add(c.path, false, 0, 0);
    EXPECT_EQ(folder_label(l[0], c.profile), c.shown);
  }
}

TEST(Query, AnswerShape) {
  Index index("/nowhere/search-index.txt");
  auto l = std::make_shared<IndexList>();
  l->add("/home/u/Docs/Report.PDF", false, kNow - 10, 1234);
  l->add("/home/u/other.txt", false, kNow, 1);
  index.publish(l);
  index.set_built_at(kNow - 5);
  const auto a = search_query_answer(index, "report", "all", kNow, "/home/u");
  EXPECT_EQ(a.dump(),
            R"({"hits":[{"path":"/home/u/Docs/Report.PDF","name":"Report.PDF","folder":"Docs","isDir":false,)"
            R"("modified":1699999990,"size":1234}],"total":2,"building":false,"builtAt":1699999995})");
  const auto none = search_query_answer(index, "zzz", "all", kNow, "/home/u");
  EXPECT_TRUE(none["hits"].empty());
  EXPECT_EQ(none["total"], 2u);
}

}  // namespace
}  // namespace ostl::search

namespace ostl::search {
namespace {

// Every entry scored alone, in list order, through a min-heap of 60 by score then position: a
// newcomer enters only above the least score held; the kept ones by score, then in list order.
// `scored` holds each passing entry's (score, position) in list order.
std::vector<Hit> rank_each_alone(const std::vector<std::pair<std::int64_t, std::size_t>>& scored) {
  auto greater = [](const Hit& a, const Hit& b) {
    return a.score != b.score ? a.score > b.score : a.position > b.position;
  };
  std::vector<Hit> heap;
  for (const auto& [s, i] : scored) {
    if (heap.size() < kMaxHits) {
      heap.push_back(Hit{s, i});
      std::push_heap(heap.begin(), heap.end(), greater);
    } else if (s > heap.front().score) {
      std::pop_heap(heap.begin(), heap.end(), greater);
      heap.back() = Hit{s, i};
      std::push_heap(heap.begin(), heap.end(), greater);
    }
  }
  std::sort(heap.begin(), heap.end(),
            [](const Hit& a, const Hit& b) { return a.score != b.score ? a.score > b.score : a.position < b.position; });
  return heap;
}

// The block sweep of rank_entries must find exactly what scoring each entry alone finds: over
// several blocks, with repeated and overlapping occurrences, words at a name's end that run on
// into the next name's bytes, upper case, non-ASCII names and words found only in a folder.
TEST(Query, RankingAgreesWithEachEntrysScore) {
  const std::vector<std::string> parts = {"ab", "aba", "a-b", "b_a", " ab", "AB", "Ab-", "x", "x-", "\xc3\x89t\xc3\xa9",
                                          "\xc3\xa9", "Stra\xc3\x9f" "e", "re", "report", "long-name-of-sixteen", ".pdf",
                                          ".txt", "."};
  const std::vector<std::string> folders = {"/h/", "/h/Ab/", "/h/Ab/x/", "/h/re port/", "/h/\xc3\x89t\xc3\xa9/",
                                            "/h/q/", "/h/q/q/", "/h/re port/Deep/", "/h/re port/Deep/aba/",
                                            "/h/Reports/", "/h/Reports/2024 ab/", "/h/Xab/Report-x/"};
  // Words with "/" in them: no name holds one, but the folder part does, and the names' bytes
  // sit back to back with a separator between them.
  const std::vector<std::string> slash_words = {"/ab", "/x", "/re", "ab/x", "x/", "/", "//", "/q/q", "/h", "b/a",
                                                "re port/deep", "xab/report", "reports/2024", "h/ab/x", "h/re port/deep/aba",
                                                "port/dee"};
  for (std::uint32_t seed : {7u, 11u, 12u, 13u}) {
  std::mt19937 rng(seed);
  IndexList list;
  // The first list spans several blocks of the sweep; the others are smaller, for more rounds.
  for (int i = 0, count = seed == 7 ? 20'000 : 6'000; i < count; ++i) {
    const std::string& folder = folders[rng() % folders.size()];
    std::string name;
    for (unsigned k = 0, n = 1 + rng() % 4; k < n; ++k) name += parts[rng() % parts.size()];
    // One list has every entry of the same age, so that many scores tie at the cut.
    const std::int64_t age = seed == 13 ? 3 * kDay : static_cast<std::int64_t>(rng() % (90 * kDay));
    list.add(folder + name, rng() % 5 == 0, kNow - age, 0);
  }
  list.seal();
  std::vector<std::pair<std::string, std::string>> queries = {
      {"ab", "all"},   {"aba", "all"},        {"a-b", "all"},  {"b ab", "all"},     {"re port", "all"},
      {"ba", "all"},   {"\xc3\xa9t\xc3\xa9", "all"}, {"strasse", "all"}, {"stra\xc3\x9f" "e", "all"},
      {"x .pdf", "all"}, {"ab", "pdf"},     {"ab", "folder"}, {"pdfre", "all"},   {"long-name-of-sixteen", "all"},
      {"of-sixteenab", "all"}, {"q", "doc"}, {"x-x", "all"}, {"zzz", "all"},   {"ab/", "all"},     {"/x/", "all"},
      {"deep", "all"}, {"deep ab", "all"}, {"report", "all"}, {"report aba", "all"}, {"aba report x", "all"},
      {"port .pdf", "all"}, {"reports", "folder"}, {"xab", "all"}, {".txt", "all"}, {"2024 ab", "all"},
      {"\xc3\xa9t\xc3\xa9 ab", "all"}, {"abab", "all"}, {"ab ab aba", "all"},
      {"deep aba x", "all"}, {"re report ab", "all"}, {"ab xab report", "all"}, {"", "all"}, {" ", "folder"},
      {"", "pdf"}, {"aba report", "all"}, {"deep report", "all"}, {"port deep aba", "all"}, {"aba xab", "all"},
      {"report 2024", "all"}, {"aba .pdf", "all"}, {"aba-b report", "folder"}, {"xab report .txt", "all"},
      {"aba aba", "all"}, {"port re", "all"}, {"ab-", "all"}, {"re", "pdf"}, {"a", "all"}, {"b", "all"},
      {"x", "folder"}, {"\xc3\xa9", "all"}, {"a .pdf", "all"}, {"ab .txt", "all"}, {"e", "doc"}, {"t", "all"}};
  for (int k = 0; k < 12; ++k) {
    std::string typed = slash_words[rng() % slash_words.size()];
    if (rng() % 2) typed = parts[rng() % parts.size()] + " " + typed;
    if (rng() % 3 == 0) typed += " " + slash_words[rng() % slash_words.size()];
    queries.emplace_back(typed, rng() % 4 ? "all" : "folder");
  }
  // Asked later too, when every entry has aged, some up to the 60 days that age can cost.
  for (const std::int64_t now : {kNow, kNow + 40 * kDay, kNow + 400 * kDay})
  for (const auto& [typed, kind] : queries) {
    SCOPED_TRACE(typed + " in " + kind + " at " + std::to_string(now));
    const Query q = prepare_query(typed, kind, now);
    std::vector<std::pair<std::int64_t, std::size_t>> scored;
    for (std::size_t i = 0; i < list.size(); ++i) {
      std::int64_t s = 0;
      if (score_entry(list[i], q, s)) scored.emplace_back(s, i);
    }
    const std::vector<Hit> each = rank_each_alone(scored);
    auto want = scored;
    std::sort(want.begin(), want.end(), [](auto& a, auto& b) { return a.first > b.first; });
    for (const RankWay way : {RankWay::fastest, RankWay::sweep, RankWay::postings}) {
    SCOPED_TRACE(static_cast<int>(way));
    const std::vector<Hit> got = rank_entries(list, q, way);
    ASSERT_EQ(got.size(), std::min(want.size(), kMaxHits));
    if (got.empty()) continue;
    const std::int64_t cut = got.back().score;
    std::set<std::size_t> held;
    for (const Hit& h : got) {
      std::int64_t s = 0;
      ASSERT_TRUE(score_entry(list[h.position], q, s));
      EXPECT_EQ(s, h.score);
      held.insert(h.position);
    }
    for (const auto& [s, i] : want) {
      if (s > cut || want.size() <= kMaxHits) {
        EXPECT_TRUE(held.contains(i)) << list[i].path();
      }
    }
    // Entries passed over unscored must be ones that could not have entered: the same hits in
    // the same order as keeping every scored entry by the heap rule.
    ASSERT_EQ(got.size(), each.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].position, each[k].position) << k;
      EXPECT_EQ(got[k].score, each[k].score) << k;
    }
    }
  }
  }
}

// The postings ways take entries out of list order (the names that start with the word first,
// or those whose name holds the most words) and stop once the rest can't enter; the hits must
// still be the ones the list order gives, ties at the cut included.
TEST(Query, EntriesTakenOutOfListOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::int64_t>> entries;  // path, age in days
    const char* typed;
    std::vector<std::size_t> first;  // the positions of the first hits, in order
  };
  auto many = [](const std::string& path, int n, std::int64_t days) {
    return std::vector<std::pair<std::string, std::int64_t>>(static_cast<std::size_t>(n), {path, days});
  };
  auto join = [](std::vector<std::pair<std::string, std::int64_t>> a,
                 const std::vector<std::pair<std::string, std::int64_t>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Case> cases = {
      // 60 old names that hold both words (358 each) and, after them, one name that holds one
      // word twice in a folder that holds the other (404): it comes first, and the one found
      // first leaves.
      {"a name with fewer words scores more", join(many("/h/beta alpha x", 60, 60), {{"/h/beta/alpha-alpha", 0}}),
       "alpha beta", {60, 1, 2}},
      // 60 equal ones, then a better one: the one found first leaves.
      {"ties at the cut, the better one last", join(many("/h/beta/alpha-alpha", 60, 0), {{"/h/alpha beta.txt", 0}}),
       "alpha beta", {60, 1, 2}},
      {"the same with one word", join(many("/h/al-al", 60, 0), {{"/h/al.txt", 0}}), "al", {60, 1, 2}},
      {"names that start with the word, then one that doesn't",
       join(many("/h/alpha", 60, 60), {{"/h/x-alpha", 0}}), "alpha", {0, 1, 2}},
      {"a word of one letter", join(many("/h/a-a", 60, 0), {{"/h/a.txt", 0}}), "a", {60, 1, 2}},
      // Far more than 60 tie at the cut: the first 60 of them in list order stay.
      {"a word of one letter inside many names", join(many("/h/xa.txt", 300, 0), many("/h/b/xa.txt", 300, 0)), "a",
       {0, 1, 2}},
      {"the same with a better one last", join(many("/h/xa.txt", 600, 0), {{"/h/x-a", 0}}), "a", {600, 1, 2}},
      {"a word of two letters inside older names, a newer one last",
       join(many("/h/xab.txt", 600, 30), {{"/h/yyyyyyxab.txt", 0}}), "ab", {600, 1, 2}},
      // Two letters that end a folder's name, with nothing after them there but the separator.
      {"a word of two letters in the folder only", {{"/h/x ab/plan.txt", 0}, {"/h/plan ab.txt", 0}}, "plan ab",
       {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IndexList list;
    for (const auto& [path, days] : c.entries) list.add(path, false, kNow - days * kDay, 0);
    list.seal();
    const Query q = prepare_query(c.typed, "all", kNow);
    const std::vector<Hit> want = rank_entries(list, q, RankWay::sweep);
    ASSERT_GE(want.size(), c.first.size());
    for (std::size_t k = 0; k < c.first.size(); ++k) EXPECT_EQ(want[k].position, c.first[k]) << k;
    for (const RankWay way : {RankWay::fastest, RankWay::postings}) {
      const std::vector<Hit> got = rank_entries(list, q, way);
      ASSERT_EQ(got.size(), want.size()) << static_cast<int>(way);
      for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].position, want[k].position) << k << " way " << static_cast<int>(way);
        EXPECT_EQ(got[k].score, want[k].score) << k << " way " << static_cast<int>(way);
      }
    }
  }
}

TEST(Query, SweepAfterAppendAndTruncate) {
  // The names of appended lists follow on; a cut list leaves no bytes of the names it dropped.
  IndexList list;
  list.add("/h/a/Alpha one", false, kNow, 0);
  list.add("/h/a/beta", false, kNow, 0);
  IndexList more;
  more.add("/h/b/GAMMA.pdf", false, kNow, 0);
  more.add("/h/b/alphabet", false, kNow, 0);
  more.add("/h/b/delta", false, kNow, 0);
  list.append(std::move(more));
  list.truncate(4);
  list.seal();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[2].name_lower, "gamma.pdf");
  EXPECT_EQ(list.extension_of(2), "pdf");
  EXPECT_EQ(list.lower_of(3), "alphabet");
  auto found = [&](const std::string& typed) {
    std::set<std::string> out;
    for (const Hit& h : rank_entries(list, prepare_query(typed, "all", kNow))) out.insert(list[h.position].path());
    return out;
  };
  EXPECT_EQ(found("alpha"), (std::set<std::string>{"/h/a/Alpha one", "/h/b/alphabet"}));
  EXPECT_EQ(found("gamma .pdf"), (std::set<std::string>{"/h/b/GAMMA.pdf"}));
  EXPECT_EQ(found("abeta"), std::set<std::string>{});  // across two names
  EXPECT_EQ(found("/beta"), std::set<std::string>{});  // from the separator before a name
  EXPECT_EQ(found("a/beta"), std::set<std::string>{});
  EXPECT_EQ(found("/a/"), (std::set<std::string>{"/h/a/Alpha one", "/h/a/beta"}));  // the folder part
  EXPECT_EQ(found("delta"), std::set<std::string>{});  // cut off
}

}  // namespace
}  // namespace ostl::search
