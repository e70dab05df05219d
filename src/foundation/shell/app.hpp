#pragma once
// What every command body, thread and handler gets: the running application.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "shell/asset_scope.hpp"
#include "shell/call.hpp"
#include "shell/context.hpp"
#include "shell/host.hpp"
#include "shell/runtime.hpp"
#include "shell/states.hpp"
#include "shell/window.hpp"

namespace ostl::core {
class Clock;
}
namespace ostl::platform {
struct Services;
}

namespace ostl::shell {

class App;
class EventHub;
using SetupFn = std::function<std::expected<void, std::string>(App&)>;
using WindowEventFn = std::function<void(App&, WindowEvent&)>;

struct AppParts {
  std::unique_ptr<platform::Services> services;
  std::unique_ptr<Host> host;
  std::shared_ptr<core::Clock> clock;  // the real clock when null
  std::size_t workers = 4;
};

class App {
 public:
  App(AppContext context, AppParts parts);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Registration before run().
  void set_setup(SetupFn fn);
  void set_window_event_handler(WindowEventFn fn);
  void set_invoke_handler(InvokeHandler fn);
  // Called once when the loop has ended, before the page server waits for the calls in flight.
  void set_stop_handler(std::function<void()> fn);
  // Runs `fn` first when the App is destroyed (the last added first), while the states, services,
  // runtime and page server still exist: a subsystem's own thread is stopped and joined here.
  void on_teardown(std::function<void()> fn);

  // Starts the page server, creates the context's windows, runs the set-up (an error ends the
  // program with a message on stderr and exit code 1), then the main loop. Returns the exit code.
  int run();
  // Ends the loop; run() returns `code`.
  void quit(int code);

  // The page server's address, e.g. "http://127.0.0.1:39211"; empty before run().
  std::string origin() const;
  // The channel key (20 characters of Z85). Never logged or served.
  const std::string& channel_key() const;

  Window* window(std::string_view label);
  // Creates a window not in the context (the flash window). Main thread only.
  Window& create_window(const WindowDef& def);
  void emit_to(std::string_view label, std::string_view event, const Json& payload);
  void emit_all(std::string_view event, const Json& payload);
  // The event streams themselves (tests read what was sent to a window through it).
  EventHub& event_hub();
  void post_main(std::function<void()> fn);

  States& states();
  Runtime& runtime();
  platform::Services& platform();
  core::Clock& clock();
  AssetScope& asset_scope();
  const AppContext& context() const;
  Host& host();
  // The pointer: the platform's pointer service where it knows better than the host's display
  // (a Wayland session), else the host's. cursor() is (0, 0) when unreadable.
  Point cursor() const;
  std::optional<Point> read_cursor() const;
  // Asks where the pointer is now, however long the desktop takes to tell (for placing a window
  // at it, not for every tick); read_cursor() follows it until the pointer moves.
  std::optional<Point> locate_cursor() const;
  std::optional<Monitor> monitor_at(Point p) const;
  // The application-data folder (the platform's paths service).
  std::expected<std::filesystem::path, std::string> app_data_dir() const;
  // Arguments the program was started with (without argv[0]).
  const std::vector<std::string>& args() const;
  void set_args(std::vector<std::string> args);

  // Used by the page server and tests: hands a call to the invoke handler, answering the
  // shell's not-found error when the handler declines it.
  void invoke(Call&& call);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostl::shell
