#pragma once
// Drag and drop between a window's web view and other programs: files dragged onto the window
// reach the page (through the owner's drag notices) and the back end (a DragDrop window event),
// never the view's own drop handling; files or text dragged out of the window are offered in the
// forms other programs ask for. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/window_owner.hpp"

namespace ostl::shell {

class WindowDrag {
 public:
  // `scale` answers the window's scale factor (drag positions are physical pixels).
  WindowDrag(WindowOwner& owner, std::string label, std::function<double()> scale);
  ~WindowDrag();
  WindowDrag(const WindowDrag&) = delete;
  WindowDrag& operator=(const WindowDrag&) = delete;

  void attach(WebKitWebView* view);
  // Before the view goes away.
  void detach();

  // Starts a copy drag of `files` from the view, carrying them as a text/uri-list.
  std::expected<void, std::string> begin_file_drag(const std::vector<std::filesystem::path>& files);
  // Starts a copy drag of `text` (UTF-8) from the view, in each text form GTK knows (the UTF-8
  // ones, and STRING, TEXT and COMPOUND_TEXT for older programs).
  std::expected<void, std::string> begin_text_drag(const std::string& text);

 private:
  struct DragOut {
    std::vector<std::string> uris;
    std::string text;
  };

  bool offers_files(GtkWidget* widget, GdkDragContext* ctx) const;
  Point drag_point(int x, int y) const;
  void cancel_leave();
  // Takes `targets`.
  std::expected<void, std::string> begin_drag(GtkTargetList* targets, DragOut data);

  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, int x, int y, guint time, gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, int x, int y, guint time, gpointer self);
  static void on_drag_data(GtkWidget* widget, GdkDragContext* ctx, int, int, GtkSelectionData* data, guint,
                           guint time, gpointer self);
  static void on_drag_data_get(GtkWidget* widget, GdkDragContext*, GtkSelectionData* data, guint info, guint,
                               gpointer self);
  static void on_drag_end(GtkWidget*, GdkDragContext*, gpointer self);

  WindowOwner& owner_;
  const std::string label_;
  const std::function<double()> scale_;
  WebKitWebView* view_ = nullptr;
  bool drag_entered_ = false;
  bool drag_dropping_ = false;
  bool drag_paths_known_ = false;
  std::optional<DragOut> drag_out_;  // while a drag out of the window runs
  Point drag_position_;
  guint leave_source_ = 0;
};

}  // namespace ostl::shell
