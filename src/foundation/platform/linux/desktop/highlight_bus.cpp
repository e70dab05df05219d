#include "platform/linux/desktop/highlight_bus.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/linux/desktop/highlight_rules.hpp"

namespace ostl::platform::linux_ {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBusCallMs = 1000;
constexpr int kShowItemsMs = 2000;
// A file manager started for the call may take a while to answer.
constexpr int kShowItemsStartMs = 8000;
// The whole search for an entry; each accessibility call gets what is left, at most kA11yCallMs.
constexpr auto kFindLimit = std::chrono::milliseconds(3000);
constexpr int kA11yCallMs = 500;
constexpr std::size_t kMaxNodes = 4000;
constexpr int kMaxDepth = 40;

struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
using Bus = std::unique_ptr<GDBusConnection, Unref>;
struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A call that never starts a service; null on any failure or after `timeout_ms`.
Variant call(GDBusConnection* bus, const char* dest, const char* path, const char* iface, const char* method,
             GVariant* args, const char* reply_type, int timeout_ms) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, dest, path, iface, method, args,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &error);
  if (error) g_error_free(error);
  return Variant(reply);
}

std::optional<std::string> name_owner(GDBusConnection* bus, const char* name) {
  Variant r = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                   g_variant_new("(s)", name), "(s)", kBusCallMs);
  if (!r) return std::nullopt;
  const gchar* owner = nullptr;
  g_variant_get(r.get(), "(&s)", &owner);
  return std::string(owner);
}

std::optional<std::uint32_t> pid_of(GDBusConnection* bus, const std::string& unique_name, int timeout_ms) {
  Variant r = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                   "GetConnectionUnixProcessID", g_variant_new("(s)", unique_name.c_str()), "(u)", timeout_ms);
  if (!r) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(r.get(), "(u)", &pid);
  return pid;
}

Bus session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  return Bus(bus);
}

// An object on the accessibility bus.
struct Node {
  std::string name;  // bus name of its application
  std::string path;
  bool operator==(const Node&) const = default;
};

// The accessibility bus seen from one search: every call is bounded by the search's deadline.
class A11ySearch {
 public:
  A11ySearch(GDBusConnection* bus, Clock::time_point deadline) : bus_(bus), deadline_(deadline) {}

  bool expired() const { return Clock::now() >= deadline_; }

  std::vector<Node> children(const Node& n) {
    std::vector<Node> out;
    Variant r = a11y(n, "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))");
    if (!r) return out;
    GVariantIter* it = nullptr;
    g_variant_get(r.get(), "(a(so))", &it);
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(it, "(&s&o)", &name, &path)) out.push_back({name, path});
    g_variant_iter_free(it);
    return out;
  }
  std::string role(const Node& n) { return text_reply(a11y(n, "org.a11y.atspi.Accessible", "GetRoleName", nullptr, "(s)")); }
  std::string name(const Node& n) {
    Variant r = a11y(n, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"), "(v)");
    if (!r) return {};
    GVariant* inner = nullptr;
    g_variant_get(r.get(), "(v)", &inner);
    Variant v(inner);
    return g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING) ? g_variant_get_string(v.get(), nullptr) : "";
  }
  // The text of an object that has one; asking one without the Text interface makes its toolkit
  // complain.
  std::string text(const Node& n) {
    if (!has_interface(n, "org.a11y.atspi.Text")) return {};
    return text_reply(a11y(n, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1), "(s)"));
  }
  std::optional<ScreenBox> extents(const Node& n) {
    Variant r = a11y(n, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", 0u), "((iiii))");
    if (!r) return std::nullopt;
    gint32 x = 0, y = 0, w = 0, h = 0;
    g_variant_get(r.get(), "((iiii))", &x, &y, &w, &h);
    const auto right = static_cast<std::int64_t>(x) + w, bottom = static_cast<std::int64_t>(y) + h;
    if (right > INT32_MAX || bottom > INT32_MAX) return std::nullopt;
    return ScreenBox{x, y, static_cast<int>(right), static_cast<int>(bottom)};
  }
  // The object's parent, if any.
  std::optional<Node> parent(const Node& n) {
    Variant r = a11y(n, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Parent"), "(v)");
    if (!r) return std::nullopt;
    GVariant* inner = nullptr;
    g_variant_get(r.get(), "(v)", &inner);
    Variant ref(inner);
    if (!g_variant_is_of_type(ref.get(), G_VARIANT_TYPE("(so)"))) return std::nullopt;
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    g_variant_get(ref.get(), "(&s&o)", &name, &path);
    if (std::string_view(path) == "/org/a11y/atspi/null") return std::nullopt;
    return Node{name, path};
  }
  // Selects `entries` (all in one view) alone: the view's selection is cleared, then each is
  // selected by its index. A list view's entry may be a part of a cell (the name beside the icon),
  // so the view is the nearest ancestor that offers Selection, and the entry is selected through
  // its ancestor among the view's children. False when no view offers Selection.
  bool select(const std::vector<Node>& entries) {
    std::optional<Node> view;
    std::vector<gint32> indices;
    for (const Node& e : entries) {
      auto held = in_view(e, view);
      if (!held) return false;
      view = std::move(held->first);
      const gint32 i = int_reply(a11y(held->second, "org.a11y.atspi.Accessible", "GetIndexInParent", nullptr, "(i)"));
      if (i >= 0) indices.push_back(i);
    }
    if (!view || indices.empty()) return false;
    if (!a11y(*view, "org.a11y.atspi.Selection", "ClearSelection", nullptr, "(b)")) return false;
    // GTK's tables select a cell by index only in a one-column table; the others by row.
    const bool table = has_interface(*view, "org.a11y.atspi.Table");
    bool any = false;
    for (gint32 i : indices) {
      bool ok = bool_reply(a11y(*view, "org.a11y.atspi.Selection", "SelectChild", g_variant_new("(i)", i), "(b)"));
      if (!ok && table) {
        const gint32 r = int_reply(a11y(*view, "org.a11y.atspi.Table", "GetRowAtIndex", g_variant_new("(i)", i), "(i)"));
        if (r >= 0) {
          ok = bool_reply(a11y(*view, "org.a11y.atspi.Table", "AddRowSelection", g_variant_new("(i)", r), "(b)"));
        }
      }
      any = any || ok;
    }
    return any;
  }
  // The view holding `entry` (`known` when given, else its nearest ancestor that offers
  // Selection, a few levels up at most) and the entry's ancestor among the view's children.
  std::optional<std::pair<Node, Node>> in_view(const Node& entry, const std::optional<Node>& known) {
    constexpr int kMaxLevels = 4;
    Node child = entry;
    for (int level = 0; level < kMaxLevels; ++level) {
      std::optional<Node> up = parent(child);
      if (!up) return std::nullopt;
      if (known ? *up == *known : has_interface(*up, "org.a11y.atspi.Selection")) return std::pair{*up, child};
      child = std::move(*up);
    }
    return std::nullopt;
  }
  static bool bool_reply(const Variant& done) {
    gboolean ok = FALSE;
    if (done) g_variant_get(done.get(), "(b)", &ok);
    return ok;
  }
  // An "(i)" reply's number; -1 without one.
  static gint32 int_reply(const Variant& r) {
    gint32 i = -1;
    if (r) g_variant_get(r.get(), "(i)", &i);
    return i;
  }
  bool has_interface(const Node& n, std::string_view wanted) {
    Variant r = a11y(n, "org.a11y.atspi.Accessible", "GetInterfaces", nullptr, "(as)");
    if (!r) return false;
    const gchar** ifaces = nullptr;
    g_variant_get(r.get(), "(^a&s)", &ifaces);
    bool has = false;
    for (const gchar** i = ifaces; i && *i; ++i) has = has || std::string_view(*i) == wanted;
    g_free(ifaces);
    return has;
  }
  // Whether the object's state set holds `state` (AT-SPI's numbering).
  bool has_state(const Node& n, unsigned state) {
    Variant r = a11y(n, "org.a11y.atspi.Accessible", "GetState", nullptr, "(au)");
    if (!r) return false;
    GVariantIter* it = nullptr;
    g_variant_get(r.get(), "(au)", &it);
    guint32 word = 0;
    bool has = false;
    for (unsigned i = 0; g_variant_iter_next(it, "u", &word); ++i) {
      if (i == state / 32) has = (word >> (state % 32)) & 1u;
    }
    g_variant_iter_free(it);
    return has;
  }
  // The children a view has selected, in its order.
  std::vector<Node> selected(const Node& view) {
    std::vector<Node> out;
    Variant count = a11y(view, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.a11y.atspi.Selection", "NSelectedChildren"), "(v)");
    if (!count) return out;
    GVariant* inner = nullptr;
    g_variant_get(count.get(), "(v)", &inner);
    Variant n(inner);
    const gint32 total = g_variant_is_of_type(n.get(), G_VARIANT_TYPE_INT32) ? g_variant_get_int32(n.get()) : 0;
    for (gint32 i = 0; i < total && i < static_cast<gint32>(kMaxNodes) && !expired(); ++i) {
      Variant r = a11y(view, "org.a11y.atspi.Selection", "GetSelectedChild", g_variant_new("(i)", i), "((so))");
      if (!r) continue;
      const gchar* name = nullptr;
      const gchar* path = nullptr;
      g_variant_get(r.get(), "((&s&o))", &name, &path);
      if (std::string_view(path) != "/org/a11y/atspi/null") out.push_back({name, path});
    }
    return out;
  }
  std::optional<std::uint32_t> pid(const std::string& app) {
    const int ms = remaining_ms();
    if (ms <= 0) return std::nullopt;
    return pid_of(bus_, app, ms);
  }

 private:
  int remaining_ms() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return static_cast<int>(std::min<long long>(left, kA11yCallMs));
  }
  Variant a11y(const Node& n, const char* iface, const char* method, GVariant* args, const char* reply_type) {
    const int ms = remaining_ms();
    if (ms <= 0) {
      if (args) g_variant_unref(g_variant_ref_sink(args));
      return nullptr;
    }
    return call(bus_, n.name.c_str(), n.path.c_str(), iface, method, args, reply_type, ms);
  }
  static std::string text_reply(const Variant& r) {
    if (!r) return {};
    const gchar* s = nullptr;
    g_variant_get(r.get(), "(&s)", &s);
    return s;
  }

  GDBusConnection* bus_;
  Clock::time_point deadline_;
};

// Subtrees that hold no file entries; skipping them keeps the search short.
bool holds_no_entries(std::string_view role) {
  constexpr std::string_view kSkip[] = {"menu bar", "menu", "menu item", "check menu item", "radio menu item",
                                        "tool bar", "status bar", "push button", "toggle button", "label",
                                        "info bar", "tool tip", "combo box"};
  return std::find(std::begin(kSkip), std::end(kSkip), role) != std::end(kSkip);
}

// What a walk does after a node: goes below it, leaves its subtree out, or ends.
enum class Step { Descend, Skip, Stop };

// Visits the subtree of `root` depth first in the children's order, `most` nodes and `deepest`
// levels below `root` at most, until the search's time is up; `visit(node, depth, role)` says
// what comes next.
template <class Visit>
void walk(A11ySearch& s, const Node& root, std::size_t most, int deepest, Visit visit) {
  std::vector<std::pair<Node, int>> stack{{root, 0}};
  std::size_t visited = 0;
  while (!stack.empty() && visited < most && !s.expired()) {
    auto [node, depth] = std::move(stack.back());
    stack.pop_back();
    ++visited;
    const std::string role = s.role(node);
    const Step step = visit(node, depth, role);
    if (step == Step::Stop) return;
    if (step == Step::Skip || depth >= deepest) continue;
    std::vector<Node> kids = s.children(node);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(std::move(*it), depth + 1);
  }
}

// The first entry in the subtree of `frame` named like one of `names` (earlier names first).
std::optional<Node> first_entry(A11ySearch& s, const Node& frame, const std::vector<std::string>& names) {
  std::vector<std::optional<Node>> found(names.size());
  walk(s, frame, kMaxNodes, kMaxDepth, [&](const Node& node, int, const std::string& role) {
    if (is_entry_role(role)) {
      const std::string name = s.name(node);
      const std::string text = name.empty() ? s.text(node) : std::string();
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (!found[i] && entry_named(role, name, text, names[i])) found[i] = node;
      }
      if (found[0]) return Step::Stop;
    }
    return holds_no_entries(role) ? Step::Skip : Step::Descend;
  });
  for (auto& f : found) {
    if (f) return f;
  }
  return std::nullopt;
}

// The names an entry may show, nearest first: its own, its text, those of its entry-like parts
// (GTK 4 names a cell by its widget's type, the file's name is on a cell or a label inside it).
std::vector<std::string> entry_labels(A11ySearch& s, const Node& entry) {
  std::vector<std::string> out;
  auto add = [&](std::string t) {
    if (!t.empty() && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
  };
  walk(s, entry, 64, 6, [&](const Node& node, int depth, const std::string& role) {
    if (depth == 0 || is_entry_role(role) || role == "label" || role == "table row" || role == "list item") {
      add(s.name(node));
      add(s.text(node));
    }
    return Step::Descend;
  });
  return out;
}

// The view in `frame` that lists its entries: the nearest ancestor offering Selection of the first
// entry found.
std::optional<Node> entry_view(A11ySearch& s, const Node& frame) {
  std::optional<Node> view;
  walk(s, frame, kMaxNodes, kMaxDepth, [&](const Node& node, int, const std::string& role) {
    if (is_entry_role(role)) {
      if (auto held = s.in_view(node, std::nullopt)) {
        view = held->first;
        return Step::Stop;
      }
    }
    return holds_no_entries(role) ? Step::Skip : Step::Descend;
  });
  return view;
}

// AT-SPI's ACTIVE state: the frame that has the keyboard.
constexpr unsigned kStateActive = 1;

}  // namespace

// A connection of our own to the accessibility bus; a closed one is made again.
struct HighlightBus::A11yConnection {
  // A connection of our own to the accessibility bus, made when its launcher runs (it is never
  // started from here); a closed one is made again.
  GDBusConnection* get() {
    if (conn_ && !g_dbus_connection_is_closed(conn_.get())) return conn_.get();
    conn_.reset();
    std::string address;
    if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env && *env) {
      address = env;
    } else {
      Bus bus = session_bus();
      if (!bus) return nullptr;
      Variant r = call(bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)", kBusCallMs);
      if (!r) return nullptr;
      const gchar* a = nullptr;
      g_variant_get(r.get(), "(&s)", &a);
      address = a;
    }
    GError* error = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error) g_error_free(error);
    if (!c) return nullptr;
    g_dbus_connection_set_exit_on_close(c, FALSE);
    conn_.reset(c);
    return c;
  }

  std::unique_ptr<GDBusConnection, Unref> conn_;
};

HighlightBus::HighlightBus() : a11y_(std::make_unique<A11yConnection>()) {}
HighlightBus::~HighlightBus() = default;

std::optional<std::uint32_t> HighlightBus::show_items_owner() {
  Bus bus = session_bus();
  if (!bus) return std::nullopt;
  auto owner = name_owner(bus.get(), "org.freedesktop.FileManager1");
  if (!owner) return std::nullopt;
  return pid_of(bus.get(), *owner, kBusCallMs);
}

void HighlightBus::show_items(std::uint32_t owner_pid, const std::vector<std::string>& uris) {
  Bus bus = session_bus();
  if (!bus) return;
  // To the owner by its unique name, checked again: a name that changed hands meanwhile gets nothing.
  auto owner = name_owner(bus.get(), "org.freedesktop.FileManager1");
  if (!owner || pid_of(bus.get(), *owner, kBusCallMs) != owner_pid) return;
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const std::string& uri : uris) g_variant_builder_add(&list, "s", uri.c_str());
  (void)call(bus.get(), owner->c_str(), "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
             g_variant_new("(ass)", &list, ""), nullptr, kShowItemsMs);
}

bool HighlightBus::show_items_anywhere(const std::vector<std::string>& uris) {
  Bus bus = session_bus();
  if (!bus) return false;
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const std::string& uri : uris) g_variant_builder_add(&list, "s", uri.c_str());
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems",
                                                g_variant_new("(ass)", &list, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                kShowItemsStartMs, nullptr, &error);
  if (reply) g_variant_unref(reply);
  // A file manager that is still starting when the wait ends will show the item: no second
  // window from a fallback then.
  const bool taken = reply || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  if (error) g_error_free(error);
  return taken;
}

std::optional<ToldEntry> HighlightBus::find_entry(const FileManagerWindow& window,
                                                 const std::vector<std::string>& names) {
  if (window.pid == 0 || names.empty()) return std::nullopt;
  std::lock_guard lock(a11y_mu_);
  GDBusConnection* bus = a11y_->get();
  if (!bus) return std::nullopt;
  A11ySearch s(bus, Clock::now() + kFindLimit);
  for (const Node& app : s.children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"})) {
    if (s.expired()) break;
    if (s.pid(app.name) != window.pid) continue;
    std::vector<Node> frames;
    std::vector<ScreenBox> told, boxes;  // as the frames tell them, and on screen
    for (const Node& frame : s.children(app)) {
      if (s.name(frame) != window.title) continue;
      if (auto box = s.extents(frame)) {
        frames.push_back(frame);
        told.push_back(*box);
        boxes.push_back(frame_on_screen(*box, window.box));
      }
    }
    for (std::size_t i : frames_for_window(boxes, window.box)) {
      if (auto entry = first_entry(s, frames[i], names)) {
        if (auto box = s.extents(*entry)) return ToldEntry{moved_as(*box, told[i], boxes[i]), boxes[i]};
      }
    }
  }
  return std::nullopt;
}

HighlightDesktop::Selected HighlightBus::select_entries(const FileManagerWindow& window,
                                                        const std::vector<std::string>& names) {
  if (window.pid == 0 || names.empty()) return HighlightDesktop::Selected::NotListed;
  std::lock_guard lock(a11y_mu_);
  GDBusConnection* bus = a11y_->get();
  if (!bus) return HighlightDesktop::Selected::CantSelect;
  A11ySearch s(bus, Clock::now() + kFindLimit);
  for (const Node& app : s.children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"})) {
    if (s.expired()) break;
    if (s.pid(app.name) != window.pid) continue;
    for (const Node& frame : s.children(app)) {
      if (s.name(frame) != window.title) continue;
      std::vector<Node> entries;
      for (const std::string& name : names) {
        auto entry = first_entry(s, frame, {name});
        if (!entry) break;
        entries.push_back(std::move(*entry));
      }
      if (entries.size() != names.size()) return HighlightDesktop::Selected::NotListed;
      return s.select(entries) ? HighlightDesktop::Selected::Done : HighlightDesktop::Selected::CantSelect;
    }
  }
  return HighlightDesktop::Selected::NotListed;
}

}  // namespace ostl::platform::linux_

namespace ostl::platform::linux_ {

std::optional<HighlightBus::FrontSelection> HighlightBus::front_selection() {
  std::lock_guard lock(a11y_mu_);
  GDBusConnection* bus = a11y_->get();
  if (!bus) return std::nullopt;
  A11ySearch s(bus, Clock::now() + kFindLimit);
  for (const Node& app : s.children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"})) {
    if (s.expired()) break;
    const std::string app_name = s.name(app);
    if (!is_file_manager_class(app_name)) continue;
    for (const Node& frame : s.children(app)) {
      if (!s.has_state(frame, kStateActive)) continue;
      FrontSelection out;
      out.app = app_name;
      out.pid = s.pid(app.name).value_or(0);
      out.title = s.name(frame);
      if (auto view = entry_view(s, frame)) {
        out.listed = true;
        for (const Node& entry : s.selected(*view)) out.names.push_back(entry_labels(s, entry));
      }
      return out;
    }
  }
  return std::nullopt;
}

std::vector<AccessibleFrame> HighlightBus::file_manager_frames() {
  std::vector<AccessibleFrame> out;
  std::lock_guard lock(a11y_mu_);
  GDBusConnection* bus = a11y_->get();
  if (!bus) return out;
  A11ySearch s(bus, Clock::now() + kFindLimit);
  for (const Node& app : s.children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"})) {
    if (s.expired()) break;
    const std::string app_name = s.name(app);
    if (!is_file_manager_class(app_name)) continue;
    const std::uint32_t pid = s.pid(app.name).value_or(0);
    if (pid == 0) continue;
    for (const Node& frame : s.children(app)) {
      // GTK 4 calls its top-level windows "window", the others "frame".
      if (const std::string role = s.role(frame); role != "frame" && role != "window") continue;
      out.push_back({app_name, pid, s.name(frame), s.has_state(frame, kStateActive)});
    }
  }
  return out;
}

std::vector<std::filesystem::path> HighlightBus::shown_folders() {
  std::vector<std::filesystem::path> out;
  Bus bus = session_bus();
  if (!bus) return out;
  auto owner = name_owner(bus.get(), "org.freedesktop.FileManager1");
  if (!owner) return out;
  Variant r = call(bus.get(), owner->c_str(), "/org/freedesktop/FileManager1", "org.freedesktop.DBus.Properties", "Get",
                   g_variant_new("(ss)", "org.freedesktop.FileManager1", "OpenWindowsWithLocations"), "(v)", kBusCallMs);
  if (!r) return out;
  GVariant* inner = nullptr;
  g_variant_get(r.get(), "(v)", &inner);
  Variant v(inner);
  if (!g_variant_is_of_type(v.get(), G_VARIANT_TYPE("a{sas}"))) return out;
  GVariantIter it;
  g_variant_iter_init(&it, v.get());
  const gchar* window = nullptr;
  GVariantIter* uris = nullptr;
  while (g_variant_iter_next(&it, "{&sas}", &window, &uris)) {
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) {
      gchar* local = g_filename_from_uri(uri, nullptr, nullptr);
      if (!local) continue;
      std::filesystem::path p(local);
      g_free(local);
      if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
    }
    g_variant_iter_free(uris);
  }
  return out;
}

}  // namespace ostl::platform::linux_
