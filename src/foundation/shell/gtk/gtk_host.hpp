#pragma once
// The desktop host: each window definition becomes a desktop window (desktop_window.hpp), a GTK
// window holding one WebKitGTK view on the page server's address. The pointer and the monitors
// are asked of the X server over a connection of the host's own, so no answer waits for the main
// loop.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/drag_notice.hpp"
#include "shell/host.hpp"

namespace ostl::shell {

class App;

class GtkHost final : public Host {
 public:
  // Opens the display and marks the calling thread as the main thread; nothing when no display
  // can be opened.
  static std::unique_ptr<GtkHost> create();
  ~GtkHost() override;
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  Window& create_window(const WindowDef& def, const std::string& url, const std::string& key) override;
  Window* window(std::string_view label) override;
  std::vector<std::string> labels() const override;
  void set_event_sink(EventSink sink) override;
  void post_main(std::function<void()> fn) override;
  int run_loop() override;
  void quit(int code) override;
  Point cursor() const override;
  std::optional<Point> read_cursor() const override;
  std::optional<Monitor> monitor_at(Point p) const override;
  std::expected<void, std::string> start_files_drag(std::string_view label,
                                                    const std::vector<std::filesystem::path>& files) override;
  std::expected<void, std::string> start_text_drag(std::string_view label, const std::string& text) override;
  // One of its windows has the focus, or is the window manager's active window.
  bool has_keyboard() const override;

  // Called on the main thread for every drag of files over a window (before the DragDrop
  // window event of a drop).
  void set_drag_sink(std::function<void(const DragNotice&)> sink);
  // Called on the main thread with an outside address a page asked to open in a new window.
  void set_external_link_sink(std::function<void(const std::string& url)> sink);

  // Test side; each waits for the main thread, so never call them there.
  // Runs `body` as the body of an async function in the window's page; its result as JSON text.
  std::expected<std::string, std::string> run_script(std::string_view label, const std::string& body,
                                                     std::chrono::milliseconds timeout);
  // The address the window's view shows.
  std::optional<std::string> current_uri(std::string_view label);

  struct Impl;

 private:
  GtkHost();
  std::unique_ptr<Impl> impl_;
};

// Hands the host's drag notices and outside links to the application: dropped files become
// readable through the asset protocol, the page hears "shell:drag-enter", "shell:drag-over",
// "shell:drag-drop" and "shell:drag-leave", and outside links go to the opener.
void connect_desktop_host(GtkHost& host, App& app);

}  // namespace ostl::shell
