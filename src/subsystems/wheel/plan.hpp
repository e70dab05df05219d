#pragma once
// Which top groups of the tool tree a selection of files gets, and the title in the middle of
// the wheel. Decided from the file names alone: nothing is opened or checked for existence.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostl::runner {
struct ToolNode;
}

namespace ostl::wheel {

struct WheelPlan {
  std::string title;                            // "3 images", "1 file"
  std::vector<const runner::ToolNode*> groups;  // nodes of the constant tool tree, in wheel order
  std::vector<std::filesystem::path> paths;     // a copy of the selection, in the given order
};

// No plan for an empty list. Pure, takes no lock.
std::optional<WheelPlan> wheel_menu_for_files(std::span<const std::filesystem::path> paths);

// The answer of wheel_plan: null for an empty list, else {"title","top"} with every level of
// every group written out.
nlohmann::ordered_json wheel_plan_json(const std::vector<std::string>& paths);

}  // namespace ostl::wheel
