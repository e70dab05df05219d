/*
 * Exercises the Markdown page maker and the clipboard text copier against real temporary files and
 * a simulated desktop. The Markdown tests write sources into a temporary folder, run the converter
 * over a selection and compare the pages on disk with what the rendering functions return for the
 * same text. The clipboard tests set the simulated desktop's state first, call the copier, then
 * read back both the outcome's message and what the clipboard holds. Errors are compared as whole
 * sentences, so a change of wording shows up here.
 */
#include "runner/markdown.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "common/testing.hpp"
#include "core/process.hpp"
#include "platform/sim/sim.hpp"
#include "runner/copy_paths.hpp"

namespace ostl::runner {
namespace {

namespace fs = std::filesystem;

// Binary mode here and in slurp keeps line ends byte for byte, which the CRLF case depends on.
void spit(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Mixes syntax that must be rendered (table, task list, strikethrough, raw HTML) with syntax that
// must stay literal (footnote, bare web address, double hyphen, straight quotes).
constexpr std::string_view kFixture =
    "# Plan\n\n"
    "| Step | Who |\n|---|---|\n| one | me |\n\n"
    "- [ ] open\n- [x] done\n\n"
    "This is ~~gone~~ now[^1] and <span class=\"raw\">raw</span>.\n\n"
    "[^1]: a note\n\n"
    "Visit www.example.com -- \"quoted\"\n";

TEST(Markdown, FixtureRendersTheThreeExtensionsOnly) {
  std::string html = markdown_to_html(kFixture);
  EXPECT_NE(html.find("<thead>"), std::string::npos) << html;
  EXPECT_NE(html.find("<tbody>"), std::string::npos) << html;
  EXPECT_NE(html.find("<del>gone</del>"), std::string::npos) << html;
  EXPECT_NE(html.find("<input type=\"checkbox\" disabled=\"\" /> open"), std::string::npos) << html;
  EXPECT_NE(html.find("<input type=\"checkbox\" checked=\"\" disabled=\"\" /> done"), std::string::npos) << html;
  EXPECT_NE(html.find("<span class=\"raw\">raw</span>"), std::string::npos) << html;
  // No footnotes, no extended autolinks, no smart punctuation.
  EXPECT_NE(html.find("now[^1]"), std::string::npos) << html;
  // With footnotes off, the definition stays in the page as ordinary paragraph text.
  EXPECT_NE(html.find("[^1]: a note"), std::string::npos) << html;
  // The absence of an anchor covers both the bare www address and the footnote mark, since either
  // would have become a link.
  EXPECT_EQ(html.find("<a "), std::string::npos) << html;
  EXPECT_NE(html.find("-- &quot;quoted&quot;"), std::string::npos) << html;
}

TEST(Markdown, PagesBesideTheirSources) {
  common::testing::TempDir dir;
  const fs::path& d = dir.path();
  std::string crlf;
  // Rebuilds the fixture with each "\n" as "\r\n", so notes.txt differs from readme.md in its line
  // ends alone.
  for (char c : kFixture) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  spit(d / "readme.md", kFixture);
  spit(d / "notes.txt", crlf);
  spit(d / "photo.jpg", "not a picture");
  spit(d / "Q&A<1>.markdown", "hi");
  // The picture stands between the convertible files: four paths give three pages, and skipping
  // one must not disturb the order of the rest.
  std::vector<fs::path> paths{d / "readme.md", d / "notes.txt", d / "photo.jpg", d / "Q&A<1>.markdown"};
  auto out = markdown_to_web_pages(paths);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->message, "Made 3 web pages.");
  ASSERT_EQ(out->created, (std::vector<fs::path>{d / "readme.html", d / "notes.html", d / "Q&A<1>.html"}));
  std::string readme = slurp(d / "readme.html");
  EXPECT_EQ(readme, web_page("readme", markdown_to_html(kFixture)));
  // CRLF gives the same page as LF.
  EXPECT_EQ(slurp(d / "notes.html"), web_page("notes", markdown_to_html(kFixture)));
  EXPECT_TRUE(readme.starts_with("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"));
  EXPECT_TRUE(readme.ends_with("</body></html>\n"));
  // The title escapes "<" and leaves "&" and ">" alone, so the stem Q&A<1> becomes Q&A&lt;1>.
  EXPECT_NE(slurp(d / "Q&A<1>.html").find("<title>Q&A&lt;1></title>\n<style>"), std::string::npos);
  // A second run numbers its pages instead of replacing.
  auto again = markdown_to_web_pages(std::vector<fs::path>{d / "readme.md"});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->message, "Made 1 web page.");
  EXPECT_EQ(again->created, std::vector<fs::path>{d / "readme (2).html"});
}

TEST(Markdown, Failures) {
  common::testing::TempDir dir;
  const fs::path& d = dir.path();
  spit(d / "photo.jpg", "x");
  auto none = markdown_to_web_pages(std::vector<fs::path>{d / "photo.jpg"});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "That option needs Markdown files.");
  auto missing = markdown_to_web_pages(std::vector<fs::path>{d / "gone.md"});
  ASSERT_FALSE(missing.has_value());
  // The sentence names the file without its folder.
  EXPECT_EQ(missing.error(), "Couldn't open gone.md: No such file or directory");
  // A folder with a Markdown extension passes the selection by name and fails when it is read.
  fs::create_directory(d / "folder.md");
  auto folder = markdown_to_web_pages(std::vector<fs::path>{d / "folder.md"});
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Couldn't open folder.md: Is a directory");
  // The superuser may write in spite of the permission bits, so the read-only case would succeed
  // there.
  if (!core::running_as_superuser()) {
    fs::create_directory(d / "ro");
    spit(d / "ro" / "a.md", "a");
    fs::permissions(d / "ro", static_cast<fs::perms>(0555));
    // Mode 0555 still lets a.md be read; what fails is creating the page beside it.
    auto ro = markdown_to_web_pages(std::vector<fs::path>{d / "ro" / "a.md"});
    ASSERT_FALSE(ro.has_value());
    EXPECT_EQ(ro.error(), "Permission denied");
    // Write permission comes back before the temporary folder is cleaned up, since a.md can't be
    // deleted from a read-only folder.
    fs::permissions(d / "ro", static_cast<fs::perms>(0755));
  }
}

TEST(CopyPaths, JoinLines) {
  EXPECT_EQ(join_lines(std::vector<std::string>{}), "");
  EXPECT_EQ(join_lines(std::vector<std::string>{"one"}), "one");
  // An empty entry keeps its line: "a", "" and "c" are joined by two line ends, with none after
  // the last.
  EXPECT_EQ(join_lines(std::vector<std::string>{"a", "", "c"}), "a\r\n\r\nc");
}

TEST(CopyPaths, PathsAndNamesReplaceTheClipboard) {
  auto desktop = std::make_shared<platform::sim::Desktop>();
  // Starts with files on the clipboard, so that the later read_files check can show that copying
  // text replaced them.
  desktop->clipboard_files = std::vector<fs::path>{"/old"};
  auto clipboard = platform::sim::make_sim_clipboard(desktop);
  std::uint32_t seq = clipboard->sequence();
  std::vector<fs::path> three{"/home/u/a.txt", "/home/u/b c.md", "/home/u/folder"};
  auto paths = copy_paths_as_text(*clipboard, three, CopyMode::Paths);
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(paths->message, "Copied 3 paths.");
  EXPECT_TRUE(paths->created.empty());
  EXPECT_EQ(*clipboard->read_text(), "/home/u/a.txt\r\n/home/u/b c.md\r\n/home/u/folder");
  EXPECT_FALSE(clipboard->read_files().has_value());  // text is the only format left
  EXPECT_GT(clipboard->sequence(), seq);

  auto one = copy_paths_as_text(*clipboard, std::vector<fs::path>{"/home/u/a.txt"}, CopyMode::Names);
  EXPECT_EQ(one->message, "Copied 1 name.");
  EXPECT_EQ(*clipboard->read_text(), "a.txt");
  auto root = copy_paths_as_text(*clipboard, std::vector<fs::path>{"/", "/x/y"}, CopyMode::Names);
  // The root path has an empty file name, so its line is empty and the text begins with the line
  // end.
  EXPECT_EQ(*clipboard->read_text(), "\r\ny");
  auto none = copy_paths_as_text(*clipboard, std::vector<fs::path>{}, CopyMode::Paths);
  EXPECT_EQ(none->message, "Copied 0 paths.");
  // An empty selection still succeeds and overwrites the earlier text with an empty one.
  EXPECT_EQ(*clipboard->read_text(), "");
}

TEST(CopyPaths, ClipboardFailures) {
  auto desktop = std::make_shared<platform::sim::Desktop>();
  auto clipboard = platform::sim::make_sim_clipboard(desktop);
  std::vector<fs::path> one{"/a"};
  // Five busy opens: the sixth try gets through.
  desktop->clipboard_busy_opens = 5;
  EXPECT_TRUE(copy_paths_as_text(*clipboard, one, CopyMode::Paths).has_value());
  EXPECT_EQ(desktop->clipboard_open_attempts, 6);
  // The attempt counter adds up over calls, so it is reset to count the next call alone.
  desktop->clipboard_open_attempts = 0;
  // More busy opens than there are tries, so the call gives up after the sixth.
  desktop->clipboard_busy_opens = 100;
  auto held = copy_paths_as_text(*clipboard, one, CopyMode::Paths);
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error(),
            "Couldn't use the clipboard: The native clipboard is not accessible due to being held by another party.");
  EXPECT_EQ(desktop->clipboard_open_attempts, 6);
  desktop->clipboard_busy_opens = 0;
  // Opening works again and placing the text fails, which gives a different reason after the same
  // opening words.
  desktop->clipboard_set_fails = true;
  auto set = copy_paths_as_text(*clipboard, one, CopyMode::Names);
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error(),
            "Couldn't use the clipboard: Unknown error while interacting with the clipboard: Could not place the "
            "specified text to the clipboard");
}

TEST(CopyPaths, ThroughTheAppsClipboardService) {
  common::testing::TestApp t;
  // This overload takes the app and an action id; "act:path" gives the whole path, not just q.txt.
  auto out = copy_paths_as_text(*t.app, std::vector<fs::path>{"/p/q.txt"}, "act:path");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->message, "Copied 1 path.");
  // The desktop's state is read under its own mutex because the app shares it.
  std::lock_guard g(t.desktop->mu);
  EXPECT_EQ(t.desktop->clipboard_text, std::optional<std::string>("/p/q.txt"));
}

}  // namespace
}  // namespace ostl::runner
