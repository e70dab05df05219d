/*
 * Reads hotkey text into a Hotkey, writes it back in one canonical form, and drops the second
 * delivery of a press that arrives by two routes. Parsing cuts the text at each "+", tries every
 * piece as a modifier first and then as a key, and stores only canonical code names. That lets
 * Hotkey's plain equality, which EchoFilter relies on, match keys that were spelled differently.
 */
#include "platform/hotkeys.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostl::platform {
namespace {

struct ModifierName {
  std::string_view name;
  Modifier mod;
};

// Several names share one bit, so "win+q" and "super+q" parse to equal hotkeys.
constexpr std::array<ModifierName, 8> kModifierNames{{
    {"ctrl", kCtrl},
    {"control", kCtrl},
    {"alt", kAlt},
    {"shift", kShift},
    {"super", kSuper},
    {"meta", kSuper},
    {"win", kSuper},
    {"cmd", kSuper},
}};

// Order of the modifiers in the canonical text.
constexpr std::array<std::pair<Modifier, std::string_view>, 4> kModifierText{{
    {kCtrl, "ctrl"}, {kAlt, "alt"}, {kShift, "shift"}, {kSuper, "super"}}};

// Named keys other than letters, digits, F-keys and the numeric pad: (accepted name, code).
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kNamedKeys{{
    {"Space", "Space"},
    {"Enter", "Enter"},
    {"Tab", "Tab"},
    {"Escape", "Escape"},
    {"Backspace", "Backspace"},
    {"Delete", "Delete"},
    {"Insert", "Insert"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "PageUp"},
    {"PageDown", "PageDown"},
    {"ArrowUp", "ArrowUp"},
    {"ArrowDown", "ArrowDown"},
    {"ArrowLeft", "ArrowLeft"},
    {"ArrowRight", "ArrowRight"},
    {"Up", "ArrowUp"},
    {"Down", "ArrowDown"},
    {"Left", "ArrowLeft"},
    {"Right", "ArrowRight"},
    {"Minus", "Minus"},
    {"Equal", "Equal"},
    {"Comma", "Comma"},
    {"Period", "Period"},
    {"Slash", "Slash"},
    {"Backslash", "Backslash"},
    {"Semicolon", "Semicolon"},
    {"Quote", "Quote"},
    {"BracketLeft", "BracketLeft"},
    {"BracketRight", "BracketRight"},
    {"Backquote", "Backquote"},
}};

// Changes ASCII letters only, so the result doesn't depend on the locale and UTF-8 bytes pass
// through untouched.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equals_ci(s.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// A number written with plain digits only, no leading zero.
std::optional<int> small_number(std::string_view s) {
  // A lone "0" passes here; the F-key range check in key_code_of turns it away.
  if (s.empty() || s.size() > 2 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::optional<Modifier> modifier_of(std::string_view token) {
  for (const auto& m : kModifierNames)
    if (equals_ci(token, m.name)) return m.mod;
  return std::nullopt;
}

// Gives the canonical code for any accepted spelling: "q" and "KEYq" become "KeyQ", "Up" becomes
// "ArrowUp". None when nothing matches.
std::optional<std::string> key_code_of(std::string_view token) {
  auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (token.size() == 1 && is_letter(token[0])) return std::string("Key") + upper(token[0]);
  if (token.size() == 1 && is_digit(token[0])) return std::string("Digit") + token[0];
  if (token.size() == 4 && starts_with_ci(token, "key") && is_letter(token[3]))
    return std::string("Key") + upper(token[3]);
  if (token.size() == 6 && starts_with_ci(token, "digit") && is_digit(token[5]))
    return std::string("Digit") + token[5];
  if (token.size() == 7 && starts_with_ci(token, "numpad") && is_digit(token[6]))
    return std::string("Numpad") + token[6];
  // A lone "f" has already been taken as the letter. "f12" gives "F12", while "F05" and "F25" fall
  // through to the named keys and end as unknown.
  if (token.size() >= 2 && lower(token[0]) == 'f') {
    if (auto n = small_number(token.substr(1)); n && *n >= 1 && *n <= 24)
      return "F" + std::to_string(*n);
  }
  for (const auto& [name, code] : kNamedKeys)
    if (equals_ci(token, name)) return std::string(code);
  return std::nullopt;
}

}  // namespace

// A hotkey parsed from "Shift+control+q" reads "ctrl+shift+KeyQ", and parsing that text gives an
// equal Hotkey.
std::string Hotkey::text() const {
  std::string out;
  for (const auto& [mod, name] : kModifierText) {
    if (mods & mod) {
      out += name;
      out += '+';
    }
  }
  out += code;
  return out;
}

// Order is free and a repeated modifier just sets its bit again, so "q+alt+alt" equals "alt+q".
// Exactly one key is required.
std::expected<Hotkey, std::string> parse_hotkey(std::string_view text) {
  if (trim(text).empty()) return std::unexpected(std::string("The hotkey is empty"));
  std::vector<std::string_view> tokens;
  // Keeps empty pieces, so "ctrl+" yields "ctrl" and "", and the loop below reports the missing
  // name.
  for (std::size_t start = 0;;) {
    std::size_t plus = text.find('+', start);
    tokens.push_back(trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos
                                                                             : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Hotkey key;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string_view token = tokens[i];
    if (token.empty())
      return std::unexpected("Missing key name in hotkey: " + std::string(trim(text)));
    if (auto mod = modifier_of(token)) {
      key.mods |= *mod;
      continue;
    }
    auto code = key_code_of(token);
    if (!code) {
      // Position decides the wording, since a key is expected last: "alt+foo" gives "Unknown key:
      // foo", "foo+q" gives "Unknown modifier: foo".
      const bool last = i + 1 == tokens.size();
      return std::unexpected((last ? "Unknown key: " : "Unknown modifier: ") + std::string(token));
    }
    if (!key.code.empty())
      return std::unexpected("More than one key in hotkey: " + std::string(trim(text)));
    key.code = std::move(*code);
  }
  if (key.code.empty()) return std::unexpected("No key in hotkey: " + std::string(trim(text)));
  return key;
}

// True means the caller should act on the event. Both lists change here without a lock, so calls
// must not overlap.
bool EchoFilter::admit(const Hotkey& key, KeyState state, int source, std::int64_t now_ms) {
  auto same = [&](const Press& p) { return p.key == key && p.source == source; };
  if (state == KeyState::Released) {
    // A release is dropped only if a press of the same key from the same source was dropped before
    // it; the entry is used up by that.
    auto echo = std::find_if(echoes_.begin(), echoes_.end(), same);
    if (echo == echoes_.end()) return true;
    echoes_.erase(echo);
    return false;
  }
  // Looked up by key alone, because the source of the last admitted press is what gets compared
  // next.
  auto last = std::find_if(admitted_.begin(), admitted_.end(), [&](const Press& p) { return p.key == key; });
  // With source 1 admitted at 1000 ms, source 2 is dropped up to 1400 and admitted from 1401. A
  // repeat from source 1 itself always passes. A dropped press leaves the admitted time alone, so
  // echoes can't stretch the window.
  if (last != admitted_.end() && last->source != source && now_ms - last->at <= kWindowMs) {
    // Repeats of a held key add no second entry, because a single release will clear it.
    if (std::find_if(echoes_.begin(), echoes_.end(), same) == echoes_.end()) echoes_.push_back({key, source, now_ms});
    return false;
  }
  // An echo whose release never came must go now, or it would swallow the release of this admitted
  // press.
  std::erase_if(echoes_, same);
  if (last != admitted_.end()) {
    *last = {key, source, now_ms};
  } else {
    admitted_.push_back({key, source, now_ms});
  }
  return true;
}

}  // namespace ostl::platform
