#pragma once
// A test app on the headless host with the wheel's states and windows.
#include "common/testing.hpp"
#include "shell/headless/headless_host.hpp"
#include "wheel/preview.hpp"
#include "wheel/threads.hpp"
#include "wheel/wheel.hpp"

namespace ostl::wheel::testing_support {

// An App on the headless host with the wheel's states and windows; closes the wheel and waits
// for its threads at the end.
struct WheelApp {
  common::testing::TestApp t;
  shell::HeadlessHost* host = nullptr;

  WheelApp() {
    t.app->states().manage<WheelState>();
    t.app->states().manage<PreviewState>();
    for (const auto& def : t.app->context().windows) t.app->create_window(def);
    host = dynamic_cast<shell::HeadlessHost*>(&t.app->host());
  }
  ~WheelApp() {
    close_wheel(*t.app);
    wait_wheel_threads(*t.app);
  }
  shell::App& app() { return *t.app; }
  WheelState state() {
    return app().states().get<WheelState>().with([](WheelState& w) { return w; });
  }
};

}  // namespace ostl::wheel::testing_support
