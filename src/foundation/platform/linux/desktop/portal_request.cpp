/*
 * Turns the portal's two-step answer into one blocking call. The request's object path is worked
 * out from the bus name and token before anything is sent, so the Response signal can be
 * subscribed to first; then the method is called and the context iterated until the signal or the
 * deadline. Failure of the call, silence and a non-zero response code come back as separate kinds
 * of refusal, and both the subscription and its match rule are removed on the way out.
 */
#include "platform/linux/desktop/portal_request.hpp"

namespace ostl::platform::linux_ {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

// The path of the request a call with `token` makes: the portal names it from our bus name.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  // A unique name such as ":1.42" becomes "1_42", since a D-Bus object path allows neither ':' nor
  // '.'.
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without the ':'
  for (char& c : sender) c = c == '.' ? '_' : c;
  return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
}

// Waits for the bus to reply, so after AddMatch the rule is already in force when the portal is
// called. An error is ignored here; the request then ends as NoAnswer if no signal arrives.
void match_rule(GDBusConnection* bus, const char* method, const std::string& rule) {
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            method, g_variant_new("(s)", rule.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                            2000, nullptr, nullptr);
  if (r) g_variant_unref(r);
}

}  // namespace

std::string error_text(GError* e) {
  std::string t = e ? e->message : "no answer";
  if (e) g_error_free(e);
  return t;
}

std::expected<GVariant*, PortalRefusal> portal_request(GDBusConnection* bus, GMainContext* context,
                                                        const char* interface, const char* method, GVariant* args,
                                                        const std::string& token, int call_ms, int wait_ms) {
  struct Wait {
    bool done = false;
    guint32 code = 2;
    GVariant* results = nullptr;
  } wait;
  // `token` must equal the handle_token inside `args`, or this path names a different request and
  // its Response goes unheard.
  const std::string path = request_path(bus, token);
  const guint sub = g_dbus_connection_signal_subscribe(
      bus, nullptr, kRequest, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer w) {
        auto* wt = static_cast<Wait*>(w);
        // Only the first well-formed Response counts; a second would overwrite `results` and leak
        // the first.
        if (wt->done || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
        g_variant_get(params, "(u@a{sv})", &wt->code, &wt->results);
        wt->done = true;
      },
      &wait, nullptr);
  // The rule is added by hand, before the call: the answer may come before the call returns.
  const std::string rule = "type='signal',interface='" + std::string(kRequest) + "',member='Response',path='" + path + "'";
  match_rule(bus, "AddMatch", rule);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortal, kPortalPath, interface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, call_ms, nullptr, &error);
  std::expected<GVariant*, PortalRefusal> out = std::unexpected(PortalRefusal{});
  if (!reply) {
    out = std::unexpected(PortalRefusal{PortalRefusal::Kind::CallFailed, 2, error_text(error)});
  } else {
    g_variant_unref(reply);
    // GLib's monotonic clock counts microseconds: a `wait_ms` of 3000 adds 3000000. The LL keeps
    // the product from overflowing an int.
    const gint64 until = g_get_monotonic_time() + wait_ms * 1000LL;
    while (!wait.done && g_get_monotonic_time() < until) g_main_context_iteration(context, TRUE);
    if (!wait.done) out = std::unexpected(PortalRefusal{PortalRefusal::Kind::NoAnswer, 2, {}});
    else if (wait.code != 0) out = std::unexpected(PortalRefusal{PortalRefusal::Kind::Response, wait.code, {}});
    else out = wait.results;
    // A refusal can still carry results, which the caller never sees, so they are released here.
    // On success their reference passes to the caller.
    if (!out && wait.results) g_variant_unref(wait.results);
  }
  // The callback points at `wait` on this stack frame, so the subscription must not outlive the
  // function.
  g_dbus_connection_signal_unsubscribe(bus, sub);
  match_rule(bus, "RemoveMatch", rule);
  return out;
}

}  // namespace ostl::platform::linux_
