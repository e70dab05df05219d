// The simulated keyboard, mouse and pointer: what is sent is recorded.
#include "platform/sim/sim_base.hpp"

namespace ostl::platform::sim {

namespace fs = std::filesystem;

namespace {

// Holds the desktop's lock whenever it touches shared state, so a test may read the record from
// another thread under the same lock.
class SimInput final : public Input, SimBase {
 public:
  using SimBase::SimBase;
  WindowHandle foreground_window() override {
    Lock lock(d_->mu);
    return d_->foreground;
  }
  // A window that has no entry in programs gives nullopt, which differs from an entry holding an
  // empty path.
  std::optional<fs::path> window_program(WindowHandle window) override {
    Lock lock(d_->mu);
    auto it = d_->programs.find(window);
    if (it == d_->programs.end()) return std::nullopt;
    return it->second;
  }
  // The request is logged before the handle is checked, so a zero handle still appears in
  // activated but leaves foreground unchanged.
  bool activate_window(WindowHandle window) override {
    Lock lock(d_->mu);
    d_->activated.push_back(window);
    if (window == 0) return false;
    d_->foreground = window;
    return true;
  }
  bool key_down(std::uint16_t vk) override {
    Lock lock(d_->mu);
    return d_->keys_down.contains(vk);
  }
  // A key-up removes the key from keys_down, but a key-down adds nothing there, so held keys have
  // to be set on the desktop.
  void send_keys(std::span<const KeyEvent> events) override {
    std::function<void(const std::vector<KeyEvent>&)> hook;
    std::vector<KeyEvent> batch(events.begin(), events.end());
    {
      Lock lock(d_->mu);
      for (const auto& e : batch) {
        if (e.up) d_->keys_down.erase(e.vk);
      }
      d_->key_batches.push_back(batch);
      hook = d_->on_keys;
    }
    // The lock is released by now because the hook may call these services again, and std::mutex
    // can't be locked twice by one thread.
    if (hook) hook(batch);
  }
  void send_mouse(std::span<const MouseEvent> events) override {
    Lock lock(d_->mu);
    d_->mouse_batches.emplace_back(events.begin(), events.end());
  }
};

class SimPointer final : public Pointer, SimBase {
 public:
  using SimBase::SimBase;
  PointerSample sample() override {
    Lock lock(d_->mu);
    return d_->pointer;
  }
  // The coordinates are ignored: one flag answers for every position.
  bool file_manager_at(int, int) override {
    Lock lock(d_->mu);
    return d_->pointer_over_file_manager;
  }
  // After move_to(5, 7) the log gains (5, 7) and the next sample() has x 5 and y 7.
  void move_to(int x, int y) override {
    Lock lock(d_->mu);
    d_->pointer_moves.emplace_back(x, y);
    d_->pointer.x = x;
    d_->pointer.y = y;
  }
};

}  // namespace

std::unique_ptr<Input> make_sim_input(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<SimInput>(std::move(desktop));
}

std::unique_ptr<Pointer> make_sim_pointer(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<SimPointer>(std::move(desktop));
}

}  // namespace ostl::platform::sim
