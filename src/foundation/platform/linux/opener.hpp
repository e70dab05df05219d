#pragma once
// Files, folders and addresses handed to the desktop's default programs through xdg-open.
#include <chrono>
#include <memory>

#include "platform/notifier.hpp"
#include "platform/opener.hpp"

namespace ostl::platform::linux_ {

// An open that xdg-open has not finished within `wait` counts as done; when it fails later, the
// failure goes to `late` (notify-send when none is given).
std::unique_ptr<Opener> make_xdg_opener(std::shared_ptr<Notifier> late = nullptr,
                                        std::chrono::milliseconds wait = std::chrono::seconds(5));

}  // namespace ostl::platform::linux_
