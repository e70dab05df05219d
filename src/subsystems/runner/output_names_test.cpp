/*
 * Checks how output names are derived and how a free one is claimed, using real files in temporary
 * folders. The first tests compare pure name functions against tables; the later ones put files,
 * folders and links in the way and look at which name comes back. Functions that only compute a
 * path are checked by their result, while those that write or rename are also checked by what the
 * disk holds afterwards. The last test runs two writers at once, because a name that was free when
 * computed may be gone when the file is published.
 */
#include "runner/output_names.hpp"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing.hpp"

namespace ostl::runner {
namespace {

namespace fs = std::filesystem;

// Leaves exactly one byte in the file and cuts an existing file down to that byte. Later size and
// content checks rely on this.
void touch(const fs::path& p) { std::ofstream(p, std::ios::binary) << "x"; }

TEST(OutputNames, NormalizeExtension) {
  // Case is folded beyond ASCII, as the accented letter shows. Only some spellings are merged:
  // "JPEG" becomes "jpg" and "Tif" becomes "tiff", but "jpe" stays as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"JPEG", "jpg"}, {"Tif", "tiff"}, {"TIFF", "tiff"}, {"Png", "png"}, {"jpe", "jpe"}, {"\u00C9", "\u00E9"}};
  for (auto [in, out] : cases) EXPECT_EQ(normalize_extension(in), out) << in;
}

TEST(OutputNames, ExtensionWithDotAndStems) {
  // Each row holds path, extension and stem. Only the last dot splits the name, a leading dot does
  // not start an extension, and a final dot is an extension of its own. A trailing slash is
  // ignored, while the root and ".." give two empty strings.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"a.JPG", ".JPG", "a"},        {"a", "", "a"},          {".profile", "", ".profile"},
      {"notes.", ".", "notes"},      {"archive.tar.gz", ".gz", "archive.tar"},
      {"/x/report.final.docx", ".docx", "report.final"},    {"/", "", ""},
      {"dir/..", "", ""},            {"dir/name.txt/", ".txt", "name"},
  };
  for (auto [path, dot, stem] : cases) {
    EXPECT_EQ(extension_with_dot(path), dot) << path;
    EXPECT_EQ(file_stem(path), stem) << path;
  }
}

TEST(OutputNames, ConvertedOutputPathTable) {
  struct Case {
    const char* input;
    const char* ext;
    std::optional<const char*> tag;
    std::vector<const char*> present;  // names already there (a trailing "/" makes a folder)
    const char* expected;
  };
  // When input and requested extension normalize to the same format and no tag is given, the name
  // gets "(copy)". So photo.JPEG to jpg gives "photo (copy).jpg", and if that is taken the number
  // goes inside the same brackets: "photo (copy 2).jpg". The extension is written as requested, so
  // "tif" does not turn into "tiff" in the result.
  const Case cases[] = {
      {"photo.jpg", "png", {}, {}, "photo.png"},
      {"photo.jpg", "png", {}, {"photo.png"}, "photo (2).png"},
      {"photo.jpg", "png", {}, {"photo.png", "photo (2).png"}, "photo (3).png"},
      {"photo.JPEG", "jpg", {}, {}, "photo (copy).jpg"},
      {"photo.JPEG", "jpg", {}, {"photo (copy).jpg"}, "photo (copy 2).jpg"},
      {"photo.JPG", "jpg", {}, {}, "photo (copy).jpg"},
      {"scan.tif", "tiff", {}, {}, "scan (copy).tiff"},
      {"scan.TIFF", "tif", {}, {}, "scan (copy).tif"},
      {"photo.jpg", "jpg", "small", {}, "photo (small).jpg"},
      {"photo.jpg", "webp", "small", {"photo (small).webp"}, "photo (small 2).webp"},
      {"README", "pdf", {}, {}, "README.pdf"},
      {".profile", "txt", {}, {}, ".profile.txt"},
      {"archive.tar.gz", "zip", {}, {}, "archive.tar.zip"},
      {"notes.", "txt", {}, {}, "notes.txt"},
      {"photo.jpg", "png", {}, {"photo.png/"}, "photo (2).png"},  // a folder named like a file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.ext);
    // A new folder for each row, since a name left over from an earlier row would count as taken
    // and shift the expected number.
    common::testing::TempDir dir;
    touch(dir.path() / c.input);
    for (std::string name : c.present) {
      if (name.ends_with('/')) fs::create_directory(dir.path() / name.substr(0, name.size() - 1));
      else touch(dir.path() / name);
    }
    std::optional<std::string_view> tag;
    // The tag is read only when the row has one; otherwise it stays unset, which is what selects
    // the plain or "(copy)" name.
    if (c.tag) tag = *c.tag;
    EXPECT_EQ(converted_output_path(dir.path() / c.input, c.ext, tag), dir.path() / c.expected);
  }
  // A bare name answers a bare name.
  EXPECT_EQ(converted_output_path("ostl-surely-absent.md", "html"), fs::path("ostl-surely-absent.html"));
}

TEST(OutputNames, SamePathIgnoringCase) {
  EXPECT_TRUE(same_path_ignoring_case("/A/IMG_1.JPG", "/a/img_1.jpg"));
  EXPECT_TRUE(same_path_ignoring_case("/x/\u00C9T\u00C9.txt", "/x/\u00E9t\u00E9.TXT"));
  // The comparison works on the text of the path. A "." component or a trailing slash makes two
  // paths differ, even where they would lead to the same place.
  EXPECT_FALSE(same_path_ignoring_case("/a/./b", "/a/b"));
  EXPECT_FALSE(same_path_ignoring_case("/a/b/", "/a/b"));
}

TEST(OutputNames, FreeOutputPath) {
  common::testing::TempDir dir;
  // The second argument of free_output_path is the file about to take the name. A name held by
  // that very file does not count as taken; a name held by another file does.
  const fs::path& d = dir.path();
  touch(d / "IMG_0001.jpg");
  touch(d / "source.jpg");
  EXPECT_EQ(free_output_path(d / "free.jpg", d / "source.jpg"), d / "free.jpg");
  EXPECT_EQ(free_output_path(d / "IMG_0001.jpg", d / "source.jpg"), d / "IMG_0001 (2).jpg");
  // The source itself in the way (by identity: a hard link stands in for a case-insensitive alias).
  fs::create_hard_link(d / "source.jpg", d / "alias.jpg");
  EXPECT_EQ(free_output_path(d / "alias.jpg", d / "source.jpg"), d / "alias.jpg");
  // A numbered candidate that is the source keeps the source's name.
  touch(d / "notes.txt");
  touch(d / "notes (2).txt");
  // notes.txt is a different file, so the search moves to "notes (2).txt". That is the source
  // itself, so it is accepted there instead of going on to "notes (3).txt".
  EXPECT_EQ(free_output_path(d / "notes.txt", d / "notes (2).txt"), d / "notes (2).txt");
  touch(d / "notes");
  EXPECT_EQ(free_output_path(d / "notes", d / "source.jpg"), d / "notes (2)");
  touch(d / "archive.tar.gz");
  // The number goes before the last extension only, so ".tar" is treated as part of the stem.
  EXPECT_EQ(free_output_path(d / "archive.tar.gz", d / "source.jpg"), d / "archive.tar (2).gz");
}

TEST(OutputNames, RenamePathNeverReplaces) {
  common::testing::TempDir dir;
  const fs::path& d = dir.path();
  touch(d / "IMG_1.JPG");
  // Renaming a file to its own name succeeds, although the target name exists.
  EXPECT_TRUE(rename_path(d / "IMG_1.JPG", d / "IMG_1.JPG").has_value());
  ASSERT_TRUE(rename_path(d / "IMG_1.JPG", d / "img_1.jpg").has_value());
  EXPECT_TRUE(fs::exists(d / "img_1.jpg"));
  // Holds only on a file system that tells case apart; elsewhere the old spelling would still find
  // the renamed file.
  EXPECT_FALSE(fs::exists(d / "IMG_1.JPG"));
  // The content differs from the "x" that touch writes, so a replaced file would show up in the
  // comparison below.
  std::ofstream(d / "other.jpg") << "keep me";
  auto refused = rename_path(d / "img_1.jpg", d / "other.jpg");
  ASSERT_FALSE(refused.has_value());
  // The exact system error text is part of what is expected, here and for the missing source
  // below.
  EXPECT_EQ(refused.error(), "File exists");
  std::ifstream in(d / "other.jpg");
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "keep me");
  auto missing = rename_path(d / "nothing", d / "else");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");
  // Renaming to a taken name through the free-name road moves on to the next name.
  auto moved = rename_to_free_path(d / "img_1.jpg", d / "other.jpg");
  ASSERT_TRUE(moved.has_value());
  // This also shows that the refused rename left img_1.jpg in place, since the same file is moved
  // here.
  EXPECT_EQ(*moved, d / "other (2).jpg");
}

TEST(OutputNames, DanglingLinkIsNeverReplaced) {
  common::testing::TempDir dir;
  const fs::path& d = dir.path();
  touch(d / "notes.md");
  fs::create_symlink(d / "nowhere", d / "notes.html");  // looks free, but a name is there
  auto written = write_converted(d / "notes.md", "html", std::nullopt, "page");
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, d / "notes (2).html");
  // is_symlink looks at the link itself. fs::exists would follow it to the absent target and
  // answer false even with the link intact.
  EXPECT_TRUE(fs::is_symlink(d / "notes.html"));
}

// Every free-name road takes a name as taken when anything is there in any form, a link that
// leads nowhere too, so that nothing is ever written through or over a link; and it goes on past
// such a name further down the sequence.
TEST(OutputNames, ANameInAnyFormIsTaken) {
  common::testing::TempDir dir;
  const fs::path& d = dir.path();
  // Holds one byte. The write_converted road writes the three bytes of "new", so writing through a
  // link to this file would change the size checked at the end.
  touch(d / "elsewhere.txt");
  fs::create_directory(d / "elsewhere");
  struct Holder {
    const char* what;
    // A plain function pointer takes only lambdas without captures, so the top folder is passed in
    // as an argument.
    void (*make)(const fs::path& at, const fs::path& d);
    bool taken;
  };
  const Holder holders[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}, false},
      {"a file", [](const fs::path& at, const fs::path&) { touch(at); }, true},
      {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, true},
      {"a link to a file", [](const fs::path& at, const fs::path& top) { fs::create_symlink(top / "elsewhere.txt", at); }, true},
      {"a link to a folder", [](const fs::path& at, const fs::path& top) { fs::create_directory_symlink(top / "elsewhere", at); },
       true},
      {"a link that leads nowhere", [](const fs::path& at, const fs::path& top) { fs::create_symlink(top / "nowhere", at); }, true},
  };
  using Road = fs::path (*)(const fs::path& folder);
  // Each road starts from out.md and aims at out.txt, so one expected name fits them all. The
  // first three only compute a path; the last two create or move a file, and their value() throws
  // if that failed.
  const std::pair<const char*, Road> roads[] = {
      {"unique_path", [](const fs::path& f) { return unique_path(f / "out.txt"); }},
      {"converted_output_path", [](const fs::path& f) { return converted_output_path(f / "out.md", "txt"); }},
      {"free_output_path", [](const fs::path& f) { return free_output_path(f / "out.txt", f / "out.md"); }},
      {"write_converted", [](const fs::path& f) { return write_converted(f / "out.md", "txt", std::nullopt, "new").value(); }},
      {"rename_to_free_path", [](const fs::path& f) { return rename_to_free_path(f / "out.md", f / "out.txt").value(); }},
  };
  int n = 0;
  for (const Holder& h : holders) {
    for (const auto& [road, run] : roads) {
      // The holder at the first name, and again at the second one behind a plain file.
      for (const bool second : {false, true}) {
        // Six holders, five roads and two positions make 60 separate folders, so no run sees what
        // another left behind.
        const fs::path f = d / std::to_string(n++);
        fs::create_directory(f);
        touch(f / "out.md");
        if (second) touch(f / "out.txt");
        const fs::path held = f / (second ? "out (2).txt" : "out.txt");
        h.make(held, d);
        // A holder that takes its name pushes the result one step on. At the first name that means
        // "out (2).txt" instead of "out.txt", at the second name "out (3).txt" instead of "out
        // (2).txt".
        const char* want = !second ? (h.taken ? "out (2).txt" : "out.txt") : (h.taken ? "out (3).txt" : "out (2).txt");
        EXPECT_EQ(run(f), f / want) << road << " with " << h.what << (second ? " at the second name" : "");
        if (h.taken) {
          // symlink_status does not follow links, so a link that leads nowhere still counts as
          // being there.
          EXPECT_TRUE(fs::exists(fs::symlink_status(held))) << road << " with " << h.what;
        }
      }
    }
  }
  // Nothing was written through a link.
  EXPECT_EQ(fs::file_size(d / "elsewhere.txt"), 1u);
  EXPECT_TRUE(fs::is_empty(d / "elsewhere"));
  // Writing through the dangling link would have created its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(d / "nowhere")));
}

TEST(OutputNames, TwoRacingWritersGetTwoFiles) {
  for (int round = 0; round < 20; ++round) {
    common::testing::TempDir dir;
    const fs::path& d = dir.path();
    touch(d / "photo.jpg");
    std::expected<fs::path, std::string> a, b;
    // Both pick the same free name first; publishing decides who gets it.
    fs::path first = converted_output_path(d / "photo.jpg", "png");
    // Each thread assigns only its own result, and both are joined before the results are read.
    // The joins also come before the ASSERT, which may leave the function: destroying a thread
    // that is still joinable ends the program.
    std::thread ta([&] { a = write_converted(d / "photo.jpg", "png", std::nullopt, "A"); });
    std::thread tb([&] { b = write_converted(d / "photo.jpg", "png", std::nullopt, "B"); });
    ta.join();
    tb.join();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    // Either writer may win. The winner has the name computed before the threads started, and the
    // loser has the next one in the sequence.
    EXPECT_TRUE((*a == first && *b == d / "photo (2).png") || (*b == first && *a == d / "photo (2).png"));
    auto read = [](const fs::path& p) {
      std::ifstream in(p);
      return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    // Checks that each returned path holds that writer's own text, so the two outputs were neither
    // swapped nor mixed.
    EXPECT_EQ(read(*a), "A");
    EXPECT_EQ(read(*b), "B");
    std::size_t files = 0;
    for (auto& e : fs::directory_iterator(d)) files += e.is_regular_file();
    EXPECT_EQ(files, 3u);  // the source and two outputs, no temporary left
  }
}

}  // namespace
}  // namespace ostl::runner
