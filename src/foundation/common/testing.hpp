#pragma once
// Test helpers: an App on the headless host and a simulated desktop in a temporary folder.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/commands.hpp"
#include "common/context.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "platform/services.hpp"
#include "platform/sim/sim.hpp"
#include "shell/app.hpp"
#include "shell/host.hpp"

namespace ostl::common::testing {

class TempDir {
 public:
  TempDir() {
    auto made = core::files::make_temp_dir("ostl-app-");
    if (!made) throw std::runtime_error("the temporary folder could not be made: " + made.error());
    path_ = std::move(*made);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An App on the simulated desktop whose folders lie below `root`; the real clock when none is given,
// the program's own description when no context is.
inline std::unique_ptr<shell::App> make_sim_app(const std::shared_ptr<platform::sim::Desktop>& desktop,
                                                const std::filesystem::path& root,
                                                std::shared_ptr<core::Clock> clock = nullptr,
                                                std::optional<shell::AppContext> context = std::nullopt) {
  desktop->config_home = root / "config";
  desktop->temp = root / "tmp";
  desktop->home = root / "home";
  shell::AppParts parts;
  parts.services = std::make_unique<platform::Services>(platform::sim::make_sim_services(desktop));
  parts.host = shell::make_headless_host();
  parts.clock = std::move(clock);
  if (!context) context = build_app_context(placeholder_assets());
  return std::make_unique<shell::App>(std::move(*context), std::move(parts));
}

struct TestApp {
  TempDir dir;
  std::shared_ptr<platform::sim::Desktop> desktop = std::make_shared<platform::sim::Desktop>();
  std::unique_ptr<shell::App> app;

  TestApp() : TestApp(build_app_context(placeholder_assets())) {}
  // With a description of the program of the test's own (other settings), or a clock of its own.
  explicit TestApp(shell::AppContext context, std::shared_ptr<core::Clock> clock = nullptr) {
    desktop->downloads = dir.path() / "home" / "Downloads";
    app = make_sim_app(desktop, dir.path(), std::move(clock), std::move(context));
  }
  explicit TestApp(std::shared_ptr<core::Clock> clock) : TestApp(build_app_context(placeholder_assets()), std::move(clock)) {}
  std::filesystem::path app_data() const { return desktop->config_home / platform::kAppIdentifier; }
};

// Writes a file as a user or an older version would have left it (creating its folder).
inline void write(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
// A file's bytes; empty when it can't be read.
inline std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A call whose answer lands in a future.
struct PendingCall {
  shell::Call call;
  std::future<Answer> answer;
};
inline PendingCall make_call(std::string command, std::string args_json, std::string window = "main") {
  auto promise = std::make_shared<std::promise<Answer>>();
  PendingCall p;
  p.answer = promise->get_future();
  p.call.command = std::move(command);
  p.call.args_json = std::move(args_json);
  p.call.window = std::move(window);
  p.call.respond = [promise](Answer a) { promise->set_value(std::move(a)); };
  return p;
}

// One answer of the page server: the HTTP status and the body (status 0 when none came).
struct Reply {
  int status = 0;
  std::string body;
};

// Runs the app's loop with `table` as its dispatcher while a client posts each (command, JSON
// body) in order over the page server as the main window; quits after the last answer
// (testing.cpp, which keeps the HTTP client out of every test that includes this header).
std::vector<Reply> post_while_running(shell::App& a, const CommandTable& table,
                                      const std::vector<std::pair<std::string, std::string>>& calls,
                                      int read_timeout_s = 60);

}  // namespace ostl::common::testing
