#pragma once
// The desktop host: each window definition becomes a GTK window holding one WebKitGTK view on the
// page server's address. The channel key reaches the page through a user script injected at
// document start in the top frame only, never through the page server; the view never leaves the
// page server's origin. Window requests may come from any thread and are carried out on the main
// thread; the getters answer from snapshots that GTK's signals keep current, and the pointer and
// the monitors are asked of the X server over a connection of the host's own, so no answer waits
// for the main loop.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "shell/host.hpp"

namespace ostl::shell {

class App;

// Files dragged over a window, as the page hears of them.
struct DragNotice {
  enum class Kind { Enter, Over, Drop, Leave };
  Kind kind;
  std::string label;
  std::vector<std::filesystem::path> paths;  // Enter and Drop
  Point position;                            // physical pixels, relative to the window
};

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

// The page event of a drag notice: its name and payload.
std::pair<std::string, nlohmann::ordered_json> drag_page_event(const DragNotice& notice);

// Whether the session is a Wayland one: XDG_SESSION_TYPE is "wayland" or WAYLAND_DISPLAY is set.
bool wayland_session(const char* session_type, const char* wayland_display);
// On a Wayland session: logs it at every start and, once per version, tells the user in a
// notice what XWayland leaves out (kWaylandNoticeFile in the data folder holds the version told).
inline constexpr const char* kWaylandNoticeFile = "wayland-notice.txt";
inline constexpr const char* kWaylandNotice =
    "This is a Wayland session. Ostrolune's keys work only while an X11 program's window is in front, and it "
    "sees copies only as far as your desktop shares them with X11 programs.";
void tell_about_wayland_once(App& app);

// Whether `uri` lies on the page server at `origin` ("http://127.0.0.1:39211").
bool on_origin(std::string_view uri, std::string_view origin);

}  // namespace ostl::shell
