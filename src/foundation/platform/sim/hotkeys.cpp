// The simulated global keys, and a press of one as the user would make it.
#include "platform/sim/sim_base.hpp"

namespace ostl::platform::sim {

namespace fs = std::filesystem;

namespace {

// Keys are held by their text(), so registering, unregistering and pressing match only through
// that form.
class SimHotkeys final : public Hotkeys, SimBase {
 public:
  using SimBase::SimBase;
  void set_handler(Handler handler) override {
    Lock lock(d_->mu);
    d_->hotkey_handler = std::move(handler);
  }
  using Hotkeys::register_key;
  std::expected<void, std::string> register_key(const Hotkey& key, const KeyPurpose& purpose) override {
    const std::string text = key.text();
    Lock lock(d_->mu);
    // Logged before the outcome is known, so refused and duplicate attempts appear too.
    d_->hotkey_calls.push_back("register:" + text);
    // A scripted refusal returns before the insert, so the key doesn't count as registered.
    if (auto it = d_->refuse.find(text); it != d_->refuse.end()) return std::unexpected(it->second);
    // insert reports false for a key already there; the earlier registration and its purpose stay
    // as they were.
    if (!d_->registered.insert(text).second)
      return std::unexpected("The hotkey " + text + " is already registered");
    d_->hotkey_purposes[text] = purpose;
    return {};
  }
  std::expected<void, std::string> unregister_key(const Hotkey& key) override {
    const std::string text = key.text();
    Lock lock(d_->mu);
    d_->hotkey_calls.push_back("unregister:" + text);
    // erase gives the number removed, so 0 means the key wasn't registered.
    if (d_->registered.erase(text) == 0)
      return std::unexpected("The hotkey " + text + " is not registered");
    return {};
  }
  bool is_registered(const Hotkey& key) const override {
    const std::string text = key.text();
    Lock lock(d_->mu);
    return d_->registered.contains(text);
  }
  bool placed_windows_keyless() const override {
    Lock lock(d_->mu);
    return d_->placed_windows_keyless;
  }
};

}  // namespace

std::unique_ptr<Hotkeys> make_sim_hotkeys(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<SimHotkeys>(std::move(desktop));
}

// False when the text can't be parsed or the key isn't registered; true otherwise, even with no
// handler set.
bool press_hotkey(Desktop& desktop, const std::string& text) {
  auto key = parse_hotkey(text);
  if (!key) return false;
  Hotkeys::Handler handler;
  {
    Lock lock(desktop.mu);
    // Looks up the parsed key's own text, not the argument, because that is the form register_key
    // stores.
    if (!desktop.registered.contains(key->text())) return false;
    // Copied under the lock, so a handler that calls set_handler doesn't destroy the function
    // being run.
    handler = desktop.hotkey_handler;
  }
  // Called without the lock: the handler may well register or unregister keys.
  if (handler) {
    handler(*key, KeyState::Pressed);
    handler(*key, KeyState::Released);
  }
  return true;
}

}  // namespace ostl::platform::sim
