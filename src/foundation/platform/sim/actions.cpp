// The simulated windows, system actions, trash and sound.
#include <algorithm>
#include <utility>

#include "platform/sim/sim.hpp"

namespace ostl::platform::sim {
namespace {

using Lock = std::lock_guard<std::mutex>;

// Window operations on the shared Desktop, each under its mutex. For a handle that isn't in the
// table the queries answer empty or false and the changes do nothing.
class SimWindows final : public Windows {
 public:
  explicit SimWindows(std::shared_ptr<Desktop> d) : d_(std::move(d)) {}
  std::vector<WindowHandle> candidates() override {
    Lock lock(d_->mu);
    std::vector<WindowHandle> out;
    // The answer keeps the order of `stacking`; a handle listed there without an entry in
    // `windows` is passed over.
    for (auto h : d_->stacking) {
      auto it = d_->windows.find(h);
      if (it == d_->windows.end()) continue;
      const auto& w = it->second;
      // Minimised windows stay in the list, so a caller can still find one to restore.
      if (w.visible && !w.owned && !w.tool) out.push_back(h);
    }
    return out;
  }
  std::string title(WindowHandle h) override {
    Lock lock(d_->mu);
    auto* w = find(h);
    return w ? w->title : std::string();
  }
  // No lock is taken here: flag() takes it, and the mutex isn't recursive.
  bool minimised(WindowHandle h) override { return flag(h, &Desktop::Window::minimised); }
  bool maximised(WindowHandle h) override { return flag(h, &Desktop::Window::maximised); }
  bool topmost(WindowHandle h) override { return flag(h, &Desktop::Window::topmost); }
  void restore(WindowHandle h) override {
    Lock lock(d_->mu);
    if (auto* w = find(h)) w->minimised = false;
  }
  void minimise(WindowHandle h) override {
    Lock lock(d_->mu);
    if (auto* w = find(h)) w->minimised = true;
  }
  void set_maximised(WindowHandle h, bool on) override {
    Lock lock(d_->mu);
    if (auto* w = find(h)) w->maximised = on;
  }
  std::expected<void, std::string> set_topmost(WindowHandle h, bool on) override {
    Lock lock(d_->mu);
    // The scripted error comes before the lookup, so it is reported for an unknown handle too;
    // without one, an unknown handle counts as success.
    if (d_->topmost_error) return std::unexpected(*d_->topmost_error);
    if (auto* w = find(h)) w->topmost = on;
    return {};
  }
  void close(WindowHandle h) override {
    Lock lock(d_->mu);
    // Only marks the request; the entry stays in the table, where it can be inspected afterwards.
    if (auto* w = find(h)) w->closed = true;
  }

 private:
  // The caller must hold the mutex, and may use the pointer only while it does.
  Desktop::Window* find(WindowHandle h) {
    auto it = d_->windows.find(h);
    return it == d_->windows.end() ? nullptr : &it->second;
  }
  bool flag(WindowHandle h, bool Desktop::Window::*member) {
    Lock lock(d_->mu);
    auto* w = find(h);
    return w && w->*member;
  }
  std::shared_ptr<Desktop> d_;
};

// One hold on keeping the system awake, counted up in SimSystem::keep_awake and down by the
// destructor. Its share in the Desktop keeps the counter alive even if the service goes first.
class SimKeepAwake final : public KeepAwake {
 public:
  explicit SimKeepAwake(std::shared_ptr<Desktop> d) : d_(std::move(d)) {}
  ~SimKeepAwake() override {
    Lock lock(d_->mu);
    --d_->keep_awake_holds;
  }

 private:
  std::shared_ptr<Desktop> d_;
};

class SimSystem final : public System {
 public:
  explicit SimSystem(std::shared_ptr<Desktop> d) : d_(std::move(d)) {}
  std::expected<void, std::string> lock_session() override { return call("lock"); }
  std::expected<void, std::string> suspend() override { return call("suspend"); }
  std::expected<void, std::string> restart() override { return call("restart"); }
  std::expected<void, std::string> sign_out() override { return call("sign-out"); }
  std::expected<void, std::string> shut_down() override { return call("shut-down"); }
  std::expected<void, std::string> screens_off() override { return call("screens-off"); }
  std::expected<void, std::string> set_brightness(unsigned percent) override {
    // 40 is recorded as "brightness:40"; the number is not limited here.
    return call("brightness:" + std::to_string(percent));
  }
  std::expected<std::unique_ptr<KeepAwake>, std::string> keep_awake() override {
    Lock lock(d_->mu);
    // A scripted failure returns before the count is raised, so no hold is left behind without an
    // object to release it.
    if (d_->system_error) return std::unexpected(*d_->system_error);
    // Two live holds make 2, and destroying one makes 1. The new object doesn't count itself, so
    // leaving this out would drive the count below zero.
    ++d_->keep_awake_holds;
    return std::make_unique<SimKeepAwake>(d_);
  }

 private:
  std::expected<void, std::string> call(std::string what) {
    Lock lock(d_->mu);
    // Recorded before the error is looked at, so a refused action shows in the list as well.
    d_->system_calls.push_back(std::move(what));
    if (d_->system_error) return std::unexpected(*d_->system_error);
    return {};
  }
  std::shared_ptr<Desktop> d_;
};

class SimTrash final : public Trash {
 public:
  explicit SimTrash(std::shared_ptr<Desktop> d) : d_(std::move(d)) {}
  std::expected<bool, std::string> empty() override {
    Lock lock(d_->mu);
    if (d_->trash_error) return std::unexpected(*d_->trash_error);
    // Answers whether there was anything to delete: with 3 items it sets the count to 0 and gives
    // true, and a second call gives false.
    return std::exchange(d_->trash_items, 0) > 0;
  }

 private:
  std::shared_ptr<Desktop> d_;
};

class SimSound final : public Sound {
 public:
  explicit SimSound(std::shared_ptr<Desktop> d) : d_(std::move(d)) {}
  std::expected<void, std::string> set_volume(unsigned percent) override {
    Lock lock(d_->mu);
    if (d_->sound_error) return std::unexpected(*d_->sound_error);
    // Anything above 100 is held at 100, so 150 is stored as 100.
    d_->volume = std::min(percent, 100u);
    return {};
  }
  // The time limit is ignored, as nothing is played; the text is recorded only when no error is
  // scripted.
  std::expected<void, std::string> speak(const std::string& text, std::chrono::milliseconds) override {
    Lock lock(d_->mu);
    if (d_->sound_error) return std::unexpected(*d_->sound_error);
    d_->spoken.push_back(text);
    return {};
  }

 private:
  std::shared_ptr<Desktop> d_;
};

}  // namespace

// The four services made below share ownership of the desktop, so those given the same pointer act
// on one state.
std::unique_ptr<Windows> make_sim_windows(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<SimWindows>(std::move(desktop));
}
std::unique_ptr<System> make_sim_system(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<SimSystem>(std::move(desktop));
}
std::unique_ptr<Trash> make_sim_trash(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<SimTrash>(std::move(desktop));
}
std::unique_ptr<Sound> make_sim_sound(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<SimSound>(std::move(desktop));
}

}  // namespace ostl::platform::sim
