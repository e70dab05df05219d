#pragma once
// The wheel's short-lived threads, counted so that a test can wait for all of them to end
// before it ends the App they use.
#include <functional>
#include <string>

namespace ostl::shell {
class App;
}

namespace ostl::wheel {

// Starts `fn` on a new detached thread; throws std::system_error when it can't be started.
void start_wheel_thread(shell::App& app, std::string name, std::function<void()> fn);
// Waits until every thread started above has returned.
void wait_wheel_threads(shell::App& app);

}  // namespace ostl::wheel
