#include "platform/linux/desktop/pointer.hpp"

#include <gio/gio.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <chrono>

#include <nlohmann/json.hpp>

#include "platform/linux/desktop/xcb.hpp"

namespace ostl::platform::linux_ {

namespace {

namespace fs = std::filesystem;

constexpr const char* kKWin = "org.kde.KWin";
constexpr const char* kAnswerPath = "/com/ostrolune/KWinAnswer";
constexpr const char* kAnswerInterface = "com.ostrolune.KWinAnswer";
constexpr int kCallMs = 1000;
// Loading and running a script takes KWin a few milliseconds; its answer comes soon after.
constexpr int kAnswerMs = 1000;

constexpr const char* kAnswerXml =
    "<node><interface name='com.ostrolune.KWinAnswer'><method name='Answer'>"
    "<arg type='s' name='token' direction='in'/><arg type='s' name='json' direction='in'/>"
    "</method></interface></node>";

// KWin 5 calls the active window activeClient, KWin 6 activeWindow; its class is a byte array.
constexpr const char* kScript = R"(const w = workspace.activeWindow || workspace.activeClient;
const p = workspace.cursorPos;
callDBus(%SERVICE%, "/com/ostrolune/KWinAnswer", "com.ostrolune.KWinAnswer", "Answer", %TOKEN%,
  JSON.stringify({x: p.x, y: p.y, cls: w ? String(w.resourceClass) : "", caption: w ? String(w.caption) : "",
                  pid: w ? w.pid : 0}));
)";

struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};

GVariant* call(GDBusConnection* bus, const char* path, const char* iface, const char* method, GVariant* args,
               const char* reply) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, kKWin, path, iface, method, args, reply ? G_VARIANT_TYPE(reply) : nullptr,
                                            G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallMs, nullptr, &error);
  if (error) g_error_free(error);
  return r;
}

std::string js_string(const std::string& s) { return nlohmann::json(s).dump(); }

struct Waiting {
  std::string token;
  std::optional<std::string> json;
};

void on_answer(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer data) {
  auto* w = static_cast<Waiting*>(data);
  const gchar* token = nullptr;
  const gchar* json = nullptr;
  g_variant_get(params, "(&s&s)", &token, &json);
  if (w->token == token) w->json = json;
  g_dbus_method_invocation_return_value(invocation, nullptr);
}
const GDBusInterfaceVTable kAnswerTable = {on_answer, nullptr, nullptr, {}};

gboolean on_time_up(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

std::mutex kwin_mu;  // one script at a time
std::atomic<unsigned> kwin_runs{0};

class KWinLocator final : public PointerLocator {
 public:
  std::optional<ScreenPoint> locate() override {
    auto a = ask_kwin();
    if (!a) return std::nullopt;
    return a->pointer;
  }
};

// A clear override-redirect window over the whole screen: the compositor sends XWayland the
// pointer's entry into it (or its next move), which tells where the pointer is. XWayland itself
// first reports an entry at the place it last knew, which is stale while the pointer is over a
// Wayland window: a point that differs from it wins; the stale one counts only if nothing else
// comes in time (the pointer may truly be there).
class XWaylandWindowLocator final : public PointerLocator {
 public:
  XWaylandWindowLocator(XcbConnection c, xcb_screen_t* screen) : conn_(std::move(c)), screen_(*screen) {
    // A 32-bit visual, so that the window is clear where the compositor blends it. The depths lie
    // after the screen in the setup reply: they are read from there, not from the copy.
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
      if (d.data->depth != 32) continue;
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
        visual_ = v.data->visual_id;
        break;
      }
    }
  }

  std::optional<ScreenPoint> locate() override {
    std::lock_guard lock(mu_);
    auto* c = conn_.get();
    const xcb_window_t w = xcb_generate_id(c);
    xcb_colormap_t map = XCB_NONE;
    std::uint8_t depth = XCB_COPY_FROM_PARENT;
    xcb_visualid_t visual = screen_.root_visual;
    if (visual_) {
      map = xcb_generate_id(c);
      xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, map, screen_.root, visual_);
      depth = 32;
      visual = visual_;
    }
    const std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK |
                               (map ? static_cast<std::uint32_t>(XCB_CW_COLORMAP) : 0u);
    const std::uint32_t values[] = {0, 0, 1,
                                    XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_POINTER_MOTION |
                                        XCB_EVENT_MASK_BUTTON_PRESS,
                                    map};
    std::optional<ScreenPoint> known;
    if (auto* q = xcb_query_pointer_reply(c, xcb_query_pointer(c, screen_.root), nullptr)) {
      known = ScreenPoint{q->root_x, q->root_y};
      std::free(q);
    }
    xcb_create_window(c, depth, w, screen_.root, 0, 0, screen_.width_in_pixels, screen_.height_in_pixels, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, mask, values);
    xcb_map_window(c, w);
    xcb_flush(c);
    std::optional<ScreenPoint> out, stale;
    auto seen = [&](xcb_window_t at, std::int16_t x, std::int16_t y) {
      if (at != w) return;
      if (known && *known == ScreenPoint{x, y}) stale = known;
      else out = ScreenPoint{x, y};
    };
    const auto deadline = std::chrono::steady_clock::now() + kWindowWait;
    while (!out) {
      xcb_generic_event_t* e = xcb_poll_for_event(c);
      if (!e) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || xcb_connection_has_error(c)) break;
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        (void)::poll(&p, 1, static_cast<int>(left.count()));
        continue;
      }
      switch (e->response_type & 0x7f) {
        case XCB_ENTER_NOTIFY: {
          const auto* n = reinterpret_cast<xcb_enter_notify_event_t*>(e);
          seen(n->event, n->root_x, n->root_y);
          break;
        }
        case XCB_MOTION_NOTIFY: {
          const auto* n = reinterpret_cast<xcb_motion_notify_event_t*>(e);
          seen(n->event, n->root_x, n->root_y);
          break;
        }
        case XCB_BUTTON_PRESS: {
          const auto* n = reinterpret_cast<xcb_button_press_event_t*>(e);
          seen(n->event, n->root_x, n->root_y);
          break;
        }
        default: break;
      }
      std::free(e);
    }
    xcb_destroy_window(c, w);
    if (map) xcb_free_colormap(c, map);
    xcb_flush(c);
    return out ? out : stale;
  }

 private:
  // The compositor tells XWayland of the pointer's entry at its next frame (mutter: 175 ms idle,
  // past 400 ms at load 11), or at the pointer's next move.
  static constexpr auto kWindowWait = std::chrono::milliseconds(1000);
  std::mutex mu_;
  XcbConnection conn_;
  xcb_screen_t screen_;
  xcb_visualid_t visual_ = 0;
};

class LocatedPointer final : public Pointer {
 public:
  LocatedPointer(std::unique_ptr<Pointer> x11, std::unique_ptr<PointerLocator> locator)
      : x11_(std::move(x11)), locator_(std::move(locator)) {}

  PointerSample sample() override { return x11_->sample(); }
  bool file_manager_at(int x, int y) override { return x11_->file_manager_at(x, y); }
  void move_to(int x, int y) override { x11_->move_to(x, y); }
  bool wait_for_press() override { return x11_->wait_for_press(); }
  void stop_waiting() override { x11_->stop_waiting(); }

  std::optional<ScreenPoint> locate() override {
    const PointerSample before = x11_->sample();
    std::optional<ScreenPoint> found = locator_->locate();
    std::lock_guard lock(mu_);
    located_ = found;
    x_then_ = {before.x, before.y};
    return found;
  }
  std::optional<ScreenPoint> position() override {
    {
      std::lock_guard lock(mu_);
      if (!located_) return std::nullopt;
    }
    const PointerSample now = x11_->sample();
    std::lock_guard lock(mu_);
    if (ScreenPoint{now.x, now.y} == x_then_) return located_;
    located_.reset();
    return std::nullopt;
  }

 private:
  std::unique_ptr<Pointer> x11_;
  std::unique_ptr<PointerLocator> locator_;
  std::mutex mu_;
  std::optional<ScreenPoint> located_;
  ScreenPoint x_then_;
};

}  // namespace

bool kwin_scripting_offered() {
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, Unref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (error) g_error_free(error);
  if (!bus) return false;
  GVariant* r = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kKWin),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
  if (!r) return false;
  gboolean has = FALSE;
  g_variant_get(r, "(b)", &has);
  g_variant_unref(r);
  return has;
}

std::optional<KWinAnswer> ask_kwin() {
  std::lock_guard one(kwin_mu);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const fs::path dir = runtime && *runtime ? fs::path(runtime) : fs::temp_directory_path();
  const std::string plugin = "ostrolune-ask-" + std::to_string(::getpid()) + "-" + std::to_string(++kwin_runs);
  const fs::path file = dir / (plugin + ".js");

  // A connection of this call's own, whose answer object is served by a context of its own: the
  // caller is any thread, never one with a main loop to lean on.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  std::optional<KWinAnswer> out;
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  error = nullptr;
  std::unique_ptr<GDBusConnection, Unref> bus(
      address ? g_dbus_connection_new_for_address_sync(
                    address,
                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                    nullptr, nullptr, &error)
              : nullptr);
  g_free(address);
  if (error) g_error_free(error);
  Waiting waiting;
  waiting.token = plugin;
  guint object = 0;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kAnswerXml, nullptr);
  if (bus && info) {
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    object = g_dbus_connection_register_object(bus.get(), kAnswerPath, info->interfaces[0], &kAnswerTable, &waiting,
                                               nullptr, nullptr);
  }
  if (object) {
    std::string script = kScript;
    auto put = [&](const std::string& what, const std::string& value) {
      script.replace(script.find(what), what.size(), value);
    };
    put("%SERVICE%", js_string(g_dbus_connection_get_unique_name(bus.get())));
    put("%TOKEN%", js_string(plugin));
    {
      std::ofstream f(file, std::ios::trunc);
      f << script;
    }
    GVariant* id = call(bus.get(), "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                        g_variant_new("(ss)", file.c_str(), plugin.c_str()), "(i)");
    if (id) {
      gint32 n = -1;
      g_variant_get(id, "(i)", &n);
      g_variant_unref(id);
      // KWin 5.27 and later name the script's object under /Scripting, earlier ones at the root.
      GVariant* ran = call(bus.get(), ("/Scripting/Script" + std::to_string(n)).c_str(), "org.kde.kwin.Script", "run",
                           nullptr, nullptr);
      if (!ran) ran = call(bus.get(), ("/" + std::to_string(n)).c_str(), "org.kde.kwin.Script", "run", nullptr, nullptr);
      if (ran) {
        g_variant_unref(ran);
        bool time_up = false;
        GSource* timer = g_timeout_source_new(kAnswerMs);
        g_source_set_callback(timer, on_time_up, &time_up, nullptr);
        g_source_attach(timer, context);
        while (!waiting.json && !time_up) g_main_context_iteration(context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
      }
      if (GVariant* gone = call(bus.get(), "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                                g_variant_new("(s)", plugin.c_str()), nullptr)) {
        g_variant_unref(gone);
      }
    }
    std::error_code ec;
    fs::remove(file, ec);
    g_dbus_connection_unregister_object(bus.get(), object);
  }
  if (info) g_dbus_node_info_unref(info);
  if (bus) g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  bus.reset();
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);

  if (!waiting.json) return std::nullopt;
  const nlohmann::json j = nlohmann::json::parse(*waiting.json, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  KWinAnswer a;
  a.pointer = {j.value("x", 0), j.value("y", 0)};
  a.window_class = j.value("cls", "");
  a.window_caption = j.value("caption", "");
  a.window_pid = j.value("pid", 0u);
  return a;
}

std::unique_ptr<PointerLocator> make_kwin_locator() { return std::make_unique<KWinLocator>(); }

std::expected<std::unique_ptr<PointerLocator>, std::string> make_xwayland_window_locator() {
  int n = 0;
  auto c = xcb_open(&n);
  if (!c) return std::unexpected(c.error());
  xcb_screen_t* s = xcb_screen_of(c->get(), n);
  if (!s) return std::unexpected(std::string("The X display has no screen"));
  return std::unique_ptr<PointerLocator>(std::make_unique<XWaylandWindowLocator>(std::move(*c), s));
}

std::unique_ptr<Pointer> make_located_pointer(std::unique_ptr<Pointer> x11, std::unique_ptr<PointerLocator> locator) {
  return std::make_unique<LocatedPointer>(std::move(x11), std::move(locator));
}

}  // namespace ostl::platform::linux_
