#pragma once
// The desktop host, for the composition root: real windows on the page server's addresses where
// the program is built with a desktop host and a display can be opened.
#include <memory>

#include "shell/host.hpp"

namespace ostl::shell {

class App;

// The desktop host, marking the calling thread as the main thread; nothing when the program has
// no desktop host or no display can be opened.
std::unique_ptr<Host> make_desktop_host();

// Once the App exists: hands the desktop host's drag notices and outside links to it. `host` is
// one make_desktop_host made.
void attach_desktop_host(Host& host, App& app);

}  // namespace ostl::shell
