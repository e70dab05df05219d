#include "shell/gtk/desktop_window.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "platform/linux/desktop/main_thread.hpp"
#include "shell/gtk/wayland_notice.hpp"
#include "shell/gtk/window_drag.hpp"

namespace ostl::shell {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
namespace lx = platform::linux_;

namespace {

const std::string kClosedText = "the window is closed";

// Settles once the page has marked its first content drawn ("page-drawn") and two frames have
// been painted after that.
constexpr const char* kPredrawScript = R"(return new Promise((done) => {
  const frames = () => requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
  const drawn = () => performance.getEntriesByName('page-drawn').length > 0;
  if (drawn()) return frames();
  new PerformanceObserver((_, seen) => { if (drawn()) { seen.disconnect(); frames(); } }).observe({ type: 'mark' });
});)";
constexpr const char* kThreeFramesScript =
    "return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => "
    "requestAnimationFrame(() => done(true)))));";

// How long a window shown from the start waits for its page before it maps anyway.
constexpr guint kPageComesLimitMs = 4000;

// Resolves once the page marks its root settled (its first fills drawn); a page that never does
// lets the caller go at its time limit.
constexpr const char* kSettledScript =
    "const root = document.documentElement;"
    "return new Promise((done) => {"
    "  if (root.hasAttribute('data-settled')) return done(true);"
    "  new MutationObserver((_, seen) => {"
    "    if (root.hasAttribute('data-settled')) { seen.disconnect(); done(true); }"
    "  }).observe(root, { attributes: true, attributeFilter: ['data-settled'] });"
    "});";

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

}  // namespace

std::vector<Rect> rounded_box_rows(int width, int height, double radius) {
  std::vector<Rect> out;
  if (width <= 0 || height <= 0) return out;
  const double r = std::clamp(radius, 0.0, std::min(width, height) / 2.0);
  for (int y = 0; y < height; ++y) {
    // How far the row's pixel centres are from the straight part, above or below it.
    const double cy = y + 0.5;
    const double dy = std::max({r - cy, cy - (height - r), 0.0});
    // Pixel centres within the corner's circle: x + 0.5 >= r - sqrt(r² - dy²).
    const double in = dy > 0 ? r - std::sqrt(std::max(0.0, r * r - dy * dy)) : 0;
    const int x0 = static_cast<int>(std::ceil(in - 0.5));
    const int w = width - 2 * x0;
    if (w > 0) out.push_back({static_cast<double>(x0), static_cast<double>(y), static_cast<double>(w), 1});
  }
  return out;
}

bool on_origin(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return false;
  const std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

namespace {

class WebViewWindow final : public DesktopWindow {
 public:
  WebViewWindow(WindowOwner& owner, WebKitWebContext* context, std::shared_ptr<std::atomic<bool>> alive,
                const WindowDef& def, const std::string& url, const std::string& key, bool load_now)
      : host_(owner),
        label_(def.label),
        origin_(origin_of(url)),
        alive_(std::move(alive)),
        web_context_(context),
        drag_(owner, def.label, [this] { return scale(); }) {
    build(def, url, key);
    if (load_now) start_page();
  }

  ~WebViewWindow() override { destroy_widgets(); }

  const std::string& label() const override { return label_; }

  std::expected<void, std::string> show() override {
    if (!update([](WindowSnapshot& s) { s.visible = true; })) return std::unexpected(kClosedText);
    request([this] {
      start_page();
      // Already shown, mapped once its page comes.
      if (mapping_at_commit_) return;
      if (kept_ready_ && predrawing_) {
        // Without a compositing manager the window shows only what it is cut to, and its page
        // may still show what it drew before: it stays out of sight until its page has told
        // what it drew since (set_drawn_region), or a while at most.
        if (unblended()) {
          hold_out_of_sight();
          return;
        }
        come_out();
        return;
      }
      end_predraw();
      // A web view shows the last frame its page painted until it paints again, so a panel shown
      // again would first show how it was left: the compositing manager draws it fully clear
      // until the page has painted three frames since the show. (Without one, the window's
      // opacity means nothing, and a window cut to nothing is never painted, so its page would
      // wait for that before it paints again.)
      const bool veil = transparent_ && predrawn_ && !gtk_widget_get_visible(win_) &&
                        gdk_screen_is_composited(gtk_widget_get_screen(win_));
      if (veil) {
        const unsigned mine = ++veil_generation_;
        gtk_widget_set_opacity(win_, 0.0);
        // Kept a while on a busy machine's software GL, where three frames can take half a
        // second; a page that never paints lets it go.
        when_page_settles(kThreeFramesScript, 5000, [this, mine] {
          if (veil_generation_ == mine) gtk_widget_set_opacity(win_, 1.0);
        });
      }
      if (remap_to_move_ && unmanaged_ && !gtk_widget_get_mapped(win_)) {
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(win_), &x, &y);
        move_x_window(x, y);
      }
      gtk_widget_show(win_);
      if (unmanaged_) gdk_window_raise(gtk_widget_get_window(win_));
    });
    return {};
  }
  std::expected<void, std::string> hide() override {
    if (!update([](WindowSnapshot& s) { s.visible = false; })) return std::unexpected(kClosedText);
    request([this] {
      host_.page_lead_ended(label_);
      mapping_at_commit_ = false;
      ++held_;
      holding_ = false;
      let_keyboard_go();
      if (kept_ready_ && predrawn_) {
        park();
        return;
      }
      end_predraw();
      focus_on_map_ = false;
      gtk_widget_hide(win_);
      // A veil still up goes with the window, so that no later show finds it clear.
      if (gtk_widget_get_opacity(win_) < 1.0) {
        ++veil_generation_;
        gtk_widget_set_opacity(win_, 1.0);
      }
    });
    return {};
  }
  std::expected<void, std::string> unminimize() override {
    if (!update([](WindowSnapshot& s) { s.minimized = false; })) return std::unexpected(kClosedText);
    request([this] {
      end_predraw();
      gtk_window_deiconify(GTK_WINDOW(win_));
    });
    return {};
  }
  std::expected<void, std::string> minimize() override {
    if (!update([](WindowSnapshot& s) { s.minimized = true; })) return std::unexpected(kClosedText);
    request([this] {
      end_predraw();
      gtk_window_iconify(GTK_WINDOW(win_));
    });
    return {};
  }
  std::expected<void, std::string> set_focus() override {
    if (!update([](WindowSnapshot&) {})) return std::unexpected(kClosedText);
    request([this] {
      if (!kept_ready_) end_predraw();
      if (unmanaged_) {
        focus_unmanaged();
        return;
      }
      gtk_widget_realize(win_);
      // A time stamp from the server, so that the window manager's focus-stealing rules let it
      // through (a second launch asks for the main window this way).
      GdkWindow* gw = gtk_widget_get_window(win_);
      const guint32 time = gw ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
      gtk_window_present_with_time(GTK_WINDOW(win_), time);
    });
    return {};
  }
  std::expected<void, std::string> set_position(Point physical) override {
    if (!update([&](WindowSnapshot& s) { s.position = physical; })) return std::unexpected(kClosedText);
    request([this, physical] {
      const double s = scale();
      const int x = static_cast<int>(std::lround(physical.x / s)), y = static_cast<int>(std::lround(physical.y / s));
      if (predrawing_) {
        predraw_return_ = {x, y};
      } else {
        gtk_window_move(GTK_WINDOW(win_), x, y);
      }
    });
    return {};
  }
  std::expected<void, std::string> set_size(Size physical) override {
    if (!update([&](WindowSnapshot& s) { s.size = physical; })) return std::unexpected(kClosedText);
    request([this, physical] {
      const double s = scale();
      const int w = std::max(1, static_cast<int>(std::lround(physical.width / s)));
      const int h = std::max(1, static_cast<int>(std::lround(physical.height / s)));
      if (!resizable_) fix_size(w, h);
      gtk_window_resize(GTK_WINDOW(win_), w, h);
    });
    return {};
  }
  std::expected<void, std::string> set_always_on_top(bool on) override {
    if (!update([&](WindowSnapshot& s) { s.always_on_top = on; })) return std::unexpected(kClosedText);
    request([this, on] {
      gtk_window_set_keep_above(GTK_WINDOW(win_), on);
      if (on && unmanaged_ && gtk_widget_get_window(win_)) gdk_window_raise(gtk_widget_get_window(win_));
    });
    return {};
  }
  std::expected<void, std::string> set_ignore_cursor_events(bool ignore) override {
    if (!update([&](WindowSnapshot& s) { s.ignore_cursor = ignore; })) return std::unexpected(kClosedText);
    request([this] { apply_input_shape(); });
    return {};
  }
  std::expected<void, std::string> set_drawn_region(std::vector<Rect> parts) override {
    if (!update([&](WindowSnapshot& s) { s.drawn = std::move(parts); })) return std::unexpected(kClosedText);
    request([this] {
      apply_drawn_region();
      if (holding_) {
        holding_ = false;
        ++held_;
        come_out();
      }
    });
    return {};
  }
  std::expected<void, std::string> close() override {
    if (!update([](WindowSnapshot&) {})) return std::unexpected(kClosedText);
    request([this] { gtk_widget_destroy(win_); });
    return {};
  }

  WebKitWebView* view() const override { return view_; }
  void start_page() override {
    if (page_started_ || !view_) return;
    page_started_ = true;
    webkit_web_view_load_uri(view_, url_.c_str());
  }
  unsigned long x_window() const override {
    GdkWindow* gw = win_ ? gtk_widget_get_window(win_) : nullptr;
    return gw ? GDK_WINDOW_XID(gw) : 0;
  }
  void destroy_widgets() override {
    if (win_) {
      g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(win_), this);
      g_signal_handlers_disconnect_by_data(win_, this);
      if (view_) g_signal_handlers_disconnect_by_data(view_, this);
      drag_.detach();
      GtkWidget* w = std::exchange(win_, nullptr);
      view_ = nullptr;
      gtk_widget_destroy(w);
    }
    mark_gone();
  }

 private:
  void request(std::function<void()> fn) {
    on_main([this, alive = alive_, fn = std::move(fn)] {
      if (*alive && win_) fn();
    });
  }
  double scale() const { return scale_factor(); }
  void fix_size(int w, int h) {
    GdkGeometry g{};
    g.min_width = g.max_width = w;
    g.min_height = g.max_height = h;
    gtk_window_set_geometry_hints(GTK_WINDOW(win_), nullptr, &g, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }

  void build(const WindowDef& def, const std::string& url, const std::string& key) {
    resizable_ = def.resizable;
    exact_ = def.exact_position;
    kept_ready_ = def.kept_ready;
    remap_to_move_ = wayland_session(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"));
    transparent_ = def.transparent;
    predraw_wanted_ = def.transparent && !def.visible;
    corner_radius_ = def.corner_radius;
    title_ = def.title;
    win_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // sway centres XWayland's managed windows, and centres them again on every move: a window the
    // back end places is left out of its hands there. (KWin and mutter keep the place asked for.)
    if (def.placed && remap_to_move_ && wlroots_wm()) exact_ = true;
    GtkWindow* w = GTK_WINDOW(win_);
    gtk_window_set_title(w, def.title.c_str());
    gtk_window_set_default_size(w, static_cast<int>(def.size.width), static_cast<int>(def.size.height));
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
    gtk_window_set_focus_on_map(w, def.focused);
    if (def.centred) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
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
      g_object_unref(css);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script = "Object.defineProperty(window,'__OSTL_KEY__',{value:" + core::dump_compact(Json(key)) +
                               "});Object.defineProperty(window,'__OSTL_WINDOW__',{value:" +
                               core::dump_compact(Json(label_)) + "});";
    // Only pages of the page server get it; port numbers are not part of these patterns.
    const std::string allow = "http://127.0.0.1/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The opaque windows draw themselves, not in compositing mode: without a compositing manager
    // a part another window covered is not drawn again there once uncovered, and on software GL
    // (virtual machines, remote desktops) a frame takes seconds. Their glass is drawn by the page
    // itself. (While a compositing manager runs, the panels stay in compositing mode, which their
    // clear backgrounds need: drawing itself on an RGBA visual, a view lays each repaint over what
    // the last one left, so a soft shadow darkens to black frame by frame and what a shrunk part
    // drew stays; they are kept on top. Without one they draw themselves too, as the parts their
    // shape uncovers must be drawn again; see draw_for_blending.)
    composited_policy_ = webkit_settings_get_hardware_acceleration_policy(settings);
    if (!def.transparent || unblended()) {
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                         "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    if (def.transparent) {
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view_, &clear);
    }
    gtk_container_add(GTK_CONTAINER(win_), GTK_WIDGET(view_));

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
    g_signal_connect_after(win_, "realize", G_CALLBACK(on_realize), this);
    g_signal_connect(win_, "notify::scale-factor", G_CALLBACK(on_scale), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_gone), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    drag_.attach(view_);
    if (corner_radius_ > 0) apply_drawn_region();

    const double factor = gtk_widget_get_scale_factor(win_);
    edit([&](WindowSnapshot& s) {
      s.scale = factor;
      s.size = {def.size.width * factor, def.size.height * factor};
      s.visible = def.visible;
    });
    url_ = url;
    gtk_widget_show(GTK_WIDGET(view_));
    if (exact_) set_unmanaged(true);
    if (def.visible && !transparent_) {
      map_when_page_comes();
    } else if (def.visible) {
      gtk_widget_show(win_);
    }
  }

  // A window shown from the start maps once its page's document has begun to come, not while its
  // web process is still starting (half a second and more): until then it would show an empty
  // window. A page that doesn't come in a while still gets its window.
  void map_when_page_comes() {
    mapping_at_commit_ = true;
    after(kPageComesLimitMs, [this] { map_for_page(); });
  }
  void map_for_page() {
    if (!std::exchange(mapping_at_commit_, false)) return;
    gtk_widget_show(win_);
  }

  // Runs `fn` on the main loop `ms` from now, unless the host or this window is gone by then.
  void after(guint ms, std::function<void()> fn) {
    struct Later {
      std::shared_ptr<std::atomic<bool>> alive;
      WebViewWindow* w;
      std::function<void()> fn;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) {
          auto* later = static_cast<Later*>(data);
          if (*later->alive && later->w->win_) later->fn();
          return G_SOURCE_REMOVE;
        },
        new Later{alive_, this, std::move(fn)}, [](gpointer data) { delete static_cast<Later*>(data); });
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
    focus_on_map_ = true;
    if (gtk_widget_get_mapped(win_)) give_focus_now();
  }
  void give_focus_now() {
    focus_on_map_ = false;
    GdkWindow* gw = gtk_widget_get_window(win_);
    if (!gw) return;
    if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
    GdkDisplay* display = gdk_window_get_display(gw);
    // A wlroots compositor gives XWayland the keyboard when it maps an unmanaged window, but takes
    // back a focus set behind its back (which the window would take for a loss of the focus), and
    // XWayland's keys then go to another X11 window (the file manager in front): the window takes
    // the keyboard itself until it is hidden (its page takes the grab for the focus).
    if (wlroots_wm()) {
      keyboard_held_ = gdk_seat_grab(gdk_display_get_default_seat(display), gw, GDK_SEAT_CAPABILITY_KEYBOARD, FALSE,
                                     nullptr, nullptr, nullptr, nullptr) == GDK_GRAB_SUCCESS;
      return;
    }
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), RevertToParent, gdk_x11_get_server_time(gw));
    gdk_x11_display_error_trap_pop_ignored(display);
  }
  void let_keyboard_go() {
    if (!std::exchange(keyboard_held_, false)) return;
    gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(win_)));
  }
  static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<WebViewWindow*>(self);
    if (w->focus_on_map_) w->give_focus_now();
    return FALSE;
  }

  // Without a compositing manager the clear pixels of an RGBA window come out black: the window
  // is cut to what it draws (the X Shape extension): what it was last told, or else the rounded
  // box of a window whose page fills it. With one, the window stays whole, so its soft shadows
  // blend. Follows the compositor coming and going.
  bool unblended() const { return transparent_ && !gdk_screen_is_composited(gtk_widget_get_screen(win_)); }
  void apply_drawn_region() {
    if (!transparent_) return;
    const std::vector<Rect> parts = read([](const WindowSnapshot& s) { return s.drawn; });
    if (!unblended() || (parts.empty() && corner_radius_ <= 0)) {
      gtk_widget_shape_combine_region(win_, nullptr);
      return;
    }
    std::vector<cairo_rectangle_int_t> rects;
    if (parts.empty()) {
      int w = 0, h = 0;
      gtk_window_get_size(GTK_WINDOW(win_), &w, &h);
      for (const Rect& r : rounded_box_rows(w, h, corner_radius_)) {
        rects.push_back({static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width), 1});
      }
    } else {
      const double s = scale();
      rects.reserve(parts.size());
      for (const Rect& r : parts) {
        const int x0 = static_cast<int>(std::floor(r.x / s)), y0 = static_cast<int>(std::floor(r.y / s));
        const int x1 = static_cast<int>(std::ceil((r.x + r.width) / s)), y1 = static_cast<int>(std::ceil((r.y + r.height) / s));
        if (x1 > x0 && y1 > y0) rects.push_back({x0, y0, x1 - x0, y1 - y0});
      }
    }
    cairo_region_t* region = cairo_region_create_rectangles(rects.data(), static_cast<int>(rects.size()));
    gtk_widget_shape_combine_region(win_, region);
    cairo_region_destroy(region);
    // What the new shape uncovers kept nothing of what was painted while it was cut away: it is
    // drawn again at once, from the page's last frame.
    gtk_widget_queue_draw(win_);
  }
  // The page learns whether anything blends its clear pixels: `data-unblended` on its root
  // element while nothing does, so that it fades nothing in or out (a fading part would show
  // dark).
  void tell_page_blending() {
    if (!transparent_ || !view_) return;
    const char* script = unblended() ? "document.documentElement.dataset.unblended = ''"
                                     : "delete document.documentElement.dataset.unblended";
    webkit_web_view_evaluate_javascript(view_, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // In compositing mode the page's frames reach the window only where they changed: a part the
  // shape cuts in later, or another window uncovers, stays as X left it (black). So a clear
  // window draws itself while nothing blends, and composites while something does.
  void draw_for_blending() {
    if (!transparent_ || !view_) return;
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    const WebKitHardwareAccelerationPolicy policy =
        unblended() ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER : composited_policy_;
    if (webkit_settings_get_hardware_acceleration_policy(settings) != policy) {
      webkit_settings_set_hardware_acceleration_policy(settings, policy);
    }
  }
  static void on_composited_changed(GdkScreen*, gpointer self) {
    auto* w = static_cast<WebViewWindow*>(self);
    w->draw_for_blending();
    w->apply_drawn_region();
    w->tell_page_blending();
  }
  // Shown while out of sight, without a compositing manager: comes out when its page tells
  // what it drew, or after a while anyway.
  void hold_out_of_sight() {
    holding_ = true;
    after(3000, [this, round = held_] {
      if (holding_ && held_ == round) {
        holding_ = false;
        come_out();
      }
    });
  }

  // GTK keeps the shape and applies it again whenever the window is realized.
  void apply_input_shape() {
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
    if (!predrawing_) set_unmanaged(ignore || exact_);
  }

  // A hidden panel draws its first frame before it is first shown: the web view sets up its
  // compositing on its first map, which takes seconds on software GL. Once its page has loaded it
  // is mapped off screen, unmanaged and without a title (nothing lists it), until the page has
  // marked its first content drawn and painted two frames since; showing it, or anything else
  // that needs it, ends that at once.
  void begin_predraw() {
    if (predrawn_ || predrawing_) return;
    predrawn_ = true;
    if (gtk_widget_get_visible(win_)) return;
    set_unmanaged(true);
    map_out_of_sight();
    // Should the page never draw (a hung web process), the window still goes back.
    when_page_settles(kPredrawScript, 20000, [this] {
      if (!kept_ready_) {
        end_predraw();
      } else if (predrawing_) {
        tell_page_parked();
      }
    });
  }

  // A kept-ready panel: hidden, it is unmapped (the focus goes back as for any hidden window)
  // and at once mapped again off screen, unlisted, so its page goes on drawing; its page is told
  // to draw nothing until its next content, so that a show needs no wait for the page.
  void park() {
    if (predrawing_) return;
    focus_on_map_ = false;
    map_out_of_sight();
    tell_page_parked();
  }
  // Mapped (again) off screen without a title, so nothing lists it; its place is kept for later.
  void map_out_of_sight() {
    predrawing_ = true;
    gtk_window_get_position(GTK_WINDOW(win_), &predraw_return_.first, &predraw_return_.second);
    gtk_window_set_title(GTK_WINDOW(win_), "");
    gtk_widget_hide(win_);
    // Out of sight it takes no keyboard from a wlroots compositor (a utility window wants none).
    if (wlroots_wm()) gtk_window_set_type_hint(GTK_WINDOW(win_), GDK_WINDOW_TYPE_HINT_UTILITY);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(win_), &w, &h);
    gtk_window_move(GTK_WINDOW(win_), -w - 10000, -h - 10000);
    // GTK maps a window it showed before where it was: the X window itself is moved first.
    if (GdkWindow* gw = gtk_widget_get_window(win_)) {
      XMoveWindow(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), -w - 10000, -h - 10000);
    }
    gtk_widget_show(win_);
  }
  // Back under its title, managed or not as its flags say, at the place given meanwhile.
  void leave_out_of_sight() {
    predrawing_ = false;
    if (wlroots_wm()) gtk_window_set_type_hint(GTK_WINDOW(win_), GDK_WINDOW_TYPE_HINT_NORMAL);
    gtk_window_set_title(GTK_WINDOW(win_), title_.c_str());
    set_unmanaged(exact_ || read([](const WindowSnapshot& s) { return s.ignore_cursor; }));
    gtk_window_move(GTK_WINDOW(win_), predraw_return_.first, predraw_return_.second);
  }
  void tell_page_parked() {
    webkit_web_view_evaluate_javascript(view_, "document.documentElement.dataset.parked = ''", -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  // On screen at the place given meanwhile, with what the page draws from now on.
  void come_out() {
    // A Wayland compositor may take an unmanaged X11 window's place only when it is mapped, and
    // draw it again only once it has drawn a frame where it was (sway never does out of sight):
    // there it is mapped again at its place rather than moved.
    const bool remap = remap_to_move_ && gtk_widget_get_mapped(win_);
    if (remap) gtk_widget_hide(win_);
    leave_out_of_sight();
    if (remap) {
      move_x_window(predraw_return_.first, predraw_return_.second);
      gtk_widget_show(win_);
    }
    if (unmanaged_) gdk_window_raise(gtk_widget_get_window(win_));
  }
  bool wlroots_wm() const {
    const char* name = gdk_x11_screen_get_window_manager_name(gtk_widget_get_screen(win_));
    return name && std::string_view(name) == "wlroots wm";
  }
  // GTK maps a window it showed before where it was, then moves it: the X window is moved first,
  // so that it is mapped where it belongs.
  void move_x_window(int x, int y) {
    GdkWindow* gw = gtk_widget_get_window(win_);
    if (!gw) return;
    const double s = gdk_window_get_scale_factor(gw);
    XMoveWindow(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), static_cast<int>(x * s), static_cast<int>(y * s));
  }

  // Runs `done` once `script`'s promise has settled in the page, or after `limit_ms`, whichever
  // comes first; not at all once the window is gone.
  void when_page_settles(const char* script, guint limit_ms, std::function<void()> done) {
    struct Once {
      std::shared_ptr<std::atomic<bool>> alive;
      WebViewWindow* w;
      std::function<void()> done;
      void fire() {
        if (done && *alive && w->win_) std::exchange(done, nullptr)();
      }
    };
    auto once = std::make_shared<Once>(Once{alive_, this, std::move(done)});
    webkit_web_view_call_async_javascript_function(
        view_, script, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Once>> o(static_cast<std::shared_ptr<Once>*>(data));
          if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, nullptr))
            g_object_unref(v);
          (*o)->fire();
        },
        new std::shared_ptr<Once>(once));
    after(limit_ms, [once] { once->fire(); });
  }
  void end_predraw() {
    if (!predrawing_) return;
    gtk_widget_hide(win_);
    leave_out_of_sight();
  }
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* w = static_cast<WebViewWindow*>(self);
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) w->map_for_page();
    // The pages held back start once this one has settled, not when its document has come:
    // started beside its first fills, their processes would take the CPU its first frames need.
    if (event == WEBKIT_LOAD_FINISHED && w->host_.leads_pages(w->label_)) {
      w->when_page_settles(kSettledScript, 3000, [w] { w->host_.page_lead_ended(w->label_); });
    }
    if (!w->transparent_ || !w->predraw_wanted_) return;
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) w->tell_page_blending();
    if (event == WEBKIT_LOAD_FINISHED) w->begin_predraw();
  }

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
    if (moved) {
      WindowEvent ev{WindowEvent::Kind::Moved, label_};
      ev.position = pos;
      host_.emit(std::move(ev));
    }
    if (resized) {
      if (corner_radius_ > 0) apply_drawn_region();
      host_.emit({WindowEvent::Kind::Resized, label_});
    }
  }

  // ---- GTK signals (main thread) ----

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<WebViewWindow*>(self);
    bool prevent = false;
    WindowEvent ev{WindowEvent::Kind::CloseRequested, w->label_};
    ev.prevent_close = &prevent;
    w->host_.emit_now(ev);
    return prevent ? TRUE : FALSE;
  }
  static void on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<WebViewWindow*>(self);
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(w->win_), w);
    g_signal_handlers_disconnect_by_data(w->win_, w);
    if (w->view_) g_signal_handlers_disconnect_by_data(w->view_, w);
    w->drag_.detach();
    w->win_ = nullptr;
    w->view_ = nullptr;
    w->mark_gone();
    w->host_.window_gone(w->label_);
  }
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<WebViewWindow*>(self);
    if (w->set_flag(&WindowSnapshot::focused, true)) {
      w->host_.keyboard_moved();
      w->host_.emit({WindowEvent::Kind::Focused, w->label_});
    }
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<WebViewWindow*>(self);
    if (w->set_flag(&WindowSnapshot::focused, false)) {
      w->host_.keyboard_moved();
      w->host_.emit({WindowEvent::Kind::Unfocused, w->label_});
    }
    return FALSE;
  }
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<WebViewWindow*>(self);
    if (!w->predrawing_) w->snapshot_geometry();
    return FALSE;
  }
  static gboolean on_state(GtkWidget*, GdkEvent* event, gpointer self) {
    auto* w = static_cast<WebViewWindow*>(self);
    const bool iconified = (event->window_state.new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    w->set_flag(&WindowSnapshot::minimized, iconified);
    return FALSE;
  }
  static void on_show(GtkWidget*, gpointer self) {
    auto* w = static_cast<WebViewWindow*>(self);
    if (!w->predrawing_) w->set_flag(&WindowSnapshot::visible, true);
  }
  static void on_hide(GtkWidget*, gpointer self) {
    auto* w = static_cast<WebViewWindow*>(self);
    if (!w->predrawing_) w->set_flag(&WindowSnapshot::visible, false);
  }
  static void on_realize(GtkWidget*, gpointer self) { on_scale(nullptr, nullptr, self); }
  static void on_scale(GObject*, GParamSpec*, gpointer self) {
    auto* w = static_cast<WebViewWindow*>(self);
    const double s = gtk_widget_get_scale_factor(w->win_);
    w->edit([&](WindowSnapshot& snap) { snap.scale = s; });
    w->host_.scale_changed(s);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    auto* w = static_cast<WebViewWindow*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && on_origin(target, w->origin_)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Nothing outside the program's pages opens in its windows; a link the user opens in a new
    // window goes to the default program instead.
    webkit_policy_decision_ignore(decision);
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


  // ---- files or text dragged onto or out of the view ----
 public:
  std::expected<void, std::string> begin_file_drag(const std::vector<fs::path>& files) override {
    return drag_.begin_file_drag(files);
  }
  std::expected<void, std::string> begin_text_drag(const std::string& text) override {
    return drag_.begin_text_drag(text);
  }

 private:
  WindowOwner& host_;
  const std::string label_;
  const std::string origin_;
  bool resizable_ = true;
  bool exact_ = false;
  bool keyboard_held_ = false;         // the keyboard grabbed while shown (give_focus_now)
  bool transparent_ = false;
  double corner_radius_ = 0;
  WebKitHardwareAccelerationPolicy composited_policy_ = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  // Main thread only.
  bool unmanaged_ = false;
  bool focus_on_map_ = false;
  bool predrawing_ = false;
  bool predrawn_ = false;
  bool kept_ready_ = false;
  bool remap_to_move_ = false;
  std::pair<int, int> predraw_return_{0, 0};
  // Counts the shows that veil the panel until its page paints again.
  unsigned veil_generation_ = 0;
  // Shown, but held out of sight until its page tells what it drew; counts the holds.
  bool holding_ = false;
  unsigned held_ = 0;
  std::string title_;
  std::string url_;
  bool page_started_ = false;
  bool mapping_at_commit_ = false;  // shown from the start, mapped once its page comes
  bool predraw_wanted_ = false;  // a panel made hidden, drawn once out of sight when loaded
  GtkWidget* win_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<std::atomic<bool>> alive_;
  WebKitWebContext* web_context_ = nullptr;
  WindowDrag drag_;
};

}  // namespace

std::unique_ptr<DesktopWindow> DesktopWindow::create(WindowOwner& owner, WebKitWebContext* context,
                                                     std::shared_ptr<std::atomic<bool>> alive, const WindowDef& def,
                                                     const std::string& url, const std::string& key,
                                                     bool load_now) {
  return std::make_unique<WebViewWindow>(owner, context, std::move(alive), def, url, key, load_now);
}

}  // namespace ostl::shell
