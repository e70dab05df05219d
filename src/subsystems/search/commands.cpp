/*
 * Connects the search window's named commands to the index, the windows and the platform services,
 * and answers each with JSON or an error text. A command that names a hit first turns the hit's
 * text into path bytes and checks that the file still exists, because the index may be older than
 * the disk. After that the two forms part: file operations use the path bytes, while the clipboard
 * and the main window get the text as it was named. Platform services can be absent, so each is
 * tested before it is used.
 */
#include "search/commands.hpp"

#include <filesystem>
#include <system_error>

#include "common/commands.hpp"
#include "common/services.hpp"
#include "core/clock.hpp"
#include "core/paths.hpp"
#include "platform/services.hpp"
#include "runner/savings.hpp"
#include "search/query.hpp"
#include "search/search.hpp"
#include "shell/app.hpp"

namespace ostl::search {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPickFirst = "Pick a file first";
// For search_do, which starts a rebuild before it answers; a drag answers with kMoved and starts
// none.
constexpr const char* kMovedRebuilding = "That file has moved or been deleted. Updating the list\u2026";
constexpr const char* kMoved = "That file has moved or been deleted";
constexpr const char* kUnknownAction = "Unknown action";
constexpr const char* kPathCopied = "Path copied";

// A check that fails, for example on a folder that may not be entered, counts as "not there" and
// doesn't throw. Links are followed, so a link whose target is gone is missing too.
bool exists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::exists(core::path_from_utf8(path), ec) && !ec;
}

void hide_search_window(shell::App& app) {
  if (shell::Window* w = app.window("search")) (void)w->hide();
}

void emit_add_files(shell::App& app, const std::string& path) {
  app.emit_to("main", "add-files", common::Json::array({path}));
}

common::Answer search_do(shell::App& app, const std::string& action, const std::optional<std::string>& named) {
  // Handled before everything else: hiding needs no path and is not counted as a use.
  if (action == "hide") {
    hide_search_window(app);
    return common::Json("");
  }
  runner::count_use(app, "search");
  if (!named) return std::unexpected(std::string(kPickFirst));
  const std::optional<std::string> path = hit_path_bytes(*named);
  // Comes before the action is looked at, so even an unknown action on a missing file starts the
  // rebuild and gets this answer.
  if (!exists(*path)) {
    search_rebuild_spawn(app);
    return std::unexpected(std::string(kMovedRebuilding));
  }
  auto& services = app.platform();
  if (action == "open" || action == "reveal") {
    hide_search_window(app);
    const fs::path p = core::path_from_utf8(*path);
    // The file manager selects the item where it can; else its folder is opened.
    if (action == "reveal" && services.file_manager && services.file_manager->show_item(p)) return common::Json("");
    // Also reached by "reveal" when there is no file manager or it could not show the item.
    if (!services.opener) return std::unexpected(std::string("There is no program to open files with"));
    auto done = action == "open" ? services.opener->open_path(p) : services.opener->reveal(p);
    if (!done) return std::unexpected(done.error());
    return common::Json("");
  }
  if (action == "copy") {
    if (!services.clipboard) return std::unexpected(std::string(platform::kClipboardUnsupportedText));
    // The text the hit names: the path, or the file address of a name that is not UTF-8.
    auto done = services.clipboard->write_text(*named);
    if (!done) return std::unexpected(done.error());
    return common::Json(kPathCopied);
  }
  // The main window is shown before the event is sent to it, and it gets the hit's text, not the
  // path bytes.
  if (action == "change") {
    hide_search_window(app);
    common::show_main_window(app);
    emit_add_files(app, *named);
    return common::Json("");
  }
  return std::unexpected(std::string(kUnknownAction));
}

common::Answer search_drag(shell::App& app, const std::string& named) {
  const std::string path = hit_path_bytes(named);
  if (!exists(path)) return std::unexpected(std::string(kMoved));
  // search_drag_start: runs on the main thread after this call has answered.
  app.post_main([&app, path] {
    if (!app.window("search")) return;
    const fs::path p = core::path_from_utf8(path);
    std::error_code ec;
    if (!fs::exists(p, ec)) return;
    (void)app.host().start_file_drag("search", p);
  });
  return common::Json(nullptr);
}

// Empty when there is no paths service or it knows no home folder, so a query still gets an
// answer.
std::string profile_text(shell::App& app) {
  if (!app.platform().paths) return {};
  auto home = app.platform().paths->home_dir();
  return home ? core::path_to_utf8(*home) : std::string();
}

}  // namespace

void register_commands(common::CommandTable& table) {
  table.attach("search_query", [](const common::Args& args, common::Context& c) -> common::Answer {
    return search_query_answer(*search_index(c.app), args.text("query"), args.text("kind"), c.app.clock().now_unix(),
                               profile_text(c.app));
  });
  table.attach("search_open", [](const common::Args&, common::Context& c) -> common::Answer {
    search_window_show(c.app);
    return common::Json(nullptr);
  });
  table.attach("search_rebuild", [](const common::Args&, common::Context& c) -> common::Answer {
    search_rebuild_spawn(c.app);
    return common::Json(nullptr);
  });
  // The path is read as optional, so "hide" works without one and other actions answer kPickFirst.
  table.attach("search_do", [](const common::Args& args, common::Context& c) -> common::Answer {
    return search_do(c.app, args.text("action"), args.opt_text("path"));
  });
  table.attach("search_drag", [](const common::Args& args, common::Context& c) -> common::Answer {
    return search_drag(c.app, args.text("path"));
  });
}

}  // namespace ostl::search
