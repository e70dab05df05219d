#pragma once
// Threads that live as long as the App: the App asks them to stop and joins them before its
// states and services go away.
#include <chrono>
#include <functional>
#include <string>

namespace ostl::shell {
class App;
}

namespace ostl::common {

// Sleeps for the given time on the App's clock; false once the App asked the thread to stop,
// after which the body returns.
using StopWait = std::function<bool(std::chrono::milliseconds)>;

// Runs `body` on a thread named `name`, stopped and joined when the App is torn down.
void start_app_thread(shell::App& app, std::string name, std::function<void(const StopWait&)> body);

}  // namespace ostl::common
