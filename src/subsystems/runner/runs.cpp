// The two roads into a run (run_choice, start_tool_run) and what every run does after its work:
// the activity entry and the savings count.
#include <exception>
#include <source_location>
#include <utility>

#include <fmt/format.h>

#include "common/services.hpp"
#include "common/unexpected_failure.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "runner/activity.hpp"
#include "runner/messages.hpp"
#include "runner/output_names.hpp"
#include "runner/runner.hpp"
#include "runner/savings.hpp"
#include "shell/app.hpp"

namespace ostl::runner {

namespace {

// Paths need not hold valid UTF-8, so each one is repaired here before it goes into the activity
// entry as text.
std::vector<std::string> path_texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const fs::path& p : paths) out.push_back(core::text::repair_utf8(core::path_to_utf8(p)));
  return out;
}

}  // namespace

// Gives an empty path when the app has no data directory. run_chosen_action hands that on to
// run_tool as it is.
fs::path video_tools_dir(shell::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return {};
  return *dir / "tools";
}

// Shared by run_choice and tool_run_thread. The id picks the work: the trim page returns early,
// the two "act:" ids go through optional services, and the rest goes to run_tool. The activity
// entry and the count come after the work, so an exception thrown by the work skips both.
RunResult run_chosen_action(shell::App& app, const ToolNode& leaf, const std::string& title,
                            const std::vector<fs::path>& paths) {
  const std::string_view id = leaf.id;
  const RunServices services = run_services(app);
  RunResult result;
  if (id == "vid:trim") {
    // Only opens the trim page: neither logged nor counted.
    if (!services.open_trim) return RunResult{msg::kTrimNotBuilt, {}};
    services.open_trim(app, paths);
    return RunResult{msg::kTrimChosen, {}};
  }
  if (id == "act:save") {
    // All three outcomes only set the message, so a failed save still gets an activity entry with
    // its error text.
    if (!services.save_to_saved) {
      result.message = msg::kGalleryNotBuilt;
    } else if (auto n = services.save_to_saved(app, paths)) {
      result.message = fmt::format(msg::kSavedToGallery, *n, msg::plural_s(*n));
    } else {
      result.message = std::move(n.error());
    }
  } else if (id == "act:phone") {
    result.message = services.send_to_phone ? services.send_to_phone(app, paths, std::nullopt) : msg::kPhoneNotBuilt;
  } else {
    result = run_tool(id, paths, video_tools_dir(app), app);
  }

  // add_activity sends "activity-changed" itself once the Activity lock is released.
  add_activity(app, Entry{title, result.message, path_texts(result.created), 0});
  // The "act:" branches leave `created` empty, so they are matched by prefix to be counted. A tool
  // run counts only if it created something: a conversion that made no file is logged but adds
  // nothing.
  if (!result.created.empty() || id.starts_with("act:")) count_use(app, "wheel");
  return result;
}

// Body of the detached thread from start_tool_run. It takes the request by value, so the leaf,
// title and paths live as long as the work. Both catch blocks are needed because an exception
// leaving a thread function ends the whole process.
void tool_run_thread(RunRequest request) {
  BusyJob job(request.app);
  RunResult result;
  try {
    result = run_chosen_action(request.app, request.leaf, request.title, request.paths);
  } catch (const std::exception& e) {
    // Written to the crash log as any escaped exception is, and the user hears that it failed.
    core::record_panic(std::source_location::current(), fmt::format("tool run {}: {}", request.leaf.id, e.what()));
    common::notify(request.app, common::failed_unexpectedly_text(request.title, e.what()));
    return;
  } catch (...) {
    core::record_panic(std::source_location::current(), fmt::format("tool run {}: unknown exception", request.leaf.id));
    common::notify(request.app, common::failed_unexpectedly_text(request.title, std::nullopt));
    return;
  }
  // Only the folder of the first created path is flashed, though the full list is passed along. A
  // bare file name has an empty parent path and is skipped.
  if (!result.created.empty()) {
    const fs::path& first = result.created.front();
    const fs::path folder = first.parent_path();
    const RunServices services = run_services(request.app);
    if (!folder.empty() && services.flash_in_explorer) {
      // The lambda owns copies of the name, folder and list, since this function may return before
      // the flash thread runs. It is `mutable` so that those copies can be moved out.
      core::spawn_thread("flash", [app = &request.app, flash = services.flash_in_explorer,
                                   name = file_name_text(first).value_or(""), folder,
                                   created = result.created]() mutable {
        flash(*app, std::move(name), std::move(folder), std::move(created));
      }).detach();
    }
  }
  common::notify(request.app, result.message);
}

// Returns without waiting for the work, and the outcome reaches the user through notify. Trim is
// handled on the calling thread because it only opens a page, so no run thread is started for it.
void start_tool_run(shell::App& app, const ToolNode& leaf, std::string title, std::vector<fs::path> paths) {
  if (leaf.id == "vid:trim") {
    const RunServices services = run_services(app);
    if (services.open_trim) {
      services.open_trim(app, paths);
    } else {
      common::notify(app, msg::kTrimNotBuilt);
    }
    return;
  }
  // The request may be moved out of the shared pointer because the thread body runs just once.
  auto request = std::make_shared<RunRequest>(RunRequest{app, leaf, std::move(title), std::move(paths)});
  core::spawn_thread("tool-run", [request] { tool_run_thread(std::move(*request)); }).detach();
}

// Runs on the calling thread and hands the result back instead of notifying. Only an unknown id
// gives the error value, before anything is logged or counted; a failed save still returns a
// RunResult carrying its message.
std::expected<RunResult, std::string> run_choice(shell::App& app, std::string_view id,
                                                 const std::vector<std::string>& paths) {
  const std::optional<FoundTool> found = find_tool(id);
  if (!found) return std::unexpected(std::string(msg::kUnknownOption));
  std::vector<fs::path> as_paths;
  for (const std::string& p : paths) as_paths.push_back(core::path_from_utf8(p));
  return run_chosen_action(app, *found->node, found->path, as_paths);
}

}  // namespace ostl::runner
