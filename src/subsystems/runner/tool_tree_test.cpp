#include "runner/tool_tree.hpp"

#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ostl::runner {
namespace {

// Every node of the nine top groups, depth first, with its depth (1 for a top group) and the
// labels from its top group down to it.
struct Visit {
  const ToolNode& node;
  int depth;
  std::string path;
};

void walk(const ToolNode& node, int depth, const std::string& above, const std::function<void(const Visit&)>& fn) {
  const std::string path = above.empty() ? std::string(node.label) : above + std::string(kLabelPathSeparator) + std::string(node.label);
  fn(Visit{node, depth, path});
  for (const ToolNode& child : node.children) walk(child, depth + 1, path, fn);
}

void walk_tree(const std::function<void(const Visit&)>& fn) {
  for (const ToolNode& top : top_groups()) walk(top, 1, "", fn);
}

std::size_t leaves_below(const ToolNode& node) {
  std::size_t n = 0;
  walk(node, 1, "", [&](const Visit& v) { n += v.node.is_leaf(); });
  return n;
}

TEST(ToolTree, EveryNodeKeepsTheRules) {
  std::size_t leaves = 0;
  std::map<std::string_view, int> id_count;
  walk_tree([&](const Visit& v) {
    const ToolNode& n = v.node;
    EXPECT_LE(v.depth, 3) << v.path;
    EXPECT_FALSE(n.label.empty()) << v.path;
    EXPECT_FALSE(n.hint.empty()) << v.path;
    if (n.is_leaf()) {
      EXPECT_GE(v.depth, 2) << v.path;  // no action stands alone on the top ring
      EXPECT_FALSE(n.id.empty()) << v.path;
      ++leaves;
      ++id_count[n.id];
    } else {
      EXPECT_TRUE(n.id.empty()) << v.path;
    }
  });
  EXPECT_EQ(top_groups().size(), 9u);
  EXPECT_EQ(leaves, 112u);
  EXPECT_EQ(id_count.size(), 111u);
  // MP3 is offered under Video and under Audio; every other action has one place.
  for (const auto& [id, n] : id_count) EXPECT_EQ(n, id == "aud:mp3" ? 2 : 1) << id;
}

TEST(ToolTree, TopGroupsInOrderWithTheirActionCounts) {
  // The catalogue's outline, the one summary of the table kept here; the rest is walked.
  struct Top {
    std::string_view label, hint;
    std::size_t members, actions;
  };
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
    EXPECT_EQ(leaves_below(top), expected[i].actions) << top.label;
  }
}

// A variant is its full group without the one leaf `dropped`, made of the full group's nodes.
void expect_variant(const ToolNode& variant, const ToolNode& full, std::string_view dropped) {
  EXPECT_EQ(variant.label, full.label);
  EXPECT_EQ(variant.hint, full.hint);
  EXPECT_TRUE(variant.id.empty());
  std::vector<const ToolNode*> kept;
  std::size_t dropped_count = 0;
  for (const ToolNode& c : full.children) {
    if (c.is_leaf() && c.id == dropped) ++dropped_count;
    else kept.push_back(&c);
  }
  EXPECT_EQ(dropped_count, 1u) << full.label << " has no single " << dropped;
  ASSERT_EQ(variant.children.size(), kept.size()) << full.label;
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(&variant.children[i], kept[i]) << full.label << " " << i;
}

const ToolNode& top_group(std::string_view label) {
  for (const ToolNode& top : top_groups())
    if (top.label == label) return top;
  throw std::logic_error("no top group " + std::string(label));
}

TEST(ToolTree, VariantGroupsLeaveOutOneLeaf) {
  expect_variant(pdf_without_merge(), top_group("PDF"), "pdfx:merge");
  expect_variant(organize_without_unzip(), top_group("Organize"), "org:unzip");
}

TEST(ToolTree, EveryLeafIsFoundAtItsFirstPlace) {
  std::set<std::string_view> seen;
  walk_tree([&](const Visit& v) {
    const ToolNode& n = v.node;
    if (!n.is_leaf()) return;
    auto found = find_tool(n.id);
    ASSERT_TRUE(found) << n.id;
    EXPECT_TRUE(found->node->is_leaf()) << n.id;
    EXPECT_EQ(found->node->id, n.id);
    if (!seen.insert(n.id).second) {
      EXPECT_NE(found->node, &n) << n.id;  // a later copy of an id is never the answer
      return;
    }
    EXPECT_EQ(found->node, &n) << n.id;
    EXPECT_EQ(found->path, v.path) << n.id;
  });
  EXPECT_EQ(seen.size(), 111u);
}

TEST(ToolTree, FindToolAnswersNothingForNonLeaves) {
  std::set<std::string_view> ids;
  walk_tree([&](const Visit& v) {
    if (v.node.is_leaf()) ids.insert(v.node.id);
  });
  // Group labels, and near misses of every action id: ids match byte for byte only.
  std::vector<std::string> misses = {"", "fmt", "fmt:", "pdfx:rot"};
  walk_tree([&](const Visit& v) {
    const ToolNode& n = v.node;
    if (!n.is_leaf()) {
      misses.emplace_back(n.label);
      return;
    }
    std::string upper(n.id);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    misses.push_back(upper);
    misses.push_back(std::string(n.id) + " ");
    misses.push_back(" " + std::string(n.id));
    if (auto colon = n.id.rfind(':'); colon != std::string_view::npos) misses.emplace_back(n.id.substr(0, colon + 1));
  });
  for (const std::string& id : misses) {
    if (ids.contains(id)) continue;  // "FMT:PNG"-like forms are never ids, but a prefix may be one
    EXPECT_FALSE(find_tool(id)) << "'" << id << "'";
  }
}

TEST(ToolTree, NodeJsonForm) {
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

// The JSON form of a node holds the node's own fields and, in order, its children's forms.
void expect_json_mirrors(const nlohmann::ordered_json& j, const ToolNode& n) {
  EXPECT_EQ(j.at("id"), n.id);
  EXPECT_EQ(j.at("label"), n.label);
  EXPECT_EQ(j.at("hint"), n.hint);
  ASSERT_TRUE(j.at("children").is_array()) << n.label;
  ASSERT_EQ(j.at("children").size(), n.children.size()) << n.label;
  for (std::size_t i = 0; i < n.children.size(); ++i) expect_json_mirrors(j.at("children")[i], n.children[i]);
}

TEST(ToolTree, NodeJsonFormOfEveryTopGroup) {
  for (const ToolNode& top : top_groups()) expect_json_mirrors(tool_node_json(top), top);
}

}  // namespace
}  // namespace ostl::runner
