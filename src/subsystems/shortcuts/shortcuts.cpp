/*
 * Turns the stored shortcut file into a list of custom shortcuts and decides what each global key
 * event does. A record is decoded from a keyed object through the field tables, or from a plain
 * array by position. Key events go through choose_shortcut, which reads the settings and the
 * registered Shortcuts afresh, so an edited key counts from the next event. on_global_shortcut
 * then hands the choice to the wheel, gallery, search, paste stack or step runner. The remaining
 * functions word keys for the user and for a desktop's own shortcut list.
 */
#include "shortcuts/shortcuts.hpp"
#include "shortcuts/run.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "common/services.hpp"
#include "common/settings.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "platform/words.hpp"
#include "clipboard/clipboard.hpp"
#include "search/search.hpp"
#include "shell/app.hpp"
#include "wheel/wheel.hpp"

namespace ostl::shortcuts {

namespace {
using OJson = nlohmann::ordered_json;
namespace fs = std::filesystem;

// load_shortcuts compares this with a shortcut's own `target` only; steps in `then` are not looked
// at.
constexpr std::string_view kRetiredTarget = "ostrolune:chats";
}  // namespace

namespace {

const common::FieldTable<Step>& step_fields() {
  using common::field;
  using common::Need;
  static const common::FieldTable<Step> table{
      field("kind", &Step::kind, Need::Required),
      field("target", &Step::target, Need::Required),
  };
  return table;
}

const common::FieldTable<Custom>& custom_fields() {
  using common::field;
  using common::Need;
  // The order here is the order custom_to_json writes. The array form in custom_from_json uses the
  // same order by index, so a field moved or added here needs the same change there.
  static const common::FieldTable<Custom> table{
      field("id", &Custom::id, Need::Required),
      field("keys", &Custom::keys, Need::Required),
      field("kind", &Custom::kind, Need::Required),
      field("target", &Custom::target, Need::Required),
      field("label", &Custom::label, Need::Required),
      common::list_field("then", &Custom::then, shortcut_steps_load, step_to_json, true),
      common::read_only(field("said", &Custom::said)),
  };
  return table;
}

}  // namespace

// Writes the keyed form, so a step read from an array becomes an object once it is saved.
OJson step_to_json(const Step& s) { return common::encode_record(s, step_fields()); }

namespace {

// The array form of a record: its values in field order.
std::expected<std::string, std::string> text_at(const OJson& v, std::size_t i, const char* name) {
  // The caller checks the length first, because indexing a const JSON array past its end is
  // undefined.
  if (!v[i].is_string()) return std::unexpected(std::string("`") + name + "` must be text");
  return v[i].get<std::string>();
}

}  // namespace

// Takes both forms: ["wait","2"] and {"kind":"wait","target":"2"} give the same Step. The array
// form checks only that both values are text, not that the kind is a known one.
std::expected<Step, std::string> step_from_json(const OJson& v) {
  if (!v.is_array()) return common::decode_record(v, step_fields());
  if (v.size() != 2) return std::unexpected(std::string("a step is two values"));
  auto kind = text_at(v, 0, "kind");
  if (!kind) return std::unexpected(kind.error());
  auto target = text_at(v, 1, "target");
  if (!target) return std::unexpected(target.error());
  return Step{std::move(*kind), std::move(*target)};
}

// A step that fails to decode fails the whole list, so a shortcut never runs with one of its steps
// silently left out.
std::expected<std::vector<Step>, std::string> shortcut_steps_load(const OJson& v) {
  return common::decode_list<Step>(v, step_from_json);
}

OJson custom_to_json(const Custom& c) { return common::encode_record(c, custom_fields()); }

// In the array form, positions 0 to 4 are the required texts, 5 is `then` and 6 is `said`. Five
// values therefore give a shortcut with no further steps and no `said`.
std::expected<Custom, std::string> custom_from_json(const OJson& v) {
  if (!v.is_array()) return common::decode_record(v, custom_fields());
  if (v.size() < 5) return std::unexpected(std::string("a shortcut needs id, keys, kind, target and label"));
  if (v.size() > 7) return std::unexpected(std::string("a shortcut has at most seven values"));
  Custom c;
  // Both arrays and the loop bound follow the stored order and must change together; `names`
  // serves only the error text.
  std::string* texts[] = {&c.id, &c.keys, &c.kind, &c.target, &c.label};
  const char* names[] = {"id", "keys", "kind", "target", "label"};
  for (std::size_t i = 0; i < 5; ++i) {
    auto t = text_at(v, i, names[i]);
    if (!t) return std::unexpected(t.error());
    *texts[i] = std::move(*t);
  }
  // `said` can only follow a value in this place. A null here still goes to shortcut_steps_load,
  // while a null `said` counts as absent.
  if (v.size() > 5) {
    auto steps = shortcut_steps_load(v[5]);
    if (!steps) return std::unexpected(steps.error());
    c.then = std::move(*steps);
  }
  if (v.size() > 6 && !v[6].is_null()) {
    if (!v[6].is_string()) return std::unexpected(std::string("`said` must be text or null"));
    c.said = v[6].get<std::string>();
  }
  return c;
}

Custom default_custom_shortcut() {
  Custom c;
  c.id = "share";
  c.keys = "alt+KeyS";
  c.kind = "open";
  c.target = "ostrolune:share";
  c.label = "Send to or from your phone";
  return c;
}

Shortcuts load_shortcuts(const fs::path& file, const common::StoreLog& log) {
  Shortcuts out;
  out.path = file;
  auto loaded = common::load_json_store<std::vector<Custom>>(
      file, true, [](const OJson& v) { return common::decode_list<Custom>(v, custom_from_json); }, log);
  switch (loaded.status) {
    case common::StoreStatus::Missing:
    case common::StoreStatus::Unreadable:
      out.list = {default_custom_shortcut()};
      break;
    case common::StoreStatus::Malformed:
      break;
    // The loaded value is dereferenced only under this status.
    case common::StoreStatus::Read:
      out.list = std::move(*loaded.value);
      break;
  }
  // Runs after every outcome and changes only the list in memory. The default shortcut has another
  // target, so it stays.
  std::erase_if(out.list, [](const Custom& c) { return c.target == kRetiredTarget; });
  return out;
}

// Splits at each plus sign and rewords the parts one by one: "control + Digit1" gives "control"
// and "Digit1" after trimming, then "Ctrl" and "1", joined as "Ctrl+1". Nothing is validated, so
// "ctrl+" ends in an empty part and gives "Ctrl+".
std::string key_display_text(std::string_view hotkey_text) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = hotkey_text.find('+', start);
    std::string_view part = core::text::trim(hotkey_text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    // The prefixes are case-sensitive: "KeyQ" becomes "Q", but "key" stays as it is.
    if (part.starts_with("Key")) part.remove_prefix(3);
    else if (part.starts_with("Digit")) part.remove_prefix(5);
    // The lower-case copy is only for comparing; a part that is no modifier keeps its spelling.
    const std::string lower = core::text::ascii_lower(part);
    std::string shown;
    if (lower == "alt") shown = "Alt";
    else if (lower == "ctrl" || lower == "control") shown = "Ctrl";
    else if (lower == "shift") shown = "Shift";
    else if (lower == "super" || lower == "cmd" || lower == "command") shown = platform::platform_word(platform::Word::SuperKey);
    else shown = std::string(part);
    // `start` is 0 only for the first part, so a separator is kept even after an empty one.
    if (start > 0) out += '+';
    out += shown;
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return out;
}

std::pair<std::string, std::string> wheel_and_gallery_keys(shell::App& app) {
  // Both keys are read in one call, so they come from the same state of the settings.
  return common::settings_store(app).with(
      [](common::Store& s) { return std::pair(s.settings.wheel_key, s.settings.gallery_key); });
}

std::string search_key_setting(shell::App& app) {
  return common::settings_store(app).with([](common::Store& s) { return s.settings.search_key; });
}

std::vector<Custom> custom_list(shell::App& app) {
  auto* guarded = app.states().try_get<Shortcuts>();
  if (!guarded) return {};
  return guarded->with([](Shortcuts& s) { return s.list; });
}

namespace {

// Compares parsed keys, not spellings, so "alt+KeyQ" and "Alt+Q" match the same event.
bool matches(const std::string& text, const platform::Hotkey& key) {
  auto parsed = platform::parse_hotkey(text);
  return parsed && *parsed == key;
}

}  // namespace

ShortcutChoice choose_shortcut(shell::App& app, const platform::Hotkey& key, platform::KeyState state,
                               const platform::Hotkey& paste_stack) {
  using A = ShortcutAction;
  const bool pressed = state == platform::KeyState::Pressed;
  const auto [wheel_key, gallery_key] = wheel_and_gallery_keys(app);
  // Stands before the test for a press because the wheel needs the release too.
  if (matches(wheel_key, key)) return {pressed ? A::WheelPress : A::WheelRelease, std::nullopt};
  if (pressed && matches(gallery_key, key)) return {A::Gallery, std::nullopt};
  if (pressed && matches(search_key_setting(app), key)) return {A::Search, std::nullopt};
  // Also ends the search on a release, so a custom shortcut on the paste-stack key is never
  // reached.
  if (key == paste_stack) return {pressed ? A::PasteStack : A::None, std::nullopt};
  if (!pressed) return {};
  auto* guarded = app.states().try_get<Shortcuts>();
  if (!guarded) return {};
  return guarded->with([&](Shortcuts& s) -> ShortcutChoice {
    for (const Custom& c : s.list) {
      if (matches(c.keys, key)) return {A::Custom, c};
    }
    // The close key comes after the list, so a custom shortcut on the same key wins over it.
    return {matches(wheel::kCloseKey, key) ? A::WheelClose : A::None, std::nullopt};
  });
}

void on_global_shortcut(shell::App& app, const platform::Hotkey& key, platform::KeyState state,
                        const platform::Hotkey& paste_stack) {
  // The choice owns a copy of the shortcut, so the action runs after the guard on the list has
  // been let go.
  const ShortcutChoice choice = choose_shortcut(app, key, state, paste_stack);
  switch (choice.action) {
    case ShortcutAction::WheelPress: (void)wheel::wheel_key_pressed(app); break;
    case ShortcutAction::WheelRelease: wheel::wheel_key_released(app); break;
    case ShortcutAction::WheelClose: (void)wheel::close_wheel(app); break;
    case ShortcutAction::Gallery: clipboard::gallery_toggle(app); break;
    case ShortcutAction::Search: search::search_window_show(app); break;
    case ShortcutAction::Custom:
      if (choice.custom) start_shortcut_run(app, *choice.custom);
      break;
    case ShortcutAction::PasteStack: clipboard::start_paste_stack_press(app); break;
    case ShortcutAction::None: break;
  }
}

std::string_view builtin_key_word(BuiltinKey key) {
  switch (key) {
    case BuiltinKey::Wheel: return "--wheel";
    case BuiltinKey::Gallery: return "--gallery";
    case BuiltinKey::Search: return "--search";
    case BuiltinKey::PasteStack: return "--paste-stack";
  }
  return "";
}

platform::KeyPurpose builtin_key_purpose(BuiltinKey key) {
  platform::KeyPurpose p;
  switch (key) {
    case BuiltinKey::Wheel: p = {"wheel", "Open the wheel on the selected files", {}}; break;
    case BuiltinKey::Gallery: p = {"gallery", "Show or hide the gallery", {}}; break;
    case BuiltinKey::Search: p = {"search", "Search your files", {}}; break;
    // The clipboard supplies this purpose whole, including its words, so it skips the assignment
    // below.
    case BuiltinKey::PasteStack: return clipboard::paste_stack_key_purpose();
  }
  p.words = {std::string(builtin_key_word(key))};
  return p;
}

platform::KeyPurpose custom_key_purpose(const Custom& custom) {
  // The prefix keeps a custom id such as "wheel" apart from the built-in purpose of that name.
  return {"shortcut-" + custom.id, custom.label, {std::string(kShortcutWord), custom.id}};
}

std::string shortcut_taken_text(const std::vector<std::string>& display_texts) {
  std::string joined;
  for (const auto& t : display_texts) {
    if (!joined.empty()) joined += " and ";
    joined += t;
  }
  return joined + " is already used by another program. Pick a different key in Ostrolune's Settings.";
}

void notify_shortcut_taken(shell::App& app, const std::vector<std::string>& display_texts) {
  // Holds up the calling thread for the whole wait, measured by the App's clock.
  app.clock().sleep_for(std::chrono::seconds(2));
  common::notify(app, shortcut_taken_text(display_texts));
}

}  // namespace ostl::shortcuts
