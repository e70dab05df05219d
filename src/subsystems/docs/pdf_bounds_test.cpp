/*
 * Runs a table of PDF tools over PDFs built in memory, on both sides of the limits. One test feeds
 * shapes past a limit and expects a refusal in exact words with no new file; the other feeds
 * shapes under the limits and expects one output file or, from the text tool on a page without
 * words, its own refusal. Both write the bytes to a temporary folder and go through one helper
 * that runs the tool on a spawned thread, because whether deep recursion overflows depends on the
 * stack. The tools of a case share that folder, so each must leave it holding just the source.
 */
#include "docs/pdf_bounds.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/threads.hpp"
#include "docs/hostile_pdfs.hpp"
#include "docs/pdftools.hpp"
#include "docs/test_support.hpp"

namespace ostl::docs {
namespace {

namespace fs = std::filesystem;

// Every PDF tool, run as the program runs it: on a thread with the program's 2 MiB stack.
struct Tool {
  const char* name;
  std::function<runner::Outcome(std::span<const fs::path>)> run;
};
// Merging refuses fewer than two PDFs, so its entry passes the same file twice.
const Tool kTools[] = {
    {"text", [](std::span<const fs::path> p) { return pdfs_to_text(p); }},
    {"split", [](std::span<const fs::path> p) { return split_pdfs(p); }},
    {"compress", [](std::span<const fs::path> p) { return compress_pdfs(p, false); }},
    {"rotate", [](std::span<const fs::path> p) { return rotate_pdfs("pdfx:rot:90", p); }},
    {"merge", [](std::span<const fs::path> p) { return merge_pdfs(std::vector<fs::path>{p[0], p[0]}); }},
    {"pictures", [](std::span<const fs::path> p) { return pdf_pages_to_pictures(p, "png"); }},
};

runner::Outcome on_program_thread(const Tool& tool, const fs::path& file) {
  // Stays in place unless the thread assigns a result, so a tool that never ran shows up as an
  // error. The join comes before the return, which keeps the captured references valid.
  runner::Outcome out = std::unexpected(std::string("not run"));
  const std::vector<fs::path> paths{file};
  core::spawn_thread("pdf-tool", [&] { out = tool.run(paths); }).join();
  return out;
}

std::size_t files_in(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(PdfBounds, HostileShapesAreRefusedByEveryTool) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
    bool every_tool = true;  // else the text tool alone (the bound is the same code for all)
  };
  // The 64 MB case is one byte past the limit for a single stream. In the last case each 60 MB
  // page is within that limit, and only the sum, 300 MB against 256 MB, is refused.
  const Case cases[] = {
      {"page tree 30,000 levels deep", hostile::deep_page_tree(30000), "its page tree is nested too deeply"},
      {"forms nested 30,000 deep", hostile::nested_forms(30000), "its objects are nested too deeply"},
      {"bookmarks 30,000 levels deep", hostile::deep_bookmarks(30000), "its bookmarks are nested too deeply"},
      {"a content stream unpacking past 64 MB", hostile::inflating_pages((64u << 20) + 1),
       "a page's content unpacks to more than 64 MB"},
      {"five pages unpacking to 300 MB", hostile::inflating_pages(60u << 20, 5),
       "its pages' content unpacks to more than 256 MB", false},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path file = dir.write("hostile.pdf", c.bytes);
    for (const Tool& tool : kTools) {
      // The view compares characters; two plain char pointers would compare addresses.
      if (!c.every_tool && std::string_view(tool.name) != "text") continue;
      SCOPED_TRACE(std::string(c.what) + " through " + tool.name);
      auto out = on_program_thread(tool, file);
      ASSERT_FALSE(out) << out->message;
      EXPECT_EQ(out.error(), std::string("Couldn't open hostile.pdf: ") + c.reason);
      EXPECT_EQ(files_in(dir.path()), 1u);  // nothing made beside it
    }
  }
}

TEST(PdfBounds, ShapesWithinTheLimitsStillWork) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* text;  // what the page shows, or nothing when the renderer draws only so deep
  };
  const Case cases[] = {
      {"page tree 900 levels deep", hostile::deep_page_tree(900), "Deep"},
      {"forms nested 900 deep", hostile::nested_forms(900), nullptr},
      {"bookmarks 900 levels deep", hostile::deep_bookmarks(900), "Marked"},
      {"a content stream of 8 MB", hostile::inflating_pages(8u << 20), nullptr},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path file = dir.write("fine.pdf", c.bytes);
    for (const Tool& tool : kTools) {
      SCOPED_TRACE(std::string(c.what) + " through " + tool.name);
      auto out = on_program_thread(tool, file);
      if (std::string_view(tool.name) == "text" && !c.text) {
        // No words on the page: the text tool's own refusal, not a bounds one.
        ASSERT_FALSE(out);
        // A search with rfind from position 0 can match only at the start, so this is a prefix
        // test that leaves the rest of the message open.
        EXPECT_EQ(out.error().rfind("fine.pdf has no text", 0), 0u) << out.error();
        continue;
      }
      ASSERT_TRUE(out) << out.error();
      // Asserted before front() is called, which needs a non-empty list.
      ASSERT_EQ(out->created.size(), 1u);
      const fs::path made = out->created.front();
      if (made.extension() == ".pdf") {
        test::expect_checked(made);
        // The page file still shows the page's words to an outside reader.
        if (c.text) {
          EXPECT_NE(test::run({"pdftotext", made.string(), "-"}).out.find(c.text), std::string::npos);
        }
      }
      // The text pointer can't be null here: the branch above has already moved on for that tool
      // when a case has no words.
      if (std::string_view(tool.name) == "text") {
        EXPECT_NE(test::TempDir::read(made).find(c.text), std::string::npos);
      }
      // Clears the output so the next tool starts with the source alone.
      fs::remove(made);
    }
  }
}

}  // namespace
}  // namespace ostl::docs
