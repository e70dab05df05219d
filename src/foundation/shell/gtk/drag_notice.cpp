#include "shell/gtk/drag_notice.hpp"

#include <nlohmann/json.hpp>

#include "core/paths.hpp"

namespace ostl::shell {

using Json = nlohmann::ordered_json;

std::pair<std::string, Json> drag_page_event(const DragNotice& notice) {
  const Json position = {{"x", notice.position.x}, {"y", notice.position.y}};
  auto with_paths = [&] {
    Json paths = Json::array();
    for (const auto& p : notice.paths) paths.push_back(core::path_to_utf8(p));
    return Json{{"paths", std::move(paths)}, {"position", position}};
  };
  switch (notice.kind) {
    case DragNotice::Kind::Enter:
      return {"shell:drag-enter", with_paths()};
    case DragNotice::Kind::Over:
      return {"shell:drag-over", Json{{"position", position}}};
    case DragNotice::Kind::Drop:
      return {"shell:drag-drop", with_paths()};
    case DragNotice::Kind::Leave:
      break;
  }
  return {"shell:drag-leave", Json()};
}

}  // namespace ostl::shell
