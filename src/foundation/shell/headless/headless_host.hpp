#pragma once
// The headless host: windows are records, the main loop runs posted work on the thread that
// calls run_loop(). Tests play the user's side through deliver(), close_requested() and the
// snapshot setters.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/host.hpp"

namespace ostl::shell {

class HeadlessWindow;

class HeadlessHost final : public Host {
 public:
  // The notional monitor the records live on.
  static constexpr Size kMonitorSize{1920, 1080};

  HeadlessHost();
  ~HeadlessHost() override;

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
  // Records the drag (window label and file, one entry per file); tests read them with drags().
  std::expected<void, std::string> start_files_drag(std::string_view label,
                                                    const std::vector<std::filesystem::path>& files) override;
  std::vector<std::pair<std::string, std::filesystem::path>> drags() const;
  // Records the text drag (window label and text); tests read them with text_drags().
  std::expected<void, std::string> start_text_drag(std::string_view label, const std::string& text) override;
  std::vector<std::pair<std::string, std::string>> text_drags() const;
  // No keyboard here: no window has it, unless a test says one keeps it (as a window just hidden
  // may keep it a while on a busy desktop) until it lets go.
  bool has_keyboard() const override { return keeps_keyboard_.load(); }

  // Test side. Each posts to the main loop.
  void deliver(WindowEvent event);
  // The user asks to close `label`: the sink may set prevent_close; otherwise the window is
  // hidden and destroyed (a Destroyed event follows).
  void close_requested(const std::string& label);
  void set_cursor(Point p);
  // From now until the next set_cursor, the pointer can't be read.
  void set_cursor_unreadable();
  void set_monitors(std::vector<Monitor> monitors);
  // One of the windows keeps the keyboard (true) until it lets go (false).
  void keep_keyboard(bool on);
  // The page address a window was created with.
  std::optional<std::string> url_of(std::string_view label) const;
  // Runs the posted work that is queued now, on the calling thread; returns how many ran.
  std::size_t run_pending();

  // Used by the windows: the event goes to the sink from the main loop.
  void emit(WindowEvent event);
  // Moves the focus to `label` (or to nobody when empty), emitting Focused/Unfocused.
  void focus(const std::string& label);
  void destroy(const std::string& label);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool quitting_ = false;
  int exit_code_ = 0;
  EventSink sink_;
  std::map<std::string, std::unique_ptr<HeadlessWindow>, std::less<>> windows_;
  // Destroyed windows stay alive so that pointers handed out earlier never dangle.
  std::vector<std::unique_ptr<HeadlessWindow>> closed_;
  std::map<std::string, std::string, std::less<>> urls_;
  Point cursor_;
  bool cursor_readable_ = true;
  std::vector<Monitor> monitors_;
  std::vector<std::pair<std::string, std::filesystem::path>> drags_;
  std::vector<std::pair<std::string, std::string>> text_drags_;
  std::atomic<bool> keeps_keyboard_{false};
};

}  // namespace ostl::shell
