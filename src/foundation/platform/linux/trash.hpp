#pragma once
// The desktop's shared trash: files/ and info/ under the trash folder.
#include <filesystem>
#include <memory>

#include "platform/trash.hpp"

namespace ostl::platform::linux_ {

// `folder` is the trash folder itself ($XDG_DATA_HOME/Trash).
std::unique_ptr<Trash> make_xdg_trash(std::filesystem::path folder);

}  // namespace ostl::platform::linux_
