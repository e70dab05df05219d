// The desktop portal's global shortcuts (org.freedesktop.portal.GlobalShortcuts): one session for
// the program's life, the whole list bound again whenever a key comes or goes, presses as the
// session's Activated and Deactivated signals. The portal answers each request with a Response
// signal, so the calls run on a thread of their own with its own main context and connection.
#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "core/threads.hpp"
#include "platform/linux/desktop/portal_request.hpp"
#include "platform/linux/desktop/session_keys.hpp"

namespace ostl::platform::linux_ {
namespace {

constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
// Used twice for each request: as the limit for the call and as the limit for its Response.
constexpr int kAnswerMs = 10000;

// The trigger in the form of the XDG shortcuts format: "ALT+q", "CTRL+SHIFT+F5", "LOGO+space".
std::string portal_trigger(const Hotkey& key) {
  // The modifiers come out in this fixed order whatever order the user wrote them in, so one
  // combination has one spelling.
  std::string out;
  if (key.mods & kCtrl) out += "CTRL+";
  if (key.mods & kAlt) out += "ALT+";
  if (key.mods & kShift) out += "SHIFT+";
  if (key.mods & kSuper) out += "LOGO+";
  // sway_key gives the xkb name after its modifiers; without modifiers it is the name alone.
  return out + sway_key(Hotkey{0, key.code});
}

// Two threads meet here. Callers use the public methods; the portal's thread owns the connection,
// the loop and the token counter, and bind carries work across to it. mu_ guards keys_, refused_
// and handler_, while context_, loop_ and session_ are set before start returns.
class PortalHotkeys final : public Hotkeys {
 public:
  PortalHotkeys(PostMain post, std::function<void(const std::string&)> log) : post_(std::move(post)), log_(std::move(log)) {}

  ~PortalHotkeys() override {
    // Ending the loop lets run close the connection and finish; the join holds the members in
    // place until it has. After a failed start there is no loop, and run ends by itself.
    if (loop_) g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
  }

  // Opens the connection and the session on the portal's thread; the error says why not.
  std::expected<void, std::string> start() {
    // The promise is borrowed by the new thread, and start waits on it, so the caller goes on only
    // once the session is open or has failed.
    std::promise<std::expected<void, std::string>> started;
    auto result = started.get_future();
    thread_ = core::spawn_thread("portal-keys", [this, &started] { run(started); });
    return result.get();
  }

  void set_handler(Handler handler) override {
    // As on_signal takes a share of the handler, replacing it here doesn't pull it away from a
    // press already on its way.
    std::lock_guard lock(mu_);
    handler_ = std::make_shared<Handler>(std::move(handler));
  }

  using Hotkeys::register_key;
  // Builds the list as it would be with the new key, has it bound, and takes it over only if the
  // request succeeds. When the request itself fails, keys_ stays as it was and no refusal is
  // stored.
  std::expected<void, std::string> register_key(const Hotkey& key, const KeyPurpose& given) override {
    KeyPurpose purpose = given;
    if (purpose.id.empty()) purpose.id = key.text();
    if (purpose.label.empty()) purpose.label = key.text();
    std::map<std::string, Entry> next;
    {
      // The lock is let go before bind, which blocks on the portal's thread. on_signal runs on
      // that same thread and takes mu_, so holding it across the wait could leave each side
      // waiting for the other.
      std::lock_guard lock(mu_);
      if (keys_.contains(key.text())) return std::unexpected("The hotkey " + key.text() + " is already registered");
      next = keys_;
    }
    // The entry starts as not bound: bind_here only ever turns the flag on, so for a new key a
    // true can come from nothing but the portal's answer.
    next[key.text()] = {key, purpose, false};
    auto bound = bind(next);
    if (!bound) return std::unexpected(bound.error());
    std::lock_guard lock(mu_);
    keys_ = std::move(*bound);
    // The request went through, yet the answer doesn't name this key. It leaves keys_ again, so
    // is_registered says no and a later try isn't turned away as a duplicate.
    if (!keys_[key.text()].bound) {
      refused_[key.text()] = "The desktop's shortcut portal didn't give Ostrolune this key";
      keys_.erase(key.text());
      return std::unexpected(refused_[key.text()]);
    }
    refused_.erase(key.text());
    return {};
  }

  // Sends the list without the key. Unlike registering, this drops the key here whatever the
  // portal says; a failed bind is still reported to the caller.
  std::expected<void, std::string> unregister_key(const Hotkey& key) override {
    std::map<std::string, Entry> next;
    {
      std::lock_guard lock(mu_);
      // Done before the lookup because a refused key isn't in keys_, and its refusal should be
      // forgotten too.
      refused_.erase(key.text());
      if (!keys_.contains(key.text())) return std::unexpected("The hotkey " + key.text() + " is not registered");
      next = keys_;
    }
    next.erase(key.text());
    auto bound = bind(next);
    std::lock_guard lock(mu_);
    // From here on, on_signal finds no entry for the key's id and drops its presses.
    keys_.erase(key.text());
    if (!bound) return std::unexpected(bound.error());
    return {};
  }

  bool is_registered(const Hotkey& key) const override {
    std::lock_guard lock(mu_);
    return keys_.contains(key.text());
  }

  KeyBinding service_route() const override {
    KeyBinding b;
    b.route = KeyRoute::Portal;
    b.bound = true;
    b.how = "Ostrolune's keys work over every window, through your desktop's shortcut settings.";
    return b;
  }

  KeyBinding binding(const Hotkey& key) const override {
    // One lock for both maps, so the flag and the refusal describe the same moment.
    std::lock_guard lock(mu_);
    KeyBinding b;
    b.route = KeyRoute::Portal;
    b.how = "through your desktop's shortcut settings";
    auto it = keys_.find(key.text());
    b.bound = it != keys_.end() && it->second.bound;
    if (auto r = refused_.find(key.text()); r != refused_.end()) b.refusal = r->second;
    return b;
  }

  // Binds one key nobody uses and reads what the portal answers: whether this portal binds keys
  // for this program at all (one that can't tell the program's app id binds none), then lets it go.
  std::expected<bool, std::string> binds_anything() {
    std::map<std::string, Entry> probe;
    // All three modifiers with F12, a combination unlikely to be taken already.
    Hotkey key{kCtrl | kAlt | kShift, "F12"};
    probe[key.text()] = {key, {"probe", "Ostrolune", {}}, false};
    // Neither this list nor the empty one below includes keys_, and keys_ isn't updated, so this
    // belongs before the first register_key, where make_portal_hotkeys has it.
    auto bound = bind(probe);
    if (!bound) return std::unexpected(bound.error());
    // Read from the answered copy; `probe` itself was passed by value and still says false. A
    // request that fails is an error, while an answer without the key is a plain false.
    const bool any = (*bound)[key.text()].bound;
    (void)bind({});
    return any;
  }

 private:
  // What a list sent to the portal needs for one key, with the answer beside it. The maps of
  // entries are keyed by the hotkey's text, while the portal knows a key by purpose.id.
  struct Entry {
    Hotkey key;
    KeyPurpose purpose;
    bool bound = false;
  };

  // On the portal's thread: the connection, the session and the signals, then its loop.
  void run(std::promise<std::expected<void, std::string>>& started) {
    // The context becomes this thread's default before anything is connected, since GDBus delivers
    // a subscription's signals to the context that was the default when it was made.
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
      // A private connection, not the shared one from g_bus_get_sync, so run can close it at the
      // end without cutting off other users. The message bus flag makes it introduce itself to the
      // bus.
      bus_ = g_dbus_connection_new_for_address_sync(
          address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    std::expected<void, std::string> opened;
    // Covers both ways to fail, no address and no connection, as `error` holds the reason for
    // whichever came first.
    if (!bus_) {
      opened = std::unexpected("no session bus: " + error_text(error));
    } else {
      opened = open_session();
    }
    if (opened) {
      // Comes after open_session, because on_signal compares each signal with session_.
      for (const char* signal : {"Activated", "Deactivated"}) {
        g_dbus_connection_signal_subscribe(bus_, nullptr, kShortcuts, signal, kPortalPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &PortalHotkeys::on_signal, this, nullptr);
      }
      loop_ = g_main_loop_new(context_, FALSE);
    }
    // Last of the setup: once this is set, the other thread may call bind or the destructor, which
    // use context_ and loop_.
    started.set_value(opened);
    // Jobs that bind queued before this point wait in the context and run as soon as the loop
    // turns. Without a loop, a failed start falls through to the cleanup.
    if (loop_) g_main_loop_run(loop_);
    if (bus_) {
      // The connection is closed here, on its own thread, while the context it used still exists.
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    if (loop_) g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Calls `method` and waits, on this thread's context, for its request's Response.
  std::expected<GVariant*, std::string> request(const char* method, GVariant* args, const std::string& token) {
    // On success the caller gets a reference to the results and must drop it, as open_session and
    // bind_here do.
    auto answer = portal_request(bus_, context_, kShortcuts, method, args, token, kAnswerMs, kAnswerMs);
    if (answer) return *answer;
    using Kind = PortalRefusal::Kind;
    // Each kind of refusal gets its own wording. A Response with code 1, for example, reads
    // "refused (1)".
    const PortalRefusal& r = answer.error();
    if (r.kind == Kind::CallFailed) return std::unexpected("the desktop's shortcut portal: " + r.text);
    if (r.kind == Kind::NoAnswer) return std::unexpected(std::string("the desktop's shortcut portal didn't answer"));
    return std::unexpected("the desktop's shortcut portal refused (" + std::to_string(r.code) + ")");
  }

  // Gives "ostrolune1", "ostrolune2" and so on, a new name for each request so that one Response
  // can't be taken for another's. The counter has no lock because both callers run on the portal's
  // thread.
  std::string next_token() { return "ostrolune" + std::to_string(++tokens_); }

  std::expected<void, std::string> open_session() {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // The same token goes into the options and to portal_request, which needs it to know its own
    // Response.
    const std::string token = next_token();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("ostrolune_keys"));
    auto results = request("CreateSession", g_variant_new("(a{sv})", &options), token);
    if (!results) return std::unexpected(results.error());
    // A text in the portal's documentation, an object path from some portals: read as either.
    if (GVariant* handle = g_variant_lookup_value(*results, "session_handle", nullptr)) {
      // g_variant_get_string reads both of these types; a handle of another type is skipped, which
      // leaves session_ empty.
      if (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH)) {
        session_ = g_variant_get_string(handle, nullptr);
      }
      g_variant_unref(handle);
    }
    g_variant_unref(*results);
    // One check for a missing handle, a handle of the wrong type and an empty one.
    if (session_.empty()) return std::unexpected(std::string("the desktop's shortcut portal gave no session"));
    return {};
  }

  // Binds the list on the portal's thread; gives it back with each entry's `bound` as answered.
  std::expected<std::map<std::string, Entry>, std::string> bind(std::map<std::string, Entry> list) {
    // The list, the promise and the job all live on this stack frame, and the portal's thread
    // reaches them by pointer. result.get() keeps the frame in place until the answer is set.
    std::promise<std::expected<std::map<std::string, Entry>, std::string>> answer;
    auto result = answer.get_future();
    struct Job {
      PortalHotkeys* self;
      std::map<std::string, Entry>* list;
      std::promise<std::expected<std::map<std::string, Entry>, std::string>>* answer;
    } job{this, &list, &answer};
    // From another thread this queues the job for the portal's loop, so bind needs that loop to be
    // running or about to run. No caller may hold mu_ here.
    g_main_context_invoke(
        context_,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          j->answer->set_value(j->self->bind_here(std::move(*j->list)));
          // The job points into a frame that is gone after the answer, so it must run only once.
          return G_SOURCE_REMOVE;
        },
        &job);
    return result.get();
  }

  // Runs on the portal's thread. Sends every entry with its label and wished trigger, then marks
  // those whose id comes back in the answer.
  std::expected<std::map<std::string, Entry>, std::string> bind_here(std::map<std::string, Entry> list) {
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& [text, e] : list) {
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(e.purpose.label.c_str()));
      g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(portal_trigger(e.key).c_str()));
      // "@a{sv}" takes the finished dictionary over, so the inner builder needs no cleanup and a
      // new one starts for the next entry.
      g_variant_builder_add(&shortcuts, "(s@a{sv})", e.purpose.id.c_str(), g_variant_builder_end(&props));
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string token = next_token();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    auto results = request("BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", &options), token);
    if (!results) return std::unexpected(results.error());
    // Null when the answer has no such list or one of another type. That isn't an error: the list
    // goes back with no entry newly marked.
    GVariant* given = g_variant_lookup_value(*results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    std::string answered;
    if (given) {
      GVariantIter it;
      g_variant_iter_init(&it, given);
      const gchar* id = nullptr;
      GVariant* props = nullptr;
      // The id is borrowed from `given`, but `props` is a new reference on each round and is
      // dropped at the end of it.
      while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &props)) {
        // Stays empty when the portal gives no description, so the log then shows the id with
        // empty brackets.
        const gchar* trigger = "";
        g_variant_lookup(props, "trigger_description", "&s", &trigger);
        answered += std::string(answered.empty() ? "" : ", ") + id + " (" + trigger + ")";
        // The list is sorted by key text, so the id has to be searched for. Entries that share an
        // id are all marked.
        for (auto& [text, e] : list)
          if (e.purpose.id == id) e.bound = true;
        g_variant_unref(props);
      }
      g_variant_unref(given);
    }
    g_variant_unref(*results);
    // Tells the keys asked for from those given, such as "asked for 2 keys, bound: [mute
    // (Ctrl+M)]" when one of the two was left out.
    if (log_) log_("the shortcut portal, asked for " + std::to_string(list.size()) + " keys, bound: [" + answered + "]");
    return list;
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* params,
                        gpointer self_ptr) {
    auto* self = static_cast<PortalHotkeys*>(self_ptr);
    // g_variant_get requires a matching type, so a signal of another shape is dropped before it is
    // unpacked.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    guint64 stamp = 0;
    // The null in the last place skips the options, so no reference to them is left to drop.
    g_variant_get(params, "(&o&st@a{sv})", &session, &id, &stamp, nullptr);
    std::shared_ptr<Handler> handler;
    Hotkey key;
    {
      std::lock_guard lock(self->mu_);
      // Signals for another session are ignored.
      if (self->session_ != session) return;
      bool found = false;
      // Goes through the whole map, as it is ordered by key text and not by id. An id that isn't
      // there, such as that of a key just unregistered, ends the call below.
      for (const auto& [text, e] : self->keys_) {
        if (e.purpose.id == id) {
          key = e.key;
          found = true;
        }
      }
      if (!found) return;
      handler = self->handler_;
    }
    const KeyState state = std::string_view(signal) == "Deactivated" ? KeyState::Released : KeyState::Pressed;
    // Handed to post_ and not called on the portal's loop. The closure holds its own share of the
    // handler and a copy of the key, so it needs nothing from this object when it runs.
    if (handler) self->post_([handler, key, state] { if (*handler) (*handler)(key, state); });
  }

  PostMain post_;
  std::function<void(const std::string&)> log_;
  core::Thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  // Written once by open_session, before the signals are subscribed to; every later bind and
  // on_signal reads it.
  std::string session_;
  int tokens_ = 0;
  mutable std::mutex mu_;
  std::shared_ptr<Handler> handler_;
  std::map<std::string, Entry> keys_;
  // Key text to the words of its last refusal; cleared by a later success or by unregister_key.
  std::map<std::string, std::string> refused_;
};

}  // namespace

std::expected<std::unique_ptr<Hotkeys>, std::string> make_portal_hotkeys(
    PostMain post, const std::function<void(const std::string&)>& log) {
  auto keys = std::make_unique<PortalHotkeys>(std::move(post), log);
  // The session must be open before the probe can be bound. Any failure from here on destroys the
  // object, which stops its thread and closes its connection.
  if (auto started = keys->start(); !started) return std::unexpected(started.error());
  auto binds = keys->binds_anything();
  if (!binds) return std::unexpected(binds.error());
  // A portal that answers but binds nothing counts as a failure, so the caller gets an error and
  // not an object whose keys would never fire.
  if (!*binds) return std::unexpected(std::string("the desktop's shortcut portal binds no key for Ostrolune"));
  return keys;
}

}  // namespace ostl::platform::linux_
