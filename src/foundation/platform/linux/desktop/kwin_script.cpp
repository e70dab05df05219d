/*
 * Runs a piece of JavaScript inside KWin and brings back the text it hands to answer().
 * run_kwin_script puts the prelude and the caller's body in a temporary file, has KWin load and
 * run it over D-Bus, and turns a private main context until on_answer stores the text or the time
 * is up. The plugin name doubles as the token that ties an answer to its run. One mutex lets a
 * single run go at a time. kwin_scripting_offered is a separate check that KWin is on the session
 * bus at all.
 */
#include "platform/linux/desktop/kwin_script.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

namespace ostl::platform::linux_ {

namespace {

namespace fs = std::filesystem;

constexpr const char* kKWin = "org.kde.KWin";
constexpr const char* kAnswerPath = "/com/ostrolune/KWinAnswer";
constexpr int kCallMs = 1000;
// Loading and running a script takes KWin a few milliseconds; its answer comes soon after.
constexpr int kAnswerMs = 1000;

constexpr const char* kAnswerXml =
    "<node><interface name='com.ostrolune.KWinAnswer'><method name='Answer'>"
    "<arg type='s' name='token' direction='in'/><arg type='s' name='json' direction='in'/>"
    "</method></interface></node>";

// What every script finds before its own text.
constexpr const char* kPrelude = R"(function answer(text) {
  callDBus(%SERVICE%, "/com/ostrolune/KWinAnswer", "com.ostrolune.KWinAnswer", "Answer", %TOKEN%, text);
}
)";

// Lets a unique_ptr hold a GObject, dropping one reference at the end.
struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};

// Gives a reply the caller must unref, or null on any failure; the reason is dropped. A null
// `reply` accepts an answer of any type.
GVariant* call(GDBusConnection* bus, const char* path, const char* iface, const char* method, GVariant* args,
               const char* reply) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, kKWin, path, iface, method, args, reply ? G_VARIANT_TYPE(reply) : nullptr,
                                            G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallMs, nullptr, &error);
  if (error) g_error_free(error);
  return r;
}

// A JSON string is also a JavaScript literal, with quotes and escapes in place: a"b becomes
// "a\"b".
std::string js_string(const std::string& s) { return nlohmann::json(s).dump(); }

// Lives on run_kwin_script's stack and is filled by on_answer. An empty text still counts as an
// answer, because the optional then holds a value.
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
  // An answer with another run's token is not stored, but the script still gets its reply below.
  if (w->token == token) w->json = json;
  g_dbus_method_invocation_return_value(invocation, nullptr);
}
const GDBusInterfaceVTable kAnswerTable = {on_answer, nullptr, nullptr, {}};

// Sets the flag that ends the wait; the timer fires once.
gboolean on_time_up(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

std::mutex kwin_mu;  // one script at a time
std::atomic<unsigned> kwin_runs{0};

}  // namespace

bool kwin_scripting_offered() {
  GError* error = nullptr;
  // A missing bus, a failed call and a name without an owner all come out as false.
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

std::optional<std::string> run_kwin_script(std::string_view body) {
  // Held for the whole run, so a second caller waits until the first has its answer and has
  // cleaned up.
  std::lock_guard one(kwin_mu);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const fs::path dir = runtime && *runtime ? fs::path(runtime) : fs::temp_directory_path();
  // For process 4210 on its third run this is "ostrolune-ask-4210-3". The process id keeps
  // programs in one session apart, the counter keeps the runs of one program apart.
  const std::string plugin = "ostrolune-ask-" + std::to_string(::getpid()) + "-" + std::to_string(++kwin_runs);
  const fs::path file = dir / (plugin + ".js");

  // A connection of this call's own, whose answer object is served by a context of its own: the
  // caller is any thread, never one with a main loop to lean on.
  GMainContext* context = g_main_context_new();
  // Must come before the connection and the answer object: GDBus serves an object's calls in the
  // context that was the default when it was registered.
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  // Cleared because the next call needs an empty error to write to, and the old one has been
  // freed.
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
    // Losing the bus must not end the whole process.
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    // Registered before the script is loaded, so that the answer has somewhere to arrive. A result
    // of 0 means it failed, and the script is then never written.
    object = g_dbus_connection_register_object(bus.get(), kAnswerPath, info->interfaces[0], &kAnswerTable, &waiting,
                                               nullptr, nullptr);
  }
  if (object) {
    std::string script = kPrelude;
    // Replaces the first match and needs the mark to be there, or replace throws. The body is
    // added only after both marks are filled, so the same text inside it is left alone.
    auto put = [&](const std::string& what, const std::string& value) {
      script.replace(script.find(what), what.size(), value);
    };
    // The connection's unique name is enough for the script to call back, so no name has to be
    // claimed on the bus.
    put("%SERVICE%", js_string(g_dbus_connection_get_unique_name(bus.get())));
    put("%TOKEN%", js_string(plugin));
    script += body;
    {
      // The scope closes the file, which writes it out before KWin is told to read it.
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
      // With number 3, /Scripting/Script3 is tried first and /3 after it.
      if (!ran) ran = call(bus.get(), ("/" + std::to_string(n)).c_str(), "org.kde.kwin.Script", "run", nullptr, nullptr);
      if (ran) {
        g_variant_unref(ran);
        bool time_up = false;
        // Besides setting the flag, the timer wakes the blocking iteration below, which would
        // otherwise sleep on if no answer came.
        GSource* timer = g_timeout_source_new(kAnswerMs);
        g_source_set_callback(timer, on_time_up, &time_up, nullptr);
        g_source_attach(timer, context);
        while (!waiting.json && !time_up) g_main_context_iteration(context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
      }
      // Done for each script that was loaded, even if it couldn't be run or never answered.
      if (GVariant* gone = call(bus.get(), "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                                g_variant_new("(s)", plugin.c_str()), nullptr)) {
        g_variant_unref(gone);
      }
    }
    std::error_code ec;
    // The error code form doesn't throw, so a file that can't be removed doesn't stop the rest of
    // the cleanup.
    fs::remove(file, ec);
    // The object points at `waiting` on this stack, so it goes before the function returns.
    g_dbus_connection_unregister_object(bus.get(), object);
  }
  if (info) g_dbus_node_info_unref(info);
  if (bus) g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  bus.reset();
  // Works off what closing the connection left in the context, without blocking, before the
  // context itself is let go.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  // Empty for every failure on the way and for a script that didn't answer in time; the caller
  // can't tell them apart.
  return waiting.json;
}

}  // namespace ostl::platform::linux_
