/*
 * Carries drags both ways between a web view and other programs through the view's GTK drag
 * signals. For an incoming drag, the first motion asks for the URI list, its arrival sends Enter,
 * later motions send Over, and a drop asks for the list again before sending Drop and a DragDrop
 * event. Three flags shared by the handlers record how far that drag has come. For an outgoing
 * drag, the files or text wait in drag_out_, which is filled before GTK starts the drag, answers
 * each data request and is emptied at the end.
 */
#include "shell/gtk/window_drag.hpp"

#include <utility>

namespace ostl::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUriListTarget = "text/uri-list";
// Tells our own drag's data request from the view's.
constexpr guint kDragOutInfo = 0x6f75;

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

WindowDrag::WindowDrag(WindowOwner& owner, std::string label, std::function<double()> scale)
    : owner_(owner), label_(std::move(label)), scale_(std::move(scale)) {}

WindowDrag::~WindowDrag() { detach(); }

// The handlers get a bare `this`, so detach() has to run before either this object or the view is
// gone.
void WindowDrag::attach(WebKitWebView* view) {
  view_ = view;
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
  g_signal_connect(view_, "drag-data-get", G_CALLBACK(on_drag_data_get), this);
  g_signal_connect(view_, "drag-end", G_CALLBACK(on_drag_end), this);
}

// May run more than once, as the destructor calls it again. A waiting leave callback holds `this`
// too, so it is removed along with the signal handlers.
void WindowDrag::detach() {
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  view_ = nullptr;
  cancel_leave();
}

// ---- files dragged onto the window ----

bool WindowDrag::offers_files(GtkWidget* widget, GdkDragContext* ctx) const {
  // The list exists only for this question: GDK_NONE means the source offers no URIs, as with
  // plain text, and the callers then leave the drag to the view.
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(list, 0);
  const GdkAtom target = gtk_drag_dest_find_target(widget, ctx, list);
  gtk_target_list_unref(list);
  return target != GDK_NONE;
}

Point WindowDrag::drag_point(int x, int y) const {
  // GTK counts in logical pixels: at a scale of 1.5, the point (100, 40) becomes (150, 60).
  const double s = scale_();
  return {x * s, y * s};
}

void WindowDrag::cancel_leave() {
  if (leave_source_) g_source_remove(leave_source_);
  leave_source_ = 0;
}

gboolean WindowDrag::on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, int x, int y, guint time, gpointer self) {
  auto* w = static_cast<WindowDrag*>(self);
  if (!w->offers_files(widget, ctx)) return FALSE;
  // The pointer is still over the view, so a leave waiting to be reported no longer holds.
  w->cancel_leave();
  w->drag_position_ = w->drag_point(x, y);
  if (!w->drag_entered_) {
    w->drag_entered_ = true;
    w->drag_paths_known_ = false;
    // The paths come with the data; "shell:drag-enter" waits for them.
    gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string(kUriListTarget), time);
  } else if (w->drag_paths_known_) {
    // Until the paths are known a motion only updates drag_position_, which the Enter notice then
    // carries, so no Over comes before its Enter.
    w->owner_.drag({DragNotice::Kind::Over, w->label_, {}, w->drag_position_});
  }
  // GTK needs a status for each motion it is told was handled; returning TRUE also keeps the
  // view's own motion handling from running.
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

void WindowDrag::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
  auto* w = static_cast<WindowDrag*>(self);
  if (!w->drag_entered_) return;
  // GTK sends a leave right before each drop: the leave counts only when no drop follows.
  w->cancel_leave();
  // Put off to the idle loop, where a drop or a new motion can still remove it through
  // cancel_leave().
  w->leave_source_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* win = static_cast<WindowDrag*>(data);
        // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; cancel_leave()
        // would otherwise try to remove a source that is gone.
        win->leave_source_ = 0;
        if (win->drag_entered_ && !win->drag_dropping_) {
          win->drag_entered_ = false;
          // A Leave is sent only after an Enter: if the paths never came, the owner has heard
          // nothing of this drag.
          if (win->drag_paths_known_) win->owner_.drag({DragNotice::Kind::Leave, win->label_, {}, {}});
        }
        return G_SOURCE_REMOVE;
      },
      w);
}

gboolean WindowDrag::on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, int x, int y, guint time, gpointer self) {
  auto* w = static_cast<WindowDrag*>(self);
  if (!w->offers_files(widget, ctx)) return FALSE;
  w->cancel_leave();
  // Set before the data is asked for, because on_drag_data tells a drop's data from a motion's by
  // this flag.
  w->drag_dropping_ = true;
  w->drag_position_ = w->drag_point(x, y);
  gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string(kUriListTarget), time);
  return TRUE;
}

// ---- files or text dragged out of the window ----
std::expected<void, std::string> WindowDrag::begin_file_drag(const std::vector<fs::path>& files) {
  if (!view_) return std::unexpected(std::string("The window is closed"));
  std::vector<std::string> uris;
  for (const auto& file : files) {
    // Needs an absolute path. One file that can't be turned into a URI refuses the whole drag, so
    // a partial list is never offered.
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (!uri) return std::unexpected(std::string("Couldn't drag this file"));
    uris.emplace_back(uri);
    g_free(uri);
  }
  // An empty list must not go further, since on_drag_data_get takes a drag without URIs for a text
  // drag.
  if (uris.empty()) return std::unexpected(std::string("Couldn't drag this file"));
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add(targets, gdk_atom_intern_static_string(kUriListTarget), 0, kDragOutInfo);
  return begin_drag(targets, {std::move(uris), {}});
}

std::expected<void, std::string> WindowDrag::begin_text_drag(const std::string& text) {
  if (!view_) return std::unexpected(std::string("The window is closed"));
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(targets, kDragOutInfo);
  return begin_drag(targets, {{}, text});
}

std::expected<void, std::string> WindowDrag::begin_drag(GtkTargetList* targets, DragOut data) {
  // Stored before the drag starts, so that it is there for the first data request; a failed start
  // clears it again.
  drag_out_ = std::move(data);
  // The press that began the drag in the page, when GTK still has it; else the pointer as it is.
  GdkEvent* event = gtk_get_current_event();
  GdkDragContext* ctx =
      gtk_drag_begin_with_coordinates(GTK_WIDGET(view_), targets, GDK_ACTION_COPY, 1, event, -1, -1);
  if (event) gdk_event_free(event);
  // GTK holds its own reference to the list while the drag runs, so ours is given up whether or
  // not it started.
  gtk_target_list_unref(targets);
  if (!ctx) {
    drag_out_.reset();
    return std::unexpected(std::string("Couldn't start the drag"));
  }
  return {};
}

void WindowDrag::on_drag_data_get(GtkWidget* widget, GdkDragContext*, GtkSelectionData* data, guint info, guint,
                                  gpointer self) {
  auto* w = static_cast<WindowDrag*>(self);
  // Requests with another info value, or with no drag of ours running, stay with the view's own
  // handler.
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
      gtk_selection_data_set(data, target, 8, reinterpret_cast<const guchar*>(text.data()),
                             static_cast<gint>(text.size()));
    } else {
      gtk_selection_data_set_text(data, text.data(), static_cast<gint>(text.size()));
    }
    return;
  }
  std::vector<gchar*> uris;
  for (auto& uri : w->drag_out_->uris) uris.push_back(uri.data());
  // GTK expects a null-terminated array. The pointers borrow the strings in drag_out_, and GTK
  // makes its own copy.
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

void WindowDrag::on_drag_end(GtkWidget*, GdkDragContext*, gpointer self) {
  static_cast<WindowDrag*>(self)->drag_out_.reset();
}

void WindowDrag::on_drag_data(GtkWidget* widget, GdkDragContext* ctx, int, int, GtkSelectionData* data, guint,
                              guint time, gpointer self) {
  auto* w = static_cast<WindowDrag*>(self);
  // Data of another type, or data arriving while no incoming drag is being followed, is left to
  // the view.
  if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string(kUriListTarget) ||
      (!w->drag_entered_ && !w->drag_dropping_)) {
    return;
  }
  // The data was asked for by us, not by the view.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto paths = paths_of(data);
  if (w->drag_dropping_) {
    // Remembered before the flags are cleared for the next drag. A quick drop can come before the
    // first motion's data; Enter is then sent here, so that Drop still follows an Enter.
    const bool entered_known = w->drag_paths_known_;
    w->drag_dropping_ = false;
    w->drag_entered_ = false;
    w->drag_paths_known_ = false;
    // Reports success only when at least one local path came through. FALSE tells the source not
    // to delete its files, as this is a copy.
    gtk_drag_finish(ctx, !paths.empty(), FALSE, time);
    if (!entered_known) w->owner_.drag({DragNotice::Kind::Enter, w->label_, paths, w->drag_position_});
    w->owner_.drag({DragNotice::Kind::Drop, w->label_, paths, w->drag_position_});
    WindowEvent ev{WindowEvent::Kind::DragDrop, w->label_};
    // Moved only now, since both notices above still needed the paths.
    ev.paths = std::move(paths);
    ev.position = w->drag_position_;
    w->owner_.emit(std::move(ev));
  } else if (!w->drag_paths_known_) {
    // From here on motions send Over, and a repeated delivery before the drop sends no second
    // Enter.
    w->drag_paths_known_ = true;
    w->owner_.drag({DragNotice::Kind::Enter, w->label_, std::move(paths), w->drag_position_});
  }
}

}  // namespace ostl::shell
