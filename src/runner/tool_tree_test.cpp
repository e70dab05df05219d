/*
 * Pins down the tool tree: its shape, labels, counts, lookup by id and JSON form. Two recursive
 * walkers visit a node before its children; one hands out the depth, the other the label path, and
 * the tests compare what they collect with fixed numbers and with find_tool. Several numbers
 * depend on one another, so adding or moving a tool means changing several tests together.
 */
#include "runner/tool_tree.hpp"

#include <functional>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ostl::runner {
namespace {

// The caller sets the depth of the starting node; the tests pass 1 for a top group, so a leaf
// right under it has depth 2.
void walk(const ToolNode& node, int depth, const std::function<void(const ToolNode&, int)>& fn) {
  fn(node, depth);
  for (const ToolNode& child : node.children) walk(child, depth + 1, fn);
}

TEST(ToolTree, ShapeOfTheTree) {
  std::size_t leaves = 0;
  std::map<std::string_view, int> id_count;
  for (const ToolNode& top : top_groups()) {
    walk(top, 1, [&](const ToolNode& n, int depth) {
      EXPECT_LE(depth, 3) << n.label;
      EXPECT_FALSE(n.label.empty());
      EXPECT_FALSE(n.hint.empty()) << n.label;
      if (n.is_leaf()) {
        // With the limit above, leaves sit at depth 2 or 3, so a top group is never itself an
        // action.
        EXPECT_GE(depth, 2) << n.label;
        EXPECT_FALSE(n.id.empty()) << n.label;
        ++leaves;
        ++id_count[n.id];
      } else {
        EXPECT_TRUE(n.id.empty()) << n.label;
      }
    });
  }
  EXPECT_EQ(top_groups().size(), 9u);
  EXPECT_EQ(leaves, 112u);
  EXPECT_EQ(id_count.size(), 111u);
  // One id stands in two places: 110 ids once and aud:mp3 twice make the 112 leaves.
  for (const auto& [id, n] : id_count) EXPECT_EQ(n, id == "aud:mp3" ? 2 : 1) << id;
}

TEST(ToolTree, TopGroupsInOrderWithTheirActionCounts) {
  struct Top {
    std::string_view label, hint;
    std::size_t members, actions;
  };
  // members counts direct children, actions the leaves at any depth; the nine action counts add up
  // to the 112 leaves of the shape test.
  const Top expected[] = {
      {"Convert", "file type", 4, 11},    {"Tools", "size & look", 7, 31}, {"PDF", "pages", 6, 10},
      {"Video", "movies", 9, 25},         {"Audio", "sound", 4, 12},       {"Document", "text & data", 5, 5},
      {"Office", "Word, slides, Excel", 3, 3}, {"Actions", "any file", 7, 7}, {"Organize", "many files", 4, 8},
  };
  ASSERT_EQ(top_groups().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const ToolNode& top = top_groups()[i];
    EXPECT_EQ(top.label, expected[i].label);
    EXPECT_EQ(top.hint, expected[i].hint);
    EXPECT_EQ(top.children.size(), expected[i].members) << top.label;
    std::size_t actions = 0;
    walk(top, 1, [&](const ToolNode& n, int) { actions += n.is_leaf(); });
    EXPECT_EQ(actions, expected[i].actions) << top.label;
  }
}

std::vector<std::string_view> member_labels(const ToolNode& g) {
  std::vector<std::string_view> out;
  for (const ToolNode& c : g.children) out.push_back(c.label);
  return out;
}

TEST(ToolTree, VariantGroupsLeaveOutOneLeaf) {
  const ToolNode& pdf = pdf_without_merge();
  EXPECT_EQ(pdf.label, "PDF");
  EXPECT_EQ(pdf.hint, "pages");
  // Merge comes first in the full group, so leaving it out moves Split from index 1 to 0; the
  // address check below counts on that.
  EXPECT_EQ(member_labels(pdf), (std::vector<std::string_view>{"Split", "To text", "To images", "Rotate", "Compress"}));
  const ToolNode& org = organize_without_unzip();
  EXPECT_EQ(org.label, "Organize");
  EXPECT_EQ(org.hint, "many files");
  EXPECT_EQ(member_labels(org), (std::vector<std::string_view>{"Rename", "Sort", "Duplicates"}));
  // The variants share the full groups' nodes.
  EXPECT_EQ(&pdf.children[0], &top_groups()[2].children[1]);
  EXPECT_EQ(&org.children[0], &top_groups()[8].children[0]);
}

TEST(ToolTree, FindToolAnswersLeafAndLabelPath) {
  struct Case {
    std::string_view id, label, hint, path;
  };
  // aud:mp3 has a place under Video and one under Audio; the Video path is expected because that
  // group comes first.
  const Case cases[] = {
      {"fmt:png", "PNG", "lossless", "Convert → Image → PNG"},
      {"img:text", "Text", "words in it", "Convert → Text"},
      {"strip", "Clean", "remove location", "Tools → Clean"},
      {"aud:mp3", "MP3", "sound only", "Video → Convert → MP3"},
      {"pdfx:merge", "Merge", "into one", "PDF → Merge"},
      {"org:unzip", "Unzip", "into a folder", "Organize → Unzip"},
      {"vid:trim", "Trim", "cut start / end", "Video → Trim"},
      {"vid:crop:16:9", "Wide", "16:9", "Video → Crop → Wide"},
      {"pct:50", "Half", "50% size", "Tools → Shrink → Half"},
      {"pdfx:compress:strong", "Strong", "smaller pictures", "PDF → Compress → Strong"},
      {"org:month", "By month", "2026-11…", "Organize → Sort → By month"},
      {"org:lower", "lowercase", "all small", "Organize → Rename → lowercase"},
      {"act:phone", "Phone", "pick up there", "Actions → Phone"},
      {"vid:speed:2", "2× fast", "double speed", "Video → Speed → 2× fast"},
  };
  for (const Case& c : cases) {
    auto found = find_tool(c.id);
    ASSERT_TRUE(found) << c.id;
    EXPECT_EQ(found->node->id, c.id);
    EXPECT_EQ(found->node->label, c.label) << c.id;
    EXPECT_EQ(found->node->hint, c.hint) << c.id;
    EXPECT_EQ(found->path, c.path) << c.id;
    EXPECT_TRUE(found->node->is_leaf());
  }
}

TEST(ToolTree, FindToolAnswersNothingForNonLeaves) {
  // Ids match whole and exactly: other case, added spaces, a cut-off id or a label find nothing.
  // The empty id is what groups carry, and must not answer one of them.
  for (std::string_view id : {"", "Convert", "FMT:PNG", "fmt:png ", " fmt:png", "fmt", "fmt:", "pdfx:rot", "Image"}) {
    EXPECT_FALSE(find_tool(id)) << "'" << id << "'";
  }
}

// labels is a stack shared by the whole walk: a node pushes its label, visits its children and
// pops it, so the vector is as it was when the call returns. Video, Convert and MP3 on it give
// "Video → Convert → MP3".
void walk_paths(const ToolNode& node, std::vector<std::string_view>& labels,
                const std::function<void(const ToolNode&, const std::string&)>& fn) {
  labels.push_back(node.label);
  if (node.is_leaf()) {
    std::string path;
    for (std::string_view l : labels) path += (path.empty() ? "" : " → ") + std::string(l);
    fn(node, path);
  }
  for (const ToolNode& child : node.children) walk_paths(child, labels, fn);
  labels.pop_back();
}

TEST(ToolTree, EveryLeafIsFoundAtItsFirstPlace) {
  std::set<std::string_view> seen;
  std::vector<std::string_view> labels;
  for (const ToolNode& top : top_groups()) {
    walk_paths(top, labels, [&](const ToolNode& n, const std::string& path) {
      auto found = find_tool(n.id);
      // A failed ASSERT leaves only this lambda; the walk goes on with the next leaf.
      ASSERT_TRUE(found) << n.id;
      // insert answers false the second time an id is met, so this walk must meet the leaves in
      // the order find_tool prefers.
      if (!seen.insert(n.id).second) {
        EXPECT_NE(found->node, &n) << n.id;  // a later copy of an id is never the answer
        return;
      }
      EXPECT_EQ(found->node, &n) << n.id;
      EXPECT_EQ(found->path, path) << n.id;
    });
  }
  EXPECT_EQ(seen.size(), 111u);
}

TEST(ToolTree, NodeJsonForm) {
  // An ordered_json keeps keys as they were inserted, which the exact dump texts and the key list
  // below rely on; plain json would sort them.
  const nlohmann::ordered_json pdf = tool_node_json(top_groups()[2]);
  EXPECT_EQ(pdf.at("id"), "");
  EXPECT_EQ(pdf.at("label"), "PDF");
  EXPECT_EQ(pdf.at("children").size(), 6u);
  EXPECT_EQ(pdf.at("children")[0].dump(),
            R"({"id":"pdfx:merge","label":"Merge","hint":"into one","children":[]})");
  EXPECT_EQ(pdf.at("children")[3].at("children")[1].dump(),
            R"({"id":"pdfx:img:jpg","label":"JPG","hint":"smaller","children":[]})");
  std::vector<std::string> keys;
  for (auto it = pdf.begin(); it != pdf.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "hint", "children"}));
}

}  // namespace
}  // namespace ostl::runner
