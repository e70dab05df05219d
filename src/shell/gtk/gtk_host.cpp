/*
 * Runs the desktop windows: each is a GTK toplevel holding a WebKit view, and the host keeps them
 * by label. Calls that change a window first record the wish in its snapshot, then do the GTK work
 * on the main thread, at once if already there and queued otherwise. GTK signals travel the other
 * way: static handlers update the snapshot and pass events, drags and outside links to the sinks.
 * GtkHost::create must have succeeded before windows are made, and queued work waits for a running
 * main loop. A closed window's object is kept until the host goes.
 */
#include "shell/gtk/gtk_host.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/store.hpp"
#include "core/paths.hpp"
#include "platform/linux/desktop/main_thread.hpp"
#include "platform/linux/desktop/screen.hpp"
#include "platform/services.hpp"
#include "shell/app.hpp"
#include "shell/gtk/colour_scheme.hpp"
#include "shell/window_snapshot.hpp"

namespace ostl::shell {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
namespace lx = platform::linux_;

namespace {

const std::string kClosedText = "the window is closed";
constexpr const char* kUriListTarget = "text/uri-list";
// Tells our own drag's data request from the view's.
constexpr guint kDragOutInfo = 0x6f75;

// The search for the path's slash starts three characters past the separator's position, beyond
// its own two slashes. With no later slash, find gives npos and the whole address is returned.
std::string origin_of(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  return url.substr(0, url.find('/', scheme + 3));
}

// Runs at once on the main thread, else posted there.
void on_main(std::function<void()> fn) {
  if (lx::on_glib_main_thread()) {
    fn();
  } else {
    lx::post_to_glib_main(std::move(fn));
  }
}

// Skipped addresses leave no gap, so the result can be empty although the drag carried something.
// The array and each file name belong to this function and are freed here, after the path has
// copied the name.
std::vector<fs::path> paths_of(GtkSelectionData* data) {
  std::vector<fs::path> out;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return out;
  for (gchar** u = uris; *u; ++u) {
    // Only local files; other addresses (a link dragged from a web page) are not files.
    if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
      out.emplace_back(file);
      g_free(file);
    }
  }
  g_strfreev(uris);
  return out;
}

}  // namespace

// A bare prefix test is not enough: an origin on port 80 is also a prefix of an address on port
// 8080. There the rest begins with "80", so it is refused; only the end of the address or the
// start of a path, query or fragment may follow.
bool on_origin(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return false;
  const std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// Enter and Drop carry paths and position, Over the position alone, and Leave a null payload.
// Paths go through path_to_utf8 because JSON strings must be UTF-8.
std::pair<std::string, Json> drag_page_event(const DragNotice& notice) {
  const Json position = {{"x", notice.position.x}, {"y", notice.position.y}};
  auto with_paths = [&] {
    Json paths = Json::array();
    for (const auto& p : notice.paths) paths.push_back(core::path_to_utf8(p));
    return Json{{"paths", std::move(paths)}, {"position", position}};
  };
  switch (notice.kind) {
    case DragNotice::Kind::Enter:
      return {"shell:drag-enter", with_paths()};
    case DragNotice::Kind::Over:
      return {"shell:drag-over", Json{{"position", position}}};
    case DragNotice::Kind::Drop:
      return {"shell:drag-drop", with_paths()};
    case DragNotice::Kind::Leave:
      break;
  }
  return {"shell:drag-leave", Json()};
}

// ---------------------------------------------------------------------------------------------

class DesktopWindow;

// State shared by the host and its windows. The mutex guards the window containers and the sinks;
// the atomics can be read without it. Sinks are copied under the lock and called after it is
// released, since a sink that calls back into the host would otherwise block on the same mutex.
struct GtkHost::Impl {
  GMainLoop* loop = nullptr;
  // Remembers a quit that arrives before the loop runs; run_loop consumes it.
  std::atomic<bool> quit_requested{false};
  std::atomic<int> exit_code{0};
  WebKitWebContext* web_context = nullptr;
  // Stays null when the X11 screen could not be opened; pointer and monitor lookups then return
  // nothing.
  std::unique_ptr<lx::X11Screen> screen;
  std::unique_ptr<ColourSchemeFollower> colours;
  // Set false when the host goes away, so that work posted for it and still queued does nothing.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

  mutable std::mutex mu;
  // Holds the open windows only. The transparent comparator lets a string_view be looked up
  // without building a string.
  std::map<std::string, std::unique_ptr<DesktopWindow>, std::less<>> windows;
  // Closed windows stay, so that pointers handed out earlier never dangle.
  std::vector<std::unique_ptr<DesktopWindow>> closed;
  Host::EventSink sink;
  std::function<void(const DragNotice&)> drag_sink;
  std::function<void(const std::string&)> link_sink;
  // One factor for the whole host: create takes it from a monitor, and afterwards the window that
  // last reported its scale sets it.
  std::atomic<double> scale{1.0};

  // Hands a window event to the sink from the main loop.
  void emit(WindowEvent ev) {
    // Posting even from the main thread means the sink never runs inside the GTK handler that
    // raised the event. The copy of alive is tested before this is touched, as the host may be
    // gone by then. The sink is looked up on delivery, so one set after the event was raised still
    // receives it.
    lx::post_to_glib_main([this, alive = alive, ev = std::move(ev)]() mutable {
      if (!*alive) return;
      Host::EventSink s;
      {
        std::lock_guard lock(mu);
        s = sink;
      }
      if (s) s(ev);
    });
  }
  // Unlike emit, this calls the sink at once, so the page's drag notices keep the order in which
  // GTK reported them.
  void drag(const DragNotice& n) {
    std::function<void(const DragNotice&)> s;
    {
      std::lock_guard lock(mu);
      s = drag_sink;
    }
    if (s) s(n);
  }
  void external_link(const std::string& url) {
    std::function<void(const std::string&)> s;
    {
      std::lock_guard lock(mu);
      s = link_sink;
    }
    if (s) s(url);
  }
  void window_gone(const std::string& label);
  // The pointer stays usable after the lock is released, because a window closed meanwhile moves
  // to the closed list instead of being freed.
  DesktopWindow* find(std::string_view label) {
    std::lock_guard lock(mu);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
};

// One window and its page. The setters write the snapshot first and queue the GTK call second, so
// a caller on another thread can read back what it asked for before GTK has acted. When update
// refuses, they report the window as closed and queue nothing.
class DesktopWindow final : public SnapshotWindow {
 public:
  DesktopWindow(GtkHost::Impl& host, const WindowDef& def, const std::string& url, const std::string& key)
      : host_(host), label_(def.label), origin_(origin_of(url)) {
    build(def, url, key);
  }

  ~DesktopWindow() override { destroy_widgets(); }

  const std::string& label() const override { return label_; }

  // An unmanaged window has no window manager to bring it forward, so it is raised by hand. The
  // raise must follow gtk_widget_show, which realizes the window and so gives it a GdkWindow.
  std::expected<void, std::string> show() override {
    if (!update([](WindowSnapshot& s) { s.visible = true; })) return std::unexpected(kClosedText);
    request([this] {
      gtk_widget_show(win_);
      if (unmanaged_) gdk_window_raise(gtk_widget_get_window(win_));
    });
    return {};
  }
  std::expected<void, std::string> hide() override {
    if (!update([](WindowSnapshot& s) { s.visible = false; })) return std::unexpected(kClosedText);
    request([this] {
      // Drops a focus request still waiting for the window to appear; otherwise the next show
      // would take the focus for a request made before the hide.
      focus_on_map_ = false;
      gtk_widget_hide(win_);
    });
    return {};
  }
  std::expected<void, std::string> unminimize() override {
    if (!update([](WindowSnapshot& s) { s.minimized = false; })) return std::unexpected(kClosedText);
    request([this] { gtk_window_deiconify(GTK_WINDOW(win_)); });
    return {};
  }
  std::expected<void, std::string> minimize() override {
    if (!update([](WindowSnapshot& s) { s.minimized = true; })) return std::unexpected(kClosedText);
    request([this] { gtk_window_iconify(GTK_WINDOW(win_)); });
    return {};
  }
  std::expected<void, std::string> set_focus() override {
    // The empty change alters nothing and serves only to find out whether the window is still
    // open.
    if (!update([](WindowSnapshot&) {})) return std::unexpected(kClosedText);
    request([this] {
      if (unmanaged_) {
        focus_unmanaged();
        return;
      }
      // The server time is read through the GdkWindow, which a window that was never shown has
      // only once it is realized.
      gtk_widget_realize(win_);
      // A time stamp from the server, so that the window manager's focus-stealing rules let it
      // through (a second launch asks for the main window this way).
      GdkWindow* gw = gtk_widget_get_window(win_);
      const guint32 time = gw ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
      gtk_window_present_with_time(GTK_WINDOW(win_), time);
    });
    return {};
  }
  // Callers speak in physical pixels and GTK in logical ones. At scale 2 a request for x = 300
  // moves the window to 150; an odd 301 becomes 150.5 and rounds to 151, which the next configure
  // event reports back as 302.
  std::expected<void, std::string> set_position(Point physical) override {
    if (!update([&](WindowSnapshot& s) { s.position = physical; })) return std::unexpected(kClosedText);
    request([this, physical] {
      const double s = scale();
      gtk_window_move(GTK_WINDOW(win_), static_cast<int>(std::lround(physical.x / s)),
                      static_cast<int>(std::lround(physical.y / s)));
    });
    return {};
  }
  std::expected<void, std::string> set_size(Size physical) override {
    if (!update([&](WindowSnapshot& s) { s.size = physical; })) return std::unexpected(kClosedText);
    request([this, physical] {
      const double s = scale();
      // GTK accepts only positive sizes, so a request that rounds to zero becomes one logical
      // pixel.
      const int w = std::max(1, static_cast<int>(std::lround(physical.width / s)));
      const int h = std::max(1, static_cast<int>(std::lround(physical.height / s)));
      // A fixed-size window has equal minimum and maximum hints. They must move to the new size
      // first, or the resize would be held to the old one.
      if (!resizable_) fix_size(w, h);
      gtk_window_resize(GTK_WINDOW(win_), w, h);
    });
    return {};
  }
  std::expected<void, std::string> set_always_on_top(bool on) override {
    if (!update([&](WindowSnapshot& s) { s.always_on_top = on; })) return std::unexpected(kClosedText);
    request([this, on] {
      gtk_window_set_keep_above(GTK_WINDOW(win_), on);
      // Keep-above is a request to the window manager, which does not handle an unmanaged window;
      // raising it puts it on top now.
      if (on && unmanaged_ && gtk_widget_get_window(win_)) gdk_window_raise(gtk_widget_get_window(win_));
    });
    return {};
  }
  // The flag is not captured: apply_input_shape reads it from the snapshot when it runs, so of
  // several quick calls the latest one wins.
  std::expected<void, std::string> set_ignore_cursor_events(bool ignore) override {
    if (!update([&](WindowSnapshot& s) { s.ignore_cursor = ignore; })) return std::unexpected(kClosedText);
    request([this] { apply_input_shape(); });
    return {};
  }
  // The rectangles are in physical pixels. They are kept in the snapshot even when no shape is
  // applied now, because a change of compositor applies them again without a new call.
  std::expected<void, std::string> set_drawn_region(std::vector<Rect> parts) override {
    if (!update([&](WindowSnapshot& s) { s.drawn = std::move(parts); })) return std::unexpected(kClosedText);
    request([this] { apply_drawn_region(); });
    return {};
  }
  // Destroying the window directly skips the delete-event, so the sink is not asked whether to
  // prevent it. on_destroy then does the bookkeeping and the Destroyed event follows.
  std::expected<void, std::string> close() override {
    if (!update([](WindowSnapshot&) {})) return std::unexpected(kClosedText);
    request([this] { gtk_widget_destroy(win_); });
    return {};
  }

  // Main thread only.
  WebKitWebView* view() const { return view_; }
  // Takes the window down from the host's side, without events: the handlers are disconnected
  // first, so on_destroy does not run and no Destroyed event is sent. A second call finds win_
  // null and only marks the window gone again, which is what the destructor relies on.
  void destroy_widgets() {
    if (win_) {
      // The screen outlives the window, so its handler would go on being called with a dangling
      // pointer if it were left connected.
      g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(win_), this);
      g_signal_handlers_disconnect_by_data(win_, this);
      if (view_) g_signal_handlers_disconnect_by_data(view_, this);
      // The idle callback holds a raw pointer to this window and must not run after it.
      if (leave_source_) g_source_remove(leave_source_);
      leave_source_ = 0;
      // The members are cleared before the widget is destroyed, so whatever runs during the
      // destruction already sees a closed window.
      GtkWidget* w = std::exchange(win_, nullptr);
      view_ = nullptr;
      gtk_widget_destroy(w);
    }
    mark_gone();
  }

 private:
  // Runs GTK work for this window on the main thread, where win_ may be used. Work that was queued
  // before the window closed is dropped silently.
  void request(std::function<void()> fn) {
    on_main([this, alive = host_.alive, fn = std::move(fn)] {
      // The order matters: win_ is a member of this window, which may have been freed with the
      // host, so alive has to be tested first.
      if (*alive && win_) fn();
    });
  }
  double scale() const { return scale_factor(); }
  // Equal minimum and maximum sizes leave the window manager no room to resize. Each call replaces
  // the earlier hints, which is how set_size moves the fixed size along.
  void fix_size(int w, int h) {
    GdkGeometry g{};
    g.min_width = g.max_width = w;
    g.min_height = g.max_height = h;
    gtk_window_set_geometry_hints(GTK_WINDOW(win_), nullptr, &g, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }

  // Builds everything before the window is shown. The visual must be chosen before the window is
  // realized, the handlers connected before the page loads, and the unmanaged state set before the
  // first mapping.
  void build(const WindowDef& def, const std::string& url, const std::string& key) {
    resizable_ = def.resizable;
    exact_ = def.exact_position;
    transparent_ = def.transparent;
    win_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(win_);
    gtk_window_set_title(w, def.title.c_str());
    // The definition's sizes are logical pixels, GTK's own unit, so they are passed on unscaled;
    // the snapshot further down stores them multiplied by the scale.
    gtk_window_set_default_size(w, static_cast<int>(def.size.width), static_cast<int>(def.size.height));
    // For a window that may not be resized these hints last only until fix_size replaces them.
    if (def.min_size) {
      GdkGeometry g{};
      g.min_width = static_cast<int>(def.min_size->width);
      g.min_height = static_cast<int>(def.min_size->height);
      gtk_window_set_geometry_hints(w, nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    // A window the user may not resize still takes the program's sizes: its size is pinned with
    // size hints (GTK's own non-resizable windows take the page's natural size instead).
    if (!def.resizable) fix_size(static_cast<int>(def.size.width), static_cast<int>(def.size.height));
    gtk_window_set_decorated(w, def.decorations);
    gtk_window_set_keep_above(w, def.always_on_top);
    gtk_window_set_skip_taskbar_hint(w, def.skip_taskbar);
    gtk_window_set_skip_pager_hint(w, def.skip_taskbar);
    // Only a hint for a window manager; it does not bind an unmanaged window.
    gtk_window_set_focus_on_map(w, def.focused);
    if (def.centred) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    // GTK takes the visual when it creates the window's GdkWindow, so this has to come before
    // set_unmanaged or a show realizes it. Without an RGBA visual the window keeps the default
    // one.
    if (def.transparent) {
      // An RGBA visual lets the page's clear background show the desktop (with a compositor).
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win_))) gtk_widget_set_visual(win_, rgba);
      gtk_widget_set_app_paintable(win_, TRUE);
    } else {
      // Until the page's first frame the window's own background shows, and the desktop's dark
      // preference makes GTK's dark; the opaque pages have no dark look, so it stays light.
      GtkCssProvider* css = gtk_css_provider_new();
      gtk_css_provider_load_from_data(css, "window { background-color: #ffffff; }", -1, nullptr);
      gtk_style_context_add_provider(gtk_widget_get_style_context(win_), GTK_STYLE_PROVIDER(css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      // The style context holds its own reference to the provider, so this one can be given up.
      g_object_unref(css);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Both values are written as JSON, so quotes and backslashes in them are escaped and each
    // stays one script literal. Properties defined this way are read-only for the page, as
    // defineProperty makes them neither writable nor configurable unless told to.
    const std::string script = "Object.defineProperty(window,'__OSTL_KEY__',{value:" + core::dump_compact(Json(key)) +
                               "});Object.defineProperty(window,'__OSTL_WINDOW__',{value:" +
                               core::dump_compact(Json(label_)) + "});";
    // Only pages of the page server get it; port numbers are not part of these patterns.
    const std::string allow = "http://127.0.0.1/*";
    // WebKit reads the list up to the null pointer.
    const char* allow_list[] = {allow.c_str(), nullptr};
    // Injection at document start puts both values in place before the page's own scripts run;
    // frames inside the page do not receive them.
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // In compositing mode the view shows the frames its web process hands over, and without a
    // compositing manager a part another window covered is not drawn again once uncovered: the
    // opaque windows draw themselves there. (The panels stay in compositing mode, which their
    // clear backgrounds need; they are kept on top.)
    if (!def.transparent && !gdk_screen_is_composited(gtk_widget_get_screen(win_))) {
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // The web context and the content manager can be given to a view only at construction, hence
    // g_object_new with properties rather than later setters.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host_.web_context,
                                         "user-content-manager", content, "settings", settings, nullptr));
    // The view now holds its own references to both objects.
    g_object_unref(content);
    g_object_unref(settings);
    if (def.transparent) {
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view_, &clear);
    }
    // The window owns the view from here on; view_ is a borrowed pointer that must be cleared
    // whenever the window is destroyed.
    gtk_container_add(GTK_CONTAINER(win_), GTK_WIDGET(view_));

    // Each handler gets this as its data, which lets the teardown remove them by that pointer. A
    // handler added on another object needs its own disconnect in both destroy_widgets and
    // on_destroy.
    g_signal_connect(win_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(win_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(win_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(win_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(win_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(win_, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(win_, "show", G_CALLBACK(on_show), this);
    g_signal_connect(win_, "hide", G_CALLBACK(on_hide), this);
    g_signal_connect(win_, "map-event", G_CALLBACK(on_map_event), this);
    if (def.transparent) {
      g_signal_connect(gtk_widget_get_screen(win_), "composited-changed", G_CALLBACK(on_composited_changed), this);
    }
    // Connected to run after GTK's default handler, because only then does the GdkWindow exist
    // whose scale on_scale reads.
    g_signal_connect_after(win_, "realize", G_CALLBACK(on_realize), this);
    g_signal_connect(win_, "notify::scale-factor", G_CALLBACK(on_scale), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_gone), this);
    g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
    g_signal_connect(view_, "drag-data-get", G_CALLBACK(on_drag_data_get), this);
    g_signal_connect(view_, "drag-end", G_CALLBACK(on_drag_end), this);

    const double factor = gtk_widget_get_scale_factor(win_);
    // Gives readers sound values before the first configure event. A definition of 400 by 300 at
    // factor 2 is stored as 800 by 600 physical pixels.
    edit([&](WindowSnapshot& s) {
      s.scale = factor;
      s.size = {def.size.width * factor, def.size.height * factor};
      s.visible = def.visible;
    });
    // Loading starts after decide-policy is connected, so even the first navigation is checked; it
    // passes because origin_ was taken from this same address.
    webkit_web_view_load_uri(view_, url.c_str());
    gtk_widget_show(GTK_WIDGET(view_));
    // Done while the window is still hidden, so a window manager never gets to place or frame it.
    if (exact_) set_unmanaged(true);
    if (def.visible) gtk_widget_show(win_);
  }

  // A window manager keeps managed windows on screen and frames them; a window that must be
  // exactly where it is placed, or that lets clicks through, is left out of its hands.
  void set_unmanaged(bool on) {
    if (unmanaged_ == on) return;
    gtk_widget_realize(win_);
    const bool mapped = gtk_widget_get_mapped(win_);
    if (mapped) gtk_widget_hide(win_);
    gdk_window_set_override_redirect(gtk_widget_get_window(win_), on);
    unmanaged_ = on;
    if (mapped) gtk_widget_show(win_);
  }

  // No window manager hands the focus to an unmanaged window: it is set on the server, once
  // the window is viewable (before that the server refuses it).
  void focus_unmanaged() {
    // The flag is set first and stays set when the window is not mapped yet; on_map_event then
    // finishes the request.
    focus_on_map_ = true;
    if (gtk_widget_get_mapped(win_)) give_focus_now();
  }
  // Clears the pending flag first, so one request gives the focus once. GTK's focus goes to the
  // view, so that keys reach the page, and the X server's focus goes to the toplevel.
  void give_focus_now() {
    focus_on_map_ = false;
    GdkWindow* gw = gtk_widget_get_window(win_);
    if (!gw) return;
    if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
    GdkDisplay* display = gdk_window_get_display(gw);
    // The server refuses the focus for a window that is not viewable, for instance one just hidden
    // again. Without the trap, GDK's default handling of an X error would end the program.
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), RevertToParent, gdk_x11_get_server_time(gw));
    gdk_x11_display_error_trap_pop_ignored(display);
  }
  static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    if (w->focus_on_map_) w->give_focus_now();
    return FALSE;
  }

  // Without a compositing manager the clear pixels of an RGBA window come out black: the window
  // is cut to what it draws (the X Shape extension). With one, the window stays whole, so its
  // soft shadows blend. Follows the compositor coming and going.
  void apply_drawn_region() {
    if (!transparent_) return;
    // Works on a copy taken from the snapshot, so the GTK calls below do not depend on later
    // changes to it.
    const std::vector<Rect> parts = read([](const WindowSnapshot& s) { return s.drawn; });
    const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(win_));
    if (composited || parts.empty()) {
      // A null region removes the shape and leaves the window whole. An empty list is treated the
      // same way, so a window whose drawn parts are not known yet is not cut away entirely.
      gtk_widget_shape_combine_region(win_, nullptr);
      return;
    }
    const double s = scale();
    std::vector<cairo_rectangle_int_t> rects;
    rects.reserve(parts.size());
    for (const Rect& r : parts) {
      // Edges are rounded outwards so that no drawn pixel is lost. At scale 2, physical x = 3 with
      // width 4 spans 1.5 to 3.5, which becomes 1 to 4: three logical pixels.
      const int x0 = static_cast<int>(std::floor(r.x / s)), y0 = static_cast<int>(std::floor(r.y / s));
      const int x1 = static_cast<int>(std::ceil((r.x + r.width) / s)), y1 = static_cast<int>(std::ceil((r.y + r.height) / s));
      if (x1 > x0 && y1 > y0) rects.push_back({x0, y0, x1 - x0, y1 - y0});
    }
    // The region is the union of the rectangles, so overlapping parts do no harm. GTK takes its
    // own copy, and this one is destroyed afterwards.
    cairo_region_t* region = cairo_region_create_rectangles(rects.data(), static_cast<int>(rects.size()));
    gtk_widget_shape_combine_region(win_, region);
    cairo_region_destroy(region);
  }
  static void on_composited_changed(GdkScreen*, gpointer self) { static_cast<DesktopWindow*>(self)->apply_drawn_region(); }

  // GTK keeps the shape and applies it again whenever the window is realized.
  void apply_input_shape() {
    // An empty region and a null one mean opposite things here: the empty one lets every click
    // through, while null removes the shape and the whole window takes clicks again.
    const bool ignore = read([](const WindowSnapshot& s) { return s.ignore_cursor; });
    if (ignore) {
      cairo_region_t* none = cairo_region_create();
      gtk_widget_input_shape_combine_region(win_, none);
      cairo_region_destroy(none);
    } else {
      gtk_widget_input_shape_combine_region(win_, nullptr);
    }
    // A window manager's frame around the window would take the clicks itself, so a window that
    // lets them through is left out of the window manager's hands (it stays on top by itself).
    set_unmanaged(ignore || exact_);
  }

  // Turns GTK's logical geometry into physical pixels and reports only differences from the
  // snapshot. A move to x = 300 at scale 1 is already stored by set_position, so a configure event
  // that confirms it sends no Moved event; one the window manager shifted to 310 does.
  void snapshot_geometry() {
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(win_), &x, &y);
    gtk_window_get_size(GTK_WINDOW(win_), &w, &h);
    bool moved = false, resized = false;
    Point pos;
    edit([&](WindowSnapshot& snap) {
      const Point p{x * snap.scale, y * snap.scale};
      const Size s{w * snap.scale, h * snap.scale};
      moved = p != snap.position;
      resized = s != snap.size;
      snap.position = p;
      snap.size = s;
      pos = p;
    });
    // The events are built after edit has returned, from local copies, so the snapshot is not
    // being edited while the host is called.
    if (moved) {
      WindowEvent ev{WindowEvent::Kind::Moved, label_};
      ev.position = pos;
      host_.emit(std::move(ev));
    }
    if (resized) host_.emit({WindowEvent::Kind::Resized, label_});
  }

  // ---- GTK signals (main thread) ----

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    Host::EventSink sink;
    {
      std::lock_guard lock(w->host_.mu);
      sink = w->host_.sink;
    }
    bool prevent = false;
    WindowEvent ev{WindowEvent::Kind::CloseRequested, w->label_};
    ev.prevent_close = &prevent;
    if (sink) sink(ev);
    return prevent ? TRUE : FALSE;
  }
  // Runs when GTK destroys the window, after an accepted close request or through close(). It
  // clears the same state as destroy_widgets but does not destroy again, and it tells the host,
  // which destroy_widgets does not.
  static void on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(w->win_), w);
    g_signal_handlers_disconnect_by_data(w->win_, w);
    if (w->view_) g_signal_handlers_disconnect_by_data(w->view_, w);
    if (w->leave_source_) g_source_remove(w->leave_source_);
    w->leave_source_ = 0;
    w->win_ = nullptr;
    w->view_ = nullptr;
    // The snapshot is marked before the host moves the window to its closed list, so whoever hears
    // of the Destroyed event finds the window already refusing calls.
    w->mark_gone();
    w->host_.window_gone(w->label_);
  }
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    // The event is sent only when set_flag returns true. Returning FALSE below lets GTK carry on
    // with its own focus handling.
    if (w->set_flag(&WindowSnapshot::focused, true)) w->host_.emit({WindowEvent::Kind::Focused, w->label_});
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    if (w->set_flag(&WindowSnapshot::focused, false)) w->host_.emit({WindowEvent::Kind::Unfocused, w->label_});
    return FALSE;
  }
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<DesktopWindow*>(self)->snapshot_geometry();
    return FALSE;
  }
  static gboolean on_state(GtkWidget*, GdkEvent* event, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    // The event is a union; its window_state member is the valid one because this handler is
    // connected to window-state-event alone.
    const bool iconified = (event->window_state.new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    w->set_flag(&WindowSnapshot::minimized, iconified);
    return FALSE;
  }
  // Keeps the snapshot right when the window is shown by GTK calls that bypass show(), such as the
  // remapping in set_unmanaged.
  static void on_show(GtkWidget*, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    w->set_flag(&WindowSnapshot::visible, true);
  }
  static void on_hide(GtkWidget*, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    w->set_flag(&WindowSnapshot::visible, false);
  }
  // The object and property arguments are unused by on_scale, so null stands in for them.
  static void on_realize(GtkWidget*, gpointer self) { on_scale(nullptr, nullptr, self); }
  static void on_scale(GObject*, GParamSpec*, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    const double s = gtk_widget_get_scale_factor(w->win_);
    // Only the factor changes here; position and size in physical pixels are computed again at the
    // next configure event.
    w->edit([&](WindowSnapshot& snap) { snap.scale = s; });
    w->host_.scale.store(s);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    // A response decision is not a navigation decision, so it has to leave before the cast below.
    // FALSE hands it to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A missing address becomes an empty string, since a std::string must not be built from null.
    const std::string target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && on_origin(target, w->origin_)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Nothing outside the program's pages opens in its windows; a link the user opens in a new
    // window goes to the default program instead.
    webkit_policy_decision_ignore(decision);
    // Needs a new-window request, a user's gesture and a foreign address together. A page script
    // opening a window on its own, a new window onto the program's own pages, and a foreign link
    // followed in the same window are all just ignored.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && webkit_navigation_action_is_user_gesture(action) &&
        !on_origin(target, w->origin_)) {
      w->host_.external_link(target);
    }
    return TRUE;
  }
  static gboolean on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    // The page starts again rather than leaving a blank window.
    webkit_web_view_reload(view);
    return FALSE;
  }

  // ---- files dragged onto the window ----
  // The view's own drop handling never sees a drag of files: the page hears of it through the
  // shell's drag events and the back end through the window's drop event.

  bool offers_files(GtkWidget* widget, GdkDragContext* ctx) const {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(list, 0);
    const GdkAtom target = gtk_drag_dest_find_target(widget, ctx, list);
    gtk_target_list_unref(list);
    return target != GDK_NONE;
  }
  // Drag coordinates are relative to the view and logical; listeners get physical ones, so (10,
  // 20) at scale 2 becomes (20, 40).
  Point drag_point(int x, int y) const {
    const double s = scale();
    return {x * s, y * s};
  }
  // The id is zeroed along with the removal, because removing a source id twice is an error in
  // GLib.
  void cancel_leave() {
    if (leave_source_) g_source_remove(leave_source_);
    leave_source_ = 0;
  }
  // First step of a file drag. The first motion asks for the data and on_drag_data answers with
  // Enter; later motions send Over. A drop asks for the data again, and on_drag_data then ends the
  // drag. Motions before the paths arrive send nothing, so the page never sees Over ahead of
  // Enter.
  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, int x, int y, guint time, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    if (!w->offers_files(widget, ctx)) return FALSE;
    // A motion after a leave means the pointer is still over the view, so the pending leave is
    // withdrawn.
    w->cancel_leave();
    w->drag_position_ = w->drag_point(x, y);
    if (!w->drag_entered_) {
      w->drag_entered_ = true;
      w->drag_paths_known_ = false;
      // The paths come with the data; "shell:drag-enter" waits for them.
      gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string(kUriListTarget), time);
    } else if (w->drag_paths_known_) {
      w->host_.drag({DragNotice::Kind::Over, w->label_, {}, w->drag_position_});
    }
    // Tells the source that a copy would be accepted; the TRUE below keeps the view's own motion
    // handler out.
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
  }
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    if (!w->drag_entered_) return;
    // GTK sends a leave right before each drop: the leave counts only when no drop follows.
    w->cancel_leave();
    // The idle callback runs once the current event has been handled. A drop that follows the
    // leave cancels it through cancel_leave, or is recognised by the dropping flag.
    w->leave_source_ = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* win = static_cast<DesktopWindow*>(data);
          win->leave_source_ = 0;
          if (win->drag_entered_ && !win->drag_dropping_) {
            win->drag_entered_ = false;
            // Leave is sent only if Enter was, and that waits for the paths; a drag that passes
            // through too quickly stays unseen by the page.
            if (win->drag_paths_known_) win->host_.drag({DragNotice::Kind::Leave, win->label_, {}, {}});
          }
          return G_SOURCE_REMOVE;
        },
        w);
  }
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, int x, int y, guint time, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    if (!w->offers_files(widget, ctx)) return FALSE;
    w->cancel_leave();
    // Set before the data is requested, so that on_drag_data takes the answer as a drop and not as
    // the paths for Enter.
    w->drag_dropping_ = true;
    w->drag_position_ = w->drag_point(x, y);
    gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string(kUriListTarget), time);
    return TRUE;
  }
  // ---- files or text dragged out of the window ----
 public:
  // Starts a copy drag of `files` from the view, carrying them as a text/uri-list; main thread.
  std::expected<void, std::string> begin_file_drag(const std::vector<fs::path>& files) {
    if (!view_) return std::unexpected(std::string("The window is closed"));
    std::vector<std::string> uris;
    for (const auto& file : files) {
      gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
      if (!uri) return std::unexpected(std::string("Couldn't drag this file"));
      uris.emplace_back(uri);
      g_free(uri);
    }
    if (uris.empty()) return std::unexpected(std::string("Couldn't drag this file"));
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    // GTK hands the info number back in drag-data-get, which is how the handler recognises this
    // drag.
    gtk_target_list_add(targets, gdk_atom_intern_static_string(kUriListTarget), 0, kDragOutInfo);
    return begin_drag(targets, {std::move(uris), {}});
  }
  // Starts a copy drag of `text` (UTF-8) from the view, in each text form GTK knows (the UTF-8
  // ones, and STRING, TEXT and COMPOUND_TEXT for older programs); main thread.
  std::expected<void, std::string> begin_text_drag(const std::string& text) {
    if (!view_) return std::unexpected(std::string("The window is closed"));
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(targets, kDragOutInfo);
    return begin_drag(targets, {{}, text});
  }

 private:
  // What the running drag carries. Empty uris mean that text is the payload, even if the text is
  // empty too.
  struct DragOut {
    std::vector<std::string> uris;
    std::string text;
  };
  // Takes `targets`.
  std::expected<void, std::string> begin_drag(GtkTargetList* targets, DragOut data) {
    // Stored before the drag begins, so the payload is in place as soon as a target asks for it.
    drag_out_ = std::move(data);
    // The press that began the drag in the page, when GTK still has it; else the pointer as it is.
    GdkEvent* event = gtk_get_current_event();
    // Offers a copy only, as a drag with the first mouse button; the coordinates of -1 make GTK
    // take the start point from the event or the pointer.
    GdkDragContext* ctx =
        gtk_drag_begin_with_coordinates(GTK_WIDGET(view_), targets, GDK_ACTION_COPY, 1, event, -1, -1);
    if (event) gdk_event_free(event);
    // GTK keeps its own reference while the drag runs, so the caller's is released on success and
    // on failure alike.
    gtk_target_list_unref(targets);
    if (!ctx) {
      // No drag-end follows a drag that never started, so the payload is cleared here.
      drag_out_.reset();
      return std::unexpected(std::string("Couldn't start the drag"));
    }
    return {};
  }

  static void on_drag_data_get(GtkWidget* widget, GdkDragContext*, GtkSelectionData* data, guint info, guint,
                               gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    // Drags that the page started by itself carry other info numbers or find no payload here, and
    // are left to the view's own handler.
    if (info != kDragOutInfo || !w->drag_out_) return;
    // Ours: the view's own handler would answer with what the page holds.
    g_signal_stop_emission_by_name(widget, "drag-data-get");
    if (w->drag_out_->uris.empty()) {
      const std::string& text = w->drag_out_->text;
      const GdkAtom target = gtk_selection_data_get_target(data);
      // The UTF-8 forms carry the text as it is (GTK's own conversion would turn each line break
      // of text/plain into CR LF); the older forms take GTK's conversion.
      if (target == gdk_atom_intern_static_string("UTF8_STRING") ||
          target == gdk_atom_intern_static_string("text/plain;charset=utf-8")) {
        // The 8 is the size of one unit in bits. The length is passed explicitly, so the text
        // needs no terminator.
        gtk_selection_data_set(data, target, 8, reinterpret_cast<const guchar*>(text.data()),
                               static_cast<gint>(text.size()));
      } else {
        gtk_selection_data_set_text(data, text.data(), static_cast<gint>(text.size()));
      }
      return;
    }
    // GTK wants a null-terminated array of mutable char pointers. They point into drag_out_, which
    // keeps owning the strings while GTK encodes them into the selection.
    std::vector<gchar*> uris;
    for (auto& uri : w->drag_out_->uris) uris.push_back(uri.data());
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(data, uris.data());
  }

  // GTK sends drag-end after a drop and after a cancelled drag alike, so the payload does not
  // outlive the drag.
  static void on_drag_end(GtkWidget*, GdkDragContext*, gpointer self) { static_cast<DesktopWindow*>(self)->drag_out_.reset(); }

  // Receives the answers to both requests. During a drop it ends the drag: state is cleared, the
  // source is told, then the notices go out. Otherwise the first answer supplies Enter, and a
  // repeated one is ignored because the paths are already known.
  static void on_drag_data(GtkWidget* widget, GdkDragContext* ctx, int, int, GtkSelectionData* data, guint,
                           guint time, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string(kUriListTarget) ||
        (!w->drag_entered_ && !w->drag_dropping_)) {
      return;
    }
    // The data was asked for by us, not by the view.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    auto paths = paths_of(data);
    if (w->drag_dropping_) {
      // Saved before the flags are cleared, since it decides below whether the page still needs an
      // Enter.
      const bool entered_known = w->drag_paths_known_;
      w->drag_dropping_ = false;
      w->drag_entered_ = false;
      w->drag_paths_known_ = false;
      // Reports success only if at least one local file came through. The FALSE tells the source
      // not to delete its data, as this was a copy.
      gtk_drag_finish(ctx, !paths.empty(), FALSE, time);
      // A drop can come before the first request was answered. Enter is then sent now, so the page
      // sees Enter before each Drop.
      if (!entered_known) w->host_.drag({DragNotice::Kind::Enter, w->label_, paths, w->drag_position_});
      w->host_.drag({DragNotice::Kind::Drop, w->label_, paths, w->drag_position_});
      WindowEvent ev{WindowEvent::Kind::DragDrop, w->label_};
      // The paths may be moved only here, after both notices have used them.
      ev.paths = std::move(paths);
      ev.position = w->drag_position_;
      // This one is posted, so the host's event sink hears of the drop after the drag sink has
      // handled it.
      w->host_.emit(std::move(ev));
    } else if (!w->drag_paths_known_) {
      w->drag_paths_known_ = true;
      w->host_.drag({DragNotice::Kind::Enter, w->label_, std::move(paths), w->drag_position_});
    }
  }

  // The host must outlive its windows; it owns them in its two containers.
  GtkHost::Impl& host_;
  const std::string label_;
  // Scheme, host and port of the first page, fixed for the window's life; on_decide_policy
  // measures navigations against it.
  const std::string origin_;
  bool resizable_ = true;
  bool exact_ = false;
  bool transparent_ = false;
  // Main thread only.
  bool unmanaged_ = false;
  // A focus request waiting for the window to be mapped.
  bool focus_on_map_ = false;
  // Null once the window is closed, which is also how queued requests find out.
  GtkWidget* win_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // True from the first motion with files until a drop's data arrives or a leave is confirmed.
  bool drag_entered_ = false;
  bool drag_dropping_ = false;
  // True once Enter has been sent; Over and Leave depend on it.
  bool drag_paths_known_ = false;
  std::optional<DragOut> drag_out_;  // while a drag out of the window runs
  Point drag_position_;
  // The pending idle source of a leave, or 0 when there is none.
  guint leave_source_ = 0;
};

// Called from the window's own on_destroy, so the object must survive the call: moving the
// unique_ptr keeps it at its address, and label, which refers to a member of it, stays valid for
// the emit. If the label is not found, no Destroyed event is sent.
void GtkHost::Impl::window_gone(const std::string& label) {
  {
    std::lock_guard lock(mu);
    auto it = windows.find(label);
    if (it == windows.end()) return;
    closed.push_back(std::move(it->second));
    windows.erase(it);
  }
  emit({WindowEvent::Kind::Destroyed, label});
}

// ---------------------------------------------------------------------------------------------

GtkHost::GtkHost() : impl_(std::make_unique<Impl>()) {}

// Sets up GTK, the main loop and the shared web context on the calling thread, which becomes the
// main thread. Returns null when GTK cannot open a display.
std::unique_ptr<GtkHost> GtkHost::create() {
  // The set-up's nested dialogs and the tray need GTK on this thread; X11 only (the hotkeys,
  // the clipboard and the pointer are X11's), on a Wayland session through XWayland. The
  // variable also reaches the web processes; a backend the user chose is left alone.
  if (!std::getenv("GDK_BACKEND")) ::setenv("GDK_BACKEND", "x11", 0);
  // Must come before gtk_init_check, which picks the backend and opens the display.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  auto host = std::unique_ptr<GtkHost>(new GtkHost());
  Impl& impl = *host->impl_;
  // on_main compares against this mark, so it has to be set before windows begin to make requests.
  platform::linux_::mark_glib_main_thread();
  impl.loop = g_main_loop_new(nullptr, FALSE);
  impl.colours = std::make_unique<ColourSchemeFollower>();
  // Pages keep nothing between launches: no cookies, caches or storage on disk.
  impl.web_context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(impl.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // A failure here is not fatal: windows still work, and only the pointer and monitor queries come
  // back empty.
  if (auto screen = lx::X11Screen::open()) impl.screen = std::move(*screen);
  // A starting value until a window reports its own scale; without a primary monitor the first one
  // serves, and with no monitor at all it stays 1.
  if (GdkMonitor* m = gdk_display_get_primary_monitor(gdk_display_get_default())) {
    impl.scale.store(gdk_monitor_get_scale_factor(m));
  } else if (GdkMonitor* first = gdk_display_get_monitor(gdk_display_get_default(), 0)) {
    impl.scale.store(gdk_monitor_get_scale_factor(first));
  }
  return host;
}

// Queued work is switched off first, because it refers to the host. The windows' widgets are then
// destroyed while the web context is still held, and the window objects go last, with impl_,
// finding nothing left to destroy.
GtkHost::~GtkHost() {
  impl_->alive->store(false);
  std::vector<DesktopWindow*> all;
  {
    std::lock_guard lock(impl_->mu);
    // The pointers are collected so that GTK is not called with the mutex held.
    for (auto& [label, w] : impl_->windows) all.push_back(w.get());
  }
  for (auto* w : all) w->destroy_widgets();
  impl_->colours.reset();
  if (impl_->web_context) g_object_unref(impl_->web_context);
  if (impl_->loop) g_main_loop_unref(impl_->loop);
}

// Builds GTK widgets directly, so it must be called on the main thread. The new window is complete
// before it enters the map, where other threads can find it.
Window& GtkHost::create_window(const WindowDef& def, const std::string& url, const std::string& key) {
  auto w = std::make_unique<DesktopWindow>(*impl_, def, url, key);
  auto* raw = w.get();
  std::unique_ptr<DesktopWindow> replaced;
  {
    std::lock_guard lock(impl_->mu);
    // A label used again replaces the older window, which gets no Destroyed event, as listeners
    // could not tell it from the new one. Its object goes to the closed list so that references to
    // it stay valid.
    if (auto it = impl_->windows.find(def.label); it != impl_->windows.end()) {
      replaced = std::move(it->second);
      impl_->windows.erase(it);
    }
    impl_->windows.emplace(def.label, std::move(w));
  }
  if (replaced) {
    replaced->destroy_widgets();
    std::lock_guard lock(impl_->mu);
    impl_->closed.push_back(std::move(replaced));
  }
  return *raw;
}

// Returns null for an unknown or closed label. A pointer obtained earlier stays valid until the
// host goes, but its setters then report the window as closed.
Window* GtkHost::window(std::string_view label) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second.get();
}

std::expected<void, std::string> GtkHost::start_files_drag(std::string_view label, const std::vector<fs::path>& files) {
  DesktopWindow* w = impl_->find(label);
  if (!w) return std::unexpected(std::string("no such window"));
  return w->begin_file_drag(files);
}

std::expected<void, std::string> GtkHost::start_text_drag(std::string_view label, const std::string& text) {
  DesktopWindow* w = impl_->find(label);
  if (!w) return std::unexpected(std::string("no such window"));
  return w->begin_text_drag(text);
}

// Lists open windows only, in the map's sorted order rather than the order of creation.
std::vector<std::string> GtkHost::labels() const {
  std::lock_guard lock(impl_->mu);
  std::vector<std::string> out;
  for (const auto& [label, w] : impl_->windows) out.push_back(label);
  return out;
}

// Takes effect for events already queued too, since emit looks the sink up on delivery.
void GtkHost::set_event_sink(EventSink sink) {
  std::lock_guard lock(impl_->mu);
  impl_->sink = std::move(sink);
}

void GtkHost::set_drag_sink(std::function<void(const DragNotice&)> sink) {
  std::lock_guard lock(impl_->mu);
  impl_->drag_sink = std::move(sink);
}

void GtkHost::set_external_link_sink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(impl_->mu);
  impl_->link_sink = std::move(sink);
}

// Always queues, even on the main thread, unlike on_main. Work still waiting when the host is
// destroyed is dropped without notice, so a caller must not wait for it without a limit.
void GtkHost::post_main(std::function<void()> fn) {
  lx::post_to_glib_main([alive = impl_->alive, fn = std::move(fn)] {
    if (*alive) fn();
  });
}

int GtkHost::run_loop() {
  lx::set_glib_main_running(true);
  // A quit asked for before this point skips the loop altogether, and the exchange uses the
  // request up.
  if (!impl_->quit_requested.exchange(false)) g_main_loop_run(impl_->loop);
  // A quit that ended the loop left the flag set; clearing it keeps a later run_loop from
  // returning at once.
  impl_->quit_requested.store(false);
  lx::set_glib_main_running(false);
  return impl_->exit_code.load();
}

void GtkHost::quit(int code) {
  // The code is stored before the loop is told to stop, so run_loop returns the right one.
  impl_->exit_code.store(code);
  impl_->quit_requested.store(true);
  // Quitting a loop that isn't running yet does nothing; the flag above covers that case.
  g_main_loop_quit(impl_->loop);
}

// Falls back to the origin when the pointer cannot be read; callers that need to tell the two
// apart use read_cursor.
Point GtkHost::cursor() const { return read_cursor().value_or(Point{}); }

std::optional<Point> GtkHost::read_cursor() const {
  if (!impl_->screen) return std::nullopt;
  auto p = impl_->screen->pointer();
  if (!p) return std::nullopt;
  return Point{static_cast<double>(p->first), static_cast<double>(p->second)};
}

std::optional<Monitor> GtkHost::monitor_at(Point p) const {
  if (!impl_->screen) return std::nullopt;
  for (const auto& m : impl_->screen->monitors()) {
    // Rounding down rather than towards zero matters left of or above the origin: -0.5 becomes -1
    // and stays off a monitor that starts at 0.
    if (!m.bounds.contains(static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.y)))) continue;
    Monitor out;
    out.position = {static_cast<double>(m.bounds.x), static_cast<double>(m.bounds.y)};
    out.size = {static_cast<double>(m.bounds.width), static_cast<double>(m.bounds.height)};
    out.work_position = {static_cast<double>(m.work.x), static_cast<double>(m.work.y)};
    out.work_size = {static_cast<double>(m.work.width), static_cast<double>(m.work.height)};
    // The factor is the host's single one, not a value read for this monitor.
    out.scale_factor = impl_->scale.load();
    return out;
  }
  return std::nullopt;
}

// Runs the body as an async function in the page and blocks the calling worker until its result
// comes back as JSON text. On the main thread it would wait for work that only the same thread can
// do, so it refuses at once.
std::expected<std::string, std::string> GtkHost::run_script(std::string_view label, const std::string& body,
                                                            std::chrono::milliseconds timeout) {
  if (lx::on_glib_main_thread()) return std::unexpected(std::string("run_script waits for the main thread"));
  // Shared by the waiting caller and the main-thread callback. The caller may time out first, so
  // it lives in a shared_ptr and not on the caller's stack.
  struct Result {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::expected<std::string, std::string>> value;
    void set(std::expected<std::string, std::string> v) {
      std::lock_guard lock(mu);
      value = std::move(v);
      cv.notify_all();
    }
  };
  auto result = std::make_shared<Result>();
  post_main([this, label = std::string(label), body, result] {
    std::unique_lock lock(impl_->mu);
    auto it = impl_->windows.find(label);
    WebKitWebView* view = it == impl_->windows.end() ? nullptr : it->second->view();
    // Released before WebKit is called. The view stays valid without the lock, because windows are
    // closed on this same thread.
    lock.unlock();
    if (!view) {
      result->set(std::unexpected(std::string("no window ") + label));
      return;
    }
    // WebKit passes one raw pointer through, so a heap copy of the shared_ptr keeps the result
    // alive until the callback takes it back and frees it.
    auto* keep = new std::shared_ptr<Result>(result);
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Result>> r(static_cast<std::shared_ptr<Result>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (!value) {
            (*r)->set(std::unexpected(std::string(error ? error->message : "script failed")));
            if (error) g_error_free(error);
            return;
          }
          // An undefined result has no JSON form and gives a null pointer; the caller then
          // receives the text "null".
          char* json = jsc_value_to_json(value, 0);
          (*r)->set(std::string(json ? json : "null"));
          g_free(json);
          g_object_unref(value);
        },
        keep);
  });
  std::unique_lock lock(result->mu);
  // The predicate covers a result that arrived before the wait began, and spurious wake-ups. A
  // timeout does not stop the script: it runs on, and its late result is stored where nobody reads
  // it.
  if (!result->cv.wait_for(lock, timeout, [&] { return result->value.has_value(); }))
    return std::unexpected(std::string("the script did not finish in time"));
  return *result->value;
}

// Nothing is returned for an unknown or closed window or for a call on the main thread; an empty
// string means the view has no address yet. Capturing by reference works because the call waits
// until the work is done.
std::optional<std::string> GtkHost::current_uri(std::string_view label) {
  if (lx::on_glib_main_thread()) return std::nullopt;
  std::optional<std::string> out;
  lx::run_on_glib_main_and_wait([&] {
    std::unique_lock lock(impl_->mu);
    auto it = impl_->windows.find(label);
    WebKitWebView* view = it == impl_->windows.end() ? nullptr : it->second->view();
    lock.unlock();
    if (view) {
      const char* uri = webkit_web_view_get_uri(view);
      out = uri ? uri : "";
    }
  });
  return out;
}

// ---------------------------------------------------------------------------------------------

bool wayland_session(const char* session_type, const char* wayland_display) {
  return (session_type && std::string_view(session_type) == "wayland") || (wayland_display && *wayland_display);
}

// Shows the notice once per program version, by comparing a marker file with the running version.
// The first log line is written on each call, whether or not the notice is due.
void tell_about_wayland_once(App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return;
  core::log_line_to(*dir, "Wayland session: windows run through XWayland; global keys and copies only as far as "
                          "the desktop shares them with X11 programs");
  const fs::path marker = *dir / kWaylandNoticeFile;
  const std::string& version = app.context().version;
  std::ifstream in(marker, std::ios::binary);
  // A missing marker reads as an empty string, which differs from a real version, so the notice is
  // due. The comparison is exact, down to a trailing line break.
  std::string told((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (told == version) return;
  // The marker is written before the notice is shown. If it cannot be written, nothing is shown,
  // since the notice would otherwise return at every launch; if showing fails afterwards, it is
  // not tried again until the version changes.
  if (!core::store::write_atomic(marker, version)) return;
  auto& notifier = app.platform().notifier;
  if (!notifier) return;
  if (auto shown = notifier->show(app.context().product_name, kWaylandNotice); shown) {
    core::log_line_to(*dir, "told the user what a Wayland session leaves out");
  } else {
    core::log_line_to(*dir, "couldn't tell the user what a Wayland session leaves out: " + shown.error());
  }
}

// Connects the host's drag and link sinks to the app. The callbacks hold the app by reference, so
// it must outlive the host's use of them.
void connect_desktop_host(GtkHost& host, App& app) {
  if (wayland_session(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"))) {
    // Once the loop runs; the notice's bus call waits on a worker, not on the main thread.
    app.post_main([&app] { app.runtime().spawn_blocking([&app] { tell_about_wayland_once(app); }); });
  }
  host.set_drag_sink([&app](const DragNotice& notice) {
    // Dropped files may be shown by the page (pictures, the trim preview).
    if (notice.kind == DragNotice::Kind::Drop) {
      // Allowed before the event is sent, so a page that asks for a dropped file as soon as it
      // hears of it is not refused.
      for (const auto& p : notice.paths) app.asset_scope().allow(p);
    }
    auto [event, payload] = drag_page_event(notice);
    app.emit_to(notice.label, event, payload);
  });
  host.set_external_link_sink([&app](const std::string& url) {
    // xdg-open may take a while to hand over; the main thread doesn't wait for it.
    app.runtime().spawn_blocking([&app, url] {
      // The address is copied into the worker's task, as the caller's string may be gone by then.
      // A failure to open it is ignored.
      if (auto& opener = app.platform().opener) (void)opener->open_url(url);
    });
  });
}

}  // namespace ostl::shell
