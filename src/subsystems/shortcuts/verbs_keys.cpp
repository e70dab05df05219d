// The keyboard and mouse verbs: key, press, media, vol and mouse.
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <charconv>

#include "core/clock.hpp"
#include "platform/services.hpp"
#include "shell/app.hpp"
#include "shortcuts/verbs.hpp"
#include "shortcuts/verbs_desktop.hpp"

namespace ostl::shortcuts {
namespace {

using namespace std::chrono_literals;
namespace vk = platform::vk;

// Turns names from shortcut text into virtual-key codes or mouse events and hands them to the
// platform's input service. Fixed combinations and media keys come from tables, while the press
// verb parses free text such as ctrl+KeyC; all key strokes end in send_keys, which first lifts
// modifiers still held down. Volume is the exception: a percentage goes straight to the sound
// service, rounded as key presses would have rounded it. Unknown names are refused before anything
// is sent, but a missing input or sound service is passed over silently and the verb still
// succeeds.
constexpr std::uint16_t kWin = vk::kLeftWin, kCtrl = vk::kCtrl, kShift = vk::kShift, kAlt = vk::kAlt;
constexpr std::uint16_t kVolumeMute = 0xAD, kVolumeDown = 0xAE, kVolumeUp = 0xAF, kNextTrack = 0xB0,
                        kPrevTrack = 0xB1, kPlayPause = 0xB3;

// Codes are listed in the order they go down, modifiers first, and send_keys releases them in
// reverse. Letters stand for their own key codes, so they must be capitals. The bare numbers
// follow the same numbering as the key names below: 0x74 is 0x6F + 5, so F5, and 0xBB is the Equal
// key.
const std::vector<NamedCombination> kCombinations = {
    {"cut", {kCtrl, 'X'}},
    {"copy", {kCtrl, 'C'}},
    {"paste", {kCtrl, 'V'}},
    {"undo", {kCtrl, 'Z'}},
    {"redo", {kCtrl, 'Y'}},
    {"save", {kCtrl, 'S'}},
    {"find", {kCtrl, 'F'}},
    {"print", {kCtrl, 'P'}},
    {"select-all", {kCtrl, 'A'}},
    {"new-tab", {kCtrl, 'T'}},
    {"close-tab", {kCtrl, 'W'}},
    {"reopen-tab", {kCtrl, kShift, 'T'}},
    {"incognito", {kCtrl, kShift, 'N'}},
    {"zoom-in", {kCtrl, 0xBB}},
    {"zoom-out", {kCtrl, 0xBD}},
    {"refresh", {0x74}},
    {"fullscreen", {0x7A}},
    {"close-window", {kAlt, 0x73}},
    {"emoji", {kWin, 0xBE}},
    {"search", {kWin, 'S'}},
    {"desktop", {kWin, 'D'}},
    {"minimise-all", {kWin, 'M'}},
    {"dictate", {kWin, 'H'}},
    {"project", {kWin, 'P'}},
    {"run-box", {kWin, 'R'}},
    {"explorer", {kWin, 'E'}},
    {"settings", {kWin, 'I'}},
    {"quick-settings", {kWin, 'A'}},
    {"notifications", {kWin, 'N'}},
    {"clipboard", {kWin, 'V'}},
    {"lock-keys", {kWin, 'L'}},
    {"task-view", {kWin, 0x09}},
    {"magnifier", {kWin, 0xBB}},
    {"screenshot", {kWin, kShift, 'S'}},
    {"snap-up", {kWin, 0x26}},
    {"snap-down", {kWin, 0x28}},
    {"snap-left", {kWin, 0x25}},
    {"snap-right", {kWin, 0x27}},
    {"other-screen", {kWin, kShift, 0x27}},
    {"new-desktop", {kWin, kCtrl, 'D'}},
    {"next-desktop", {kWin, kCtrl, 0x27}},
    {"prev-desktop", {kWin, kCtrl, 0x25}},
    {"close-desktop", {kWin, kCtrl, 0x73}},
};

struct NamedKey {
  std::string_view name;
  std::uint16_t code;
};
// Names are matched exactly, including case, and two names may share a code, as Enter and
// NumpadEnter do. The array size must equal the number of rows: a spare element would have an
// empty name and code 0, and an empty key name would then match it.
constexpr std::array<NamedKey, 42> kNamedKeys = {{
    {"Backspace", 0x08},       {"Tab", 0x09},         {"Enter", 0x0D},         {"NumpadEnter", 0x0D},
    {"Pause", 0x13},           {"CapsLock", 0x14},    {"Escape", 0x1B},        {"Space", 0x20},
    {"PageUp", 0x21},          {"PageDown", 0x22},    {"End", 0x23},           {"Home", 0x24},
    {"ArrowLeft", 0x25},       {"ArrowUp", 0x26},     {"ArrowRight", 0x27},    {"ArrowDown", 0x28},
    {"PrintScreen", 0x2C},     {"Insert", 0x2D},      {"Delete", 0x2E},        {"ContextMenu", 0x5D},
    {"NumpadMultiply", 0x6A},  {"NumpadAdd", 0x6B},   {"NumpadSubtract", 0x6D}, {"NumpadDecimal", 0x6E},
    {"NumpadDivide", 0x6F},    {"AudioVolumeMute", kVolumeMute}, {"AudioVolumeDown", kVolumeDown},
    {"AudioVolumeUp", kVolumeUp}, {"MediaTrackNext", kNextTrack}, {"MediaTrackPrevious", kPrevTrack},
    {"MediaPlayPause", kPlayPause}, {"Semicolon", 0xBA}, {"Equal", 0xBB},        {"Comma", 0xBC},
    {"Minus", 0xBD},           {"Period", 0xBE},      {"Slash", 0xBF},         {"Backquote", 0xC0},
    {"BracketLeft", 0xDB},     {"Backslash", 0xDC},   {"BracketRight", 0xDD},  {"Quote", 0xDE},
}};

struct MediaKey {
  std::string_view name;
  std::uint16_t code;
  // How many strokes one use of the verb sends. At 2 % a stroke, five make a volume step of 10 %.
  int presses;
};
constexpr std::array<MediaKey, 6> kMediaKeys = {{
    {"up", kVolumeUp, 5}, {"down", kVolumeDown, 5}, {"mute", kVolumeMute, 1},
    {"next", kNextTrack, 1}, {"prev", kPrevTrack, 1}, {"play", kPlayPause, 1},
}};

void press_one(shell::App& app, std::uint16_t code) {
  const std::uint16_t codes[] = {code};
  send_keys(app, codes);
}

}  // namespace

// Sends one complete stroke as a single batch. With Alt still held from the shortcut and codes
// {Ctrl, C}, the events are Alt up, Ctrl down, C down, C up, Ctrl up. The lifted modifiers are not
// pressed again afterwards.
void send_keys(shell::App& app, std::span<const std::uint16_t> codes) {
  auto* input = app.platform().input.get();
  if (!input) return;
  std::vector<platform::KeyEvent> events;
  // Without these releases, the target would see the user's held keys added to the combination,
  // for example Ctrl+Alt+C instead of Ctrl+C.
  for (std::uint16_t held : {vk::kAlt, vk::kShift, vk::kCtrl, vk::kLeftWin, vk::kRightWin}) {
    if (input->key_down(held)) events.push_back({held, true});
  }
  for (std::uint16_t c : codes) events.push_back({c, false});
  // Reverse order keeps the modifiers down until the main key is up.
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) events.push_back({*it, true});
  input->send_keys(events);
}

// Accepts digits with at most one leading plus: "+50" gives 50, while "", "-5", " 5" and "++5"
// give nothing. A value above max, or too large for 64 bits, is refused rather than clamped, so
// callers that want a ceiling apply it themselves.
std::optional<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

// Removes every percent sign at the end, so "50%%" becomes "50". A lone "%" becomes empty, which
// read_unsigned then refuses.
std::string_view trim_trailing_percent(std::string_view text) {
  while (text.ends_with('%')) text.remove_suffix(1);
  return text;
}

// Tries the modifiers, then the patterned names, then the table. A name that fits a prefix but not
// its pattern falls through, which is how NumpadAdd gets past the Numpad digit test and reaches
// its table row.
std::optional<std::uint16_t> key_code_from_name(std::string_view name) {
  if (name == "alt") return vk::kAlt;
  if (name == "ctrl") return vk::kCtrl;
  if (name == "shift") return vk::kShift;
  if (name == "super") return vk::kLeftWin;
  auto one_after = [&](std::string_view prefix) -> std::optional<unsigned char> {
    if (name.size() == prefix.size() + 1 && name.starts_with(prefix)) return static_cast<unsigned char>(name.back());
    return std::nullopt;
  };
  // Folds a small letter to its capital, since letter key codes are the capitals: Keyt and KeyT
  // both give 0x54.
  if (auto c = one_after("Key")) return static_cast<std::uint16_t>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
  if (auto c = one_after("Digit")) return static_cast<std::uint16_t>(*c);
  if (name.size() > 1 && name.front() == 'F') {
    // F1 is 0x70 and F24 is 0x87. F0 and F25 fall through to the table, which has neither, and so
    // are unknown.
    if (auto n = read_unsigned(name.substr(1), 65535); n && *n >= 1 && *n <= 24) return static_cast<std::uint16_t>(0x6F + *n);
  }
  if (auto c = one_after("Numpad"); c && *c >= '0' && *c <= '9') return static_cast<std::uint16_t>(0x60 + (*c - '0'));
  for (const auto& k : kNamedKeys)
    if (k.name == name) return k.code;
  return std::nullopt;
}

// Splits at each plus and keeps the order, so "ctrl+KeyC" gives Ctrl then 0x43. One unknown part
// refuses the whole text, and so does an empty part, as in "" or "ctrl+". A successful result
// therefore holds at least one code.
std::optional<std::vector<std::uint16_t>> key_text_codes(std::string_view text) {
  std::vector<std::uint16_t> codes;
  for (;;) {
    const std::size_t plus = text.find('+');
    auto code = key_code_from_name(text.substr(0, plus));
    if (!code) return std::nullopt;
    codes.push_back(*code);
    if (plus == std::string_view::npos) return codes;
    text.remove_prefix(plus + 1);
  }
}

// The span points into the table itself, which lasts as long as the program, so callers needn't
// copy it.
std::span<const NamedCombination> named_combinations() { return kCombinations; }

// Builds the whole list of events first and sends it in one call, so an unknown mode returns its
// error with nothing sent. A double click is two down-up pairs with no pause between them.
std::expected<void, std::string> mouse_action(shell::App& app, std::string_view mode) {
  using platform::MouseButton;
  using Kind = platform::MouseEvent::Kind;
  std::vector<platform::MouseEvent> events;
  auto click = [&](MouseButton b) {
    events.push_back({Kind::Down, b, 0});
    events.push_back({Kind::Up, b, 0});
  };
  if (mode == "left") {
    click(MouseButton::Left);
  } else if (mode == "right") {
    click(MouseButton::Right);
  } else if (mode == "middle") {
    click(MouseButton::Middle);
  } else if (mode == "double") {
    click(MouseButton::Left);
    click(MouseButton::Left);
  } else if (mode == "scroll-up" || mode == "scroll-down") {
    // The sign sets the direction: positive scrolls up, negative down.
    events.push_back({Kind::Wheel, MouseButton::Left, mode == "scroll-up" ? 360 : -360});
  } else {
    return std::unexpected(fmt::format("Unknown mouse action: {}", mode));
  }
  if (auto* input = app.platform().input.get()) input->send_mouse(events);
  return {};
}

ActionAnswer verb_key(VerbContext& ctx) {
  for (const auto& c : kCombinations) {
    if (c.name != ctx.argument) continue;
    send_keys(ctx.app, c.codes);
    return std::nullopt;
  }
  return std::unexpected(std::string("Unknown key"));
}

// Takes keys with an optional count after the last star: "KeyA*3" presses A three times. The keys
// are parsed before the first stroke, so a bad name sends nothing.
ActionAnswer verb_press(VerbContext& ctx) {
  std::string_view keys = ctx.argument;
  std::uint64_t count = 1;
  if (const std::size_t star = keys.rfind('*'); star != std::string_view::npos) {
    // A count that can't be read means one press, and so does zero. 500 becomes 100, but a number
    // above 0xFFFFFFFF is refused by read_unsigned and so gives 1, not 100.
    count = read_unsigned(keys.substr(star + 1), 0xFFFFFFFF).value_or(1);
    if (count == 0) count = 1;
    count = std::min<std::uint64_t>(count, 100);
    keys = keys.substr(0, star);
  }
  auto codes = key_text_codes(keys);
  if (!codes) return std::unexpected(std::string("Unknown keys"));
  for (std::uint64_t i = 0; i < count; ++i) {
    // The pause falls between strokes, not before the first, so the full 100 presses wait 99 × 35
    // ms, about 3.5 seconds, and hold up the caller for that time.
    if (i > 0) ctx.app.clock().sleep_for(35ms);
    send_keys(ctx.app, *codes);
  }
  return std::nullopt;
}

ActionAnswer verb_media(VerbContext& ctx) {
  for (const auto& m : kMediaKeys) {
    if (m.name != ctx.argument) continue;
    // Each press is a full down and up of its own, sent without a pause.
    for (int i = 0; i < m.presses; ++i) press_one(ctx.app, m.code);
    return std::nullopt;
  }
  return std::unexpected(std::string("Unknown sound action"));
}

// Caps the percentage at 100 and rounds odd values up to the next even one: 0 stays 0, 13 gives 7
// steps and so 14, and both 99 and 250 give 100. Text that isn't a number gets the hint and leaves
// the volume alone.
ActionAnswer verb_vol(VerbContext& ctx) {
  auto percent = read_unsigned(trim_trailing_percent(ctx.argument), 0xFFFFFFFF);
  if (!percent) return std::unexpected(std::string("Say how loud, like 50%."));
  // The volume keys move by 2 %: fifty presses down reach silence, and each press up adds 2 %.
  const auto presses_up = (std::min<std::uint64_t>(*percent, 100) + 1) / 2;
  // Set directly to where the presses would lead. A sound server that can't be reached is not
  // reported, as lost key presses would not be.
  if (auto* sound = ctx.app.platform().sound.get()) (void)sound->set_volume(static_cast<unsigned>(presses_up * 2));
  return std::nullopt;
}

ActionAnswer verb_mouse(VerbContext& ctx) {
  auto done = mouse_action(ctx.app, ctx.argument);
  if (!done) return std::unexpected(done.error());
  return std::nullopt;
}

}  // namespace ostl::shortcuts
