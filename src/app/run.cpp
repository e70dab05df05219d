#include "app/run.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "common/commands.hpp"
#include "common/context.hpp"
#include "app/key_words.hpp"
#include "app/register.hpp"
#include "app/shell_commands.hpp"
#include "common/services.hpp"
#include "app/setup.hpp"
#include "app/window_events.hpp"
#include "core/clock.hpp"
#include "core/encode.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/threads.hpp"
#include "platform/services.hpp"
#include "platform/stop_signal.hpp"
#include "runner/runner.hpp"
#include "shell/app.hpp"
#include "shell/desktop_host.hpp"
#include "shell/host.hpp"
#include "wheel/preview.hpp"
#include "wheel/wheel.hpp"

namespace ostl::app {

using namespace common;

namespace {

constexpr std::size_t kContextStack = 8'388'608;
constexpr const char* kHeadlessFlag = "--headless";

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

// ---- ending: Quit, SIGTERM and SIGINT ----

// From the first stop on, the process ends within this time whatever still runs.
constexpr auto kStopLimit = std::chrono::milliseconds(2700);

// Every child process is ended at once (its run removes its temporary output and publishes
// nothing), long work inside the process sees the stop token, and a last thread ends the process
// at the limit. Calls in flight and file jobs get until then to clean up.
class Stopping {
 public:
  explicit Stopping(shell::App& app) : app_(app) {}
  void begin() {
    std::call_once(once_, [this] {
      deadline_ = app_.clock().steady_now() + kStopLimit;
      core::stop_all_children();
      try {
        core::spawn_thread("stop-limit", [this] {
          app_.clock().sleep_for(kStopLimit);
          std::fflush(nullptr);
          std::quick_exit(0);
        }).detach();
      } catch (const std::exception&) {
        // Without the thread the waits below still end at the limit.
      }
    });
  }
  // Waits for the file jobs that are still cleaning up, until the limit.
  void wait_for_jobs() {
    begin();
    while (runner::busy_jobs(app_) > 0 && app_.clock().steady_now() < deadline_) {
      app_.clock().sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  shell::App& app_;
  std::once_flag once_;
  std::chrono::steady_clock::time_point deadline_{};
};

// Waits for stop requests until the end of the run (the destructor closes the wait).
class SignalThread {
 public:
  SignalThread(shell::App& app, platform::StopSignal& stop, Stopping& stopping)
      : stop_(stop), thread_(core::spawn_thread("signals", [&app, &stop, &stopping] {
          while (stop.wait()) {
            stopping.begin();
            app.post_main([&app] { app.quit(0); });
          }
        })) {}
  ~SignalThread() {
    stop_.close();
    if (thread_.joinable()) thread_.join();
  }
  SignalThread(const SignalThread&) = delete;
  SignalThread& operator=(const SignalThread&) = delete;

 private:
  platform::StopSignal& stop_;
  core::Thread thread_;
};

// Second launches can arrive on the single-instance service's thread before the App exists;
// they are kept, with their arguments, until it does and then handed to the main thread in order.
class SecondLaunchRelay {
 public:
  void arrived(std::vector<std::string> args) {
    std::lock_guard g(mu_);
    if (app_) {
      post(*app_, std::move(args));
    } else {
      pending_.push_back(std::move(args));
    }
  }
  void attach(shell::App* app) {
    std::lock_guard g(mu_);
    app_ = app;
    if (!app_) return;
    for (auto& args : pending_) post(*app_, std::move(args));
    pending_.clear();
  }

 private:
  static void post(shell::App& app, std::vector<std::string> args) {
    app.post_main([&app, args = std::move(args)] { on_second_launch(app, args); });
  }
  std::mutex mu_;
  shell::App* app_ = nullptr;
  std::vector<std::vector<std::string>> pending_;
};

// The set-up, then the one line a headless run prints: where its pages are, with the channel key.
std::expected<void, std::string> setup_and_announce(shell::App& app) {
  if (auto done = setup(app); !done) return done;
  // A first start with a key's word does it once the set-up is done, as a second launch would.
  if (auto word = key_word_in(app.args())) app.post_main([&app, w = *word] { run_key_word(app, w); });
  if (has_flag(app.args(), kHeadlessFlag)) {
    std::fputs(fmt::format("{}/#key={}\n", app.origin(), core::encode::percent_encode(app.channel_key())).c_str(), stdout);
    std::fflush(stdout);
  }
  return {};
}

int fatal(std::string_view what) {
  std::fputs(fmt::format("running the application failed: {}\n", what).c_str(), stderr);
  return 101;
}

}  // namespace

int run(int argc, char** argv) {
  core::mark_main_thread();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const bool headless = has_flag(args, kHeadlessFlag);

  auto stop = platform::install_stop_signal();
  if (!stop) return fatal("the signal pipe could not be made");

  auto services = std::make_unique<platform::Services>(
      headless ? platform::make_headless_services() : platform::make_native_services());

  // A second launch hands its arguments over and ends before anything else is set up.
  auto relay = std::make_shared<SecondLaunchRelay>();
  if (!services->single_instance) return fatal("no single-instance service");
  auto primary = services->single_instance->acquire(
      args, [relay](std::vector<std::string> handed, std::filesystem::path) { relay->arrived(std::move(handed)); });
  if (!primary) return fatal(primary.error());
  if (!*primary) return 0;

  // The desktop host when a display is there and --headless isn't given, else the headless one.
  std::unique_ptr<shell::Host> host;
  if (!headless) host = shell::make_desktop_host();
  shell::Host* desktop = host.get();
  // Tray, dialogs, hotkeys and clipboard need the host's session.
  if (desktop) platform::attach_session_services(*services);
  if (!host) host = shell::make_headless_host();

  // The context is large; it is built on a thread with a big stack.
  std::optional<shell::AppContext> context;
  std::string context_error;
  try {
    core::Thread builder = core::spawn_thread(
        "context",
        [&] {
          try {
            context = build_app_context(embedded_assets());
          } catch (const std::exception& e) {
            context_error = e.what();
          } catch (...) {
            context_error = "unknown error";
          }
        },
        kContextStack);
    builder.join();
  } catch (const std::system_error& e) {
    return fatal(fmt::format("the context thread could not be started: {}", e.what()));
  }
  if (!context) {
    std::fputs(fmt::format("creating the generated context failed: {}\n", context_error).c_str(), stderr);
    return 101;
  }

  // Declared before the App so that it outlives the App's runtime and its queued tasks.
  CommandTable table;
  register_all_commands(table);

  int code = 0;
  try {
    shell::AppParts parts;
    parts.services = std::move(services);
    parts.host = std::move(host);
    shell::App app(std::move(*context), std::move(parts));
    app.set_args(args);
    app.states().manage<wheel::WheelState>();
    app.states().manage<wheel::PreviewState>();
    app.set_setup(setup_and_announce);
    app.set_window_event_handler(on_window_event);
    app.set_invoke_handler(
        [&table, &app](shell::Call&& call) { return invoke_handler(table, app, std::move(call)); });
    if (desktop) shell::attach_desktop_host(*desktop, app);

    relay->attach(&app);
    struct Detach {
      SecondLaunchRelay& relay;
      ~Detach() { relay.attach(nullptr); }
    } detach{*relay};
    // The page server waits for the calls in flight once the loop has ended: the stop comes first.
    Stopping stopping(app);
    app.set_stop_handler([&stopping] { stopping.begin(); });
    SignalThread signals(app, *stop, stopping);
    code = app.run();
    stopping.wait_for_jobs();
    // Detached threads (notices, pastes, tool runs) may still use the App: end the process
    // without destroying it. Every store is already on disk; only the standard streams buffer.
    std::fflush(nullptr);
    std::quick_exit(code);
  } catch (const std::exception& e) {
    return fatal(e.what());
  }
  return code;
}

}  // namespace ostl::app
