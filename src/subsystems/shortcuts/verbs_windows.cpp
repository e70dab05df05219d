// The window verbs: win, focus and close, and the search for a window by title or program.
#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "clipboard/clipboard.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/clock.hpp"
#include "platform/apps.hpp"
#include "platform/services.hpp"
#include "shell/app.hpp"
#include "shortcuts/verbs.hpp"
#include "shortcuts/verbs_desktop.hpp"

namespace ostl::shortcuts {
namespace {

// A title is read as at most this many UTF-16 units.
constexpr std::size_t kTitleUnits = 511;

// ASCII is settled by plain ranges; other characters go by the Unicode Alphabetic property or one
// of the three number categories. Spaces and punctuation answer false, which is what drops them in
// normalise_title.
bool letter_or_digit(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string window_title(platform::Windows& windows, platform::WindowHandle w) {
  // The limit counts UTF-16 units, so the cut is made on the UTF-16 form and the result is turned
  // back into UTF-8.
  std::u16string units = core::text::utf8_to_utf16(windows.title(w));
  if (units.size() > kTitleUnits) units.resize(kTitleUnits);
  return core::text::utf16_to_utf8(units);
}

}  // namespace

// Answers the command to start, or none when the target should go to the opener. A blank target is
// none as well.
std::optional<std::vector<std::string>> program_command(shell::App& app, std::string_view target) {
  if (core::text::trim_white(target).empty()) return std::nullopt;
  if (auto* apps = app.platform().apps.get()) {
    // An installed program matches only on its exact path or its exact command line, and an entry
    // without a command is passed over.
    for (auto& a : apps->list())
      if (!a.command.empty() && (a.path == target || a.command_line == target)) return std::move(a.command);
  }
  // A program on the path with its arguments, or the path of a program file; a document or a
  // folder (an existing path that is no program) is the opener's.
  auto words = platform::exec_arguments(target);
  if (!words) return std::nullopt;
  std::error_code ec;
  // A first word without a slash is a name to look up on the path. The whole target is tested as a
  // file first, relative to the working directory, so an existing file "notes" goes to the opener
  // even if a program has that name.
  if ((*words)[0].find('/') == std::string::npos) {
    if (std::filesystem::exists(core::path_from_utf8(std::string(target)), ec)) return std::nullopt;
    if (!core::find_on_path((*words)[0])) return std::nullopt;
    return words;
  }
  const std::string whole(target);
  // The whole target is tested before its first word, because a path may hold spaces: "/home/me/My
  // Notes.txt" exists and is no program, so it is left to the opener and not cut at the space.
  if (std::filesystem::exists(core::path_from_utf8(whole), ec) && !core::find_on_path(whole)) return std::nullopt;
  if (!core::find_on_path((*words)[0])) return std::nullopt;
  return words;
}

std::expected<void, std::string> start_program(const std::vector<std::string>& command) {
  core::ProcessSpec spec;
  spec.argv = command;
  auto started = core::start_detached(spec);
  if (!started) return std::unexpected(started.error());
  return {};
}

// A NotOpened error already carries the full sentence for the user. Other kinds get the prefix:
// "not found" for Notes becomes "Couldn't open Notes: not found".
std::string open_failure_text(std::string_view what, const core::Error& error) {
  if (error.kind == core::ErrorKind::NotOpened) return error.text;
  return fmt::format("Couldn't open {}: {}", what, error.text);
}

// A target that resolves to a command is started directly, and if that start fails its error is
// the answer; the opener is not tried after it.
std::expected<void, core::Error> open_program(shell::App& app, std::string_view program) {
  if (auto command = program_command(app, program)) return start_program(*command);
  auto* opener = app.platform().opener.get();
  if (!opener) return std::unexpected(std::string("not found"));
  return opener->open_path(core::path_from_utf8(std::string(program)));
}

// Reduces text to its letters and digits in lower case, so that titles compare without regard to
// case, spaces or punctuation: "Main.cpp - Code" becomes "maincppcode".
std::string normalise_title(std::string_view text) {
  std::u16string kept;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // U8_NEXT moves i past the bytes it reads, which is why the loop has no step of its own. It
    // sets c below zero for malformed bytes, and these are skipped.
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !letter_or_digit(c)) continue;
    // Characters above U+FFFF need two UTF-16 units: U+20000 is stored as D840 DC00.
    if (U_IS_BMP(c)) {
      kept.push_back(static_cast<char16_t>(c));
    } else {
      kept.push_back(static_cast<char16_t>(U16_LEAD(c)));
      kept.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  // Full lower-case mappings, which may lengthen the text (İ becomes i and a combining dot).
  std::u16string lower(kept.size() * 3 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t n = u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), kept.data(),
                                      static_cast<std::int32_t>(kept.size()), "", &status);
  // If the mapping fails, the kept characters are returned in their own case. On success n is the
  // real length, and the resize cuts off the spare room.
  if (U_FAILURE(status)) return core::text::utf16_to_utf8(kept);
  lower.resize(static_cast<std::size_t>(n));
  return core::text::utf16_to_utf8(lower);
}

// Answers the matching windows, best first: the program's name equals the query (0), one name
// contains the other (1), or only the title contains the query (2).
std::vector<platform::WindowHandle> find_window_by_title(shell::App& app, std::string_view query) {
  const std::string q = normalise_title(query);
  // The length is in UTF-8 bytes, so a single ASCII letter is refused as too vague.
  if (q.size() < 2) return {};
  auto* windows = app.platform().windows.get();
  if (!windows) return {};
  std::vector<std::pair<int, platform::WindowHandle>> ranked;
  for (auto w : windows->candidates()) {
    const std::string title = window_title(*windows, w);
    if (title.empty()) continue;
    const std::string t = normalise_title(title);
    const std::string p = normalise_title(clipboard::foreground_app_name(app, w).value_or(""));
    if (p == "ostrolune") continue;
    int rank = 0;
    if (p == q) {
      // For the query "code", program "code" ranks 0, "vscode" ranks 1, and another program with
      // "code" in its title ranks 2. The reverse test lets "firefoxbrowser" find "firefox"; its
      // minimum of 3 bytes keeps an empty or tiny program name from matching almost any query.
      rank = 0;
    } else if (p.find(q) != std::string::npos || (p.size() >= 3 && q.find(p) != std::string::npos)) {
      rank = 1;
    } else if (t.find(q) != std::string::npos) {
      rank = 2;
    } else {
      continue;
    }
    ranked.emplace_back(rank, w);
  }
  // The sort is stable, so windows of equal rank stay in the order candidates() gave them.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<platform::WindowHandle> out;
  for (const auto& r : ranked) out.push_back(r.second);
  return out;
}

// Acts on the best match only. True means that a window was found, even when it could not be
// brought to the front.
bool focus_window_by_title(shell::App& app, std::string_view query) {
  const auto found = find_window_by_title(app, query);
  if (found.empty()) return false;
  const auto w = found.front();
  if (auto* windows = app.platform().windows.get(); windows && windows->minimised(w)) windows->restore(w);
  // When activation is refused, an Alt key press is sent and activation is tried once more; the
  // second result is not looked at.
  if (auto* input = app.platform().input.get(); input && !input->activate_window(w)) {
    const std::uint16_t alt[] = {platform::vk::kAlt};
    send_keys(app, alt);
    (void)input->activate_window(w);
  }
  return true;
}

// Asks every match to close, not just the best one, and answers how many windows matched, which is
// not a count of windows that have really gone.
std::size_t close_window_by_title(shell::App& app, std::string_view query) {
  const auto found = find_window_by_title(app, query);
  if (auto* windows = app.platform().windows.get()) {
    for (auto w : found) windows->close(w);
  }
  return found.size();
}

// "top" and "maximise" switch the state of the front window back and forth, while "minimise" works
// one way. Handle 0 means no window, and a missing input service is treated the same.
std::expected<void, std::string> window_action(shell::App& app, std::string_view action) {
  auto* input = app.platform().input.get();
  auto* windows = app.platform().windows.get();
  const platform::WindowHandle w = input ? input->foreground_window() : 0;
  if (w == 0 || !windows) return std::unexpected(std::string("There's no window in front."));
  if (action == "top") return windows->set_topmost(w, !windows->topmost(w));
  if (action == "minimise") {
    windows->minimise(w);
    return {};
  }
  if (action == "maximise") {
    windows->set_maximised(w, !windows->maximised(w));
    return {};
  }
  return std::unexpected(fmt::format("Unknown window action: {}", action));
}

ActionAnswer verb_win(VerbContext& ctx) {
  auto done = window_action(ctx.app, ctx.argument);
  if (!done) return std::unexpected(done.error());
  return std::nullopt;
}

// The argument is "title" or "title|program": "Notes|gedit" focuses a window matching Notes, or
// starts gedit when there is none.
ActionAnswer verb_focus(VerbContext& ctx) {
  const std::size_t bar = ctx.argument.find('|');
  // The title is only matched against windows, so the selection may name one; the program part
  // is started and is never filled in.
  const std::string title = ctx.fill(ctx.argument.substr(0, bar), FillIns::Selected);
  // Only the first bar splits the argument, so later bars stay in the program part. An empty part
  // after the bar counts as no program.
  const std::string_view program = bar == std::string_view::npos ? std::string_view{} : ctx.argument.substr(bar + 1);
  if (focus_window_by_title(ctx.app, title)) return std::nullopt;
  if (program.empty()) return std::unexpected(fmt::format("{} isn't open.", title));
  auto opened = open_program(ctx.app, program);
  if (!opened) return std::unexpected(open_failure_text(title, opened.error()));
  return std::nullopt;
}

ActionAnswer verb_close(VerbContext& ctx) {
  const std::string title = ctx.fill(ctx.argument, FillIns::Selected);
  if (close_window_by_title(ctx.app, title) == 0) return std::unexpected(fmt::format("{} isn't open.", title));
  return std::nullopt;
}

}  // namespace ostl::shortcuts
