#pragma once
// File and message dialogs through GTK. They run on the main thread; a call from another thread
// waits there for the user's answer.
#include <memory>
#include <string>

#include "platform/dialogs.hpp"

namespace ostl::platform::linux_ {

// A glob that matches the extension in any case: "jpg" → "*.[jJ][pP][gG]".
std::string extension_glob(const std::string& extension);

std::unique_ptr<Dialogs> make_gtk_dialogs();

}  // namespace ostl::platform::linux_
