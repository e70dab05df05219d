#pragma once
// The build-time description of the program: identity, windows, policy, updater and push settings.
#include <memory>

#include "shell/assets.hpp"
#include "shell/context.hpp"

namespace ostl::common {

shell::AppContext build_app_context(std::shared_ptr<const shell::AssetTable> assets);

// The window that points out new files in the file manager; not among the context's windows, as
// it is built the first time it is needed.
shell::WindowDef flash_window_def();

// The front end compiled into this program (library ostl_assets).
std::shared_ptr<const shell::AssetTable> embedded_assets();

// The asset table used while the front end is not built: one page saying so, at "/index.html".
std::shared_ptr<const shell::AssetTable> placeholder_assets();

}  // namespace ostl::common
