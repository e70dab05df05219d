/*
 * Creates the GTK host and connects it to the app, leaving a host of another type unconnected.
 */
#include "shell/desktop_host.hpp"

#include "shell/gtk/gtk_host.hpp"

namespace ostl::shell {

std::unique_ptr<Host> make_desktop_host() { return GtkHost::create(); }

void attach_desktop_host(Host& host, App& app) {
  if (auto* gtk = dynamic_cast<GtkHost*>(&host)) connect_desktop_host(*gtk, app);
}

}  // namespace ostl::shell
