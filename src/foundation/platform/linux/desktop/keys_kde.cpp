// KDE's global shortcuts (KGlobalAccel, on the session bus): one component named for the app id,
// an action per key, and the presses as its component's signals.
#include <gio/gio.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/desktop/session_keys.hpp"

namespace ostl::platform::linux_ {
namespace {

// KWin-style calls to the service go to kPath with kInterface, while a component's own object,
// whose path start learns, speaks kComponentInterface.
constexpr const char* kService = "org.kde.kglobalaccel";
constexpr const char* kPath = "/kglobalaccel";
constexpr const char* kInterface = "org.kde.KGlobalAccel";
constexpr const char* kComponentInterface = "org.kde.kglobalaccel.Component";
constexpr int kCallMs = 3000;
// setShortcut's flags: set the key as active, and never swap in a key saved earlier for the action.
constexpr guint32 kSetPresent = 2, kNoAutoloading = 4;

// Owns one reference to a GVariant and drops it at the end of its scope. A null is allowed and
// left alone; copying is deleted because two owners would drop the same reference twice.
struct Variant {
  GVariant* v = nullptr;
  explicit Variant(GVariant* p) : v(p) {}
  ~Variant() {
    if (v) g_variant_unref(v);
  }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
};

// Frees the error it is given, so the caller can't use it afterwards. A null error becomes "no
// answer".
std::string error_text(GError* e) {
  std::string t = e ? e->message : "no answer";
  if (e) g_error_free(e);
  return t;
}

// Two maps hold the same registrations from both ends: by_text_ finds the purpose for a key,
// by_action_ finds the key for the action id that a signal names. They must change together. mu_
// guards both of them, refused_ and handler_; the strings and the component's path are set before
// the object is handed out.
class KdeHotkeys final : public Hotkeys {
 public:
  KdeHotkeys(GDBusConnection* bus, std::string component, std::string friendly)
      : bus_(bus), component_(std::move(component)), friendly_(std::move(friendly)) {}
  // Each subscription carries a bare pointer to this object, so they are removed while the
  // connection is still held. The reference dropped afterwards is the one make_kde_hotkeys passed
  // in.
  ~KdeHotkeys() override {
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
    g_object_unref(bus_);
  }

  // The component's object exists once an action is registered; its signals carry the presses.
  std::expected<void, std::string> start() {
    // A throwaway action brings the component into being, so that getComponent has an object to
    // name. It is unregistered before the path is checked, so a failed lookup takes the probe away
    // as well.
    KeyPurpose probe{"ostrolune-probe", "", {}};
    if (auto r = call("doRegister", g_variant_new("(@as)", action_id(probe))); !r) return std::unexpected(r.error());
    auto path = call("getComponent", g_variant_new("(s)", component_.c_str()));
    (void)call("unRegister", g_variant_new("(@as)", action_id(probe)));
    if (!path) return std::unexpected(path.error());
    // "&o" only borrows the text from the reply, so it is copied into component_path_, which
    // outlives the reply.
    const gchar* object = nullptr;
    g_variant_get((*path)->v, "(&o)", &object);
    component_path_ = object;
    // Needs component_path_, and comes before the caller can register a key: run later, it would
    // let go of the program's own keys too.
    let_go_of_leftovers();
    for (const char* signal : {"globalShortcutPressed", "globalShortcutReleased"}) {
      // No sender is named; the interface, the signal and the component's path do the filtering.
      // The ids are kept for the destructor.
      subscriptions_.push_back(g_dbus_connection_signal_subscribe(
          bus_, nullptr, kComponentInterface, signal, component_path_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          &KdeHotkeys::on_signal, this, nullptr));
    }
    return {};
  }

  // The handler sits behind a shared pointer so that on_signal can take its own share under the
  // lock and call it after letting go. A handler replaced in the middle of a call lives until that
  // call returns.
  void set_handler(Handler handler) override {
    std::lock_guard lock(mu_);
    handler_ = std::make_shared<Handler>(std::move(handler));
  }

  using Hotkeys::register_key;
  // Registers the action, asks for the key, then reads from the answer whether the key was really
  // given. The maps change only after that, so a failed call leaves no registration in them.
  std::expected<void, std::string> register_key(const Hotkey& key, const KeyPurpose& given) override {
    KeyPurpose purpose = given;
    // An empty id or label falls back to the key's text, which gives the action a name of its own
    // for each key.
    if (purpose.id.empty()) purpose.id = key.text();
    if (purpose.label.empty()) purpose.label = key.text();
    const int code = qt_key(key);
    if (code == 0) return std::unexpected("KDE's shortcuts have no key for " + key.code);
    {
      // The lock covers the lookup alone. The calls below can each block for up to three seconds,
      // and binding, is_registered and on_signal need the same lock.
      std::lock_guard lock(mu_);
      if (by_text_.contains(key.text())) return std::unexpected("The hotkey " + key.text() + " is already registered");
    }
    if (auto r = call("doRegister", g_variant_new("(@as)", action_id(purpose))); !r) return std::unexpected(r.error());
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("ai"));
    g_variant_builder_add(&keys, "i", code);
    // The flags add up to 6 (2 | 4). g_variant_new consumes both the builder and the fresh array
    // from action_id, so neither is freed here.
    auto set = call("setShortcut", g_variant_new("(@asaiu)", action_id(purpose), &keys, kSetPresent | kNoAutoloading));
    if (!set) return std::unexpected(set.error());
    // A reply is not yet a yes: it lists the keys the action now has, and the one asked for must
    // be among them. Asked for 65, a reply of [65] is a success; an empty list or [66] is a
    // refusal.
    bool given_key = false;
    GVariantIter* it = nullptr;
    g_variant_get((*set)->v, "(ai)", &it);
    gint32 k = 0;
    while (g_variant_iter_next(it, "i", &k)) given_key = given_key || k == code;
    g_variant_iter_free(it);
    if (!given_key) {
      // The holder is looked up for the message alone; an empty answer gives the plainer wording.
      const std::string holder = holder_of(code);
      (void)call("unRegister", g_variant_new("(@as)", action_id(purpose)));
      std::string refusal = holder.empty() ? "KDE's shortcuts didn't give Ostrolune this key"
                                           : "KDE's shortcuts already give this key to " + holder;
      // The refusal is kept so that binding can still tell why this key doesn't work, long after
      // this call has returned.
      std::lock_guard lock(mu_);
      refused_[key.text()] = refusal;
      return std::unexpected(refusal);
    }
    std::lock_guard lock(mu_);
    // A success wipes out the refusal of an earlier try at the same key.
    refused_.erase(key.text());
    by_text_[key.text()] = purpose;
    by_action_[purpose.id] = key;
    return {};
  }

  // Takes the key out of both maps before calling KDE, so its presses are ignored from then on
  // even if the call fails and an error is returned.
  std::expected<void, std::string> unregister_key(const Hotkey& key) override {
    KeyPurpose purpose;
    {
      std::lock_guard lock(mu_);
      // Comes before the lookup, since a refused key is never in by_text_ and its refusal should
      // go as well.
      refused_.erase(key.text());
      auto it = by_text_.find(key.text());
      if (it == by_text_.end()) return std::unexpected("The hotkey " + key.text() + " is not registered");
      // Copied because the map entry is erased below, while the id is still needed for the call
      // after the lock.
      purpose = it->second;
      by_action_.erase(purpose.id);
      by_text_.erase(it);
    }
    if (auto r = call("unRegister", g_variant_new("(@as)", action_id(purpose))); !r) return std::unexpected(r.error());
    return {};
  }

  bool is_registered(const Hotkey& key) const override {
    std::lock_guard lock(mu_);
    return by_text_.contains(key.text());
  }

  // Speaks of the route as a whole and not of one key, so it reads no shared state and takes no
  // lock.
  KeyBinding service_route() const override {
    KeyBinding b;
    b.route = KeyRoute::Kde;
    b.bound = true;
    b.how = "Ostrolune's keys work over every window, through KDE's shortcuts.";
    return b;
  }

  // A key that was never asked for comes back unbound with no refusal; one that KDE turned down
  // comes back unbound with the stored words.
  KeyBinding binding(const Hotkey& key) const override {
    KeyBinding b;
    b.route = KeyRoute::Kde;
    b.how = "through KDE's shortcuts";
    std::lock_guard lock(mu_);
    b.bound = by_text_.contains(key.text());
    if (auto it = refused_.find(key.text()); it != refused_.end()) b.refusal = it->second;
    return b;
  }

 private:
  // KDE keeps a component's keys after its program has gone: a run that ended without letting its
  // keys go (one killed while the wheel held Escape) would leave them taken from every window.
  // Each start lets them all go; the program registers the ones it wants afresh.
  void let_go_of_leftovers() {
    GError* error = nullptr;
    // Made directly and not through call(), which talks to the service's main object;
    // shortcutNames belongs to the component's own.
    GVariant* r = g_dbus_connection_call_sync(bus_, kService, component_path_.c_str(), kComponentInterface,
                                              "shortcutNames", nullptr, G_VARIANT_TYPE("(as)"),
                                              G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallMs, nullptr, &error);
    // A failure here is dropped and start goes on, as clearing old keys isn't needed for
    // registering new ones.
    if (!r) {
      if (error) g_error_free(error);
      return;
    }
    Variant names(r);
    GVariantIter* it = nullptr;
    g_variant_get(names.v, "(as)", &it);
    const gchar* name = nullptr;
    // "&s" borrows each name from the reply that `names` keeps alive; KeyPurpose makes its own
    // copy. The labels are left empty.
    while (g_variant_iter_next(it, "&s", &name)) {
      (void)call("unRegister", g_variant_new("(@as)", action_id(KeyPurpose{name, "", {}})));
    }
    g_variant_iter_free(it);
  }

  // [component, action, component's friendly name, action's friendly name]
  GVariant* action_id(const KeyPurpose& p) const {
    // The length of 4 leaves the closing null out. The strings are copied into a floating array
    // that "@as" in the caller's g_variant_new takes over, so each call needs a new one.
    const gchar* parts[] = {component_.c_str(), p.id.c_str(), friendly_.c_str(), p.label.c_str(), nullptr};
    return g_variant_new_strv(parts, 4);
  }

  // Blocks for up to kCallMs and doesn't start the service if it isn't running. No reply type is
  // demanded, so each caller's format string must fit what its method returns. The shared pointer
  // keeps the reply alive while the caller reads borrowed strings from it.
  std::expected<std::shared_ptr<Variant>, std::string> call(const char* method, GVariant* args) const {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, kService, kPath, kInterface, method, args, nullptr,
                                              G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallMs, nullptr, &error);
    if (!r) return std::unexpected("KDE's shortcuts: " + error_text(error));
    return std::make_shared<Variant>(r);
  }

  // "“Take screenshot” of Spectacle", from the action that holds the key.
  std::string holder_of(int code) const {
    auto r = call("action", g_variant_new("(i)", code));
    if (!r) return {};
    // The reply is a tuple, and its first child is the list of names in the order action_id uses.
    GVariant* inner = g_variant_get_child_value((*r)->v, 0);
    gsize n = 0;
    const gchar** parts = g_variant_get_strv(inner, &n);
    std::string out;
    // Fewer than four parts, or an empty action name, gives an empty result. With parts[3] set and
    // parts[2] empty, the quoted action stands alone without " of ".
    if (n >= 4 && parts[3][0]) out = std::string("\u201c") + parts[3] + "\u201d" + (parts[2][0] ? std::string(" of ") + parts[2] : "");
    // Only the array is freed: its strings belong to `inner`, which is why `out` is built before
    // both go.
    g_free(parts);
    g_variant_unref(inner);
    return out;
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* params, gpointer self_ptr) {
    auto* self = static_cast<KdeHotkeys*>(self_ptr);
    const gchar* component = nullptr;
    const gchar* action = nullptr;
    gint64 stamp = 0;
    // Checked first because g_variant_get requires a value that fits its format exactly.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssx)"))) return;
    g_variant_get(params, "(&s&sx)", &component, &action, &stamp);
    if (self->component_ != component) return;
    std::shared_ptr<Handler> handler;
    Hotkey key;
    {
      // Key and handler are copied out under the lock and the handler runs without it, so it may
      // call register_key or unregister_key without locking itself out.
      std::lock_guard lock(self->mu_);
      auto it = self->by_action_.find(action);
      if (it == self->by_action_.end()) return;
      key = it->second;
      handler = self->handler_;
    }
    // Just two signals are subscribed to, so whatever isn't the release is a press.
    const KeyState state = std::string_view(signal) == "globalShortcutReleased" ? KeyState::Released : KeyState::Pressed;
    if (handler && *handler) (*handler)(key, state);
  }

  GDBusConnection* bus_;
  std::string component_;
  std::string friendly_;
  std::string component_path_;
  std::vector<guint> subscriptions_;
  mutable std::mutex mu_;
  std::shared_ptr<Handler> handler_;
  std::map<std::string, KeyPurpose> by_text_;
  std::map<std::string, Hotkey> by_action_;
  std::map<std::string, std::string> refused_;  // the keys KDE gave to another action: its words
};

}  // namespace

std::expected<std::unique_ptr<Hotkeys>, std::string> make_kde_hotkeys(std::string component, std::string friendly) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return std::unexpected("no session bus: " + error_text(error));
  // The object takes over the bus reference. If start fails, destroying it removes the
  // subscriptions and gives the reference back.
  auto keys = std::make_unique<KdeHotkeys>(bus, std::move(component), std::move(friendly));
  if (auto started = keys->start(); !started) return std::unexpected(started.error());
  return keys;
}

}  // namespace ostl::platform::linux_
