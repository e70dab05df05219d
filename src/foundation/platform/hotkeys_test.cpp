/*
 * Checks two pieces of hotkey handling: parse_hotkey, which turns typed text into modifiers and a
 * key code, and EchoFilter, which decides whether a key event from one of several routes should
 * run. The parser tests are tables of input and expected result, and an accepted hotkey is also
 * written out with text() and parsed again, so the two functions must stay inverses. The filter
 * tests replay timed steps through admit(), whose answer depends on the steps before it.
 */
#include "platform/hotkeys.hpp"

#include <gtest/gtest.h>

namespace ostl::platform {
namespace {

// One accepted spelling with the modifiers, key code and normal form it must give.
struct Good {
  const char* text;
  std::uint8_t mods;
  const char* code;
  const char* canonical;
};

TEST(ParseHotkey, AcceptsModifiersAndKeyNames) {
  // The normal form lists modifiers as ctrl, alt, shift, super whatever order was typed, so
  // "super+shift+alt+ctrl+z" becomes "ctrl+alt+shift+super+KeyZ". Letter case and blanks around a
  // part don't matter, a repeated modifier counts once, and the key may stand before its modifier,
  // as in "q+alt".
  const Good cases[] = {
      {"alt+q", kAlt, "KeyQ", "alt+KeyQ"},
      {"ALT+Q", kAlt, "KeyQ", "alt+KeyQ"},
      {"ctrl+shift+KeyS", kCtrl | kShift, "KeyS", "ctrl+shift+KeyS"},
      {"shift+control+keys", kCtrl | kShift, "KeyS", "ctrl+shift+KeyS"},
      {"super+shift+alt+ctrl+z", kCtrl | kAlt | kShift | kSuper, "KeyZ", "ctrl+alt+shift+super+KeyZ"},
      {"meta+a", kSuper, "KeyA", "super+KeyA"},
      {"Win+a", kSuper, "KeyA", "super+KeyA"},
      {"cmd+a", kSuper, "KeyA", "super+KeyA"},
      {"alt+1", kAlt, "Digit1", "alt+Digit1"},
      {"alt+digit0", kAlt, "Digit0", "alt+Digit0"},
      {"alt+Space", kAlt, "Space", "alt+Space"},
      {"alt+space", kAlt, "Space", "alt+Space"},
      {"super+F5", kSuper, "F5", "super+F5"},
      {"f1", 0, "F1", "F1"},
      {"ctrl+F24", kCtrl, "F24", "ctrl+F24"},
      {"ctrl+enter", kCtrl, "Enter", "ctrl+Enter"},
      {"ctrl+Tab", kCtrl, "Tab", "ctrl+Tab"},
      {"ctrl+escape", kCtrl, "Escape", "ctrl+Escape"},
      {"ctrl+BACKSPACE", kCtrl, "Backspace", "ctrl+Backspace"},
      {"ctrl+pageup", kCtrl, "PageUp", "ctrl+PageUp"},
      {"ctrl+Up", kCtrl, "ArrowUp", "ctrl+ArrowUp"},
      {"ctrl+arrowleft", kCtrl, "ArrowLeft", "ctrl+ArrowLeft"},
      {"ctrl+right", kCtrl, "ArrowRight", "ctrl+ArrowRight"},
      {"ctrl+bracketleft", kCtrl, "BracketLeft", "ctrl+BracketLeft"},
      {"ctrl+backquote", kCtrl, "Backquote", "ctrl+Backquote"},
      {"ctrl+Numpad7", kCtrl, "Numpad7", "ctrl+Numpad7"},
      {"alt+alt+v", kAlt, "KeyV", "alt+KeyV"},
      {"q+alt", kAlt, "KeyQ", "alt+KeyQ"},
      {" alt + shift + v ", kAlt | kShift, "KeyV", "alt+shift+KeyV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto key = parse_hotkey(c.text);
    // The error is read only when the check fails, since error() may not be called on a result
    // that holds a value.
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(key->mods, c.mods);
    EXPECT_EQ(key->code, c.code);
    EXPECT_EQ(key->text(), c.canonical);
    // The canonical text reads back as the same key.
    auto again = parse_hotkey(key->text());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *key);
  }
}

TEST(ParseHotkey, RefusesWithAReason) {
  // The second text is the whole message. An unknown name is quoted alone and as typed, while a
  // missing or surplus key quotes the full input. F0 and F25 lie just outside F1 to F24, and F05
  // shows that a leading zero is refused.
  const std::pair<const char*, const char*> cases[] = {
      {"", "The hotkey is empty"},
      {"   ", "The hotkey is empty"},
      {"alt", "No key in hotkey: alt"},
      {"ctrl+shift", "No key in hotkey: ctrl+shift"},
      {"alt+q+w", "More than one key in hotkey: alt+q+w"},
      {"hyper+q", "Unknown modifier: hyper"},
      {"alt+Foo", "Unknown key: Foo"},
      {"alt+F0", "Unknown key: F0"},
      {"alt+F25", "Unknown key: F25"},
      {"alt+F05", "Unknown key: F05"},
      {"alt+KeyAA", "Unknown key: KeyAA"},
      {"alt+Numpad10", "Unknown key: Numpad10"},
      {"alt+", "Missing key name in hotkey: alt+"},
      {"alt++q", "Missing key name in hotkey: alt++q"},
      {"+q", "Missing key name in hotkey: +q"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto key = parse_hotkey(text);
    ASSERT_FALSE(key.has_value()) << key->text();
    EXPECT_EQ(key.error(), error);
  }
}

TEST(ParseHotkey, EveryLetterAndDigit) {
  for (char c = 'a'; c <= 'z'; ++c) {
    auto key = parse_hotkey(std::string("ctrl+") + c);
    ASSERT_TRUE(key.has_value()) << c;
    // The sum is an int, so it is cast back to char before it is appended: 'q' - 'a' + 'A' gives
    // 'Q', and the expected code is "KeyQ".
    EXPECT_EQ(key->code, std::string("Key") + static_cast<char>(c - 'a' + 'A'));
  }
  for (char c = '0'; c <= '9'; ++c) {
    auto key = parse_hotkey(std::string("ctrl+") + c);
    ASSERT_TRUE(key.has_value()) << c;
    EXPECT_EQ(key->code, std::string("Digit") + c);
  }
}

// A press that a second route delivers within the window is an echo, and so is its release; the
// same route pressing again, another key, or a press after the window runs.
TEST(EchoFilter, APressTwoRoutesDeliverRunsOnce) {
  const Hotkey q{kAlt, "KeyQ"}, v{kAlt, "KeyV"};
  const auto P = KeyState::Pressed, R = KeyState::Released;
  struct Step {
    Hotkey key;
    KeyState state;
    int source;
    std::int64_t at;
    bool admitted;
  };
  // In the first case route 1 presses at 0 ms and runs, route 2 repeats the press at 30 ms and is
  // dropped, and each release then shares the fate of its own route's press. The second case swaps
  // the releases to show that they are matched by route and not by arrival. A gap of exactly
  // kWindowMs is still an echo; one millisecond more is a new press.
  const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
      {"grab then desktop", {{q, P, 1, 0, true}, {q, P, 2, 30, false}, {q, R, 1, 90, true}, {q, R, 2, 95, false}}},
      {"the echo's release comes first", {{q, P, 1, 0, true}, {q, P, 2, 10, false}, {q, R, 2, 20, false}, {q, R, 1, 25, true}}},
      {"one route twice", {{q, P, 1, 0, true}, {q, R, 1, 50, true}, {q, P, 1, 100, true}, {q, R, 1, 150, true}}},
      {"another key", {{q, P, 1, 0, true}, {v, P, 2, 10, true}, {v, R, 2, 20, true}}},
      {"past the window", {{q, P, 1, 0, true}, {q, R, 1, 20, true}, {q, P, 2, EchoFilter::kWindowMs + 1, true}}},
      {"at the window's edge", {{q, P, 1, 0, true}, {q, P, 2, EchoFilter::kWindowMs, false}}},
      {"a release never seen pressed", {{q, R, 2, 0, true}}},
  };
  for (const auto& [what, steps] : cases) {
    // The filter remembers earlier presses, so each case needs a fresh one and its steps must run
    // in order.
    EchoFilter f;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const Step& s = steps[i];
      EXPECT_EQ(f.admit(s.key, s.state, s.source, s.at), s.admitted) << what << ", step " << i;
    }
  }
}

}  // namespace
}  // namespace ostl::platform
