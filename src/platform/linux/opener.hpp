#pragma once
// Files, folders and addresses handed to the desktop's default programs through xdg-open.
#include <memory>

#include "platform/opener.hpp"

namespace ostl::platform::linux_ {

std::unique_ptr<Opener> make_xdg_opener();

}  // namespace ostl::platform::linux_
