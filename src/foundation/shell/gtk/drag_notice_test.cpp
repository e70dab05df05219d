#include "shell/gtk/drag_notice.hpp"

#include <gtest/gtest.h>

#include <vector>

#include <nlohmann/json.hpp>

namespace ostl::shell {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

TEST(DesktopDrag, PageEventsOfEachKind) {
  const std::vector<fs::path> paths{"/tmp/a b.png"};
  const Point at{12, 34};
  const Json pos = {{"x", 12.0}, {"y", 34.0}};
  struct Case {
    DragNotice::Kind kind;
    const char* event;
    Json payload;
  };
  const std::vector<Case> cases = {
      {DragNotice::Kind::Enter, "shell:drag-enter", Json{{"paths", {"/tmp/a b.png"}}, {"position", pos}}},
      {DragNotice::Kind::Over, "shell:drag-over", Json{{"position", pos}}},
      {DragNotice::Kind::Drop, "shell:drag-drop", Json{{"paths", {"/tmp/a b.png"}}, {"position", pos}}},
      {DragNotice::Kind::Leave, "shell:drag-leave", Json()},
  };
  for (const auto& c : cases) {
    auto [event, payload] = drag_page_event({c.kind, "main", paths, at});
    EXPECT_EQ(event, c.event);
    EXPECT_EQ(payload, c.payload) << c.event;
  }
}

}  // namespace
}  // namespace ostl::shell
