/*
 * Turns global hotkeys into passive key grabs on the X root window and reports their presses and
 * releases to one handler. The event thread passes X events through handle to deliver, which
 * matches them to a registered grab, tracks what is down and posts the handler call. Because a
 * press lets the keyboard grab go, the real release may never arrive here, so a second thread
 * polls the key state and feeds made-up releases into the same deliver. Registration, both threads
 * and keymap reloads share their state under one mutex, and the keymap must be loaded before the
 * threads start.
 */
#include "platform/linux/desktop/hotkeys.hpp"

#include <X11/keysym.h>
#include <xcb/xcb.h>
// xkb.h names a field `explicit`.
#define explicit xcb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "core/threads.hpp"
#include "platform/linux/desktop/xcb.hpp"

namespace ostl::platform::linux_ {
namespace {

// The core X protocol's error code for a grab that conflicts with one another client holds.
constexpr std::uint8_t kBadAccess = 10;

struct NamedKeysym {
  std::string_view code;
  std::uint32_t keysym;
};

// Names are matched exactly, case included. The size has to follow the list: a larger one would
// leave entries with an empty name and keysym 0.
constexpr std::array<NamedKeysym, 26> kNamedKeysyms{{
    {"Space", XK_space},        {"Enter", XK_Return},          {"Tab", XK_Tab},
    {"Escape", XK_Escape},      {"Backspace", XK_BackSpace},   {"Delete", XK_Delete},
    {"Insert", XK_Insert},      {"Home", XK_Home},             {"End", XK_End},
    {"PageUp", XK_Page_Up},     {"PageDown", XK_Page_Down},    {"ArrowUp", XK_Up},
    {"ArrowDown", XK_Down},     {"ArrowLeft", XK_Left},        {"ArrowRight", XK_Right},
    {"Minus", XK_minus},        {"Equal", XK_equal},           {"Comma", XK_comma},
    {"Period", XK_period},      {"Slash", XK_slash},           {"Backslash", XK_backslash},
    {"Semicolon", XK_semicolon}, {"Quote", XK_apostrophe},     {"Backquote", XK_grave},
    {"BracketLeft", XK_bracketleft}, {"BracketRight", XK_bracketright},
}};

// Alt is taken to be Mod1 and Super Mod4, the usual X layout. Ctrl with Alt gives 4 | 8 = 12.
std::uint16_t x_modifiers(std::uint8_t mods) {
  std::uint16_t m = 0;
  if (mods & kShift) m |= XCB_MOD_MASK_SHIFT;
  if (mods & kCtrl) m |= XCB_MOD_MASK_CONTROL;
  if (mods & kAlt) m |= XCB_MOD_MASK_1;
  if (mods & kSuper) m |= XCB_MOD_MASK_4;
  return m;
}

class X11Hotkeys final : public Hotkeys {
 public:
  X11Hotkeys(XcbConnection conn, xcb_window_t root, PostMain post)
      : conn_(std::move(conn)), root_(root), post_(std::move(post)) {
    use_detectable_repeat();
    // Runs without the lock, which is fine because neither thread exists yet; both of them rely on
    // what it fills in.
    load_keymap();
    events_ = std::make_unique<XcbEventThread>(conn_.get(), "hotkeys", [this](xcb_generic_event_t* ev) { handle(ev); });
    release_watch_ = core::spawn_thread("hotkey-release", [this] { watch_releases(); });
  }

  // The event thread goes first: it uses everything else.
  ~X11Hotkeys() override {
    {
      // Set under the lock, so that the watcher can't check the flag, miss the notification and
      // then sleep on.
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    held_cv_.notify_all();
    if (release_watch_.joinable()) release_watch_.join();
    // Ended here rather than by member destruction, because its callback uses the mutex, the grabs
    // and the connection.
    events_.reset();
  }

  void set_handler(Handler handler) override {
    std::lock_guard lock(mu_);
    // Held by shared_ptr: a call already posted keeps the handler it was made with alive after
    // another one replaces it.
    handler_ = std::make_shared<Handler>(std::move(handler));
  }

  using Hotkeys::register_key;
  // Grabs the key once for each lock variant and records it only when all the grabs succeed. The
  // lock is held throughout, so a keymap reload can't change the Num Lock bit halfway.
  std::expected<void, std::string> register_key(const Hotkey& key, const KeyPurpose&) override {
    const std::string text = key.text();
    const std::uint32_t keysym = keysym_of_code(key.code);
    if (keysym == 0) return std::unexpected("Unknown key: " + key.code);
    std::lock_guard lock(mu_);
    if (grabs_.contains(text)) return std::unexpected("The hotkey " + text + " is already registered");
    const xcb_keycode_t keycode = keycode_of(keysym);
    if (keycode == 0) return std::unexpected("No key on this keyboard gives " + key.code);
    const std::uint16_t mods = x_modifiers(key.mods);
    std::vector<std::uint16_t> done;
    // A passive grab matches the modifier state exactly. With Num Lock on bit 16, ctrl+alt (12)
    // needs the four grabs 12, 14, 28 and 30.
    for (std::uint16_t lock_mods : lock_variants()) {
      auto cookie = xcb_grab_key_checked(conn_.get(), 1, root_, mods | lock_mods, keycode, XCB_GRAB_MODE_ASYNC,
                                         XCB_GRAB_MODE_ASYNC);
      // Waits for the server's answer to this one grab; a null error means that it was granted.
      XcbReply<xcb_generic_error_t> error(xcb_request_check(conn_.get(), cookie));
      events_->kick();
      if (error) {
        // Undo the variants already granted, or a refused hotkey would still take the key in some
        // lock states. The variant that failed isn't in the list.
        for (std::uint16_t m : done) xcb_ungrab_key(conn_.get(), keycode, root_, mods | m);
        xcb_flush(conn_.get());
        if (error->error_code == kBadAccess) return std::unexpected(hotkey_taken_text(key));
        return std::unexpected(fmt::format("The X server refused the hotkey {} (error {})", text, error->error_code));
      }
      done.push_back(lock_mods);
    }
    grabs_.emplace(text, Grab{key, keycode, mods});
    return {};
  }

  std::expected<void, std::string> unregister_key(const Hotkey& key) override {
    const std::string text = key.text();
    std::lock_guard lock(mu_);
    auto it = grabs_.find(text);
    if (it == grabs_.end()) return std::unexpected("The hotkey " + text + " is not registered");
    for (std::uint16_t lock_mods : lock_variants()) {
      xcb_ungrab_key(conn_.get(), it->second.keycode, root_, it->second.mods | lock_mods);
    }
    xcb_flush(conn_.get());
    // If the key is held right now, its press is forgotten: the handler gets no release for it,
    // and a later registration starts with a fresh press.
    down_.erase({it->second.keycode, it->second.mods});
    grabs_.erase(it);
    return {};
  }

  bool is_registered(const Hotkey& key) const override {
    std::lock_guard lock(mu_);
    return grabs_.contains(key.text());
  }

 private:
  struct Grab {
    Hotkey key;
    xcb_keycode_t keycode;
    std::uint16_t mods;
  };

  // Asks the server to send a held key's repeats as presses without releases between them.
  void use_detectable_repeat() {
    auto* c = conn_.get();
    XcbReply<xcb_xkb_use_extension_reply_t> use(
        xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    if (!use || !use->supported) return;
    const std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    XcbReply<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
        c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
    // The reply tells which flags are really in force, so the answer is taken from there and not
    // from the request.
    detectable_repeat_ = flags && (flags->value & flag);
  }

  // Under mu_ (or before the thread starts).
  void load_keymap() {
    auto* c = conn_.get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    min_keycode_ = setup->min_keycode;
    // Both ends count: keycodes 8 to 255 make 248, which still fits the request's 8-bit count.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    XcbReply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr));
    keysyms_.clear();
    per_code_ = 0;
    if (map) {
      per_code_ = map->keysyms_per_keycode;
      const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
      keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map.get()));
    }
    // Which modifier bit Num Lock sits on differs between keyboards.
    numlock_mask_ = 0;
    // Has to follow the filling of keysyms_, which keycode_of searches.
    const xcb_keycode_t numlock = keycode_of(XK_Num_Lock);
    XcbReply<xcb_get_modifier_mapping_reply_t> mods(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (mods && numlock != 0) {
      const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods.get());
      const int per = mods->keycodes_per_modifier;
      // The reply has eight rows, in the order Shift, Lock, Control, Mod1 to Mod5. Num Lock found
      // in row 4 gives 1 << 4 = 16, the Mod2 bit.
      for (int m = 0; m < 8; ++m) {
        for (int k = 0; k < per; ++k) {
          if (codes[m * per + k] == numlock) numlock_mask_ = static_cast<std::uint16_t>(1u << m);
        }
      }
    }
  }

  // Needs mu_ held, except in the constructor; 0 means no key. With 7 symbols per keycode and a
  // lowest keycode of 8, a match at index 112 on level 0 is keycode 8 + 112 / 7 = 24.
  xcb_keycode_t keycode_of(std::uint32_t keysym) const {
    if (per_code_ == 0) return 0;
    // The first keycode whose unshifted symbol is it, else one that gives it at any level.
    for (int level = 0; level < per_code_; ++level) {
      for (std::size_t i = 0; i + level < keysyms_.size(); i += per_code_) {
        if (keysyms_[i + level] == keysym) return static_cast<xcb_keycode_t>(min_keycode_ + i / per_code_);
      }
    }
    return 0;
  }

  // The lock states a grab must cover: none, Caps Lock, and with a known Num Lock bit also Num
  // Lock and both together.
  std::vector<std::uint16_t> lock_variants() const {
    std::vector<std::uint16_t> v{0, XCB_MOD_MASK_LOCK};
    if (numlock_mask_) {
      v.push_back(numlock_mask_);
      v.push_back(static_cast<std::uint16_t>(numlock_mask_ | XCB_MOD_MASK_LOCK));
    }
    return v;
  }

  // Runs on the event thread, and calls itself for an event it had to take from the queue to look
  // ahead.
  void handle(xcb_generic_event_t* ev) {
    // The top bit marks events that came through SendEvent; it is masked off so that the type
    // compares equal.
    const std::uint8_t type = ev->response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY) {
      std::lock_guard lock(mu_);
      load_keymap();
      return;
    }
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
    if (type == XCB_KEY_RELEASE && !detectable_repeat_) {
      // Without detectable repeats a held key sends release and press pairs with one time stamp.
      XcbReply<xcb_generic_event_t> next(xcb_poll_for_queued_event(conn_.get()));
      if (next && (next->response_type & 0x7f) == XCB_KEY_PRESS) {
        auto* press = reinterpret_cast<xcb_key_press_event_t*>(next.get());
        // Same key and same time: a repeat, not a real release. Both halves are dropped, so the
        // key stays in down_.
        if (press->detail == key->detail && press->time == key->time) return;
      }
      deliver(key, type);
      // The event is off the queue now and would be lost if it weren't handled here, after the
      // release that came before it.
      if (next) handle(next.get());
      return;
    }
    deliver(key, type);
  }

  // Takes real events from the event thread and made-up releases from the watcher. Matching and
  // the change to down_ happen in one locked step, so the two threads can't both report the same
  // release.
  void deliver(const xcb_key_press_event_t* key, std::uint8_t type) {
    std::shared_ptr<Handler> handler;
    Hotkey hotkey;
    bool repeat = false;
    {
      std::lock_guard lock(mu_);
      // Drops the lock bits, the pointer buttons and modifiers that hotkeys don't use. State 28
      // (Control 4, Mod1 8, Num Lock 16) becomes 12 and matches ctrl+alt.
      const std::uint16_t clean = key->state & ~(XCB_MOD_MASK_LOCK | numlock_mask_) &
                                  (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4);
      const Grab* grab = nullptr;
      for (const auto& [text, g] : grabs_) {
        if (g.keycode == key->detail && g.mods == clean) grab = &g;
      }
      if (!grab) {
        // A release whose modifiers were let go first still ends the press.
        if (type == XCB_KEY_RELEASE) {
          for (const auto& [text, g] : grabs_) {
            if (g.keycode == key->detail && down_.contains({g.keycode, g.mods})) grab = &g;
          }
        }
        if (!grab) return;
      }
      const std::pair<xcb_keycode_t, std::uint16_t> id{grab->keycode, grab->mods};
      if (type == XCB_KEY_PRESS) {
        // A key already in the set hasn't been released since its last press, so this press is a
        // repeat.
        repeat = !down_.insert(id).second;
      } else if (down_.erase(id) == 0) {
        // The release was already reported, by the other thread or an earlier event, or its press
        // was never seen.
        return;
      }
      handler = handler_;
      // Copied while locked: grab points into grabs_, and the entry may be erased once the lock is
      // gone.
      hotkey = grab->key;
    }
    if (type == XCB_KEY_PRESS) {
      // The key's passive grab holds the whole keyboard while the key is down; let it go so that
      // the window in front gets the keys we send it meanwhile (the wheel's Ctrl+C). The release
      // then goes to that window, so the release watcher looks for it. Each repeat of a held key
      // takes the grab again, so each one lets it go too.
      xcb_ungrab_keyboard(conn_.get(), XCB_CURRENT_TIME);
      xcb_flush(conn_.get());
      held_cv_.notify_all();
      if (repeat) return;
    }
    // Comes after the ungrab, so the keyboard is let go even when no handler is set.
    if (!handler || !*handler) return;
    const KeyState state = type == XCB_KEY_PRESS ? KeyState::Pressed : KeyState::Released;
    // Called with mu_ free: if the poster runs the function at once, the handler can still call
    // register_key without a deadlock.
    post_([handler, hotkey, state] { (*handler)(hotkey, state); });
  }

  // While a hotkey is down: every 15 ms, the keys the server has down; a held hotkey whose key
  // is up is released. With none down it sleeps until a press.
  void watch_releases() {
    using namespace std::chrono_literals;
    for (;;) {
      std::vector<xcb_keycode_t> held;
      {
        std::unique_lock lock(mu_);
        held_cv_.wait(lock, [&] { return stopping_ || !down_.empty(); });
        if (stopping_) return;
        // A copy, so that the sleep and the server round trip below don't block registration or
        // the event thread.
        for (const auto& [code, mods] : down_) held.push_back(code);
      }
      std::this_thread::sleep_for(15ms);
      auto* c = conn_.get();
      XcbReply<xcb_query_keymap_reply_t> map(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
      if (!map) continue;
      for (xcb_keycode_t code : held) {
        // The reply is a bit for each of 256 keycodes. Keycode 45 is bit 5 of byte 5.
        if (map->keys[code / 8] & (1 << (code % 8))) continue;
        // Its state is 0, so a key held as ctrl+alt isn't matched by modifiers (0 against 12);
        // deliver finds it by its keycode among the keys that are down.
        xcb_key_release_event_t release{};
        release.response_type = XCB_KEY_RELEASE;
        release.detail = code;
        deliver(&release, XCB_KEY_RELEASE);
      }
    }
  }

  // Declared first, so destroyed last, after the event thread that reads from it.
  XcbConnection conn_;
  xcb_window_t root_;
  PostMain post_;
  // Guards the handler, the grabs, the keys that are down, the keymap fields and stopping_.
  // detectable_repeat_ needs no lock, being written just once before the threads start.
  mutable std::mutex mu_;
  std::shared_ptr<Handler> handler_;
  std::map<std::string, Grab> grabs_;
  // Keycode and modifiers of the hotkeys pressed and not yet released; the watcher sleeps while it
  // is empty.
  std::set<std::pair<xcb_keycode_t, std::uint16_t>> down_;
  std::vector<xcb_keysym_t> keysyms_;
  int per_code_ = 0;
  int min_keycode_ = 0;
  std::uint16_t numlock_mask_ = 0;
  bool detectable_repeat_ = false;
  bool stopping_ = false;
  std::condition_variable held_cv_;
  std::unique_ptr<XcbEventThread> events_;
  core::Thread release_watch_;
};

}  // namespace

// Letters give the lower-case keysym, because that is what a key carries unshifted and keycode_of
// looks there first. KeyC becomes XK_a + 2, which is XK_c.
std::uint32_t keysym_of_code(std::string_view code) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return static_cast<std::uint32_t>(XK_a + (code[3] - 'A'));
  if (code.size() == 6 && code.starts_with("Digit") && digit(code[5]))
    return static_cast<std::uint32_t>(XK_0 + (code[5] - '0'));
  if (code.size() == 7 && code.starts_with("Numpad") && digit(code[6]))
    return static_cast<std::uint32_t>(XK_KP_0 + (code[6] - '0'));
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    // F12 reads as 1, then 12, and gives XK_F1 + 11. F0, F25 and F1x give 0.
    int n = 0;
    for (char c : code.substr(1)) {
      if (!digit(c)) return 0;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 24) return static_cast<std::uint32_t>(XK_F1 + (n - 1));
    return 0;
  }
  for (const auto& k : kNamedKeysyms)
    if (k.code == code) return k.keysym;
  return 0;
}

std::string hotkey_taken_text(const Hotkey& key) {
  return "Another program already uses the hotkey " + key.text();
}

std::expected<std::unique_ptr<Hotkeys>, std::string> make_x11_hotkeys(PostMain post) {
  int screen_number = 0;
  auto conn = xcb_open(&screen_number);
  if (!conn) return std::unexpected(conn.error());
  xcb_screen_t* screen = xcb_screen_of(conn->get(), screen_number);
  if (!screen) return std::unexpected(std::string("The X display has no screen"));
  // Read before the connection is moved, since the screen record belongs to it.
  const xcb_window_t root = screen->root;
  // The constructor starts threads, which can throw; callers get that as an error text like the
  // other failures.
  try {
    return std::unique_ptr<Hotkeys>(std::make_unique<X11Hotkeys>(std::move(*conn), root, std::move(post)));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Couldn't start the hotkey service: ") + e.what());
  }
}

}  // namespace ostl::platform::linux_
