#pragma once
// The pointer on a wlroots compositor, which tells a client where it is only when the pointer
// comes over one of its surfaces: a clear overlay surface of the layer shell
// (zwlr_layer_shell_v1) is put over every output, the pointer's entry into one of them gives its
// place, and they go again.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/desktop/pointer.hpp"

namespace ostl::platform::linux_ {

// Fails where the compositor offers no layer shell.
std::expected<std::unique_ptr<PointerLocator>, std::string> make_layer_shell_locator();

}  // namespace ostl::platform::linux_
