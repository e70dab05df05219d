/*
 * Turns one action text such as "run:ls" into an effect and an answer. run_action splits the text
 * at the first colon, finds the verb by its exact name, takes one snapshot of the clipboard and
 * the clock into a VerbContext, and hands that to the verb. A verb answers with an error, a
 * message to show, or nothing for plain success. User texts take three routes: VerbContext::fill
 * puts them into displayed or copied text, verb_search percent-encodes them into an address, and
 * the script verbs pass them to a child process as environment variables.
 */
#include "shortcuts/actions.hpp"

#include <array>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "clipboard/clipboard.hpp"
#include "common/services.hpp"
#include "core/clock.hpp"
#include "core/encode.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "platform/services.hpp"
#include "shell/app.hpp"
#include "shortcuts/reminders.hpp"

namespace ostl::shortcuts {

namespace {

constexpr std::string_view kTimesUp = "Time's up.";
constexpr std::string_view kSayWhen = "Say when, like in 10 minutes.";
// The hole takes the reason from child_answer: the error of a run that failed, or the exit code
// sentence.
constexpr std::string_view kPowerShellFailed = "The PowerShell step didn't work. {}";
constexpr std::string_view kCouldntRunIt = "Couldn't run it: {}";
// The first hole takes the command after its fill-ins became variable references, so a failure
// message names the variable and not the selected or copied text.
constexpr std::string_view kCommandFailed = "\u201c{}\u201d didn't work. {}";
constexpr std::string_view kStoppedWithCode = "It stopped with code {}.";

// Scripts and commands read the selected and copied texts from these, never as their own code.
constexpr const char* kSelectedVariable = "OSTROLUNE_SELECTED";
// Both names are also searched for in the user's text by referred_variables, so a script that
// spells a name out gets the variable just as one with a fill-in does.
constexpr const char* kClipboardVariable = "OSTROLUNE_CLIPBOARD";

// No clipboard service, a failed read and an empty clipboard all come out as an empty string; the
// verbs can't tell them apart.
std::string clipboard_text_now(shell::App& app) {
  auto& cb = app.platform().clipboard;
  if (!cb) return {};
  auto text = cb->read_text();
  return text ? std::move(*text) : std::string();
}

// Replaces every "{selected}" and "{clipboard}" in one pass; the replacements are not scanned.
std::string replace_two(std::string_view text, std::string_view selected, std::string_view clipboard) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("{selected}")) {
      out += selected;
      i += std::string_view("{selected}").size();
    } else if (rest.starts_with("{clipboard}")) {
      out += clipboard;
      i += std::string_view("{clipboard}").size();
    } else {
      // Copying byte by byte keeps UTF-8 intact, because the fill-ins are plain ASCII and can't
      // match inside a longer character.
      out += text[i++];
    }
  }
  return out;
}

// A fill-in of a shell command as a reference to its variable, so that the text is one word of
// data whichever way the user quoted the fill-in: bare, inside double quotes, or inside single
// quotes (which are closed around it and opened again).
std::string shell_with_variables(std::string_view command) {
  // The quoting in force at the current position. It decides how a reference must be wrapped, so
  // it has to follow the shell's own rules for quotes and backslashes.
  enum class In { Plain, Double, Single } in = In::Plain;
  std::string out;
  for (std::size_t i = 0; i < command.size();) {
    const std::string_view rest = command.substr(i);
    const char* variable = rest.starts_with("{selected}") ? kSelectedVariable
                           : rest.starts_with("{clipboard}") ? kClipboardVariable
                                                             : nullptr;
    if (variable) {
      // Doubled braces are literal ones to fmt, which gives ${OSTROLUNE_SELECTED}. The shell's
      // braces end the name there, so a letter right after the fill-in doesn't become part of it.
      const std::string ref = fmt::format("${{{}}}", variable);
      // A bare reference needs its own double quotes, or the shell would split the value at spaces
      // and expand "*". Within single quotes nothing expands, so 'x{selected}y' becomes
      // 'x'"${OSTROLUNE_SELECTED}"'y', which the shell joins into one word.
      if (in == In::Plain) out += '"' + ref + '"';
      else if (in == In::Double) out += ref;
      else out += "'\"" + ref + "\"'";
      // The lengths of "{selected}" and "{clipboard}". The quoting state stays as it was, since
      // each wrapping closes what it opens.
      i += rest.starts_with("{selected}") ? 10 : 11;
      continue;
    }
    const char c = command[i++];
    out += c;
    // Inside single quotes a backslash is an ordinary character and escapes nothing. Elsewhere the
    // next character is copied unseen, so \' doesn't switch the state; the size test covers a
    // backslash at the very end.
    if (c == '\\' && in != In::Single && i < command.size()) {
      out += command[i++];  // an escaped character quotes nothing
    } else if (c == '\'' && in != In::Double) {
      in = in == In::Single ? In::Plain : In::Single;
    } else if (c == '"' && in != In::Single) {
      in = in == In::Double ? In::Plain : In::Double;
    }
  }
  return out;
}

// Linux takes at most this many bytes for one "NAME=value" entry of a child's environment.
constexpr std::size_t kLongestVariable = 32 * 4096 - 1;
constexpr std::string_view kTooLongForCommand = "The copied text is too long to hand to a command.";

// The variables a script or command refers to (by fill-in or by name), and only those: a big
// clipboard that the command doesn't use can't stop it from starting.
std::expected<std::map<std::string, std::string>, std::string> referred_variables(std::string_view text,
                                                                                  const VerbContext& ctx) {
  std::map<std::string, std::string> out;
  // Runs parallel to values below: entry 0 is the selection, entry 1 the clipboard.
  const std::pair<const char*, std::string_view> fills[] = {{"{selected}", kSelectedVariable},
                                                            {"{clipboard}", kClipboardVariable}};
  const std::string_view values[] = {ctx.selected, ctx.clipboard};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& [fill, name] = fills[i];
    // A plain substring search over the user's text, so a name mentioned in any position counts as
    // a reference.
    if (text.find(fill) == std::string_view::npos && text.find(name) == std::string_view::npos) continue;
    // The entry is name, "=" and value. For the clipboard that is 19 + 1 + size, so 131051 bytes
    // just fit the limit of 131071 and one more is refused before any child starts.
    if (name.size() + 1 + values[i].size() > kLongestVariable) return std::unexpected(std::string(kTooLongForCommand));
    out.emplace(std::string(name), std::string(values[i]));
  }
  return out;
}

// The answer of a watched child: success at code 0 and past the limit.
std::expected<void, std::string> child_answer(const std::expected<core::LimitedRun, std::string>& run) {
  // A run that gave no result keeps its own error text; only a known, nonzero exit code gets the
  // sentence about the code.
  if (!run) return std::unexpected(run.error());
  if (run->exit_code && *run->exit_code != 0) return std::unexpected(fmt::format(kStoppedWithCode, *run->exit_code));
  return {};
}

}  // namespace

// Jumps from brace to brace, copying the text between in pieces and appending each replacement to
// the output only. Inserted text is therefore never scanned, and a "{date}" inside the selection
// stays as written. With FillIns::Selected every other fill-in is left alone.
std::string VerbContext::fill(std::string_view piece, FillIns which) const {
  static constexpr std::array<std::string_view, 4> kClockWords{"{date}", "{isodate}", "{time}", "{weekday}"};
  // Worked out at the first clock word and kept for the rest of the piece; text without one needs
  // no conversion.
  std::optional<clipboard::LocalTime> local;
  std::string out;
  out.reserve(piece.size());
  std::size_t i = 0;
  while (i < piece.size()) {
    const std::size_t brace = piece.find('{', i);
    if (brace == std::string_view::npos) break;
    out.append(piece.substr(i, brace - i));
    const std::string_view rest = piece.substr(brace);
    std::optional<std::size_t> taken;
    if (rest.starts_with("{selected}")) {
      out.append(selected);
      taken = std::string_view("{selected}").size();
    } else if (which == FillIns::All && rest.starts_with("{clipboard}")) {
      out.append(clipboard);
      taken = std::string_view("{clipboard}").size();
    } else if (which == FillIns::All) {
      for (auto word : kClockWords) {
        if (!rest.starts_with(word)) continue;
        if (!local) local = clipboard::local_time_of(now);
        // Only the matched word goes through the template code, never the user's text around it.
        out.append(clipboard::fill_templates(word, *local, {}));
        taken = word.size();
        break;
      }
    }
    // An unknown brace is copied as one character and the scan goes on right behind it, so
    // "{{date}" still fills in the date after a literal brace.
    if (!taken) {
      out.push_back('{');
      taken = 1;
    }
    i = brace + *taken;
  }
  // The loop also stops when no brace is left; the tail from i on is still to be copied.
  if (i < piece.size()) out.append(piece.substr(i));
  return out;
}

std::string format_duration(std::uint64_t seconds) {
  // For 3725: 3725 / 3600 = 1 hour, the remaining 125 / 60 = 2 minutes, and 3725 % 60 = 5 seconds.
  // Hours are not turned into days, so 90000 reads "25 hours".
  const std::uint64_t parts[3] = {seconds / 3600, seconds % 3600 / 60, seconds % 60};
  static constexpr const char* kUnits[3] = {"hour", "minute", "second"};
  std::string out;
  for (int i = 0; i < 3; ++i) {
    if (parts[i] == 0) continue;
    if (!out.empty()) out += ' ';
    out += fmt::format("{} {}{}", parts[i], kUnits[i], parts[i] == 1 ? "" : "s");
  }
  return out.empty() ? std::string("a moment") : out;
}

std::string search_url_without_selection(std::string_view url_template) {
  const std::size_t sep = url_template.find("://");
  if (sep != std::string_view::npos) {
    const std::string_view after = url_template.substr(sep + 3);
    return std::string(url_template.substr(0, sep + 3)) + std::string(after.substr(0, after.find_first_of("#/?")));
  }
  std::string out(url_template);
  // Each search starts at the front again, so a pair that an erase brings together goes too; the
  // text shrinks each time, which ends the loop.
  for (std::size_t at; (at = out.find("{}")) != std::string::npos;) out.erase(at, 2);
  return out;
}

// ---- the verbs of this file ----

ActionAnswer verb_show(VerbContext& ctx) { return ctx.fill(ctx.argument, FillIns::All); }

ActionAnswer verb_copy(VerbContext& ctx) {
  // Any "{clipboard}" here is the text read before the verb started, so a copy can build on what
  // it replaces.
  const std::string text = ctx.fill(ctx.argument, FillIns::All);
  auto& cb = ctx.app.platform().clipboard;
  if (!cb) return std::unexpected(std::string(platform::kClipboardUnsupportedText));
  // An ordinary copy: the history records it like one the user made.
  if (auto w = cb->write_text(text); !w) return std::unexpected(w.error());
  return std::nullopt;
}

ActionAnswer verb_text(VerbContext& ctx) {
  // The mode is a name, never taken from the selection.
  return text_action(ctx.app, ctx.argument);
}

ActionAnswer verb_remind(VerbContext& ctx) {
  const std::size_t bar = ctx.argument.find('|');
  // Read from the action as written, without filling in, so neither selection nor clipboard can
  // set the delay. Without a bar the whole argument must be the number.
  const auto seconds = core::text::parse_unsigned(ctx.argument.substr(0, bar));
  if (!seconds) return std::unexpected(std::string(kSayWhen));
  std::string text = bar == std::string_view::npos ? std::string() : ctx.fill(ctx.argument.substr(bar + 1), FillIns::Selected);
  // Covers a missing text, a blank one, and a "{selected}" that had nothing to fill in.
  if (core::text::all_white(text)) text = kTimesUp;
  spawn_remind_timer(ctx.app, *seconds, std::move(text));
  return fmt::format("I'll remind you in {}.", format_duration(*seconds));
}

ActionAnswer verb_search(VerbContext& ctx) {
  // The selection goes into the address only percent-encoded, at "{}".
  const std::string copied = clipboard::copy_selection(ctx.app).value_or(std::string());
  // A view into copied, which must outlive it. A selection of only white space counts as none.
  const std::string_view words = core::text::trim_white(copied);
  std::string address;
  if (words.empty()) {
    address = search_url_without_selection(ctx.argument);
  } else {
    const std::string encoded = core::encode::percent_encode(words);
    address = std::string(ctx.argument);
    // Moves on past each inserted text, so the loop meets only the "{}" of the template.
    for (std::size_t at = 0; (at = address.find("{}", at)) != std::string::npos; at += encoded.size())
      address.replace(at, 2, encoded);
  }
  if (auto& opener = ctx.app.platform().opener) (void)opener->open_url(address);
  return std::nullopt;
}

ActionAnswer verb_ps(VerbContext& ctx) {
  // PowerShell expands $env: names as values and doesn't parse their content as script, so the
  // texts stay data.
  const std::string script =
      replace_two(ctx.argument, fmt::format("$env:{}", kSelectedVariable), fmt::format("$env:{}", kClipboardVariable));
  auto variables = referred_variables(ctx.argument, ctx);
  if (!variables) return std::unexpected(variables.error());
  // The script is one argument and comes last, because -Command takes everything after it.
  // -NonInteractive makes a prompt fail where it would otherwise wait for an answer.
  core::ProcessSpec spec{
      .argv = {"pwsh", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script},
      .env_set = std::move(*variables),
  };
  if (auto done = child_answer(core::run_with_limit(spec, kPowerShellLimit)); !done)
    return std::unexpected(fmt::format(kPowerShellFailed, done.error()));
  return std::nullopt;
}

ActionAnswer verb_run(VerbContext& ctx) {
  auto variables = referred_variables(ctx.argument, ctx);
  if (!variables) return std::unexpected(variables.error());
  const std::string command = shell_with_variables(ctx.argument);
  core::ProcessSpec spec{
      .argv = core::shell_command_argv(command),
      .env_set = std::move(*variables),
  };
  auto run = core::run_with_limit(spec, kCommandLimit);
  // Tested before child_answer so that a run that gave no result gets its own sentence; below,
  // only a nonzero exit code is left to report.
  if (!run) return std::unexpected(fmt::format(kCouldntRunIt, run.error()));
  if (auto done = child_answer(run); !done) return std::unexpected(fmt::format(kCommandFailed, command, done.error()));
  return std::nullopt;
}

// ---- the dispatcher ----

std::optional<VerbFn> find_verb(std::string_view name) {
  // A verb is reachable from an action text only through its row here. Names are compared exactly,
  // so "SYS" and " sys" find nothing.
  static constexpr std::pair<std::string_view, VerbFn> kVerbs[] = {
      {"ps", verb_ps},         {"run", verb_run},     {"sys", verb_sys},       {"key", verb_key},
      {"vol", verb_vol},       {"say", verb_say},     {"win", verb_win},       {"show", verb_show},
      {"copy", verb_copy},     {"text", verb_text},   {"press", verb_press},   {"focus", verb_focus},
      {"close", verb_close},   {"mouse", verb_mouse}, {"media", verb_media},   {"bright", verb_bright},
      {"remind", verb_remind}, {"search", verb_search},
  };
  for (const auto& [verb, fn] : kVerbs)
    if (verb == name) return fn;
  return std::nullopt;
}

ActionAnswer run_action(shell::App& app, std::string_view action, std::string_view selected) {
  const std::size_t colon = action.find(':');
  if (colon == std::string_view::npos) return std::unexpected(std::string("Unknown action"));
  const auto verb = find_verb(action.substr(0, colon));
  if (!verb) return std::unexpected(fmt::format("Unknown action: {}", action));
  // Read once the verb is known, so a bad action never touches the clipboard. The local lives
  // until the verb returns, which keeps any view of it in ctx valid.
  const std::string clipboard_text = clipboard_text_now(app);
  VerbContext ctx{app, action.substr(colon + 1), selected, clipboard_text, app.clock().now_unix()};
  return (*verb)(ctx);
}

}  // namespace ostl::shortcuts
