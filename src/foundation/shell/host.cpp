#include "shell/host.hpp"

#include "core/clock.hpp"

namespace ostl::shell {

bool Host::wait_keyboard_gone(core::Clock& clock, std::chrono::milliseconds limit,
                              const std::function<bool()>& enough) {
  std::unique_lock lock(keyboard_mu_);
  return clock.wait_for(lock, keyboard_cv_, limit, [&] { return !has_keyboard() || (enough && enough()); });
}

void Host::keyboard_moved() {
  // Taken so that a waiter between its check and its wait can't miss the change.
  { std::lock_guard lock(keyboard_mu_); }
  keyboard_cv_.notify_all();
}

}  // namespace ostl::shell
