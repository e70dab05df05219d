#pragma once
// Desktop notifications through notify-send, sent from a worker so that show() never waits.
#include <memory>

#include "platform/notifier.hpp"

namespace ostl::platform::linux_ {

inline constexpr const char* kAppName = "Ostrolune";

std::unique_ptr<Notifier> make_notify_send_notifier();

}  // namespace ostl::platform::linux_
