#pragma once
// Desktop notifications through libnotify. A worker sends them, so show() never waits for the
// notification server.
#include <memory>

#include "platform/notifier.hpp"

namespace ostl::platform::linux_ {

std::unique_ptr<Notifier> make_libnotify_notifier();

}  // namespace ostl::platform::linux_
