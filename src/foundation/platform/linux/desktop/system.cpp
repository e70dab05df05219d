/*
 * Carries out the desktop's power, lock, sign-out, keep-awake, screen and brightness actions. Most
 * go over D-Bus to logind through one connection that is opened at first use and kept; locking and
 * staying awake also turn to the session's screen saver, and switching the screens off talks to
 * the X server directly. Actions on the session first look up its object path and then call it,
 * while power actions go to logind's manager. Failures come back as text for the caller.
 */
#include "platform/linux/desktop/system.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <vector>

#include "core/paths.hpp"

namespace ostl::platform::linux_ {
namespace {

namespace fs = std::filesystem;

// Read only when a connection to the system bus is about to be opened; one already held stays in
// use.
std::atomic<bool> g_system_bus_refused{false};

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr int kCallTimeoutMs = 25000;

// Takes over the error and frees it, so the caller must not touch it afterwards. The D-Bus error
// name in front of the message is stripped to leave readable words.
std::string error_text(GError* error) {
  if (!error) return "unknown error";
  g_dbus_error_strip_remote_error(error);
  std::string text = error->message;
  g_error_free(error);
  return text;
}

constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr int kScreenSaverTimeoutMs = 3000;

// What holds the system awake: logind's idle inhibitor and, since not every screen saver heeds
// logind, the session screen saver's own inhibition. Either may be missing; never both.
class AwakeHold final : public KeepAwake {
 public:
  // Takes ownership of the descriptor and of the connection reference. A descriptor of -1 or a
  // null connection marks the half that isn't held; the cookie counts only with a connection.
  AwakeHold(int fd, GDBusConnection* session, guint32 cookie) : fd_(fd), session_(session), cookie_(cookie) {}
  // Closing the descriptor is what releases logind's inhibitor. The screen saver has to be told,
  // with the cookie it gave out; its answer changes nothing here.
  ~AwakeHold() override {
    if (fd_ >= 0) ::close(fd_);
    if (!session_) return;
    GVariant* r = g_dbus_connection_call_sync(session_, kScreenSaver, kScreenSaverPath, kScreenSaver, "UnInhibit",
                                              g_variant_new("(u)", cookie_), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              kScreenSaverTimeoutMs, nullptr, nullptr);
    if (r) g_variant_unref(r);
    g_object_unref(session_);
  }

 private:
  int fd_;
  GDBusConnection* session_;
  guint32 cookie_;
};

class LogindSystem final : public System {
 public:
  LogindSystem(std::string address, fs::path backlights) : address_(std::move(address)), backlights_(std::move(backlights)) {}
  ~LogindSystem() override {
    if (bus_) g_object_unref(bus_);
  }

  // The session's screen saver locks where one answers; else logind asks the session's locker,
  // which says it locked by setting LockedHint: without one nothing locks, and that is an error.
  std::expected<void, std::string> lock_session() override {
    // A missing screen saver or a failed call isn't reported; it leads on to logind below.
    if (auto* session = session_bus()) {
      GVariant* r = g_dbus_connection_call_sync(session, kScreenSaver, kScreenSaverPath, kScreenSaver, "Lock", nullptr,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, kScreenSaverTimeoutMs, nullptr, nullptr);
      g_object_unref(session);
      if (r) {
        g_variant_unref(r);
        return {};
      }
    }
    auto path = session_path();
    if (!path) return std::unexpected(path.error());
    if (auto locked = call(path->c_str(), kSession, "Lock", nullptr); !locked) return locked;
    // logind's reply only means that the request was passed on, so the hint is polled: 20 looks,
    // 100 ms apart, give a locker about two seconds.
    for (int look = 0; look < 20; ++look) {
      if (locked_hint(*path)) return {};
      ::usleep(100'000);
    }
    return std::unexpected(std::string("Nothing on this desktop locks the screen"));
  }
  std::expected<void, std::string> sign_out() override { return session_call("Terminate", nullptr); }
  // Not interactive: the user already chose the action, and nothing here could answer a password prompt.
  std::expected<void, std::string> suspend() override { return manager_call("Suspend", g_variant_new("(b)", FALSE)); }
  std::expected<void, std::string> restart() override { return manager_call("Reboot", g_variant_new("(b)", FALSE)); }
  std::expected<void, std::string> shut_down() override { return manager_call("PowerOff", g_variant_new("(b)", FALSE)); }

  std::expected<std::unique_ptr<KeepAwake>, std::string> keep_awake() override {
    // Both holds are tried, and one is enough. An error comes back only when neither is obtained,
    // and then it is logind's.
    auto inhibitor = logind_inhibitor();
    guint32 cookie = 0;
    GDBusConnection* session = session_bus();
    if (session) {
      GVariant* r = g_dbus_connection_call_sync(session, kScreenSaver, kScreenSaverPath, kScreenSaver, "Inhibit",
                                                g_variant_new("(ss)", "Ostrolune", "Keeping the PC awake until asked to stop"),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kScreenSaverTimeoutMs,
                                                nullptr, nullptr);
      if (r) {
        g_variant_get(r, "(u)", &cookie);
        g_variant_unref(r);
      } else {
        // Without a cookie there is nothing to undo later, so the reference is dropped and the
        // null tells `AwakeHold` to leave the screen saver alone.
        g_object_unref(session);
        session = nullptr;
      }
    }
    if (!inhibitor && !session) return std::unexpected(inhibitor.error());
    return std::unique_ptr<KeepAwake>(std::make_unique<AwakeHold>(inhibitor.value_or(-1), session, cookie));
  }

  std::expected<void, std::string> screens_off() override {
    // A display connection of its own for this one request, closed again on both paths below.
    Display* d = XOpenDisplay(nullptr);
    if (!d) return std::unexpected(std::string("The X display can't be opened"));
    int event = 0, error = 0;
    std::expected<void, std::string> out;
    if (!DPMSQueryExtension(d, &event, &error) || !DPMSCapable(d)) {
      out = std::unexpected(std::string("This display can't turn its screens off"));
    } else {
      // DPMS has to be enabled before a level can be forced.
      DPMSEnable(d);
      DPMSForceLevel(d, DPMSModeOff);
      // Waits until the server has handled the requests before the connection closes.
      XSync(d, False);
    }
    XCloseDisplay(d);
    return out;
  }

  std::expected<void, std::string> set_brightness(unsigned percent) override {
    auto device = first_backlight();
    if (!device) return std::unexpected(device.error());
    const auto& [name, max] = *device;
    // Rounds to the nearest step, with percentages above 100 taken as 100. With a maximum of 255,
    // 50 percent is (12750 + 50) / 100 = 128. The product is 64-bit because a large maximum times
    // 100 can pass 32 bits.
    const auto value = static_cast<std::uint32_t>((static_cast<std::uint64_t>(max) * std::min(percent, 100u) + 50) / 100);
    // logind writes the value on the session's behalf, so the program needs no right to the device
    // file.
    return session_call("SetBrightness", g_variant_new("(ssu)", "backlight", name.c_str(), value));
  }

 private:
  // The pointer is borrowed: `bus_` keeps the reference until the destructor, and callers must not
  // release it. A failed attempt isn't remembered, so the next call tries again.
  std::expected<GDBusConnection*, std::string> connection() {
    std::lock_guard lock(mu_);
    // Keeps two threads from both opening a connection; the calls made on it later run outside the
    // lock.
    if (bus_) return bus_;
    GError* error = nullptr;
    if (address_.empty()) {
      if (g_system_bus_refused) return std::unexpected(std::string("The system bus is not used here"));
      bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    } else {
      // A connection made from an address has to be told that a message bus is at the other end,
      // so that it registers there and gets a name.
      bus_ = g_dbus_connection_new_for_address_sync(
          address_.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    }
    if (!bus_) return std::unexpected("The login manager can't be reached: " + error_text(error));
    return bus_;
  }

  // Consumes `args` on every path. Callers pass a fresh, floating variant, or null for none, and
  // don't release it.
  std::expected<void, std::string> call(const char* path, const char* iface, const char* method, GVariant* args) {
    auto bus = connection();
    if (!bus) {
      // The D-Bus call would have taken the floating variant; as it isn't reached, the variant is
      // sunk and released here.
      if (args) g_variant_unref(g_variant_ref_sink(args));
      return std::unexpected(bus.error());
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(*bus, kLogind, path, iface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) return std::unexpected(error_text(error));
    g_variant_unref(reply);
    return {};
  }

  // The hold lasts as long as the returned descriptor stays open, and closing it is the caller's
  // job.
  std::expected<int, std::string> logind_inhibitor() {
    auto bus = connection();
    if (!bus) return std::unexpected(bus.error());
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        *bus, kLogind, kManagerPath, kManager, "Inhibit",
        g_variant_new("(ssss)", "idle:sleep", "Ostrolune", "Keeping the PC awake until asked to stop", "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &error);
    if (!reply) return std::unexpected(error_text(error));
    // The reply holds no descriptor, only an index into the list that came with the message.
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    // The list hands out a duplicate, so it can be released right after while this descriptor
    // stays open.
    const int fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
    if (fds) g_object_unref(fds);
    if (fd < 0) return std::unexpected(error ? error_text(error) : std::string("The login manager sent no inhibitor"));
    return fd;
  }

  // The session bus, where the screen saver answers (a test's private bus stands in for both);
  // a new reference, or null.
  GDBusConnection* session_bus() {
    if (!address_.empty()) {
      // `connection()` only lends its pointer, so a reference is added; callers can then release
      // the result the same way in both cases.
      auto bus = connection();
      return bus ? G_DBUS_CONNECTION(g_object_ref(*bus)) : nullptr;
    }
    return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  }

  // Any failure counts as not locked, so the polling in `lock_session` simply looks again.
  bool locked_hint(const std::string& path) {
    auto bus = connection();
    if (!bus) return false;
    GVariant* r = g_dbus_connection_call_sync(*bus, kLogind, path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                              g_variant_new("(ss)", kSession, "LockedHint"), G_VARIANT_TYPE("(v)"),
                                              G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (!r) return false;
    GVariant* inner = nullptr;
    g_variant_get(r, "(v)", &inner);
    // The property arrives wrapped in a variant, and its type is checked before it is read as a
    // boolean.
    const bool locked = inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner);
    if (inner) g_variant_unref(inner);
    g_variant_unref(r);
    return locked;
  }

  std::expected<void, std::string> manager_call(const char* method, GVariant* args) {
    return call(kManagerPath, kManager, method, args);
  }

  // The session this program runs in: logind's "auto" session, else the one of this process.
  std::expected<std::string, std::string> session_path() {
    auto bus = connection();
    if (!bus) return std::unexpected(bus.error());
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(*bus, kLogind, kManagerPath, kManager, "GetSession",
                                                  g_variant_new("(s)", "auto"), G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) {
      // The first error is dropped, because GLib wants an empty error pointer for the second call.
      // What gets reported is the second failure.
      g_clear_error(&error);
      reply = g_dbus_connection_call_sync(*bus, kLogind, kManagerPath, kManager, "GetSessionByPID",
                                          g_variant_new("(u)", static_cast<guint32>(::getpid())), G_VARIANT_TYPE("(o)"),
                                          G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    }
    if (!reply) return std::unexpected(error_text(error));
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    // `&o` only points into the reply, so the path is copied before the reply goes.
    std::string out = path;
    g_variant_unref(reply);
    return out;
  }

  std::expected<void, std::string> session_call(const char* method, GVariant* args) {
    auto path = session_path();
    if (!path) {
      // Same rule as in `call`: the arguments are used up even when no session is found.
      if (args) g_variant_unref(g_variant_ref_sink(args));
      return std::unexpected(path.error());
    }
    return call(path->c_str(), kSession, method, args);
  }

  // The first backlight device by name, with its highest brightness.
  std::expected<std::pair<std::string, std::uint32_t>, std::string> first_backlight() const {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing directory gives an empty loop, which ends in the error below.
    for (const auto& entry : fs::directory_iterator(backlights_, ec)) names.push_back(core::path_to_utf8(entry.path().filename()));
    // Directory order isn't fixed; sorting makes the same device win each time.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      std::ifstream in(backlights_ / core::path_from_utf8(name) / "max_brightness");
      std::uint32_t max = 0;
      // Devices whose maximum can't be read or is zero are passed over for the next name.
      if (in >> max && max > 0) return std::pair{name, max};
    }
    return std::unexpected(std::string("There is no backlight"));
  }

  // Guards the opening of `bus_`.
  std::mutex mu_;
  std::string address_;
  fs::path backlights_;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace

// An empty address means the system bus; any other address is used for logind and the screen saver
// alike. `backlights` is the directory holding one entry per device.
std::unique_ptr<System> make_logind_system(std::string bus_address, fs::path backlights) {
  return std::make_unique<LogindSystem>(std::move(bus_address), std::move(backlights));
}

void refuse_system_bus() { g_system_bus_refused = true; }

}  // namespace ostl::platform::linux_
