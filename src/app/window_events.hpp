#pragma once
// What closing, losing the focus and dropping files mean for each window.
namespace ostl::shell {
class App;
struct WindowEvent;
}  // namespace ostl::shell

namespace ostl::app {

// On the main thread, for every event of every window.
void on_window_event(shell::App& app, shell::WindowEvent& event);

}  // namespace ostl::app
