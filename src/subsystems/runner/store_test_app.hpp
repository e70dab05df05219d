#pragma once
// Test helper for the activity and savings tests: an App on the headless host with a fake clock,
// and a reader of the main window's event stream.
#include <chrono>
#include <fstream>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/testing.hpp"
#include "core/clock.hpp"
#include "core/store.hpp"

namespace ostl::runner::testing {

// A store file's bytes, or "<missing>".
inline std::string slurp(const std::filesystem::path& p) {
  auto r = core::store::read_file(p);
  return r && *r ? **r : std::string("<missing>");
}
// Writes a store file as a user or an older version would have left it.
inline void spit(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct ClockApp {
  common::testing::TempDir dir;
  std::shared_ptr<platform::sim::Desktop> desktop = std::make_shared<platform::sim::Desktop>();
  std::shared_ptr<core::FakeClock> clock;
  std::unique_ptr<shell::App> app;

  explicit ClockApp(std::int64_t unix_ms = 1'700'000'000'000)
      : clock(std::make_shared<core::FakeClock>(unix_ms)) {
    app = common::testing::make_sim_app(desktop, dir.path(), clock);
  }
  std::filesystem::path app_data() const { return desktop->config_home / platform::kAppIdentifier; }
};

// Runs `body` inside a running app while the main window's event stream is read; answers the
// stream's text once `until` has been seen (or after 10 s).
template <class Body>
std::string run_and_read_events(shell::App& app, const std::string& until, Body body) {
  std::mutex mu;
  std::condition_variable cv;
  std::string text;
  std::thread reader, driver;
  app.set_setup([&](shell::App& a) -> std::expected<void, std::string> {
    auto origin = a.origin();
    reader = std::thread([&, origin, key = a.channel_key()] {
      httplib::Client c(origin);
      c.set_read_timeout(15, 0);
      httplib::Headers h{{"X-Ostrolune-Key", key}, {"X-Ostrolune-Window", "main"}};
      c.Get("/events", h, [&](const char* data, std::size_t n) {
        std::lock_guard g(mu);
        text.append(data, n);
        cv.notify_all();
        return text.find(until) == std::string::npos;
      });
    });
    driver = std::thread([&] {
      // Pings until the stream is surely subscribed, so no event of the body is missed.
      for (int i = 0; i < 200; ++i) {
        a.emit_to("main", "ping", nullptr);
        std::unique_lock g(mu);
        if (cv.wait_for(g, std::chrono::milliseconds(25), [&] { return text.find("ping") != std::string::npos; })) break;
      }
      body();
      {
        std::unique_lock g(mu);
        cv.wait_for(g, std::chrono::seconds(10), [&] { return text.find(until) != std::string::npos; });
      }
      a.post_main([&a] { a.quit(0); });
    });
    return {};
  });
  app.run();
  driver.join();
  reader.join();
  std::lock_guard g(mu);
  return text;
}

}  // namespace ostl::runner::testing
