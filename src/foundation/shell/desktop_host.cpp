#include "shell/desktop_host.hpp"

// Without the desktop libraries there is no desktop host; with them, gtk/desktop_host.cpp makes it.
#ifndef OSTL_HAVE_DESKTOP

namespace ostl::shell {

std::unique_ptr<Host> make_desktop_host() { return nullptr; }

void attach_desktop_host(Host& host, App& app) {
  (void)host;
  (void)app;
}

}  // namespace ostl::shell

#endif
