#pragma once
// A host turns window definitions into windows and runs the main loop. The headless host keeps
// windows as records; the desktop host opens real ones on the same page server URLs.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window.hpp"

namespace ostl::core {
class Clock;
}

namespace ostl::shell {

struct Monitor {
  Point position;  // physical
  Size size;       // physical
  Point work_position;
  Size work_size;
  double scale_factor = 1.0;
};

class Host {
 public:
  using EventSink = std::function<void(WindowEvent&)>;
  virtual ~Host() = default;
  // Creates a window loading `url` (the page server's address of the page). Main thread only.
  virtual Window& create_window(const WindowDef& def, const std::string& url, const std::string& key) = 0;
  virtual Window* window(std::string_view label) = 0;
  virtual std::vector<std::string> labels() const = 0;
  // Window events go to this sink, on the main thread.
  virtual void set_event_sink(EventSink sink) = 0;
  // Runs `fn` on the main thread soon; safe from any thread.
  virtual void post_main(std::function<void()> fn) = 0;
  // Runs the loop on the calling (main) thread until quit(); returns the exit code.
  virtual int run_loop() = 0;
  virtual void quit(int code) = 0;
  // Snapshots, never waiting for the main thread.
  virtual Point cursor() const = 0;
  // The pointer, or none when it can't be read (cursor() answers (0, 0) then).
  virtual std::optional<Point> read_cursor() const { return cursor(); }
  virtual std::optional<Monitor> monitor_at(Point p) const = 0;
  // Starts a drag of `files` out of window `label` (copy only), all of them in one drop; main
  // thread only. A host without a drag source says so.
  virtual std::expected<void, std::string> start_files_drag(std::string_view label,
                                                            const std::vector<std::filesystem::path>& files) {
    (void)label;
    (void)files;
    return std::unexpected(std::string("Dragging files out isn't available here"));
  }
  std::expected<void, std::string> start_file_drag(std::string_view label, const std::filesystem::path& file) {
    return start_files_drag(label, {file});
  }
  // Starts a drag of `text` (UTF-8) out of window `label` (copy only), offered as plain text in
  // every form text is asked for; main thread only.
  virtual std::expected<void, std::string> start_text_drag(std::string_view label, const std::string& text) {
    (void)label;
    (void)text;
    return std::unexpected(std::string("Dragging text out isn't available here"));
  }

  // Whether one of the host's windows has the keyboard now (has the focus, or is the window the
  // window manager calls active), as the window system last told; never waits for the main
  // thread. A host with no keyboard of its own answers false.
  virtual bool has_keyboard() const { return false; }
  // Waits on `clock`, `limit` at most, until none of the host's windows has the keyboard or
  // `enough()` holds (asked at the start and whenever the keyboard moves); whether either holds in
  // the end. Synthetic keys sent while one of them still has it would go to that window.
  bool wait_keyboard_gone(core::Clock& clock, std::chrono::milliseconds limit,
                          const std::function<bool()>& enough = {});

 protected:
  // A host calls this, from any thread, after one of its windows gained or lost the keyboard.
  void keyboard_moved();

 private:
  std::mutex keyboard_mu_;
  std::condition_variable keyboard_cv_;
};

namespace headless {
struct Host;
}
// The headless host: windows as records (shown, position, size, focus, minimised), a main loop
// that runs posted work (shell/headless/headless_host.hpp; tests play window events through it).
class HeadlessHost;
std::unique_ptr<Host> make_headless_host();

}  // namespace ostl::shell
