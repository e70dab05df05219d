#pragma once
// The verbs of the action language. The dispatcher (actions.cpp) splits "verb:argument", reads
// the clipboard once and hands the verb a VerbContext. A verb parses its raw argument first and
// only then fills in the pieces it treats as plain text, in one pass (VerbContext::fill), so
// nothing selected or copied can change how an argument parses, and program names, key names and
// address templates are never filled in at all.
//
// A verb reaches the desktop through ctx.app.platform() (the platform services), the settings
// through common::settings_store(ctx.app), the clock through ctx.app.clock().
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ostl::shell {
class App;
}

namespace ostl::shortcuts {

// Done with a message (shown even when empty), done without one (nullopt), or an error text.
using ActionAnswer = std::expected<std::optional<std::string>, std::string>;

enum class FillIns {
  Selected,  // "{selected}" only
  All,       // "{selected}", "{clipboard}", "{date}", "{isodate}", "{time}" and "{weekday}"
};

struct VerbContext {
  shell::App& app;
  std::string_view argument;   // everything after the first ":", untrimmed, nothing filled in
  std::string_view selected;   // the run's selected text; empty when none was copied
  std::string_view clipboard;  // the clipboard's text when the action began; empty when none
  std::int64_t now = 0;        // Unix seconds when the action began (the date and time fill-ins)

  // `piece` with the chosen fill-ins replaced in one left-to-right pass: the texts put in are not
  // scanned again, and any other word in braces stays as written.
  std::string fill(std::string_view piece, FillIns which) const;
};

using VerbFn = ActionAnswer (*)(VerbContext& ctx);

// ---- the desktop verbs (keys, mouse, windows, sound, speech, brightness, system) ----
ActionAnswer verb_sys(VerbContext& ctx);     // lock, dark, sleep, awake, restart, signout, ...
ActionAnswer verb_key(VerbContext& ctx);     // one of the named key combinations
ActionAnswer verb_press(VerbContext& ctx);   // key names joined by "+", optional "*count"
ActionAnswer verb_mouse(VerbContext& ctx);   // left, right, middle, double, scroll-up, scroll-down
ActionAnswer verb_vol(VerbContext& ctx);     // a percentage
ActionAnswer verb_media(VerbContext& ctx);   // up, down, mute, next, prev, play
ActionAnswer verb_say(VerbContext& ctx);     // a text with fill-ins, spoken
ActionAnswer verb_bright(VerbContext& ctx);  // a percentage
ActionAnswer verb_win(VerbContext& ctx);     // top, minimise, maximise
ActionAnswer verb_focus(VerbContext& ctx);   // a title, or title "|" program
ActionAnswer verb_close(VerbContext& ctx);   // a title

// ---- the text, script and timer verbs ----
ActionAnswer verb_ps(VerbContext& ctx);
ActionAnswer verb_run(VerbContext& ctx);
ActionAnswer verb_show(VerbContext& ctx);
ActionAnswer verb_copy(VerbContext& ctx);
ActionAnswer verb_text(VerbContext& ctx);
ActionAnswer verb_remind(VerbContext& ctx);
ActionAnswer verb_search(VerbContext& ctx);

// The verb of that exact name, none for any other.
std::optional<VerbFn> find_verb(std::string_view name);

}  // namespace ostl::shortcuts
