/*
 * Checks which roots are chosen, what a walk lists below them and which folder names are passed
 * over, using real folder trees made in temporary folders. Some walks get their roots from
 * index_roots, so both steps are tested together, while others are handed roots directly to test
 * the walk alone. Walk results are compared as multisets of paths, because several walkers share
 * the folders and the order of the list is not part of what is expected. The fixture tree needs
 * mkfifo and python3 on the machine that runs the tests.
 */
#include "search/build.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>


#include <cstring>

#include "common/testing.hpp"
#include "core/process.hpp"

namespace ostl::search {
namespace {

namespace fs = std::filesystem;
using common::testing::TempDir;
using common::testing::write;

// Cuts `base` off the front of each path so that expectations don't depend on the temporary
// folder's name; a path outside `base` stays whole and shows up as a mismatch. A multiset keeps
// duplicates, so an entry listed twice fails the comparison.
std::multiset<std::string> paths_of(const IndexList& l, const fs::path& base) {
  std::multiset<std::string> out;
  const std::string b = base.string();
  for (std::size_t i = 0; i < l.size(); ++i) {
    std::string p = l[i].path();
    out.insert(p.starts_with(b) ? p.substr(b.size()) : p);
  }
  return out;
}

TEST(IndexRoots, NormalisedAndNestedOnce) {
  TempDir t;
  const fs::path h = t.path() / "home";
  fs::create_directories(h / "Docs" / "Inner");
  fs::create_directories(t.path() / "other");
  const std::string H = h.string(), O = (t.path() / "other").string();
  // `roots` is compared as a vector, so the order counts too: home comes first, then the kept
  // folders.
  struct Case {
    const char* what;
    std::vector<std::string> folders;
    std::vector<std::string> roots;
  };
  const std::vector<Case> cases = {
      {"the home folder itself", {H, H + "/", H + "/./Docs/.."}, {H}},
      {"a folder inside home", {H + "/Docs"}, {H}},
      {"another case is another folder on POSIX", {t.path().string() + "/HOME"}, {H}},
      {"inner before outer is walked once", {O + "/x", O}, {H, O}},
      {"missing folders are dropped", {O + "/missing", "relative/folder", ""}, {H}},
      {"a lexically equal spelling", {O + "/../other/"}, {H, O}},
  };
  // Must exist before index_roots runs below: "other/x" has to be dropped for lying inside
  // "other", not for being missing.
  fs::create_directories(O + "/x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(index_roots(H, c.folders), c.roots);
  }
  // Without a home folder the extra folders alone make up the roots.
  EXPECT_EQ(index_roots(std::nullopt, {O}), std::vector<std::string>{O});
}

TEST(IndexWalk, FixtureTree) {
  TempDir t;
  const fs::path h = t.path() / "home";
  write(h / "a.txt", "aa");
  write(h / "Docs" / "Plan.DOCX", "x");
  write(h / ".env", "k");                          // hidden files are left out like hidden folders
  write(h / ".bashrc", "");
  // A file whose name merely begins like a skipped folder stays in the list; the skip names are
  // for folders and match the whole name.
  write(h / "node_modules.txt", "");
  write(h / ".git" / "config", "");                // dot folders are not entered
  write(h / ".cache" / "big", "");
  write(h / ".local" / "share" / "Trash" / "files" / "old", "");
  // The mixed case shows that the folder's name is lower-cased before it is compared.
  write(h / "Node_Modules" / "lib.js", "");
  write(h / "proj" / "__pycache__" / "m.pyc", "");
  write(h / "lost+found" / "x", "");
  // This name is not in kIndexSkipNames, yet neither the folder nor its file is expected below.
  write(h / "$Extend" / "y", "");
  write(h / "bad\nname.txt", "");                  // a line break would split the file's line
  write(h / std::string("bad\xff.txt"), "");       // kept byte for byte
  write(h / "Docs" / "loop" / "keep.txt", "");
  fs::create_directory_symlink(h, h / "Docs" / "loop" / "up");  // a loop if links were followed
  fs::create_symlink(h / "a.txt", h / "link.txt");
  write(t.path() / "extra" / "e.md", "");
  // A FIFO and a socket, made by outside programs (a bound socket's file stays after it closes).
  auto made = [](std::vector<std::string> argv) {
    core::ProcessSpec spec;
    spec.argv = std::move(argv);
    auto r = core::run_process(spec);
    return r && r->exit_code == 0;
  };
  ASSERT_TRUE(made({"mkfifo", (h / "pipe").string()}));
  ASSERT_TRUE(made({"python3", "-c", "import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])",
                    (h / "sock").string()}));
  // Makes sure that the socket is really there, so that its absence from the list means it was
  // left out.
  ASSERT_EQ(fs::status(h / "sock").type(), fs::file_type::socket);

  // Times read from the listing's look at each item, folders included.
  const auto at = [](std::int64_t unix_seconds) {
    return fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix_seconds)));
  };
  // The times are set after the last write, since adding an item to Docs would renew that folder's
  // own time.
  fs::last_write_time(h / "a.txt", at(1'600'000'000));
  fs::last_write_time(h / "Docs", at(1'500'000'000));
  auto list = index_walk_roots(index_roots(h.string(), {(t.path() / "extra").string()}));
  std::multiset<std::string> got = paths_of(*list, t.path());
  // The whole result is compared, so anything listed beyond these nine paths fails, including the
  // pipe, the socket and both links.
  const std::multiset<std::string> want = {
      "/home/a.txt", "/home/Docs", "/home/Docs/Plan.DOCX", "/home/node_modules.txt",
      "/home/proj", "/home/bad\xff.txt", "/home/Docs/loop", "/home/Docs/loop/keep.txt", "/extra/e.md"};
  EXPECT_EQ(got, want);
  for (std::size_t i = 0; i < list->size(); ++i) {
    const IndexEntry e = (*list)[i];
    if (e.is_dir) {
      EXPECT_EQ(e.size, 0u);
    }
    if (e.name() == "a.txt") {
      EXPECT_EQ(e.size, 2u);
      EXPECT_EQ(e.modified, 1'600'000'000);
    }
    if (e.name() == "Docs") {
      EXPECT_EQ(e.modified, 1'500'000'000);
    }
    EXPECT_GT(e.modified, 0);
  }
}

// Many folders shared out among the walkers: every entry once, each file with its own size, and
// each folder's entries in one run after its folder line.
TEST(IndexWalk, ManyFoldersOnSeveralWalkers) {
  // The tree has 12 + 12 * 12 + 12 * 12 * 4 = 732 entries. A file's size is the sum of the three
  // numbers in its path, so /home/d2/e5/f3.txt has 10 bytes and a size attached to the wrong file
  // is likely to show.
  TempDir t;
  const fs::path h = t.path() / "home";
  std::multiset<std::string> want;
  for (int a = 0; a < 12; ++a) {
    const std::string top = "/home/d" + std::to_string(a);
    want.insert(top);
    for (int b = 0; b < 12; ++b) {
      const std::string mid = top + "/e" + std::to_string(b);
      want.insert(mid);
      for (int f = 0; f < 4; ++f) {
        const std::string file = mid + "/f" + std::to_string(f) + ".txt";
        // substr(1) drops the leading slash; joining an absolute path would replace the temporary
        // folder instead of extending it.
        write(t.path() / file.substr(1), std::string(static_cast<std::size_t>(a + b + f), 'x'));
        want.insert(file);
      }
    }
  }
  auto list = index_walk_roots(index_roots(h.string(), {}));
  EXPECT_EQ(paths_of(*list, t.path()), want);
  for (std::size_t i = 0; i < list->size(); ++i) {
    const IndexEntry e = (*list)[i];
    if (e.is_dir) continue;
    const std::string p = e.path();
    // Reads the number after the last `c` in the path. This works because no later part of the
    // path repeats the letter: after "d2" come only "/e5/f3.txt", and stoi stops at the first
    // character that is no digit.
    const auto num = [&](char c) { return std::stoi(p.substr(p.rfind(c) + 1)); };
    EXPECT_EQ(e.size, static_cast<std::uint64_t>(num('d') + num('e') + num('f'))) << p;
  }
}

// A root that is a symbolic link is listed through the link (a home folder that is a link to the
// real one is common); links below a root are still neither indexed nor followed.
TEST(IndexWalk, RootsThatAreLinks) {
  TempDir t;
  write(t.path() / "real-home" / "Docs" / "plan.txt", "");
  // This link lies below a root, so "docs-link" is in none of the expected lists.
  fs::create_directory_symlink(t.path() / "real-home" / "Docs", t.path() / "real-home" / "docs-link");
  write(t.path() / "real-extra" / "e.md", "");
  fs::create_directory_symlink(t.path() / "real-home", t.path() / "home");
  fs::create_directory_symlink(t.path() / "real-extra", t.path() / "extra");
  fs::create_symlink(t.path() / "real-extra" / "e.md", t.path() / "file-link");
  struct Case {
    const char* what;
    std::string home;
    std::vector<std::string> folders;
    std::multiset<std::string> want;
  };
  const std::string base = t.path().string();
  // Entries found through a linked root keep the link's spelling: the first case expects
  // /home/Docs, not /real-home/Docs.
  const std::vector<Case> cases = {
      {"the home folder is a link", base + "/home", {}, {"/home/Docs", "/home/Docs/plan.txt"}},
      {"a search folder is a link", base + "/real-home", {base + "/extra"},
       {"/real-home/Docs", "/real-home/Docs/plan.txt", "/extra/e.md"}},
      {"a link to a file is no root", base + "/real-home", {base + "/file-link"},
       {"/real-home/Docs", "/real-home/Docs/plan.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto list = index_walk_roots(index_roots(c.home, c.folders));
    EXPECT_EQ(paths_of(*list, t.path()), c.want);
  }
}

TEST(IndexWalk, UnreadableFolderIsLeftOut) {
  TempDir t;
  const fs::path h = t.path() / "home";
  write(h / "open" / "seen.txt", "");
  write(h / "shut" / "hidden.txt", "");
  fs::permissions(h / "shut", fs::perms::none);
  std::error_code ec;
  // Tried before the walk, while the folder is shut: a user whom permissions don't stop still gets
  // an item from it, and the last check would then prove nothing.
  const bool still_readable = fs::directory_iterator(h / "shut", ec) != fs::directory_iterator();
  auto list = index_walk_roots({h.string()});
  // Opened again before any check or skip, so that no way out of the test leaves the folder shut.
  fs::permissions(h / "shut", fs::perms::owner_all);
  const auto got = paths_of(*list, h);
  EXPECT_TRUE(got.count("/open/seen.txt"));
  // The shut folder is itself an entry, since it is its parent's listing that names it; only its
  // contents are lost.
  EXPECT_TRUE(got.count("/shut"));
  if (still_readable) GTEST_SKIP() << "this user reads every folder (root), so nothing is unreadable";
  EXPECT_FALSE(got.count("/shut/hidden.txt"));
}

TEST(IndexWalk, EntryCapAndEmptyRoots) {
  TempDir t;
  for (int i = 0; i < 50; ++i) write(t.path() / "r" / ("f" + std::to_string(i)), "");
  // With 50 files and a cap of 20 the list must hold exactly 20, even with several walkers adding
  // to it.
  auto capped = index_walk_roots({(t.path() / "r").string()}, 20);
  EXPECT_EQ(capped->size(), 20u);
  // No roots still give a list, an empty one, and not a null pointer.
  EXPECT_TRUE(index_walk_roots({})->empty());
}

// The program's end stops a walk under way: no folder is listed after the stop, and the walk ends
// (here every walker finds the stop at its first folder).
TEST(IndexWalk, AStoppedWalkListsNoMoreFolders) {
  TempDir t;
  for (int i = 0; i < 30; ++i) write(t.path() / "r" / ("d" + std::to_string(i)) / "f.txt", "");
  const std::atomic<bool> stop{true};
  EXPECT_TRUE(index_walk_roots({(t.path() / "r").string(), (t.path() / "r" / "d1").string()}, kMaxEntries, &stop)->empty());
  const std::atomic<bool> go{false};
  // The same tree with the flag unset gives 30 folders and 30 files; the root itself is not an
  // entry.
  EXPECT_EQ(index_walk_roots({(t.path() / "r").string()}, kMaxEntries, &go)->size(), 60u);
}

TEST(IndexWalk, SkipNames) {
  // Each name in the table must match as it stands, which also catches one entered with a capital
  // letter.
  for (std::string_view s : kIndexSkipNames) EXPECT_TRUE(index_skips_folder(s)) << s;
  EXPECT_TRUE(index_skips_folder("Program Files (x86)"));
  EXPECT_TRUE(index_skips_folder("NODE_MODULES"));
  EXPECT_FALSE(index_skips_folder("node_module"));
  EXPECT_FALSE(index_skips_folder("Documents"));
}

}  // namespace
}  // namespace ostl::search
