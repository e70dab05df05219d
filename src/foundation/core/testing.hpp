#pragma once
// Helpers every test can use.
#include <chrono>
#include <thread>

namespace ostl::core::testing {

// Checks `done` until it holds or `limit` has passed, in real time; the last check's answer. For
// a state that another thread or process reaches on its own with nothing to wait on.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace ostl::core::testing
