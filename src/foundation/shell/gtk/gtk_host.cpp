#include "shell/gtk/gtk_host.hpp"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>
#include <X11/Xatom.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "platform/linux/desktop/main_thread.hpp"
#include "platform/linux/desktop/screen.hpp"
#include "shell/gtk/colour_scheme.hpp"
#include "shell/gtk/desktop_window.hpp"
#include "shell/gtk/window_owner.hpp"

namespace ostl::shell {

namespace fs = std::filesystem;
namespace lx = platform::linux_;

struct GtkHost::Impl final : WindowOwner {
  GMainLoop* loop = nullptr;
  std::atomic<bool> quit_requested{false};
  std::atomic<int> exit_code{0};
  WebKitWebContext* web_context = nullptr;
  std::unique_ptr<lx::X11Screen> screen;
  std::unique_ptr<ColourSchemeFollower> colours;
  // Set false when the host goes away, so that work posted for it and still queued does nothing.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

  mutable std::mutex mu;
  std::map<std::string, std::unique_ptr<DesktopWindow>, std::less<>> windows;
  // Closed windows stay, so that pointers handed out earlier never dangle.
  std::vector<std::unique_ptr<DesktopWindow>> closed;
  Host::EventSink sink;
  std::function<void(const DragNotice&)> drag_sink;
  std::function<void(const std::string&)> link_sink;
  std::atomic<double> scale{1.0};
  GtkHost* host = nullptr;
  // The window manager's active window (_NET_ACTIVE_WINDOW, main thread), and whether it is ours.
  Atom net_active_window = None;
  unsigned long active = 0;
  std::atomic<bool> active_is_own{false};
  // The window made shown whose page loads first (main thread), and the hidden windows whose
  // pages wait for it: every web view starting at once would start each web process as late.
  std::optional<std::string> leading_page;
  std::vector<std::string> held_pages;

  void emit(WindowEvent ev) override {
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
  void emit_now(WindowEvent& ev) override {
    Host::EventSink s;
    {
      std::lock_guard lock(mu);
      s = sink;
    }
    if (s) s(ev);
  }
  void drag(const DragNotice& n) override {
    std::function<void(const DragNotice&)> s;
    {
      std::lock_guard lock(mu);
      s = drag_sink;
    }
    if (s) s(n);
  }
  void external_link(const std::string& url) override {
    std::function<void(const std::string&)> s;
    {
      std::lock_guard lock(mu);
      s = link_sink;
    }
    if (s) s(url);
  }
  void window_gone(const std::string& label) override;
  void scale_changed(double s) override { scale.store(s); }
  void keyboard_moved() override { host->keyboard_moved(); }
  void page_lead_ended(const std::string& label) override {
    if (leading_page != label) return;
    leading_page.reset();
    std::vector<std::string> held;
    held.swap(held_pages);
    for (const auto& l : held)
      if (DesktopWindow* w = find(l)) w->start_page();
  }
  bool leads_pages(const std::string& label) const override { return leading_page == label; }
  bool any_focused() const {
    std::lock_guard lock(mu);
    for (const auto& [label, w] : windows)
      if (w->is_focused()) return true;
    return false;
  }
  // Main thread.
  void read_active() {
    GdkDisplay* display = gdk_display_get_default();
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(display);
    unsigned long now = 0;
    if (XGetWindowProperty(x, DefaultRootWindow(x), net_active_window, 0, 1, False, XA_WINDOW, &type, &format, &items,
                           &after, &data) == Success &&
        data && items == 1 && format == 32)
      now = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    gdk_x11_display_error_trap_pop_ignored(display);
    active = now;
    update_active();
  }
  void update_active() {
    bool own = false;
    if (active != 0) {
      std::lock_guard lock(mu);
      for (const auto& [label, w] : windows)
        if (w->x_window() == active) own = true;
    }
    if (active_is_own.exchange(own) != own) keyboard_moved();
  }
  static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const auto* e = static_cast<const XEvent*>(xevent);
    if (e->type == PropertyNotify && e->xproperty.atom == impl->net_active_window) impl->read_active();
    return GDK_FILTER_CONTINUE;
  }
  DesktopWindow* find(std::string_view label) {
    std::lock_guard lock(mu);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
};

void GtkHost::Impl::window_gone(const std::string& label) {
  {
    std::lock_guard lock(mu);
    auto it = windows.find(label);
    if (it == windows.end()) return;
    closed.push_back(std::move(it->second));
    windows.erase(it);
  }
  update_active();
  keyboard_moved();
  page_lead_ended(label);
  emit({WindowEvent::Kind::Destroyed, label});
}

// ---------------------------------------------------------------------------------------------

GtkHost::GtkHost() : impl_(std::make_unique<Impl>()) {}

std::unique_ptr<GtkHost> GtkHost::create() {
  // The set-up's nested dialogs and the tray need GTK on this thread; X11 only (the hotkeys,
  // the clipboard and the pointer are X11's), on a Wayland session through XWayland. The
  // variable also reaches the web processes; a backend the user chose is left alone.
  if (!std::getenv("GDK_BACKEND")) ::setenv("GDK_BACKEND", "x11", 0);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  auto host = std::unique_ptr<GtkHost>(new GtkHost());
  Impl& impl = *host->impl_;
  impl.host = host.get();
  platform::linux_::mark_glib_main_thread();
  // Whether the window manager has made one of ours the active window (a window it just hid
  // stays active until the window manager moves on), followed on the root window.
  GdkWindow* root = gdk_get_default_root_window();
  impl.net_active_window = gdk_x11_get_xatom_by_name_for_display(gdk_display_get_default(), "_NET_ACTIVE_WINDOW");
  gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(root, &Impl::on_root_event, &impl);
  impl.loop = g_main_loop_new(nullptr, FALSE);
  impl.colours = std::make_unique<ColourSchemeFollower>();
  // Pages keep nothing between launches: no cookies, caches or storage on disk.
  impl.web_context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(impl.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (auto screen = lx::X11Screen::open()) impl.screen = std::move(*screen);
  if (GdkMonitor* m = gdk_display_get_primary_monitor(gdk_display_get_default())) {
    impl.scale.store(gdk_monitor_get_scale_factor(m));
  } else if (GdkMonitor* first = gdk_display_get_monitor(gdk_display_get_default(), 0)) {
    impl.scale.store(gdk_monitor_get_scale_factor(first));
  }
  return host;
}

GtkHost::~GtkHost() {
  gdk_window_remove_filter(gdk_get_default_root_window(), &Impl::on_root_event, impl_.get());
  impl_->alive->store(false);
  std::vector<DesktopWindow*> all;
  {
    std::lock_guard lock(impl_->mu);
    for (auto& [label, w] : impl_->windows) all.push_back(w.get());
  }
  for (auto* w : all) w->destroy_widgets();
  impl_->colours.reset();
  if (impl_->web_context) g_object_unref(impl_->web_context);
  if (impl_->loop) g_main_loop_unref(impl_->loop);
}

Window& GtkHost::create_window(const WindowDef& def, const std::string& url, const std::string& key) {
  const bool held = !def.visible && impl_->leading_page && *impl_->leading_page != def.label;
  auto w = DesktopWindow::create(*impl_, impl_->web_context, impl_->alive, def, url, key, !held);
  if (held) impl_->held_pages.push_back(def.label);
  if (def.visible && !impl_->leading_page) impl_->leading_page = def.label;
  auto* raw = w.get();
  std::unique_ptr<DesktopWindow> replaced;
  {
    std::lock_guard lock(impl_->mu);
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

bool GtkHost::has_keyboard() const { return impl_->active_is_own.load() || impl_->any_focused(); }

std::vector<std::string> GtkHost::labels() const {
  std::lock_guard lock(impl_->mu);
  std::vector<std::string> out;
  for (const auto& [label, w] : impl_->windows) out.push_back(label);
  return out;
}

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

void GtkHost::post_main(std::function<void()> fn) {
  lx::post_to_glib_main([alive = impl_->alive, fn = std::move(fn)] {
    if (*alive) fn();
  });
}

int GtkHost::run_loop() {
  lx::set_glib_main_running(true);
  if (!impl_->quit_requested.exchange(false)) g_main_loop_run(impl_->loop);
  impl_->quit_requested.store(false);
  lx::set_glib_main_running(false);
  return impl_->exit_code.load();
}

void GtkHost::quit(int code) {
  impl_->exit_code.store(code);
  impl_->quit_requested.store(true);
  // Quitting a loop that isn't running yet does nothing; the flag above covers that case.
  g_main_loop_quit(impl_->loop);
}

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
    if (!m.bounds.contains(static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.y)))) continue;
    Monitor out;
    out.position = {static_cast<double>(m.bounds.x), static_cast<double>(m.bounds.y)};
    out.size = {static_cast<double>(m.bounds.width), static_cast<double>(m.bounds.height)};
    out.work_position = {static_cast<double>(m.work.x), static_cast<double>(m.work.y)};
    out.work_size = {static_cast<double>(m.work.width), static_cast<double>(m.work.height)};
    out.scale_factor = impl_->scale.load();
    return out;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> GtkHost::run_script(std::string_view label, const std::string& body,
                                                            std::chrono::milliseconds timeout) {
  if (lx::on_glib_main_thread()) return std::unexpected(std::string("run_script waits for the main thread"));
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
    lock.unlock();
    if (!view) {
      result->set(std::unexpected(std::string("no window ") + label));
      return;
    }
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
          char* json = jsc_value_to_json(value, 0);
          (*r)->set(std::string(json ? json : "null"));
          g_free(json);
          g_object_unref(value);
        },
        keep);
  });
  std::unique_lock lock(result->mu);
  if (!result->cv.wait_for(lock, timeout, [&] { return result->value.has_value(); }))
    return std::unexpected(std::string("the script did not finish in time"));
  return *result->value;
}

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

}  // namespace ostl::shell
