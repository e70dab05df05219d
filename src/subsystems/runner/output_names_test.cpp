#include "runner/output_names.hpp"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing.hpp"

namespace ostl::runner {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p) { std::ofstream(p, std::ios::binary) << "x"; }

TEST(OutputNames, NormalizeExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"JPEG", "jpg"}, {"Tif", "tiff"}, {"TIFF", "tiff"}, {"Png", "png"}, {"jpe", "jpe"}, {"\u00C9", "\u00E9"}};
  for (auto [in, out] : cases) EXPECT_EQ(normalize_extension(in), out) << in;
}

TEST(OutputNames, ExtensionWithDotAndStems) {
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
    common::testing::TempDir dir;
    touch(dir.path() / c.input);
    for (std::string name : c.present) {
      if (name.ends_with('/')) fs::create_directory(dir.path() / name.substr(0, name.size() - 1));
      else touch(dir.path() / name);
    }
    std::optional<std::string_view> tag;
    if (c.tag) tag = *c.tag;
    EXPECT_EQ(converted_output_path(dir.path() / c.input, c.ext, tag), dir.path() / c.expected);
  }
  // A bare name answers a bare name.
  EXPECT_EQ(converted_output_path("ostl-surely-absent.md", "html"), fs::path("ostl-surely-absent.html"));
}

TEST(OutputNames, SamePathIgnoringCase) {
  EXPECT_TRUE(same_path_ignoring_case("/A/IMG_1.JPG", "/a/img_1.jpg"));
  EXPECT_TRUE(same_path_ignoring_case("/x/\u00C9T\u00C9.txt", "/x/\u00E9t\u00E9.TXT"));
  EXPECT_FALSE(same_path_ignoring_case("/a/./b", "/a/b"));
  EXPECT_FALSE(same_path_ignoring_case("/a/b/", "/a/b"));
}

TEST(OutputNames, FreeOutputPath) {
  common::testing::TempDir dir;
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
  EXPECT_EQ(free_output_path(d / "notes.txt", d / "notes (2).txt"), d / "notes (2).txt");
  touch(d / "notes");
  EXPECT_EQ(free_output_path(d / "notes", d / "source.jpg"), d / "notes (2)");
  touch(d / "archive.tar.gz");
  EXPECT_EQ(free_output_path(d / "archive.tar.gz", d / "source.jpg"), d / "archive.tar (2).gz");
}

TEST(OutputNames, RenamePathNeverReplaces) {
  common::testing::TempDir dir;
  const fs::path& d = dir.path();
  touch(d / "IMG_1.JPG");
  EXPECT_TRUE(rename_path(d / "IMG_1.JPG", d / "IMG_1.JPG").has_value());
  ASSERT_TRUE(rename_path(d / "IMG_1.JPG", d / "img_1.jpg").has_value());
  EXPECT_TRUE(fs::exists(d / "img_1.jpg"));
  EXPECT_FALSE(fs::exists(d / "IMG_1.JPG"));
  std::ofstream(d / "other.jpg") << "keep me";
  auto refused = rename_path(d / "img_1.jpg", d / "other.jpg");
  ASSERT_FALSE(refused.has_value());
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
  EXPECT_TRUE(fs::is_symlink(d / "notes.html"));
}

TEST(OutputNames, TwoRacingWritersGetTwoFiles) {
  for (int round = 0; round < 20; ++round) {
    common::testing::TempDir dir;
    const fs::path& d = dir.path();
    touch(d / "photo.jpg");
    std::expected<fs::path, std::string> a, b;
    // Both pick the same free name first; publishing decides who gets it.
    fs::path first = converted_output_path(d / "photo.jpg", "png");
    std::thread ta([&] { a = write_converted(d / "photo.jpg", "png", std::nullopt, "A"); });
    std::thread tb([&] { b = write_converted(d / "photo.jpg", "png", std::nullopt, "B"); });
    ta.join();
    tb.join();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE((*a == first && *b == d / "photo (2).png") || (*b == first && *a == d / "photo (2).png"));
    auto read = [](const fs::path& p) {
      std::ifstream in(p);
      return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    EXPECT_EQ(read(*a), "A");
    EXPECT_EQ(read(*b), "B");
    std::size_t files = 0;
    for (auto& e : fs::directory_iterator(d)) files += e.is_regular_file();
    EXPECT_EQ(files, 3u);  // the source and two outputs, no temporary left
  }
}

}  // namespace
}  // namespace ostl::runner
