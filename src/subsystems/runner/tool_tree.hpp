#pragma once
// The fixed catalogue of file actions: nine top groups, two variant groups, every leaf with its
// action id, label and hint. Constant data with static lifetime; nothing is built at start.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ostl::runner {

struct ToolNode {
  std::string_view id;  // a leaf's action id; empty for a group
  std::string_view label;
  std::string_view hint;
  std::span<const ToolNode> children;  // empty for a leaf

  bool is_leaf() const { return children.empty(); }
};

// The nine top groups in display (and search) order.
std::span<const ToolNode> top_groups();
// The PDF group without "Merge" (the wheel's choice for one PDF) and the Organize group without
// "Unzip" (for a selection without a zip archive). find_tool never visits them.
const ToolNode& pdf_without_merge();
const ToolNode& organize_without_unzip();

inline constexpr std::string_view kLabelPathSeparator = " \u2192 ";

struct FoundTool {
  const ToolNode* node;  // the constant leaf itself
  std::string path;      // labels from the top group down to the leaf, joined with " → "
};

// The first leaf, walking the nine top groups depth first, whose id equals `id` byte for byte.
std::optional<FoundTool> find_tool(std::string_view id);

// {"id","label","hint","children"} with children always an array.
nlohmann::ordered_json tool_node_json(const ToolNode& node);

}  // namespace ostl::runner
