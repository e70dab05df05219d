/*
 * Checks, saves and lists the user's custom shortcuts. A save goes through fixed stages: the whole
 * list is checked, the old hotkeys are released, the new ones are registered, the file is written,
 * and only then is the list in the shared Shortcuts state replaced. A failure after the release
 * puts the old registrations back. For the editor, shortcuts_get gathers the list and everything a
 * step can be chosen from into one JSON object. register_commands makes both available as
 * commands.
 */
#include "shortcuts/editing.hpp"
#include "shortcuts/library.hpp"
#include "shortcuts/reminders.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "clipboard/clipboard.hpp"
#include "clipboard/snippets.hpp"
#include "common/commands.hpp"
#include "common/services.hpp"
#include "common/stores.hpp"
#include "core/json.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "platform/services.hpp"
#include "platform/words.hpp"
#include "runner/tool_tree.hpp"
#include "shell/app.hpp"

namespace ostl::shortcuts {

namespace {
using OJson = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The kinds accepted for a shortcut's first step and for each step in its `then` list.
constexpr std::array<std::string_view, 6> kStepKinds{"do", "open", "type", "wait", "paste", "action"};

// A key already taken; owner ends up in the sentence "... is already used for ...", so it is
// worded to fit there.
struct ClashEntry {
  platform::Hotkey key;
  std::string owner;
};

// Gives the sentence to show, or nothing when the step is fine. Messages name the shortcut by its
// label, for the extra steps too.
std::optional<std::string> check_step(const Custom& c, const std::string& kind, const std::string& target) {
  if (std::find(kStepKinds.begin(), kStepKinds.end(), kind) == kStepKinds.end())
    return "\"" + c.label + "\" doesn't say what to do";
  if (core::text::trim_white(target).empty()) return "Choose what \"" + c.label + "\" should do";
  return std::nullopt;
}

// The built-in keys that parse, with their owners.
std::vector<ClashEntry> builtin_table(const std::vector<std::string>& builtin) {
  // The order must match builtin_keys, since a key gets its owner by position. A key that doesn't
  // parse is left out without moving the names of those after it.
  static constexpr std::array<const char*, 4> kOwners{"the wheel", "the gallery", "file search", "the paste stack"};
  std::vector<ClashEntry> table;
  for (std::size_t i = 0; i < builtin.size() && i < kOwners.size(); ++i) {
    if (auto key = platform::parse_hotkey(builtin[i])) table.push_back({*key, kOwners[i]});
  }
  return table;
}

std::vector<std::string> builtin_keys(shell::App& app) {
  auto [wheel, gallery] = wheel_and_gallery_keys(app);
  return {std::move(wheel), std::move(gallery), search_key_setting(app), clipboard::kPasteStackKey};
}

// The hotkeys a custom list owns, each with the shortcut it is for: its records' parsed keys that
// are no built-in key (a custom key on a built-in key is never registered for the shortcut, so it
// is never released for it).
struct OwnedKey {
  platform::Hotkey key;
  platform::KeyPurpose purpose;
};

// Says which keys to release on a save and which to restore on a failure. A key that doesn't parse
// is skipped, and if two records share one, the first decides its purpose.
std::vector<OwnedKey> owned_keys(const std::vector<Custom>& list, const std::vector<ClashEntry>& builtin) {
  std::vector<OwnedKey> out;
  for (const Custom& c : list) {
    auto key = platform::parse_hotkey(c.keys);
    if (!key) continue;
    const bool is_builtin =
        std::any_of(builtin.begin(), builtin.end(), [&](const ClashEntry& e) { return e.key == *key; });
    const bool seen = std::any_of(out.begin(), out.end(), [&](const OwnedKey& o) { return o.key == *key; });
    if (!is_builtin && !seen) out.push_back({*key, custom_key_purpose(c)});
  }
  return out;
}

void register_again(platform::Hotkeys& hotkeys, const std::vector<OwnedKey>& keys) {
  for (const auto& owned : keys) {
    // Keys still registered are left as they are. A refusal is ignored: this runs while an earlier
    // error is being reported, and that is the one the user should see.
    if (!hotkeys.is_registered(owned.key)) (void)hotkeys.register_key(owned.key, owned.purpose);
  }
}

void unregister_all(platform::Hotkeys& hotkeys, const std::vector<OwnedKey>& keys) {
  for (const auto& owned : keys) (void)hotkeys.unregister_key(owned.key);
}

}  // namespace

std::string shortcuts_file_text(const std::vector<Custom>& list) {
  OJson arr = OJson::array();
  for (const Custom& c : list) arr.push_back(custom_to_json(c));
  return core::dump_pretty(arr);
}

std::expected<void, std::string> save_shortcuts_file(const fs::path& path, const std::vector<Custom>& list) {
  std::error_code ec;
  // The error of making the folder is dropped; the answer of the write decides.
  fs::create_directories(path.parent_path(), ec);
  return core::store::write_atomic(path, shortcuts_file_text(list));
}

std::expected<std::vector<Custom>, std::string> custom_list_from_json(const OJson& v) {
  return common::decode_list<Custom>(v, custom_from_json);
}

// Stops at the first problem. The table starts with the built-in keys and grows by each accepted
// shortcut, so one pass finds clashes with both; of two shortcuts with the same key the later is
// refused, naming the earlier.
std::expected<void, std::string> check_custom_list(const std::vector<Custom>& list,
                                                   const std::vector<std::string>& builtin) {
  std::vector<ClashEntry> table = builtin_table(builtin);
  for (const Custom& c : list) {
    if (auto bad = check_step(c, c.kind, c.target)) return std::unexpected(*bad);
    for (const Step& s : c.then) {
      if (auto bad = check_step(c, s.kind, s.target)) return std::unexpected(*bad);
    }
    const std::string shown = key_display_text(c.keys);
    auto key = platform::parse_hotkey(c.keys);
    if (!key) return std::unexpected("\"" + shown + "\" isn't a key Ostrolune can use");
    // A key without a modifier, such as a plain letter, would be taken from every other app.
    if (key->mods == 0)
      return std::unexpected(fmt::format("{} needs Ctrl, Alt, Shift or {} with it, or it would get in the way of typing", shown,
                                         platform::platform_word(platform::Word::SuperKey)));
    for (const ClashEntry& e : table) {
      if (e.key == *key) return std::unexpected(shown + " is already used for " + e.owner);
    }
    // Added after the comparison, or the shortcut would clash with itself.
    table.push_back({*key, c.label});
  }
  return {};
}

std::expected<void, std::string> shortcuts_save(shell::App& app, const std::vector<Custom>& list) {
  const std::vector<std::string> builtin = builtin_keys(app);
  // Comes before anything is changed, so a refused list leaves the keys, the file and the state
  // untouched.
  if (auto checked = check_custom_list(list, builtin); !checked) return checked;
  auto& state = app.states().get<Shortcuts>();
  // A copy, so that the state isn't held while keys are released and registered.
  const std::vector<Custom> old_list = state.with([](Shortcuts& s) { return s.list; });
  auto& hotkeys = app.platform().hotkeys;
  if (!hotkeys) return std::unexpected(std::string("The global shortcut service isn't available"));

  const std::vector<ClashEntry> table = builtin_table(builtin);
  const std::vector<OwnedKey> old_keys = owned_keys(old_list, table);
  // All old keys go first, so one that stays in the list or moves to another shortcut is free to
  // be registered again.
  unregister_all(*hotkeys, old_keys);
  // Only what this call registered itself, which is all that a roll back may release.
  std::vector<OwnedKey> done;
  // The order matters. If a key moved from one shortcut to another, register_again would find it
  // still registered and leave it with its new purpose; releasing the new keys first gives it back
  // to the old one.
  auto roll_back = [&] {
    unregister_all(*hotkeys, done);
    register_again(*hotkeys, old_keys);
  };
  for (const Custom& c : list) {
    const platform::Hotkey key = *platform::parse_hotkey(c.keys);  // checked above
    auto reg = hotkeys->register_key(key, custom_key_purpose(c));
    if (!reg) {
      roll_back();
      return std::unexpected(fmt::format("{} won't let Ostrolune use {}: another app may have it. ({})",
                                         platform::platform_word(platform::Word::System), key_display_text(c.keys),
                                         reg.error()));
    }
    done.push_back({key, custom_key_purpose(c)});
  }
  // The file is replaced before the list: a file that can't be written keeps the old list
  // everywhere, so the keys, the list and the file never disagree.
  auto written = state.with([&](Shortcuts& s) -> std::expected<void, std::string> {
    // Write and replacement happen inside one access to the state, so no other user of it sees a
    // list that differs from the file.
    auto w = save_shortcuts_file(s.path, list);
    if (w) s.list = list;
    return w;
  });
  if (!written) {
    // By now all the new keys are registered, so every one of them is released and the old set
    // restored.
    roll_back();
    return std::unexpected("Couldn't save your shortcuts: " + written.error());
  }
  return {};
}

namespace {

// Walks the tree depth first. labels holds the names from the top down to the current node; each
// node adds its own and takes it off again, so the vector is unchanged when the call returns. A
// tool found under several groups is listed once, with the path met first.
void walk_tools(std::span<const runner::ToolNode> nodes, std::vector<std::string>& labels,
                std::vector<EditorAction>& out) {
  for (const runner::ToolNode& node : nodes) {
    labels.emplace_back(node.label);
    if (!node.is_leaf()) {
      walk_tools(node.children, labels, out);
    } else if (std::none_of(out.begin(), out.end(), [&](const EditorAction& a) { return a.id == node.id; })) {
      // Joins the labels with arrows, so a tool "B" in group "A" reads "A → B".
      std::string path;
      for (const auto& l : labels) {
        if (!path.empty()) path += " \u2192 ";
        path += l;
      }
      out.push_back({std::string(node.id), std::move(path)});
    }
    labels.pop_back();
  }
}

}  // namespace

// Prepares the installed programs for choosing: drops nameless entries and those that look like
// extras of a program, keeps the first of several with the same name, and sorts the rest without
// regard to case.
std::vector<EditorApp> editor_apps(const std::vector<platform::InstalledApp>& found) {
  static constexpr std::array<std::string_view, 8> kSkipWords{
      "uninstall", "readme", "read me", "help", "documentation", "release notes", "website", "license"};
  std::vector<std::pair<std::string, EditorApp>> kept;  // (lower-cased name, app)
  for (const auto& a : found) {
    if (a.name.empty()) continue;
    std::string lower = core::text::to_lower(a.name);
    // The words match anywhere in the lower-cased name, so "Uninstall Foo" is dropped as well as
    // "Foo Help".
    if (std::any_of(kSkipWords.begin(), kSkipWords.end(),
                    [&](std::string_view w) { return lower.find(w) != std::string::npos; }))
      continue;
    // Compares lower-cased names only; a second entry is dropped even if its path differs.
    if (std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return k.first == lower; })) continue;
    kept.emplace_back(std::move(lower), EditorApp{a.name, a.path});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<EditorApp> out;
  for (auto& k : kept) out.push_back(std::move(k.second));
  return out;
}

std::vector<EditorAction> tool_action_list() {
  std::vector<EditorAction> out;
  std::vector<std::string> labels;
  walk_tools(runner::top_groups(), labels, out);
  return out;
}

// Parts that may not be there, such as the snippets, the program list or the Shortcuts state, give
// empty arrays, so the answer has the same keys in every case.
OJson shortcuts_get(shell::App& app) {
  auto [wheel, gallery] = wheel_and_gallery_keys(app);
  OJson notes = OJson::array();
  if (auto* snippets = app.states().try_get<clipboard::Snippets>()) {
    // Saved files that are gone are dropped (and the store saved) while the notes are read.
    const std::vector<clipboard::Snippet> items =
        snippets->with([](clipboard::Snippets& s) { return clipboard::snippets_prune_missing(s); });
    for (const auto& s : items) {
      // Only text snippets are offered; other kinds are passed over.
      if (s.kind == "text") notes.push_back(OJson{{"id", s.id}, {"name", s.name}});
    }
  }
  // The program scan reads folders: it runs before the Shortcuts lock is taken.
  OJson apps = OJson::array();
  if (auto& installed = app.platform().apps) {
    for (const auto& a : editor_apps(installed->list())) apps.push_back(OJson{{"name", a.name}, {"path", a.path}});
  }
  OJson out = OJson::object();
  OJson list = OJson::array();
  if (auto* state = app.states().try_get<Shortcuts>()) {
    // The records are turned into JSON inside the access to the state, so the answer shows one
    // consistent list.
    state->with([&](Shortcuts& s) {
      // The file leaves an empty `then` out; the answer always carries it.
      for (const Custom& c : s.list) {
        OJson record = custom_to_json(c);
        if (!record.contains("then")) record["then"] = OJson::array();
        list.push_back(std::move(record));
      }
    });
  }
  OJson actions = OJson::array();
  for (const auto& a : tool_action_list()) actions.push_back(OJson{{"id", a.id}, {"path", a.path}});
  out["list"] = std::move(list);
  out["actions"] = std::move(actions);
  out["notes"] = std::move(notes);
  out["apps"] = std::move(apps);
  out["wheelKey"] = wheel;
  out["galleryKey"] = gallery;
  out["searchKey"] = search_key_setting(app);
  // The ready-made steps of this desktop, chosen from what is installed now.
  out["desktop"] = library_to_json(desktop_library(desktop_facts(app)));
  return out;
}

void register_commands(common::CommandTable& table) {
  register_reminder_commands(table);
  // Decodes the list only to see whether it is valid and passes the JSON on unchanged; the save
  // command decodes it again to get the records.
  table.attach_record("Custom[]", [](const common::Json& v) -> std::expected<common::Json, std::string> {
    auto list = custom_list_from_json(v);
    if (!list) return std::unexpected(list.error());
    return v;
  });
  // Both a list that doesn't decode and a failed save come back as an error text; success answers
  // null.
  table.attach("shortcuts_save", [](const common::Args& args, common::Context& ctx) -> common::Answer {
    auto list = custom_list_from_json(args.record("list"));
    if (!list) return std::unexpected(list.error());
    auto saved = shortcuts_save(ctx.app, *list);
    if (!saved) return std::unexpected(saved.error());
    return nullptr;
  });
  table.attach("shortcuts_get", [](const common::Args&, common::Context& ctx) -> common::Answer {
    return shortcuts_get(ctx.app);
  });
}

}  // namespace ostl::shortcuts
