/*
 * Shows the tray icon with its menu and draws the icon's picture. create() builds everything on
 * the GLib main thread and waits for the outcome, while later changes of text and tooltip are only
 * posted there, so the widgets and the label map are touched on that thread. The picture goes to a
 * folder named after the process id, from which the tray host loads it, and a click travels from
 * the menu item through its ItemData to the handler given to create().
 */
#include "platform/linux/desktop/tray.hpp"

#include <cairo.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <system_error>
#include <utility>

#include "platform/linux/desktop/main_thread.hpp"

namespace ostl::platform::linux_ {

namespace fs = std::filesystem;

namespace {

constexpr int kMarkSize = 64;

struct ItemData {
  std::string id;
  // Points at the tray's own handler_, so all items share one handler and only the id differs.
  Tray::MenuHandler* handler;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  if (*item->handler) (*item->handler)(item->id);
}

// Called by GLib when the signal's closure is dropped, which ties each ItemData to its menu item.
void free_item(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

// A folder only this user can read, for the icon file the tray host loads by name.
fs::path icon_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  fs::path base = runtime && *runtime ? fs::path(runtime) : fs::temp_directory_path();
  return base / ("ostrolune-tray-" + std::to_string(::getpid()));
}

class IndicatorTray final : public Tray {
 public:
  ~IndicatorTray() override {
    std::error_code ec;
    // The folder is empty if create() never reached the main thread's work. The error code keeps a
    // failed removal from throwing out of the destructor.
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }

  std::expected<void, std::string> create(const std::vector<TrayItem>& items, const std::string& tooltip,
                                          bool light_theme, MenuHandler on_menu) override {
    // Starts as an error, which is what the caller gets unless create_on_main replaces it.
    std::expected<void, std::string> result = std::unexpected(std::string("The tray isn't available"));
    run_on_glib_main_and_wait([&] { result = create_on_main(items, tooltip, light_theme, std::move(on_menu)); });
    return result;
  }

  void set_item_text(const std::string& id, const std::string& text) override {
    // The id and text are captured by value because the work may run after the caller's strings
    // are gone. An unknown id changes nothing.
    post_to_glib_main([this, id, text] {
      if (auto it = labels_.find(id); it != labels_.end()) gtk_menu_item_set_label(it->second, text.c_str());
    });
  }

  void set_tooltip(const std::string& tooltip) override {
    post_to_glib_main([this, tooltip] {
      if (indicator_) app_indicator_set_title(indicator_, tooltip.c_str());
    });
  }

 private:
  std::expected<void, std::string> create_on_main(const std::vector<TrayItem>& items, const std::string& tooltip,
                                                  bool light_theme, MenuHandler on_menu) {
    // Only a finished indicator blocks another call; after a failure to draw the picture, create()
    // can be tried again.
    if (indicator_) return std::unexpected(std::string("The tray icon exists already"));
    handler_ = std::move(on_menu);
    folder_ = icon_folder();
    std::error_code ec;
    fs::create_directories(folder_, ec);
    fs::permissions(folder_, fs::perms::owner_all, ec);
    // The light theme takes the dark mark.
    const std::string name = light_theme ? "ostrolune-tray-dark" : "ostrolune-tray-light";
    if (!write_tray_mark(folder_ / (name + ".png"), light_theme))
      return std::unexpected(std::string("Couldn't make the tray icon's picture"));

    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) {
      GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
      g_signal_connect_data(mi, "activate", G_CALLBACK(on_activate), new ItemData{item.id, &handler_}, free_item,
                            GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
      labels_[item.id] = GTK_MENU_ITEM(mi);
    }
    gtk_widget_show_all(menu);

    // The icon is given by name without ".png", together with the folder to search for it.
    indicator_ = app_indicator_new_with_path("ostrolune", name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                             folder_.c_str());
    if (!indicator_) return std::unexpected(std::string("Couldn't create the tray icon"));
    app_indicator_set_title(indicator_, tooltip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    // A new indicator starts out passive, which hides it, so this comes last, once title and menu
    // are set.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  MenuHandler handler_;
  AppIndicator* indicator_ = nullptr;  // kept for the life of the process
  std::map<std::string, GtkMenuItem*> labels_;
  fs::path folder_;
};

}  // namespace

// Strokes one spiral path three times, each narrower than the last: the rim, the body, then the
// hollow core.
bool write_tray_mark(const fs::path& file, bool dark_mark) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kMarkSize, kMarkSize);
  cairo_t* cr = cairo_create(surface);
  const auto ink = [cr](bool dark) {
    if (dark) {
      cairo_set_source_rgb(cr, 0x1b / 255.0, 0x1f / 255.0, 0x24 / 255.0);
    } else {
      cairo_set_source_rgb(cr, 1, 1, 1);
    }
  };
  // An opening spiral, drawn as a thick line with a hollow core.
  const double cx = kMarkSize / 2.0, cy = kMarkSize / 2.0 + 1;
  // The radius grows from 3 to 24 px over 1.6 turns, so it is 13.5 halfway, at i = 120. With half
  // the rim's width, 7, the mark reaches at most 31 px from its centre and stays inside the
  // picture.
  const double turns = 1.6, inner = 3.0, outer = 24.0;
  const double end = turns * 2 * M_PI;
  for (int i = 0; i <= 240; ++i) {
    const double t = end * i / 240.0;
    const double r = inner + (outer - inner) * t / end;
    const double x = cx + r * std::cos(t + M_PI / 4), y = cy + r * std::sin(t + M_PI / 4);
    if (i == 0) {
      cairo_move_to(cr, x, y);
    } else {
      cairo_line_to(cr, x, y);
    }
  }
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // A rim in the other colour: the panel's colour need not follow the theme (a dark panel on a
  // light theme is common), and the rim keeps the mark visible on a panel of its own colour.
  ink(!dark_mark);
  // Neighbouring turns lie 21 / 1.6, about 13.1 px apart, so the 14 px rims close the gap between
  // them, while the 9.5 px bodies drawn afterwards stay separate. The path is preserved for the
  // next stroke.
  cairo_set_line_width(cr, 14.0);
  cairo_stroke_preserve(cr);
  ink(dark_mark);
  cairo_set_line_width(cr, 9.5);
  cairo_stroke_preserve(cr);
  // CLEAR erases to transparent instead of painting, which leaves about 2.75 px of body on either
  // side of the 4 px core.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_set_line_width(cr, 4.0);
  cairo_stroke(cr);
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

std::unique_ptr<Tray> make_indicator_tray() { return std::make_unique<IndicatorTray>(); }

}  // namespace ostl::platform::linux_
