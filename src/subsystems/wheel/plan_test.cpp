/*
 * Checks which top groups, title and path copy a selection of file names gives, and how the same
 * plan is written as JSON and answered by the `wheel_plan` command. The names are made up, since
 * no test here creates a file. The first two tests read the plan straight from
 * `wheel_menu_for_files`; the third compares `wheel_plan_json` with `tool_node_json` of the same
 * groups; the last goes through a command table and waits for the answer on a future.
 */
#include "wheel/plan.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/commands.hpp"
#include "common/testing.hpp"
#include "runner/tool_tree.hpp"
#include "wheel/commands.hpp"

namespace ostl::wheel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> labels_of(const WheelPlan& plan) {
  std::vector<std::string> out;
  for (const runner::ToolNode* g : plan.groups) out.emplace_back(g->label);
  return out;
}

std::vector<std::string> child_labels(const runner::ToolNode& g) {
  std::vector<std::string> out;
  for (const runner::ToolNode& c : g.children) out.emplace_back(c.label);
  return out;
}

TEST(WheelPlan, GroupsAndTitleBySelection) {
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::string> groups;
    std::string title;
  };
  // The expected groups keep one fixed order, whatever order the files come in: `song.mp3` before
  // `clip.mp4` still puts Video ahead of Audio. Actions and Organize close each list, even where
  // no name has a known kind.
  const Case cases[] = {
      {{"/a/x.pdf"}, {"PDF", "Actions", "Organize"}, "1 PDF"},
      {{"/a/x.pdf", "/a/y.PDF"}, {"PDF", "Actions", "Organize"}, "2 PDFs"},
      {{"a.pdf", "b.png"}, {"Convert", "Tools", "PDF", "Actions", "Organize"}, "2 files"},
      {{"Photo.JPEG", "Scan.TIF"}, {"Convert", "Tools", "Actions", "Organize"}, "2 images"},
      {{"/p/one.png"}, {"Convert", "Tools", "Actions", "Organize"}, "1 image"},
      {{"x.tga", "y.heic", "z.avif"}, {"Convert", "Tools", "Actions", "Organize"}, "3 images"},
      {{"dance.apng"}, {"Convert", "Tools", "Actions", "Organize"}, "1 image"},
      {{"a.zip"}, {"Actions", "Organize"}, "1 file"},
      {{"/d/.zip", "/d/README", "/d/archive.tar.gz", "/d/Holiday", "/d/.."}, {"Actions", "Organize"}, "5 files"},
      {{"report.docx", "deck.pptx", "book.xlsx"}, {"Office", "Actions", "Organize"}, "3 files"},
      {{"song.mp3", "clip.mp4"}, {"Video", "Audio", "Actions", "Organize"}, "2 files"},
      {{"a.mp3"}, {"Audio", "Actions", "Organize"}, "1 song"},
      {{"a.MKV", "b.3gp"}, {"Video", "Actions", "Organize"}, "2 videos"},
      {{"notes.md", "data.csv"}, {"Document", "Actions", "Organize"}, "2 files"},
      {{"a.png", "b.pdf", "c.mp4", "d.wav", "e.txt", "f.odt", "g.zip", "h.pdf"},
       {"Convert", "Tools", "PDF", "Video", "Audio", "Document", "Office", "Actions", "Organize"},
       "8 files"},
      // An extension that is not valid text matches no kind.
      {{std::string("bad.\xff\xfe"), "ok.png"}, {"Convert", "Tools", "Actions", "Organize"}, "2 files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths.front());
    std::vector<fs::path> paths(c.paths.begin(), c.paths.end());
    auto plan = wheel_menu_for_files(paths);
    ASSERT_TRUE(plan);
    EXPECT_EQ(labels_of(*plan), c.groups);
    EXPECT_EQ(plan->title, c.title);
    EXPECT_EQ(plan->paths, paths);
  }
  EXPECT_FALSE(wheel_menu_for_files({}));
}

TEST(WheelPlan, VariantsDropMergeAndUnzip) {
  const std::vector<fs::path> one_pdf = {"x.pdf"}, two_pdfs = {"x.pdf", "y.pdf"}, with_zip = {"x.pdf", "a.zip"};
  // The group list is copied out of a temporary plan. Its pointers stay valid afterwards because
  // they lead to nodes of the constant tool tree, which also makes the address comparisons below
  // meaningful.
  const auto single = wheel_menu_for_files(one_pdf)->groups;
  const auto full = wheel_menu_for_files(two_pdfs)->groups;
  const auto zipped = wheel_menu_for_files(with_zip)->groups;
  EXPECT_EQ(child_labels(*single.front()), (std::vector<std::string>{"Split", "To text", "To images", "Rotate", "Compress"}));
  EXPECT_EQ(child_labels(*full.front()).front(), "Merge");
  // Merge plus the five entries that a single PDF gets.
  EXPECT_EQ(full.front()->children.size(), 6u);
  // The variants share the full groups' nodes below the top.
  EXPECT_EQ(single.front()->children.data(), full.front()->children.data() + 1);
  EXPECT_EQ(child_labels(*single.back()), (std::vector<std::string>{"Rename", "Sort", "Duplicates"}));
  EXPECT_EQ(child_labels(*zipped.back()), (std::vector<std::string>{"Rename", "Sort", "Duplicates", "Unzip"}));
  // Unzip is the last child, so the shorter list can be a prefix of the longer one and start at
  // the same address; Merge comes first, so leaving it out moves the start by one.
  EXPECT_EQ(single.back()->children.data(), zipped.back()->children.data());
  for (const auto* g : {single.front(), single.back(), zipped.back()}) EXPECT_TRUE(g->id.empty());
}

TEST(WheelPlan, JsonWritesEveryLevel) {
  EXPECT_TRUE(wheel_plan_json({}).is_null());
  const auto j = wheel_plan_json({"/v/clip.mp4"});
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j.at("title"), "1 video");
  ASSERT_EQ(j.at("top").size(), 3u);
  std::vector<std::string> keys;
  // `ordered_json` keeps insertion order, so this also pins that the title is written before the
  // groups.
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "top"}));
  // Each group is written as the tree holds it, down to the leaves.
  const auto plan = wheel_menu_for_files(std::vector<fs::path>{"/v/clip.mp4"});
  for (std::size_t i = 0; i < plan->groups.size(); ++i) {
    EXPECT_EQ(j.at("top")[i], runner::tool_node_json(*plan->groups[i]));
  }
  const auto& video = j.at("top")[0];
  EXPECT_EQ(video.at("id"), "");
  const auto& convert = video.at("children")[0];
  ASSERT_FALSE(convert.at("children").empty());
  const auto& leaf = convert.at("children")[0];
  EXPECT_FALSE(leaf.at("id").get<std::string>().empty());
  // A leaf still carries `children`, as an empty array rather than null or a missing key.
  EXPECT_EQ(leaf.at("children"), nlohmann::ordered_json::array());
}

TEST(WheelPlan, CommandAnswersAndRefusesBadArguments) {
  common::testing::TestApp t;
  common::CommandTable table;
  register_commands(table);
  struct Case {
    std::string args;
    bool ok;
    std::string answer;  // the JSON text, or a piece of the error
  };
  const Case cases[] = {
      {R"({"paths":[]})", true, "null"},
      {R"({"paths":["/a/b.png","/a/c.png","/a/d.png"]})", true, R"("title":"3 images")"},
      {R"({})", false, "paths"},
      {R"({"paths":"/a/b.png"})", false, "paths"},
      {R"({"paths":[1]})", false, "paths"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto p = common::testing::make_call("wheel_plan", c.args);
    // This must be true for the refused arguments as well: a refusal comes back as the error
    // inside the answer, not as a failed call.
    ASSERT_TRUE(common::invoke_handler(table, *t.app, std::move(p.call)));
    // Bounded wait, so an answer that never comes fails the test instead of blocking in `get`.
    ASSERT_EQ(p.answer.wait_for(10s), std::future_status::ready);
    auto a = p.answer.get();
    ASSERT_EQ(a.has_value(), c.ok) << (a ? a->dump() : a.error());
    const std::string text = a ? a->dump() : a.error();
    // `null` has to be the whole text; the other rows look for a piece, which in the refused ones
    // is the name of the bad argument.
    if (c.answer == "null") EXPECT_EQ(text, "null");
    else EXPECT_NE(text.find(c.answer), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace ostl::wheel
