/*
 * Presses keys and types text into Wayland windows by calling the RemoteDesktop portal over a
 * private session-bus connection. The factory asks the portal which devices it offers and builds a
 * Portal only when a keyboard is among them. Each public call then takes the lock, makes the
 * portal's own GLib context the thread's default and opens a session if none is open, before any
 * key goes out. A failed opening is remembered for the object's life, while a session lost later
 * is opened anew by the next call.
 */
#include "platform/linux/desktop/input_portal.hpp"

#include <gio/gio.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "core/files.hpp"
#include "platform/linux/desktop/input.hpp"
#include "platform/linux/desktop/portal_request.hpp"
#include "platform/linux/wayland/keymap.hpp"

namespace ostl::platform::linux_ {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemote = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr std::uint32_t kKeyboard = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;
// The portal is started by the bus at the first call.
constexpr int kStartMs = 10000;
// Opening the session waits for the user's answer to the desktop's question.
constexpr int kAnswerMs = 120000;

void say(const std::string& line) { std::fprintf(stderr, "input: %s\n", line.c_str()); }

// Only the first line counts. A missing, unreadable or empty file gives nullopt, and the session
// is then asked for without a restore token.
std::optional<std::string> read_token(const fs::path& file) {
  std::ifstream in(file);
  std::string token;
  if (!in || !std::getline(in, token) || token.empty()) return std::nullopt;
  return token;
}

// Writes a temporary sibling and renames it over the old file, so a reader finds either the old
// token or the whole new one. Failures are not reported; the session that is already open doesn't
// depend on the file.
void write_token(const fs::path& file, const std::string& token) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  const fs::path tmp = core::files::temp_sibling(file);
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << token << '\n';
    // A full disk may show only when the buffer is flushed, so the check comes here, before the
    // rename can replace a good token with a cut one.
    if (!out.flush()) {
      fs::remove(tmp, ec);
      return;
    }
  }
  fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, ec);
  fs::rename(tmp, file, ec);
  if (ec) fs::remove(tmp, ec);
}

class Portal final : public PortalKeyboard {
 public:
  // Takes over the caller's references to the connection and the context; the destructor gives
  // both back.
  Portal(GDBusConnection* bus, GMainContext* context, std::uint32_t version, fs::path token_file)
      : bus_(bus), context_(context), version_(version), token_file_(std::move(token_file)) {}

  // The session is closed first, while the connection still works; that also drops the signal
  // subscription, whose callback holds a bare pointer to this object. The inner scope pops the
  // context from the thread before its last reference goes.
  ~Portal() override {
    std::lock_guard lock(mu_);
    {
      Here here(context_);
      close_session();
    }
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_main_context_unref(context_);
  }

  bool ready() override {
    std::lock_guard lock(mu_);
    Here here(context_);
    return open_session();
  }

  // A code without a keysym is skipped and doesn't count as a failure. When a call fails midway,
  // the keys before it have already been sent and the rest are dropped.
  bool send_keys(std::span<const KeyEvent> events) override {
    std::lock_guard lock(mu_);
    Here here(context_);
    if (!open_session()) return false;
    for (const KeyEvent& e : events) {
      const auto sym = static_cast<std::uint32_t>(x_keysym_for_vk(e.vk));
      if (sym != 0 && !notify_keysym(sym, !e.up)) return false;
    }
    return true;
  }

  // Each character is a press and a release of its own keysym. A failed press ends the call
  // without trying the release.
  bool type_text(std::u32string_view text) override {
    std::lock_guard lock(mu_);
    Here here(context_);
    if (!open_session()) return false;
    for (char32_t c : text) {
      const std::uint32_t sym = wayland::keysym_of_char(c);
      if (!notify_keysym(sym, true) || !notify_keysym(sym, false)) return false;
    }
    return true;
  }

 private:
  // The calling thread waits on the portal's own context while it uses the portal (each use holds
  // the lock, so one thread at a time); the answers' signals come there.
  struct Here {
    // GLib delivers a subscription's signals to the context that was the thread's default when it
    // was made, so this must be in place before try_open subscribes. Push and pop must pair up on
    // one thread, hence a scope guard that can't be copied.
    explicit Here(GMainContext* c) : c_(c) { g_main_context_push_thread_default(c_); }
    ~Here() { g_main_context_pop_thread_default(c_); }
    Here(const Here&) = delete;
    Here& operator=(const Here&) = delete;
    GMainContext* c_;
  };

  // Runs the signals that came meanwhile (a session the portal closed).
  void drain() {
    // FALSE keeps each iteration from blocking, so the loop ends as soon as nothing is pending.
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }

  // The number goes up before use, so a first opening takes ostrolune_input1, 2 and 3 for its
  // three requests and no two of them share a request handle.
  std::string next_token() { return "ostrolune_input" + std::to_string(++tokens_); }

  // Calls `method` and waits for its request's Response; the results, or why not.
  std::optional<GVariant*> request(const char* method, GVariant* args, const std::string& token, int wait_ms,
                                   std::string& why) {
    auto answer = portal_request(bus_, context_, kRemote, method, args, token, kStartMs, wait_ms);
    // The caller owns the returned variant and must unref it; `why` is written only on failure.
    if (answer) return *answer;
    using Kind = PortalRefusal::Kind;
    const PortalRefusal& r = answer.error();
    why = std::string(method) + ": " +
          (r.kind == Kind::CallFailed ? r.text
           : r.kind == Kind::NoAnswer ? std::string("no answer")
           : r.code == 1              ? std::string("the user said no")
                                      : std::string("refused"));
    return std::nullopt;
  }

  // The session, opened now where it isn't: CreateSession, SelectDevices (a keyboard, kept until
  // revoked, with the last run's token), Start; the new token is kept.
  bool open_session() {
    // A Closed signal may have been waiting since the last use. Handling it first empties
    // session_, so the test below doesn't take a dead session for an open one.
    drain();
    if (!session_.empty()) return true;
    if (refused_) return false;
    std::string why;
    if (!try_open(why)) {
      say("the remote desktop portal gives no keyboard (" + why + "); pastes into Wayland windows wait for the user");
      // try_open may fail after session_ was set, so a half-opened session is closed here. Any
      // failure sets refused_, a timeout as much as the user's no, and nothing clears it again.
      close_session();
      refused_ = true;
      return false;
    }
    return true;
  }

  bool try_open(std::string& why) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    std::string token = next_token();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("ostrolune_input"));
    // g_variant_new consumes the builder's contents, which is why the same builder can be
    // initialised again for the next request.
    auto created = request("CreateSession", g_variant_new("(a{sv})", &options), token, kStartMs, why);
    if (!created) return false;
    std::string session;
    if (GVariant* handle = g_variant_lookup_value(*created, "session_handle", nullptr)) {
      // Both types are read by g_variant_get_string; a handle of any other type leaves the session
      // empty and fails below.
      if (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH))
        session = g_variant_get_string(handle, nullptr);
      g_variant_unref(handle);
    }
    g_variant_unref(*created);
    if (session.empty()) {
      why = "no session";
      return false;
    }
    // Stored before the next two requests, so that close_session can end the session if one of
    // them fails.
    session_ = session;
    closed_sub_ = g_dbus_connection_signal_subscribe(
        bus_, kPortal, kSession, "Closed", session_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer self) {
          // Closed by the desktop (the user revoked it): the next paste opens a new one.
          static_cast<Portal*>(self)->forget_session();
        },
        this, nullptr);

    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    token = next_token();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboard));
    const std::optional<std::string> kept = read_token(token_file_);
    // Portals before version 2 keep no permission and refuse options they don't know.
    if (version_ >= 2) {
      g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
      if (kept) g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(kept->c_str()));
    }
    auto selected = request("SelectDevices", g_variant_new("(oa{sv})", session_.c_str(), &options), token, kStartMs, why);
    if (!selected) return false;
    g_variant_unref(*selected);

    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    token = next_token();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    auto started = request("Start", g_variant_new("(osa{sv})", session_.c_str(), "", &options), token, kAnswerMs, why);
    if (!started) return false;
    guint32 devices = 0;
    g_variant_lookup(*started, "devices", "u", &devices);
    const gchar* restore = nullptr;
    // "&s" borrows the string from the results, so the token must be written before they are
    // released.
    if (g_variant_lookup(*started, "restore_token", "&s", &restore) && restore && *restore) write_token(token_file_, restore);
    g_variant_unref(*started);
    // A bit test, as other devices may be granted too: 3 & 1 is 1 and passes, 2 & 1 is 0 and
    // fails. Results without "devices" leave the 0 from above and fail as well.
    if (!(devices & kKeyboard)) {
      why = "no keyboard given";
      return false;
    }
    say(std::string("keys for Wayland windows go through the remote desktop portal") +
        (version_ >= 2 ? (kept ? " (permission kept from an earlier run)" : "") : " (this portal keeps no permission)"));
    return true;
  }

  // Clears the local state only and tells the portal nothing, so it serves both the Closed signal
  // and close_session.
  void forget_session() {
    if (closed_sub_) g_dbus_connection_signal_unsubscribe(bus_, closed_sub_);
    closed_sub_ = 0;
    session_.clear();
  }

  void close_session() {
    // Does nothing without a session, so it can be called again. The outcome of Close is ignored,
    // because the local state is dropped either way.
    if (session_.empty()) return;
    GVariant* r = g_dbus_connection_call_sync(bus_, kPortal, session_.c_str(), kSession, "Close", nullptr, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    forget_session();
  }

  // Needs an open session. A failure closes it, so the caller has to stop, and the next public
  // call tries a fresh session.
  bool notify_keysym(std::uint32_t sym, bool down) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        bus_, kPortal, kPortalPath, kRemote, "NotifyKeyboardKeysym",
        g_variant_new("(oa{sv}iu)", session_.c_str(), &options, static_cast<gint32>(sym), down ? 1u : 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kStartMs, nullptr, &error);
    if (!r) {
      say("the remote desktop portal took no key: " + error_text(error));
      close_session();
      return false;
    }
    g_variant_unref(r);
    return true;
  }

  // Held for a whole public call, including the wait for the user's answer, so a second caller may
  // block that long.
  std::mutex mu_;
  GDBusConnection* bus_;
  GMainContext* context_;
  std::uint32_t version_;
  fs::path token_file_;
  std::string session_;
  guint closed_sub_ = 0;
  bool refused_ = false;
  int tokens_ = 0;
};

}  // namespace

std::unique_ptr<PortalKeyboard> make_portal_keyboard(const fs::path& token_file) {
  GMainContext* context = g_main_context_new();
  // The connection's signals come to the context that is the thread's default when it is made.
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  GDBusConnection* bus = nullptr;
  if (gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
    // A connection of its own rather than the process's shared one, so the destructor can close it
    // without cutting off other users of the bus.
    bus = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  // Both stay 0 when the call fails or a property is absent: no types means no keyboard, and
  // version 0 counts as one that keeps no permission.
  std::uint32_t types = 0, version = 0;
  if (bus) {
    GVariant* all = g_dbus_connection_call_sync(bus, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "GetAll",
                                                g_variant_new("(s)", kRemote), G_VARIANT_TYPE("(a{sv})"),
                                                G_DBUS_CALL_FLAGS_NONE, kStartMs, nullptr, &error);
    if (all) {
      GVariant* props = g_variant_get_child_value(all, 0);
      g_variant_lookup(props, "AvailableDeviceTypes", "u", &types);
      g_variant_lookup(props, "version", "u", &version);
      g_variant_unref(props);
      g_variant_unref(all);
    }
  }
  g_main_context_pop_thread_default(context);
  if (!bus || !(types & kKeyboard)) {
    say(std::string("no remote desktop portal with a keyboard") + (error ? " (" + error_text(error) + ")" : ""));
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_unref(context);
    return nullptr;
  }
  if (error) g_error_free(error);
  say("a remote desktop portal offers a keyboard (version " + std::to_string(version) + ")");
  return std::make_unique<Portal>(bus, context, version, token_file);
}

}  // namespace ostl::platform::linux_
