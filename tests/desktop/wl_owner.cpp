// Another Wayland program's copy with the MIME types a test chooses (wl-copy offers one type
// only), made through the compositor's wlr data-control protocol.
// Usage: wl_owner <type>=<data> ...   Prints "owned" once the copy is the selection, "asked <type>"
// for every read, and ends when another copy replaces it.
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace {

std::vector<std::pair<std::string, std::string>> forms;
bool cancelled = false;
zwlr_data_control_manager_v1* manager = nullptr;
wl_seat* seat = nullptr;

void on_global(void*, wl_registry* r, std::uint32_t name, const char* iface, std::uint32_t) {
  if (std::strcmp(iface, "zwlr_data_control_manager_v1") == 0)
    manager = static_cast<zwlr_data_control_manager_v1*>(wl_registry_bind(r, name, &zwlr_data_control_manager_v1_interface, 1));
  if (std::strcmp(iface, "wl_seat") == 0 && !seat)
    seat = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry = {on_global, on_global_remove};

void on_send(void*, zwlr_data_control_source_v1*, const char* type, std::int32_t fd) {
  std::printf("asked %s\n", type);
  std::fflush(stdout);
  for (const auto& [t, data] : forms) {
    if (t != type) continue;
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
}
void on_cancelled(void*, zwlr_data_control_source_v1*) { cancelled = true; }
const zwlr_data_control_source_v1_listener kSource = {on_send, on_cancelled};

// The device's events are not needed, but every one must have a handler.
void on_offer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* o) { zwlr_data_control_offer_v1_destroy(o); }
void on_selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
void on_finished(void*, zwlr_data_control_device_v1*) { cancelled = true; }
void on_primary(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
const zwlr_data_control_device_v1_listener kDevice = {on_offer, on_selection, on_finished, on_primary};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // The type may hold "=" itself (text/plain;charset=utf-8): the data follows the last one.
    const char* eq = std::strrchr(argv[i], '=');
    if (!eq) return 2;
    forms.emplace_back(std::string(argv[i], static_cast<std::size_t>(eq - argv[i])), std::string(eq + 1));
  }
  wl_display* d = wl_display_connect(nullptr);
  if (!d) {
    std::fprintf(stderr, "no Wayland display\n");
    return 1;
  }
  wl_registry* r = wl_display_get_registry(d);
  wl_registry_add_listener(r, &kRegistry, nullptr);
  wl_display_roundtrip(d);
  if (!manager || !seat) {
    std::fprintf(stderr, "no data-control protocol\n");
    return 1;
  }
  auto* device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
  zwlr_data_control_device_v1_add_listener(device, &kDevice, nullptr);
  auto* source = zwlr_data_control_manager_v1_create_data_source(manager);
  zwlr_data_control_source_v1_add_listener(source, &kSource, nullptr);
  for (const auto& [t, data] : forms) zwlr_data_control_source_v1_offer(source, t.c_str());
  zwlr_data_control_device_v1_set_selection(device, source);
  wl_display_roundtrip(d);
  std::printf("owned\n");
  std::fflush(stdout);
  while (!cancelled && wl_display_dispatch(d) >= 0) {
  }
  return 0;
}
