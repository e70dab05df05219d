#pragma once
// A test App for the action language and the step runner on the simulated desktop: a clock
// whose sleeps return at once (and move it on), the clipboard subsystem loaded, and a stand-in
// for the window in front that copies its selection on Ctrl+C and records what Ctrl+V pastes.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/clipboard.hpp"
#include "clipboard/snippets.hpp"
#include "common/context.hpp"
#include "common/settings.hpp"
#include "common/testing.hpp"
#include "core/clock.hpp"
#include "platform/sim/sim.hpp"
#include "shell/app.hpp"
#include "shell/host.hpp"
#include "shortcuts/reminders.hpp"

namespace ostl::shortcuts::testing {

// Wednesday 5 March 2025, 08:07:00 UTC.
inline constexpr std::int64_t kStartMs = 1'741'162'020'000;

class InstantClock final : public core::Clock {
 public:
  std::int64_t now_unix() const override { return now_unix_ms() / 1000; }
  std::int64_t now_unix_ms() const override { return kStartMs + slept_ms_; }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(slept_ms_));
  }
  bool wait_for(std::unique_lock<std::mutex>&, std::condition_variable&, std::chrono::milliseconds d,
                const std::function<bool()>& pred) override {
    slept_ms_ += d.count();
    return pred();
  }
  void sleep_for(std::chrono::milliseconds d) override { slept_ms_ += d.count(); }
  std::int64_t slept_ms() const { return slept_ms_; }

 private:
  std::atomic<std::int64_t> slept_ms_{0};
};

struct ActionApp {
  common::testing::TempDir dir;
  std::shared_ptr<platform::sim::Desktop> desktop = std::make_shared<platform::sim::Desktop>();
  std::shared_ptr<InstantClock> clock = std::make_shared<InstantClock>();
  std::unique_ptr<shell::App> app;
  std::mutex mu;
  std::optional<std::string> selection;  // what the window in front hands over on Ctrl+C
  std::vector<std::string> pasted;       // the clipboard's text at each Ctrl+V
  std::vector<std::string> keys;         // "copy" and "paste", in order

  explicit ActionApp(std::shared_ptr<core::Clock> use_clock = nullptr) {
    // A fixed zone one hour east of UTC, written out so that no zone data is needed.
    ::setenv("TZ", "XXX-1", 1);
    auto& d = *desktop;
    d.config_home = dir.path() / "config";
    d.temp = dir.path() / "tmp";
    d.home = dir.path() / "home";
    d.downloads = d.home / "Downloads";
    d.local_data = dir.path() / "data";
    d.pictures = d.home / "Pictures";
    d.foreground = 1;
    d.programs[1] = "/usr/bin/gedit";
    shell::AppParts parts;
    parts.services = std::make_unique<platform::Services>(platform::sim::make_sim_services(desktop));
    parts.host = shell::make_headless_host();
    parts.clock = use_clock ? use_clock : clock;
    app = std::make_unique<shell::App>(common::build_app_context(common::placeholder_assets()), std::move(parts));
    const auto data = d.config_home / platform::kAppIdentifier;
    app->states().manage<common::Store>(common::Store{data / "settings.json", common::Settings{}});
    clipboard::load_clipboard(*app, data, 300, {});
    app->states().manage<Reminders>(Reminders{data / kRemindersFile, {}});
    d.on_keys = [this](const std::vector<platform::KeyEvent>& batch) {
      for (const auto& k : batch) {
        if (k.up) continue;
        if (k.vk == platform::vk::kC) {
          std::lock_guard lock(mu);
          keys.push_back("copy");
          if (selection) set_clipboard(*selection);
        } else if (k.vk == platform::vk::kV) {
          std::lock_guard lock(mu);
          keys.push_back("paste");
          pasted.push_back(clipboard_text().value_or("<none>"));
        }
      }
    };
  }
  ~ActionApp() { desktop->on_keys = nullptr; }

  std::filesystem::path app_data() const { return desktop->config_home / platform::kAppIdentifier; }
  void set_clipboard(const std::string& text) {
    std::lock_guard lock(desktop->mu);
    desktop->clipboard_files.reset();
    desktop->clipboard_picture.reset();
    desktop->clipboard_text = text;
    ++desktop->clipboard_sequence;
  }
  std::optional<std::string> clipboard_text() {
    std::lock_guard lock(desktop->mu);
    return desktop->clipboard_text;
  }
  void select(std::optional<std::string> text) {
    std::lock_guard lock(mu);
    selection = std::move(text);
  }
  std::vector<std::string> notifications() {
    std::lock_guard lock(desktop->mu);
    std::vector<std::string> out;
    for (const auto& [title, body] : desktop->notifications) out.push_back(body);
    return out;
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(desktop->mu);
    return desktop->opened;
  }
};

}  // namespace ostl::shortcuts::testing
