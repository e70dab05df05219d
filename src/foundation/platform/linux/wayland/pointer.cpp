/*
 * Finds the pointer by covering every output with a transparent layer surface and waiting for the
 * pointer to enter one. A search runs from cover, through the compositor's configure, which brings
 * the size and lets a buffer be attached, to on_enter, which adds the output's place to the
 * position within the surface. The result passes to the waiting caller through found_ and
 * searching_, both guarded by mu_. The surfaces are taken down again whether or not an entry came.
 */
#include "platform/linux/wayland/pointer.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/linux/wayland/connection.hpp"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace ostl::platform::linux_ {

namespace {

// A compositor answers a new surface within a frame or two; the pointer's entry follows its
// first buffer.
constexpr auto kEnterWait = std::chrono::milliseconds(400);
constexpr int kSettleMs = 1000;

struct Output {
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  int x = 0, y = 0;  // its place in the desktop
  // The surface put over it while a search runs.
  wl_surface* surface = nullptr;
  zwlr_layer_surface_v1* layer = nullptr;
  wl_buffer* buffer = nullptr;
};

// Protocol objects last as long as the locator; surfaces and buffers exist only during a search.
// Requests made after start go through conn_->run, and results come back through the listeners.
class LayerShellLocator final : public PointerLocator {
 public:
  explicit LayerShellLocator(std::unique_ptr<wayland::Connection> conn) : conn_(std::move(conn)) {
    // The globals are dereferenced unchecked here: make_layer_shell_locator has to confirm that
    // they exist before it constructs this class.
    compositor_ = static_cast<wl_compositor*>(conn_->bind(*conn_->global("wl_compositor"), &wl_compositor_interface, 4));
    shm_ = static_cast<wl_shm*>(conn_->bind(*conn_->global("wl_shm"), &wl_shm_interface, 1));
    shell_ = static_cast<zwlr_layer_shell_v1*>(
        conn_->bind(*conn_->global("zwlr_layer_shell_v1"), &zwlr_layer_shell_v1_interface, 1));
    seat_ = static_cast<wl_seat*>(conn_->bind(*conn_->global("wl_seat"), &wl_seat_interface, 1));
    pointer_ = wl_seat_get_pointer(seat_);
    wl_pointer_add_listener(pointer_, &kPointer, this);
    zxdg_output_manager_v1* xdg = nullptr;
    if (const auto* g = conn_->global("zxdg_output_manager_v1")) {
      xdg = static_cast<zxdg_output_manager_v1*>(conn_->bind(*g, &zxdg_output_manager_v1_interface, 1));
    }
    for (const wayland::Global& g : conn_->globals("wl_output")) {
      // Listeners keep the raw address of the Output, so each one is allocated on its own and
      // doesn't move when the vector grows.
      auto o = std::make_unique<Output>();
      o->output = static_cast<wl_output*>(conn_->bind(g, &wl_output_interface, 1));
      wl_output_add_listener(o->output, &kOutput, o.get());
      if (xdg) {
        o->xdg = zxdg_output_manager_v1_get_xdg_output(xdg, o->output);
        zxdg_output_v1_add_listener(o->xdg, &kXdgOutput, o.get());
      }
      outputs_.push_back(std::move(o));
    }
    // Destroying the manager leaves the xdg outputs made from it working.
    if (xdg) zxdg_output_manager_v1_destroy(xdg);
    conn_->start("wl-pointer");
    (void)conn_->run_and_settle([] {}, kSettleMs);
  }

  ~LayerShellLocator() override {
    // The proxies are destroyed before the connection stops, any surfaces still up included.
    conn_->run([this] {
      for (auto& o : outputs_) {
        clear(*o);
        if (o->xdg) zxdg_output_v1_destroy(o->xdg);
        wl_output_destroy(o->output);
      }
      wl_pointer_destroy(pointer_);
      wl_seat_destroy(seat_);
      zwlr_layer_shell_v1_destroy(shell_);
      wl_shm_destroy(shm_);
      wl_compositor_destroy(compositor_);
      wl_display_flush(conn_->display());
    });
    conn_->stop();
  }

  std::optional<ScreenPoint> locate() override {
    // Held until the surfaces are cleared, so a second caller can't overwrite the surface pointers
    // of a search in progress.
    std::lock_guard one(search_mu_);
    {
      std::lock_guard lock(mu_);
      // The old result goes before the surfaces are put up; otherwise the wait could end at once
      // with the place from an earlier search.
      found_.reset();
      searching_ = true;
    }
    const bool sent = conn_->run([this] {
      for (auto& o : outputs_) cover(*o);
      wl_display_flush(conn_->display());
    });
    std::optional<ScreenPoint> out;
    if (sent) {
      std::unique_lock lock(mu_);
      // The wait lets go of mu_, so on_enter can store the place. If no entry comes within
      // kEnterWait, found_ stays empty and the caller gets nothing.
      cv_.wait_for(lock, kEnterWait, [&] { return found_.has_value(); });
      out = found_;
      // Entries that arrive after this are ignored by on_enter.
      searching_ = false;
    }
    conn_->run([this] {
      for (auto& o : outputs_) clear(*o);
      wl_display_flush(conn_->display());
    });
    return out;
  }

 private:
  // A clear overlay over the whole output that takes no keys.
  void cover(Output& o) {
    o.surface = wl_compositor_create_surface(compositor_);
    o.layer = zwlr_layer_shell_v1_get_layer_surface(shell_, o.surface, o.output, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
                                                     "ostrolune-pointer");
    zwlr_layer_surface_v1_add_listener(o.layer, &kLayer, this);
    zwlr_layer_surface_v1_set_anchor(o.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                  ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    // Size 0 by 0 leaves the size to the compositor, which the protocol allows only with opposite
    // edges anchored, as above.
    zwlr_layer_surface_v1_set_size(o.layer, 0, 0);
    // With -1 the surface isn't moved aside for panels that reserve space, so its corner is the
    // output's corner and positions in it can simply be added to the output's.
    zwlr_layer_surface_v1_set_exclusive_zone(o.layer, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(o.layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    // This first commit has no buffer: the protocol wants one to be attached only after the first
    // configure has been acknowledged.
    wl_surface_commit(o.surface);
  }
  static void clear(Output& o) {
    // The layer surface goes before the wl_surface it gives a role to. Null pointers are skipped
    // and the fields reset, so clearing twice does no harm.
    if (o.layer) zwlr_layer_surface_v1_destroy(o.layer);
    if (o.surface) wl_surface_destroy(o.surface);
    if (o.buffer) wl_buffer_destroy(o.buffer);
    o.layer = nullptr;
    o.surface = nullptr;
    o.buffer = nullptr;
  }
  // A fully clear buffer of the size the compositor gave.
  wl_buffer* clear_buffer(std::uint32_t w, std::uint32_t h) {
    // The upper bound keeps the size within the protocol's signed 32 bits: 16384 x 4 x 16384 is
    // 1073741824. A 1920 x 1080 surface needs a stride of 7680 and 8294400 bytes.
    if (w == 0 || h == 0 || w > 16384 || h > 16384) return nullptr;
    const std::size_t stride = std::size_t{w} * 4, size = stride * h;
    const int fd = ::memfd_create("ostrolune-pointer", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    wl_buffer* b = nullptr;
    // Growing the file fills it with zeros, which in ARGB8888 means fully transparent, so nothing
    // has to be drawn.
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0) {
      wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(size));
      b = wl_shm_pool_create_buffer(pool, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h),
                                    static_cast<std::int32_t>(stride), WL_SHM_FORMAT_ARGB8888);
      // The buffer keeps the pool's memory alive, and libwayland sends its own duplicate of the
      // descriptor, so both can be let go here.
      wl_shm_pool_destroy(pool);
    }
    ::close(fd);
    return b;
  }

  static void on_configure(void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t w,
                           std::uint32_t h) {
    auto* self = static_cast<LayerShellLocator*>(data);
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    for (auto& o : self->outputs_) {
      // Later configures are acknowledged but keep the first buffer.
      if (o->layer != layer || o->buffer) continue;
      o->buffer = self->clear_buffer(w, h);
      if (!o->buffer) continue;
      wl_surface_attach(o->surface, o->buffer, 0, 0);
      wl_surface_damage(o->surface, 0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h));
      wl_surface_commit(o->surface);
    }
  }
  static void on_closed(void*, zwlr_layer_surface_v1*) {}

  static void on_enter(void* data, wl_pointer*, std::uint32_t, wl_surface* surface, wl_fixed_t sx, wl_fixed_t sy) {
    auto* self = static_cast<LayerShellLocator*>(data);
    for (auto& o : self->outputs_) {
      // The surface can be null if it was destroyed while the event was on its way; without that
      // check it would match every output whose surface is cleared.
      if (o->surface != surface || !surface) continue;
      std::lock_guard lock(self->mu_);
      // Only the first entry of a search counts.
      if (!self->searching_ || self->found_) return;
      // Fractions are dropped: on an output at x = 1920, an entry at 100.5 gives 2020.
      self->found_ = ScreenPoint{o->x + wl_fixed_to_int(sx), o->y + wl_fixed_to_int(sy)};
      self->cv_.notify_all();
    }
  }
  static void on_leave(void*, wl_pointer*, std::uint32_t, wl_surface*) {}
  static void on_motion(void*, wl_pointer*, std::uint32_t, wl_fixed_t, wl_fixed_t) {}
  static void on_button(void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
  static void on_axis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}

  // Without xdg-output an output's place is the one its geometry tells.
  static void on_geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
                          std::int32_t, const char*, const char*, std::int32_t) {
    auto* o = static_cast<Output*>(data);
    // The logical position wins whichever of the two events comes first.
    if (o->xdg) return;
    o->x = x;
    o->y = y;
  }
  static void on_mode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
  static void on_output_done(void*, wl_output*) {}
  static void on_scale(void*, wl_output*, std::int32_t) {}
  static void on_output_name(void*, wl_output*, const char*) {}
  static void on_logical_position(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
    auto* o = static_cast<Output*>(data);
    o->x = x;
    o->y = y;
  }
  static void on_logical_size(void*, zxdg_output_v1*, std::int32_t, std::int32_t) {}
  static void on_xdg_done(void*, zxdg_output_v1*) {}
  static void on_name(void*, zxdg_output_v1*, const char*) {}

  // libwayland aborts on an event whose handler is null, so events of no interest get empty
  // functions. The entries must keep the protocol's event order.
  static constexpr zwlr_layer_surface_v1_listener kLayer = {on_configure, on_closed};
  static constexpr wl_pointer_listener kPointer = {on_enter, on_leave, on_motion, on_button, on_axis};
  static constexpr wl_output_listener kOutput = {on_geometry,    on_mode,        on_output_done,
                                                 on_scale,       on_output_name, on_output_name};
  static constexpr zxdg_output_v1_listener kXdgOutput = {on_logical_position, on_logical_size, on_xdg_done, on_name,
                                                         on_name};

  std::unique_ptr<wayland::Connection> conn_;
  wl_compositor* compositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  zwlr_layer_shell_v1* shell_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_pointer* pointer_ = nullptr;
  std::vector<std::unique_ptr<Output>> outputs_;
  std::mutex search_mu_;  // one search at a time
  std::mutex mu_;
  std::condition_variable cv_;
  bool searching_ = false;
  std::optional<ScreenPoint> found_;
};

}  // namespace

std::expected<std::unique_ptr<PointerLocator>, std::string> make_layer_shell_locator() {
  auto conn = wayland::Connection::open();
  if (!conn) return std::unexpected(conn.error());
  // xdg-output isn't required: without it the outputs' own geometry is used.
  for (const char* needed : {"zwlr_layer_shell_v1", "wl_compositor", "wl_shm", "wl_seat", "wl_output"}) {
    if (!(*conn)->global(needed)) return std::unexpected("the compositor offers no " + std::string(needed));
  }
  return std::unique_ptr<PointerLocator>(std::make_unique<LayerShellLocator>(std::move(*conn)));
}

}  // namespace ostl::platform::linux_
