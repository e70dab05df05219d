/*
 * Connects the page's wheel commands to the functions that plan, click, draw and close the wheel,
 * and hands the runner a service that highlights files. Looks sent by the page go through one
 * parser twice: first as the check of the WheelLook[] record, then in wheel_drawn to get typed
 * values. The handlers that act on the wheel answer null whatever the outcome.
 */
#include "wheel/commands.hpp"

#include <cmath>
#include <cstdint>
#include <expected>

#include "common/commands.hpp"
#include "runner/runner.hpp"
#include "wheel/explorer.hpp"
#include "wheel/geometry.hpp"
#include "wheel/plan.hpp"
#include "wheel/threads.hpp"
#include "wheel/wheel.hpp"

namespace ostl::wheel {

namespace {

// One or two looks of the wheel page, each {"path": [indexes], "card": null or {"x", "y",
// "width", "height"}}.
std::expected<std::vector<WheelLook>, std::string> looks_from_json(const common::Json& j) {
  if (!j.is_array() || j.empty() || j.size() > 2) return std::unexpected("one or two looks");
  std::vector<WheelLook> out;
  for (const common::Json& look : j) {
    if (!look.is_object() || !look.contains("path") || !look["path"].is_array()) return std::unexpected("a look's path");
    WheelLook l;
    for (const common::Json& i : look["path"]) {
      // The value is compared as 64 bits before it is narrowed: 4294967295 passes, while
      // 4294967296 is refused instead of wrapping to 0.
      if (!i.is_number_unsigned() || i.get<std::uint64_t>() > 0xffffffffu) return std::unexpected("a path index");
      l.path.push_back(i.get<std::uint32_t>());
    }
    // A missing card and a null card are treated alike: l.card keeps its default.
    if (look.contains("card") && !look["card"].is_null()) {
      const common::Json& c = look["card"];
      double v[4];
      const char* keys[4] = {"x", "y", "width", "height"};
      for (int k = 0; k < 4; ++k) {
        // Each test guards the next, so a key is indexed only once it is known to exist.
        if (!c.is_object() || !c.contains(keys[k]) || !c[keys[k]].is_number()) return std::unexpected("a card's box");
        v[k] = c[keys[k]].get<double>();
        if (!std::isfinite(v[k])) return std::unexpected("a card's box");
      }
      l.card = shell::Rect{v[0], v[1], v[2], v[3]};
    }
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace

void register_commands(common::CommandTable& table) {
  table.attach("wheel_plan", [](const common::Args& args, common::Context&) -> common::Answer {
    return wheel_plan_json(args.texts("paths"));
  });
  table.attach("wheel_click", [](const common::Args&, common::Context& ctx) -> common::Answer {
    (void)wheel_click(ctx.app);
    return nullptr;
  });
  table.attach_record("WheelLook[]", [](const common::Json& j) -> std::expected<common::Json, std::string> {
    // The parsed looks serve only as a check here; the JSON is passed on unchanged.
    if (auto looks = looks_from_json(j); !looks) return std::unexpected(looks.error());
    return j;
  });
  table.attach("wheel_drawn", [](const common::Args& args, common::Context& ctx) -> common::Answer {
    // Looks that fail to parse skip the drawing, and the answer is still null.
    if (auto looks = looks_from_json(args.record("looks"))) wheel_drawn(ctx.app, std::move(*looks));
    return nullptr;
  });
  table.attach("wheel_cancel", [](const common::Args&, common::Context& ctx) -> common::Answer {
    (void)close_wheel(ctx.app);
    return nullptr;
  });
}

void register_run_services(runner::Engines& engines) {
  runner::RunServices services;
  services.flash_in_explorer = [](shell::App& app, std::string name, std::filesystem::path folder,
                                  std::vector<std::filesystem::path> files) {
    // The thread can outlast this call, so it owns the name, folder and files; app is held by
    // reference and must outlive the thread.
    start_wheel_thread(app, "flash", [&app, name = std::move(name), folder = std::move(folder),
                                      files = std::move(files)]() mutable {
      flash_in_explorer(app, std::move(name), std::move(folder), std::move(files));
    });
  };
  engines.add_services(std::move(services));
}

}  // namespace ostl::wheel
