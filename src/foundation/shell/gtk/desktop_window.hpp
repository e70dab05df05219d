#pragma once
// A window of the desktop host: a GTK window holding one WebKitGTK view on a page of the page
// server. Requests may come from any thread and are carried out on the main thread; the getters
// answer from the snapshot that GTK's signals keep current.
#include <webkit2/webkit2.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/window_owner.hpp"
#include "shell/window_snapshot.hpp"

namespace ostl::shell {

class DesktopWindow : public SnapshotWindow {
 public:
  // Main thread. The channel key reaches the page through a user script injected at document
  // start in the top frame only. Work still queued for the window when `alive` turns false does
  // nothing. A window made with `load_now` false loads its page at start_page() or when shown.
  static std::unique_ptr<DesktopWindow> create(WindowOwner& owner, WebKitWebContext* context,
                                               std::shared_ptr<std::atomic<bool>> alive, const WindowDef& def,
                                               const std::string& url, const std::string& key, bool load_now = true);

  // Main thread only.
  virtual WebKitWebView* view() const = 0;
  // Loads the page, once.
  virtual void start_page() = 0;
  // The X window GTK made for it; 0 before it is realized.
  virtual unsigned long x_window() const = 0;
  // Takes the widgets down at once; the window counts as closed after.
  virtual void destroy_widgets() = 0;
  virtual std::expected<void, std::string> begin_file_drag(const std::vector<std::filesystem::path>& files) = 0;
  virtual std::expected<void, std::string> begin_text_drag(const std::string& text) = 0;
};

// A box of `width` × `height` (logical pixels) with corners rounded by `radius`, as rows of
// runs: the pixels whose centres lie inside it.
std::vector<Rect> rounded_box_rows(int width, int height, double radius);

// Whether `uri` lies on the page server at `origin` ("http://127.0.0.1:39211").
bool on_origin(std::string_view uri, std::string_view origin);

}  // namespace ostl::shell
