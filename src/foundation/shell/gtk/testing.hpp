#pragma once
// For the desktop host's tests on the X server of tests/desktop/run.sh: an App on the desktop
// host with the real pages, and what the tests look at the screen with.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/context.hpp"
#include "common/testing.hpp"
#include "core/json.hpp"
#include "core/threads.hpp"
#include "platform/linux/desktop/testing.hpp"
#include "platform/services.hpp"
#include "platform/sim/sim.hpp"
#include "shell/app.hpp"
#include "shell/gtk/gtk_host.hpp"

namespace ostl::shell::testing {

inline bool front_end_built() { return !std::string_view(OSTL_ASSETS_FROM).ends_with("placeholder"); }

#define OSTL_NEEDS_PAGES()                                                                     \
  do {                                                                                         \
    OSTL_NEEDS_X_SERVER();                                                                     \
    if (!::ostl::shell::testing::front_end_built())                                            \
      GTEST_SKIP() << "the front end was not built into this program";                         \
  } while (0)

// An App on the desktop host with the real pages, simulated services, a recording window-event
// handler and two test commands. run() turns the main loop while `body` runs on a thread.
struct DesktopApp {
  common::testing::TempDir dir;
  std::shared_ptr<platform::sim::Desktop> desktop = std::make_shared<platform::sim::Desktop>();
  GtkHost* host = nullptr;
  std::unique_ptr<App> app;
  std::mutex mu;
  std::vector<WindowEvent> events;
  std::vector<std::string> callers;

  DesktopApp() {
    desktop->config_home = dir.path() / "config";
    desktop->temp = dir.path() / "tmp";
    desktop->home = dir.path() / "home";
    auto gtk = GtkHost::create();
    if (!gtk) throw std::runtime_error("no display");
    host = gtk.get();
    AppParts parts;
    parts.services = std::make_unique<platform::Services>(platform::sim::make_sim_services(desktop));
    parts.host = std::move(gtk);
    app = std::make_unique<App>(common::build_app_context(common::embedded_assets()), std::move(parts));
    connect_desktop_host(*host, *app);
    app->set_window_event_handler([this](App& a, WindowEvent& ev) {
      if (ev.kind == WindowEvent::Kind::CloseRequested && ev.label == "main") {
        *ev.prevent_close = true;
        (void)a.window("main")->hide();
      }
      std::lock_guard lock(mu);
      events.push_back(ev);
    });
    app->set_invoke_handler([this](Call&& call) {
      if (call.command == "test_echo") {
        {
          std::lock_guard lock(mu);
          callers.push_back(call.window);
        }
        call.respond(*core::parse_strict(call.args_json));
        return true;
      }
      if (call.command == "test_fail") {
        call.respond(std::unexpected(std::string("It went wrong: ü")));
        return true;
      }
      return false;
    });
  }

  void run(std::function<void()> body) {
    core::Thread worker;
    app->set_setup([&](App& a) -> std::expected<void, std::string> {
      worker = core::spawn_thread("test", [&a, &body] {
        body();
        a.post_main([&a] { a.quit(0); });
      });
      return {};
    });
    EXPECT_EQ(app->run(), 0);
    worker.join();
  }

  std::string script(std::string_view label, const std::string& body) {
    auto r = host->run_script(label, body, std::chrono::seconds(15));
    return r ? *r : "error: " + r.error();
  }
  // Waits until the window's page has loaded its modules.
  bool loaded(std::string_view label) {
    return platform::linux_::testing::eventually(
        [&] {
          return script(label, "return document.readyState === 'complete' && !!window.__OSTL_KEY__") == "true";
        },
        std::chrono::seconds(20));
  }
  std::vector<WindowEvent> seen() {
    std::lock_guard lock(mu);
    return events;
  }
  bool saw(WindowEvent::Kind kind, std::string_view label) {
    for (const auto& e : seen())
      if (e.kind == kind && e.label == label) return true;
    return false;
  }
};

// Imports the shared page module inside the page.
inline const std::string kImport =
    "const m = await import(document.querySelector('link[rel=modulepreload][href*=\"filetypes\"]').href);";

// ImageMagick's own convert (a stand-in may come first on the path).
inline std::string convert_tool() {
  std::error_code ec;
  return std::filesystem::exists("/usr/bin/convert-im6.q16", ec) ? "/usr/bin/convert-im6.q16" : "convert";
}

// The pixels of the screenshot `png` within `fuzz` percent of `colour` in the rectangle.
inline long count_colour(const std::filesystem::path& png, int x, int y, int w, int h, const std::string& colour,
                         int fuzz) {
  auto r = platform::linux_::testing::tool(
      {convert_tool(), png.string(), "-crop",
       std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y), "+repage",
       "-fuzz", std::to_string(fuzz) + "%", "-fill", "#000000", "+opaque", colour, "-fill", "#ffffff", "-opaque",
       colour, "-format", "%[fx:mean*w*h]", "info:"});
  try {
    return std::lround(std::stod(r.out));
  } catch (...) {
    return -1;
  }
}

// Where OSTL_SCREENS asks the screenshots to go; empty when it doesn't.
inline std::filesystem::path screens_dir() {
  const char* d = std::getenv("OSTL_SCREENS");
  return d && *d ? std::filesystem::path(d) : std::filesystem::path();
}

// X, Y, width and height of a visible window whose name matches (and whose width is `width`),
// and its id in `id_out`. (xdotool's Y of a framed window is off by its title bar.)
inline std::optional<std::array<int, 4>> geometry_of_visible(const std::string& name_regex, int width = 0,
                                                             std::string* id_out = nullptr) {
  using platform::linux_::testing::tool;
  std::istringstream ids(tool({"xdotool", "search", "--onlyvisible", "--name", name_regex}).out);
  std::string id;
  while (ids >> id) {
    std::istringstream lines(tool({"xdotool", "getwindowgeometry", "--shell", id}).out);
    std::array<int, 4> v{};
    std::string line;
    while (std::getline(lines, line)) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") v[0] = value;
      if (key == "Y") v[1] = value;
      if (key == "WIDTH") v[2] = value;
      if (key == "HEIGHT") v[3] = value;
    }
    if (width == 0 || v[2] == width) {
      if (id_out) *id_out = id;
      return v;
    }
  }
  return std::nullopt;
}

}  // namespace ostl::shell::testing
