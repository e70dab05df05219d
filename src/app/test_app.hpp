/*
 * Builds an App for tests whose desktop is simulated and whose folders lie in a fresh temporary
 * directory, and pairs a command call with a future for its answer. TestApp sets the simulated
 * folders before it creates the services and the App, and keeps a shared handle to the desktop.
 */
#pragma once
// Test helpers: an App on the headless host and a simulated desktop in a temporary folder.
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/commands.hpp"
#include "app/context.hpp"
#include "platform/services.hpp"
#include "platform/sim/sim.hpp"
#include "shell/app.hpp"
#include "shell/host.hpp"

namespace ostl::app::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp fills in the six X characters in place, so it needs a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "ostl-app-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct TestApp {
  // Members are destroyed in reverse order: the App goes first and the folder is removed last.
  TempDir dir;
  std::shared_ptr<platform::sim::Desktop> desktop = std::make_shared<platform::sim::Desktop>();
  std::unique_ptr<shell::App> app;

  TestApp() {
    desktop->config_home = dir.path() / "config";
    desktop->temp = dir.path() / "tmp";
    desktop->home = dir.path() / "home";
    desktop->downloads = dir.path() / "home" / "Downloads";
    shell::AppParts parts;
    parts.services = std::make_unique<platform::Services>(platform::sim::make_sim_services(desktop));
    parts.host = shell::make_headless_host();
    app = std::make_unique<shell::App>(build_app_context(placeholder_assets()), std::move(parts));
  }
  std::filesystem::path app_data() const { return desktop->config_home / platform::kAppIdentifier; }
};

// A call whose answer lands in a future.
struct PendingCall {
  shell::Call call;
  std::future<Answer> answer;
};
inline PendingCall make_call(std::string command, std::string args_json, std::string window = "main") {
  // The promise is shared with respond, so it outlives this function. respond may be called once
  // only, as a second set_value throws.
  auto promise = std::make_shared<std::promise<Answer>>();
  PendingCall p;
  p.answer = promise->get_future();
  p.call.command = std::move(command);
  p.call.args_json = std::move(args_json);
  p.call.window = std::move(window);
  p.call.respond = [promise](Answer a) { promise->set_value(std::move(a)); };
  return p;
}

}  // namespace ostl::app::testing
