/*
 * Carries out a shortcut by running its own step and then its further ones, in order, on one
 * thread. The selection is copied at most once, before the first step, and handed to the steps
 * that fill it in; the clipboard is read when a step needs it, so it shows what earlier steps left
 * there. Trouble is told through notifications, and some kinds of step also answer false to end
 * the run. Pauses go through a function passed in, which lets a closing App stop the run between
 * steps.
 */
#include "shortcuts/run.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <functional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "clipboard/clipboard.hpp"
#include "clipboard/snippets.hpp"
#include "common/app_thread.hpp"
#include "common/services.hpp"
#include "core/clock.hpp"
#include "core/encode.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "platform/services.hpp"
#include "platform/words.hpp"
#include "runner/runner.hpp"
#include "runner/savings.hpp"
#include "runner/tool_tree.hpp"
#include "search/search.hpp"
#include "shell/app.hpp"
#include "shell/states.hpp"
#include "shortcuts/actions.hpp"
#include "shortcuts/verbs_desktop.hpp"
#include "wheel/wheel.hpp"

namespace ostl::shortcuts {

namespace {

using namespace std::chrono_literals;
using Sleep = std::function<bool(std::chrono::milliseconds)>;  // false: the App is going

constexpr auto kBetweenSteps = 250ms;
constexpr std::string_view kNoteGone = "That note is gone. Choose another in Shortcuts.";
constexpr std::string_view kActionGone = "\"{}\" no longer exists. Choose another in Shortcuts.";
constexpr std::string_view kCouldntOpen = "Couldn't open {}: {}";

// No clipboard, or one that can't be read, counts as empty text: the placeholder then becomes
// nothing and the step goes on.
std::string clipboard_text_now(shell::App& app) {
  auto& cb = app.platform().clipboard;
  if (!cb) return {};
  auto text = cb->read_text();
  return text ? std::move(*text) : std::string();
}

clipboard::LocalTime local_now(shell::App& app) { return clipboard::local_time_of(app.clock().now_unix()); }

// One pass over "{selected}" and "{clipboard}", so neither value is scanned for the other.
std::string put_selected_and_clipboard(std::string_view text, std::string_view selected, std::string_view copied) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("{selected}")) {
      out += selected;
      // Ten is the length of "{selected}", as eleven below is that of "{clipboard}". The index
      // moves through the template only, so inserted text is not read again.
      i += 10;
    } else if (rest.starts_with("{clipboard}")) {
      out += copied;
      i += 11;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// False when the run stops here.
bool step_do(shell::App& app, const std::string& target, const std::string& selected) {
  // An error is shown and ends the run. A success may carry a message, which is shown too, or
  // none.
  auto answer = run_action(app, target, selected);
  if (!answer) {
    common::notify(app, answer.error());
    return false;
  }
  if (*answer) common::notify(app, **answer);
  return true;
}

bool step_type(shell::App& app, const std::string& target, const std::string& selected) {
  const std::string copied = clipboard_text_now(app);
  // The selection goes in as text: date words or "{clipboard}" inside it stay as they are.
  std::string filled;
  std::string_view rest = target;
  // Cuts the target at each placeholder and fills in only the pieces around it. For
  // "a{selected}b{date}" the loop fills "a" and adds the selection untouched; "b{date}" is left
  // for the call after the loop.
  for (std::size_t at; (at = rest.find("{selected}")) != std::string_view::npos;) {
    filled += clipboard::fill_templates(rest.substr(0, at), local_now(app), copied);
    filled += selected;
    rest.remove_prefix(at + 10);
  }
  filled += clipboard::fill_templates(rest, local_now(app), copied);
  if (auto typed = clipboard::type_text(app, filled); !typed) {
    common::notify(app, typed.error());
    return false;
  }
  return true;
}

bool step_paste(shell::App& app, const std::string& target) {
  // The target is a note's id in decimal, so "007" and "+7" both find note 7. Text that isn't a
  // number ends in the same message as a deleted note.
  const auto id = core::text::parse_unsigned(target);
  std::optional<std::string> text;
  if (id)
    if (auto* saved = app.states().try_get<clipboard::Snippets>()) {
      auto s = saved->lock();
      for (const auto& item : s->items)
        if (item.id == *id) {
          // Copied out so that the lock is released before the clipboard and the keys are used.
          text = item.text;
          break;
        }
    }
  if (!text) {
    common::notify(app, std::string(kNoteGone));
    return false;
  }
  // The selection isn't passed to this kind of step, so a "{selected}" inside a note is pasted as
  // written.
  const std::string filled = clipboard::fill_templates(*text, local_now(app), clipboard_text_now(app));
  auto& cb = app.platform().clipboard;
  auto written = cb ? clipboard::own_clipboard_write(app, [&] { return cb->write_text(filled); })
                    : std::expected<void, std::string>(std::unexpected(std::string(platform::kClipboardUnsupportedText)));
  if (!written) {
    common::notify(app, written.error());
    return false;
  }
  // The write has to come first, since the keys paste whatever the clipboard holds. Without an
  // input service the window is given as 0.
  clipboard::paste_with_keys(app, app.platform().input ? app.platform().input->foreground_window() : 0);
  return true;
}

// Answers nothing, because trouble here doesn't end the run: the steps after it still go ahead.
// The messages name the shortcut by its label, not by the target.
void step_action(shell::App& app, const Custom& shortcut, const std::string& target) {
  const auto found = runner::find_tool(target);
  if (!found) {
    common::notify(app, fmt::format(kActionGone, shortcut.label));
    return;
  }
  auto paths = wheel::selected_file_manager_files(app);
  if (paths.empty()) {
    common::notify(app, fmt::format("Select files in {} first, then press the key for \"{}\".",
                                    platform::platform_word(platform::Word::FileManager), shortcut.label));
    return;
  }
  try {
    runner::start_tool_run(app, *found->node, found->path, std::move(paths));
  } catch (const std::exception&) {
    // No thread for the run: it can't report itself, and the step has nothing to add.
  }
}

// Fills the target, then tries the routes in order: the app's own addresses, a program with its
// arguments, and last the system's opener. Trouble here doesn't end the run.
void step_open(shell::App& app, const std::string& raw, const std::string& selected) {
  std::string target = raw;
  // A brace anywhere counts as filled, even if no placeholder matches, and that alone rules out
  // the program route below.
  const bool filled = target.find('{') != std::string::npos;
  if (filled) {
    const std::string copied = clipboard_text_now(app);
    const bool web = target.starts_with("http") || (target.size() > 6 && target.starts_with("mailto:"));
    std::string sel(core::text::trim_white(selected)), clip(core::text::trim_white(copied));
    if (web) {
      // In an address the values are encoded, so a selected "a b" goes in as "a%20b". In a path
      // they go in as they are, apart from the trimming.
      sel = core::encode::percent_encode(sel);
      clip = core::encode::percent_encode(clip);
    }
    target = clipboard::fill_templates(put_selected_and_clipboard(target, sel, clip), local_now(app), {});
  }
  auto& opener = app.platform().opener;
  // These two exact names must be tested before the general prefix, which would otherwise open
  // them as tabs.
  if (target == "ostrolune:search") return search::search_window_show(app);
  if (target == "ostrolune:gallery") return clipboard::gallery_toggle(app);
  if (target.starts_with("ostrolune:")) {
    std::string_view tab = target;
    while (tab.starts_with("ostrolune:")) tab.remove_prefix(10);
    common::show_main_window(app);
    app.emit_to("main", "open-tab", std::string(tab));
    return;
  }
  const bool quiet = target.starts_with("http://") || target.starts_with("https://") || target.starts_with("mailto:") ||
                     target.starts_with("shell:") || target.starts_with("ms-");
  // A program is started only as the user wrote it: a selected or copied text never becomes
  // part of a command.
  if (!quiet && !filled) {
    // A target that isn't a program command falls through and is opened as a path.
    if (auto command = program_command(app, target)) {
      if (auto started = start_program(*command); !started) common::notify(app, fmt::format(kCouldntOpen, target, started.error()));
      return;
    }
  }
  if (!opener) return;
  // Addresses (the system's own "shell:" and "ms-" kinds too) fail quietly; paths say why.
  auto opened = quiet ? opener->open_url(target) : opener->open_path(core::path_from_utf8(target));
  if (!opened && !quiet) common::notify(app, open_failure_text(target, opened.error()));
}

// Decides whether the selection is copied at all. The copy replaces what the clipboard holds, so a
// shortcut that doesn't mention it leaves the clipboard alone.
bool mentions_selected(const Custom& c) {
  if (c.target.find("{selected}") != std::string::npos) return true;
  return std::any_of(c.then.begin(), c.then.end(), [](const Step& s) { return s.target.find("{selected}") != std::string::npos; });
}

void run_steps(shell::App& app, const Custom& shortcut, const Sleep& sleep) {
  if (shortcut.kind != "action") runner::count_use(app, "shortcut");
  std::string selected;
  // With nothing selected the text is empty and the steps still run, with a gap where it would go.
  if (mentions_selected(shortcut)) selected = clipboard::copy_selection(app).value_or(std::string());
  // The shortcut's own step goes in front, so the loop treats it like the others.
  std::vector<Step> steps{{shortcut.kind, shortcut.target}};
  steps.insert(steps.end(), shortcut.then.begin(), shortcut.then.end());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // The pause comes before each step but the first, so a single step starts at once and nothing
    // is waited for after the last.
    if (i > 0 && !sleep(kBetweenSteps)) return;
    const Step& s = steps[i];
    if (s.kind == "do") {
      if (!step_do(app, s.target, selected)) return;
    } else if (s.kind == "type") {
      if (!step_type(app, s.target, selected)) return;
    } else if (s.kind == "wait") {
      // Rounded rather than cut off, so a product just under a whole number doesn't lose a
      // millisecond: "2.5" gives 2500.
      const auto ms = std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(wait_seconds(s.target) * 1000)));
      if (!sleep(ms)) return;
    } else if (s.kind == "paste") {
      if (!step_paste(app, s.target)) return;
    } else if (s.kind == "action") {
      step_action(app, shortcut, s.target);
    } else {
      // Any kind not named above is treated as something to open.
      step_open(app, s.target, selected);
    }
  }
}

}  // namespace

double wait_seconds(std::string_view target) {
  const std::string_view t = core::text::trim_white(target);
  double v = 1;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The number must take up the whole text: "3x" stops at the x and gives 1. A number too large to
  // hold also gives 1, while "1e9" is readable and is held at 86400. NaN is caught here because
  // the clamp would let it through.
  if (ec != std::errc() || end != t.data() + t.size() || t.empty() || std::isnan(v)) v = 1;
  return std::clamp(v, 0.1, 86400.0);
}

// Sleeps on the App's clock and always answers true, so this form runs its pauses to the end.
void shortcut_run(shell::App& app, const Custom& shortcut) {
  run_steps(app, shortcut, [&app](std::chrono::milliseconds d) {
    app.clock().sleep_for(d);
    return true;
  });
}

// The shortcut is moved into the thread's function, so the run doesn't depend on the caller's
// copy. The App is held by reference and must outlive the thread.
void start_shortcut_run(shell::App& app, Custom shortcut) {
  common::start_app_thread(app, "shortcut", [&app, shortcut = std::move(shortcut)](const common::StopWait& wait) {
    run_steps(app, shortcut, wait);
  });
}

}  // namespace ostl::shortcuts
