/*
 * Ties the running application together: it owns the platform services, the window host, the page
 * server, the event streams and the worker runtime, and hands many calls straight on to them. The
 * constructor makes the channel key and prepares the server; run() starts it, opens the windows,
 * runs the set-up and stays in the host's loop until quit(). Calls from the pages come back
 * through invoke(), which tries the shell's own commands before the registered handler. Shutdown
 * is ordered: teardown hooks, event streams, server, then the members.
 */
#include "shell/app.hpp"

#include "core/log.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/encode.hpp"
#include "core/hash.hpp"
#include "core/json.hpp"
#include "platform/services.hpp"
#include "shell/builtins.hpp"
#include "shell/page_server.hpp"

namespace ostl::shell {

namespace fs = std::filesystem;

// Members are destroyed from the bottom up. The server is given the event hub and a pointer to the
// scope, so it must stay declared below both.
struct App::Impl {
  AppContext context;
  std::unique_ptr<platform::Services> services;
  std::unique_ptr<Host> host;
  std::shared_ptr<core::Clock> clock;
  States states;
  AssetScope scope;
  EventHub events;
  std::unique_ptr<PageServer> server;
  std::string key;
  std::string origin;
  std::vector<std::string> args;
  SetupFn setup;
  WindowEventFn on_window_event;
  InvokeHandler invoke_handler;
  std::function<void()> on_stop;
  // Guards the teardown list alone. The handlers above are set and read without a lock, so they
  // have to be in place before run().
  std::mutex teardown_mu;
  std::vector<std::function<void()>> teardown;
  // Last, so it is drained and joined first, while everything its tasks use still exists.
  Runtime runtime;

  Impl(AppContext c, AppParts parts)
      : context(std::move(c)),
        services(std::move(parts.services)),
        host(std::move(parts.host)),
        clock(parts.clock ? std::move(parts.clock) : std::make_shared<core::RealClock>()),
        runtime(parts.workers) {}
};

App::App(AppContext context, AppParts parts) : impl_(std::make_unique<Impl>(std::move(context), std::move(parts))) {
  // Z85 turns 4 bytes into 5 characters, so 16 bytes give a key of 20.
  auto key = core::encode::z85_encode(core::hash::random_bytes(16));
  // 16 bytes are a multiple of 4, so the encoding cannot fail.
  impl_->key = key ? *key : std::string();
  PageServerConfig config;
  config.key = impl_->key;
  config.assets = impl_->context.assets;
  config.csp = impl_->context.csp;
  config.scope = &impl_->scope;
  // The windows made at start and those the pages' capability names (the flash window is made later).
  config.windows = impl_->context.capability.windows;
  for (const auto& def : impl_->context.windows) config.windows.push_back(def.label);
  // The server keeps a pointer to this App, which therefore must stay at one address; deleting the
  // copy operations rules out moves as well.
  config.invoke = [this](Call&& call) { invoke(std::move(call)); };
  impl_->server = std::make_unique<PageServer>(std::move(config), impl_->events);
}

App::~App() {
  std::vector<std::function<void()>> teardown;
  {
    std::lock_guard lock(impl_->teardown_mu);
    // The list is taken out under the lock and run without it, so a hook may call on_teardown()
    // without a deadlock. What it adds then lands in the emptied list and is not run.
    teardown.swap(impl_->teardown);
  }
  for (auto it = teardown.rbegin(); it != teardown.rend(); ++it) (*it)();
  // Streams and calls in flight end before the states and the runtime they use go away.
  impl_->events.close_all();
  // A run() that got past starting the server has done both steps already, so both have to bear
  // being repeated. They matter here for an App that was never run.
  impl_->server->stop();
}

void App::set_setup(SetupFn fn) { impl_->setup = std::move(fn); }
void App::set_window_event_handler(WindowEventFn fn) { impl_->on_window_event = std::move(fn); }
void App::set_invoke_handler(InvokeHandler fn) { impl_->invoke_handler = std::move(fn); }
void App::set_stop_handler(std::function<void()> fn) { impl_->on_stop = std::move(fn); }
void App::on_teardown(std::function<void()> fn) {
  std::lock_guard lock(impl_->teardown_mu);
  impl_->teardown.push_back(std::move(fn));
}

int App::run() {
  // The server comes first because the addresses of the windows contain its port. On failure
  // nothing else has been started yet.
  auto port = impl_->server->start();
  if (!port) {
    std::fprintf(stderr, "running the application failed: %s\n", port.error().c_str());
    return 101;
  }
  impl_->origin = fmt::format("http://127.0.0.1:{}", *port);
  // Set before the windows exist, so that events raised while they are created, such as the first
  // focus, reach the handler too.
  impl_->host->set_event_sink([this](WindowEvent& ev) {
    if (impl_->on_window_event) impl_->on_window_event(*this, ev);
  });
  for (const auto& def : impl_->context.windows) create_window(def);
  if (impl_->setup) {
    // By now the windows exist and the server is answering, so a page's call can arrive while the
    // set-up is still at work.
    auto done = impl_->setup(*this);
    if (!done) {
      // A failed set-up is fatal: it reaches the crash log (when the hook is installed) and
      // ends the program as a panic would.
      std::fprintf(stderr, "error while running the set-up: %s\n", done.error().c_str());
      core::record_panic(std::source_location::current(), "error while running the set-up: " + done.error());
      // The loop never began on this path, so the stop handler is not called.
      impl_->events.close_all();
      impl_->server->stop();
      return 101;
    }
  }
  int code = impl_->host->run_loop();
  if (impl_->on_stop) impl_->on_stop();
  impl_->events.close_all();
  impl_->server->stop();
  return code;
}

void App::quit(int code) { impl_->host->quit(code); }

std::string App::origin() const { return impl_->origin; }
const std::string& App::channel_key() const { return impl_->key; }

Window* App::window(std::string_view label) { return impl_->host->window(label); }

Window& App::create_window(const WindowDef& def) {
  // The origin is filled in by run(). Before that the address would be a bare path such as
  // "/index.html".
  return impl_->host->create_window(def, impl_->origin + "/" + def.page, impl_->key);
}

void App::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  // The payload becomes text before this returns, so the caller's object need not outlive the
  // call.
  impl_->events.emit_to(label, event, core::dump_compact(payload));
}

void App::emit_all(std::string_view event, const Json& payload) {
  impl_->events.emit_all(event, core::dump_compact(payload));
}

EventHub& App::event_hub() { return impl_->events; }

void App::post_main(std::function<void()> fn) { impl_->host->post_main(std::move(fn)); }

States& App::states() { return impl_->states; }
Runtime& App::runtime() { return impl_->runtime; }
platform::Services& App::platform() { return *impl_->services; }
core::Clock& App::clock() { return *impl_->clock; }
AssetScope& App::asset_scope() { return impl_->scope; }
const AppContext& App::context() const { return impl_->context; }
Host& App::host() { return *impl_->host; }
// A result of (0, 0) may be a real position or an unreadable pointer; a caller that has to tell
// them apart uses read_cursor().
Point App::cursor() const { return read_cursor().value_or(Point{}); }
std::optional<Point> App::read_cursor() const {
  if (impl_->services && impl_->services->pointer) {
    // The host is asked both when there is no pointer service and when the service has no position
    // to give.
    if (auto p = impl_->services->pointer->position()) return Point{static_cast<double>(p->x), static_cast<double>(p->y)};
  }
  return impl_->host->read_cursor();
}
std::optional<Point> App::locate_cursor() const {
  if (impl_->services && impl_->services->pointer) {
    if (auto p = impl_->services->pointer->locate()) return Point{static_cast<double>(p->x), static_cast<double>(p->y)};
  }
  // Without an answer from locate() this goes through the whole of read_cursor(): the service's
  // position() first, then the host.
  return read_cursor();
}
std::optional<Monitor> App::monitor_at(Point p) const { return impl_->host->monitor_at(p); }

std::expected<fs::path, std::string> App::app_data_dir() const {
  if (!impl_->services || !impl_->services->paths) {
    return std::unexpected(std::string("no paths service"));
  }
  return impl_->services->paths->app_data_dir();
}

const std::vector<std::string>& App::args() const { return impl_->args; }
void App::set_args(std::vector<std::string> args) { impl_->args = std::move(args); }

void App::invoke(Call&& call) {
  // Kept aside: a handler that declines the call may still have moved from it.
  auto respond = call.respond;
  auto command = call.command;
  // The emitters capture this App, and handle_builtin() copies the context into a worker task that
  // can outlast this call. The runtime is joined before the other members go, which keeps them
  // usable for the task. The services must be present, since they are dereferenced for every
  // command, built-in or not.
  const BuiltinContext builtins{
      [this](std::string_view label, std::string_view event, const Json& payload) { emit_to(label, event, payload); },
      [this](std::string_view event, const Json& payload) { emit_all(event, payload); },
      *impl_->services, impl_->scope, impl_->runtime};
  if (handle_builtin(builtins, call)) return;
  // A handler returning true has taken over the duty to respond, now or later. Having no handler
  // counts as declining, so the page still gets an answer.
  if (!impl_->invoke_handler || !impl_->invoke_handler(std::move(call))) {
    respond(std::unexpected(command_not_found_text(command)));
  }
}

}  // namespace ostl::shell
