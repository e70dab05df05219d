#include "platform/linux/desktop/hotkeys.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/desktop/testing.hpp"
#include "platform/linux/desktop/xcb.hpp"

namespace ostl::platform::linux_ {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::tool;

TEST(HotkeyKeysyms, CodeNamesMapToTheirKeys) {
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"KeyA", XK_a},          {"KeyZ", XK_z},         {"Digit0", XK_0},     {"Digit9", XK_9},
      {"F1", XK_F1},           {"F12", XK_F12},        {"F24", XK_F24},      {"Space", XK_space},
      {"Enter", XK_Return},    {"ArrowLeft", XK_Left}, {"Numpad5", XK_KP_5}, {"BracketRight", XK_bracketright},
      {"Backquote", XK_grave}, {"Quote", XK_apostrophe},
  };
  for (const auto& [code, sym] : cases) EXPECT_EQ(keysym_of_code(code), sym) << code;
  for (const char* bad : {"", "F0", "F25", "F1x", "Keya", "Key", "Digit", "Up", "KeyAA"})
    EXPECT_EQ(keysym_of_code(bad), 0u) << bad;
}

// Every code name the parser accepts has a key symbol here.
TEST(HotkeyKeysyms, EveryParsedKeyHasASymbol) {
  for (const char* text : {"a", "5", "f7", "Space", "Enter", "Tab", "Escape", "Backspace", "Delete", "Insert", "Home",
                           "End", "PageUp", "PageDown", "Up", "Down", "Left", "Right", "Minus", "Equal", "Comma",
                           "Period", "Slash", "Backslash", "Semicolon", "Quote", "BracketLeft", "BracketRight",
                           "Backquote", "Numpad0"}) {
    auto key = parse_hotkey(std::string("alt+") + text);
    ASSERT_TRUE(key) << text;
    EXPECT_NE(keysym_of_code(key->code), 0u) << text;
  }
}

// Handler calls as they arrive, "press:<text>" / "release:<text>".
struct Recorder {
  std::mutex mu;
  std::vector<std::string> calls;
  PostMain post() {
    return [this](std::function<void()> fn) { fn(); };
  }
  Hotkeys::Handler handler() {
    return [this](const Hotkey& k, KeyState s) {
      std::lock_guard lock(mu);
      calls.push_back((s == KeyState::Pressed ? "press:" : "release:") + k.text());
    };
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return calls;
  }
};

std::unique_ptr<Hotkeys> make(Recorder& r) {
  auto hk = make_x11_hotkeys(r.post());
  EXPECT_TRUE(hk) << (hk ? "" : hk.error());
  if (!hk) return nullptr;
  (*hk)->set_handler(r.handler());
  return std::move(*hk);
}

TEST(X11Hotkeys, HeldKeyReachesTheHandlerOnce) {
  OSTL_NEEDS_X_SERVER();
  Recorder r;
  auto hk = make(r);
  ASSERT_TRUE(hk);
  const Hotkey key{kCtrl | kAlt, "KeyK"};
  ASSERT_TRUE(hk->register_key(key));
  EXPECT_TRUE(hk->is_registered(key));
  tool({"xdotool", "keydown", "ctrl+alt+k"});
  ASSERT_TRUE(eventually([&] { return !r.seen().empty(); }));
  // Meanwhile the keyboard is free: another program can take it. Each repeat takes the passive
  // grab again until it is let go, so a try can land in that moment; another one soon succeeds.
  {
    int n = 0;
    auto other = xcb_open(&n);
    ASSERT_TRUE(other);
    xcb_connection_t* c = other->get();
    const xcb_window_t root = xcb_screen_of(c, n)->root;
    EXPECT_TRUE(eventually([&] {
      XcbReply<xcb_grab_keyboard_reply_t> taken(xcb_grab_keyboard_reply(
          c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr));
      return taken && taken->status == XCB_GRAB_STATUS_SUCCESS;
    }));
    // While it holds the keyboard the held key's repeats come to it: the key is held past the
    // server's repeat delay.
    EXPECT_TRUE(eventually(
        [&] {
          for (;;) {
            XcbReply<xcb_generic_event_t> ev(xcb_poll_for_event(c));
            if (!ev) return false;
            if ((ev->response_type & 0x7f) == XCB_KEY_PRESS) return true;
          }
        },
        10s));
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_flush(c);
  }
  // The repeats go to the hotkey again and must not reach the handler. Nothing marks their
  // handling, so this is a bounded look: a few repeat intervals.
  std::this_thread::sleep_for(300ms);
  tool({"xdotool", "keyup", "ctrl+alt+k"});
  ASSERT_TRUE(eventually([&] { return r.seen().size() >= 2; }));
  EXPECT_EQ(r.seen(), (std::vector<std::string>{"press:ctrl+alt+KeyK", "release:ctrl+alt+KeyK"}));
  // A second press is a new press; the calls arrive in order, so anything the held key still
  // sent after its release shows up before it.
  tool({"xdotool", "key", "ctrl+alt+k"});
  ASSERT_TRUE(eventually([&] { return r.seen().size() >= 4; }));
  EXPECT_EQ(r.seen()[2], "press:ctrl+alt+KeyK");
  EXPECT_EQ(r.seen(), (std::vector<std::string>{"press:ctrl+alt+KeyK", "release:ctrl+alt+KeyK",
                                                "press:ctrl+alt+KeyK", "release:ctrl+alt+KeyK"}));
  EXPECT_TRUE(hk->unregister_key(key));
  EXPECT_FALSE(hk->is_registered(key));
}

TEST(X11Hotkeys, CapsLockDoesNotStopAHotkey) {
  OSTL_NEEDS_X_SERVER();
  Recorder r;
  auto hk = make(r);
  ASSERT_TRUE(hk);
  ASSERT_TRUE(hk->register_key({kAlt | kShift, "KeyM"}));
  tool({"xdotool", "key", "Caps_Lock"});
  tool({"xdotool", "key", "alt+shift+m"});
  tool({"xdotool", "key", "Caps_Lock"});
  ASSERT_TRUE(eventually([&] { return r.seen().size() >= 2; }));
  EXPECT_EQ(r.seen().front(), "press:alt+shift+KeyM");
}

TEST(X11Hotkeys, OtherModifiersAndUnregisteredKeysDoNothing) {
  OSTL_NEEDS_X_SERVER();
  Recorder r;
  auto hk = make(r);
  ASSERT_TRUE(hk);
  const Hotkey key{kCtrl | kAlt, "KeyL"};
  ASSERT_TRUE(hk->register_key(key));
  EXPECT_EQ(hk->register_key(key).error(), "The hotkey ctrl+alt+KeyL is already registered");
  ASSERT_TRUE(hk->unregister_key(key));
  EXPECT_EQ(hk->unregister_key(key).error(), "The hotkey ctrl+alt+KeyL is not registered");
  // A registered key pressed after it marks when its own calls would have come.
  ASSERT_TRUE(hk->register_key({kCtrl | kAlt, "KeyN"}));
  tool({"xdotool", "key", "ctrl+alt+l"});
  tool({"xdotool", "key", "ctrl+alt+n"});
  ASSERT_TRUE(eventually([&] { return r.seen().size() >= 2; }));
  EXPECT_EQ(r.seen(), (std::vector<std::string>{"press:ctrl+alt+KeyN", "release:ctrl+alt+KeyN"}));
}

TEST(X11Hotkeys, KeyGrabbedByAnotherClientGivesTheErrorText) {
  OSTL_NEEDS_X_SERVER();
  int n = 0;
  auto other = xcb_open(&n);
  ASSERT_TRUE(other);
  xcb_connection_t* c = other->get();
  const xcb_window_t root = xcb_screen_of(c, n)->root;
  // The other program's grab of ctrl+alt+j.
  const xcb_setup_t* setup = xcb_get_setup(c);
  XcbReply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
      nullptr));
  ASSERT_TRUE(map);
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
  xcb_keycode_t keycode = 0;
  for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(map.get()); i += map->keysyms_per_keycode) {
    if (syms[i] == XK_j) keycode = static_cast<xcb_keycode_t>(setup->min_keycode + i / map->keysyms_per_keycode);
  }
  ASSERT_NE(keycode, 0);
  const std::uint16_t mods = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
  XcbReply<xcb_generic_error_t> err(xcb_request_check(
      c, xcb_grab_key_checked(c, 1, root, mods, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
  ASSERT_FALSE(err);

  Recorder r;
  auto hk = make(r);
  ASSERT_TRUE(hk);
  const Hotkey key{kCtrl | kAlt, "KeyJ"};
  auto refused = hk->register_key(key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), hotkey_taken_text(key));
  EXPECT_EQ(refused.error(), "Another program already uses the hotkey ctrl+alt+KeyJ");
  EXPECT_FALSE(hk->is_registered(key));

  // Once the other program lets go, the key can be had.
  xcb_ungrab_key(c, keycode, root, mods);
  xcb_flush(c);
  XcbReply<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  EXPECT_TRUE(hk->register_key(key));
}

}  // namespace
}  // namespace ostl::platform::linux_
