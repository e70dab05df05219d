#pragma once
// What the page hears of files dragged over a window of the desktop host.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "shell/window.hpp"

namespace ostl::shell {

// Files dragged over a window, as the page hears of them.
struct DragNotice {
  enum class Kind { Enter, Over, Drop, Leave };
  Kind kind;
  std::string label;
  std::vector<std::filesystem::path> paths;  // Enter and Drop
  Point position;                            // physical pixels, relative to the window
};

// The page event of a drag notice: its name and payload.
std::pair<std::string, nlohmann::ordered_json> drag_page_event(const DragNotice& notice);

}  // namespace ostl::shell
