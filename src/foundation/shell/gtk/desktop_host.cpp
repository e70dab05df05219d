#include "shell/desktop_host.hpp"

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/services.hpp"
#include "shell/app.hpp"
#include "shell/gtk/gtk_host.hpp"
#include "shell/gtk/wayland_notice.hpp"

namespace ostl::shell {

std::unique_ptr<Host> make_desktop_host() { return GtkHost::create(); }

void connect_desktop_host(GtkHost& host, App& app) {
  if (wayland_session(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"))) {
    // Once the loop runs; the notice's bus call waits on a worker, not on the main thread.
    app.post_main([&app] { app.runtime().spawn_blocking([&app] { tell_about_wayland_once(app); }); });
  }
  host.set_drag_sink([&app](const DragNotice& notice) {
    // Dropped files may be shown by the page (pictures, the trim preview).
    if (notice.kind == DragNotice::Kind::Drop) {
      for (const auto& p : notice.paths) app.asset_scope().allow(p);
    }
    auto [event, payload] = drag_page_event(notice);
    app.emit_to(notice.label, event, payload);
  });
  host.set_external_link_sink([&app](const std::string& url) {
    // xdg-open may take a while to hand over; the main thread doesn't wait for it.
    app.runtime().spawn_blocking([&app, url] {
      if (auto& opener = app.platform().opener) (void)opener->open_url(url);
    });
  });
}

void attach_desktop_host(Host& host, App& app) {
  if (auto* gtk = dynamic_cast<GtkHost*>(&host)) connect_desktop_host(*gtk, app);
}

}  // namespace ostl::shell
