/*
 * Carries out the commands that the shell provides itself: sending events, opening an address,
 * revealing files and showing the open dialog. handle_builtin() claims a call by its prefix and
 * moves the work to the blocking pool, where run_builtin() parses the arguments and picks a
 * function by the rest of the name. These functions return JSON or an error text, and the task
 * passes that on as the call's one response.
 */
#include "shell/builtins.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/paths.hpp"
#include "platform/services.hpp"
#include "shell/asset_scope.hpp"
#include "shell/call.hpp"
#include "shell/runtime.hpp"

namespace ostl::shell {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A missing key and a value of another type give the same error; an empty string is accepted.
std::expected<std::string, std::string> text_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) {
    return std::unexpected(std::string("invalid args `") + key + "`: expected a string");
  }
  return it->get<std::string>();
}

Answer emit(const BuiltinContext& ctx, const Json& args, bool to_one) {
  auto event = text_arg(args, "event");
  if (!event) return std::unexpected(event.error());
  // A missing payload is sent as null, just like an explicit one. The check is needed because
  // reading an absent key of a const object is undefined.
  const Json payload = args.contains("payload") ? args["payload"] : Json();
  if (!to_one) {
    ctx.emit_all(*event, payload);
    return Json();
  }
  auto target = text_arg(args, "target");
  if (!target) return std::unexpected(target.error());
  ctx.emit_to(*target, *event, payload);
  return Json();
}

Answer open_url(const BuiltinContext& ctx, const Json& args) {
  auto url = text_arg(args, "url");
  if (!url) return std::unexpected(url.error());
  // Checked before the opener sees the address, so a refused scheme never gets to the desktop.
  if (!platform::url_scheme_allowed(*url)) return std::unexpected(std::string("Not allowed to open that address"));
  auto opened = ctx.services.opener->open_url(*url);
  if (!opened) return std::unexpected(opened.error());
  return Json();
}

Answer reveal(const BuiltinContext& ctx, const Json& args) {
  auto it = args.find("paths");
  if (it == args.end() || !it->is_array()) return std::unexpected(std::string("invalid args `paths`: expected a list"));
  // Paths are handled one by one and the first failure ends the list, so those before it have been
  // revealed already. An empty list succeeds without doing anything.
  for (const auto& p : *it) {
    if (!p.is_string()) return std::unexpected(std::string("invalid args `paths`: expected a list of strings"));
    auto done = ctx.services.opener->reveal(core::path_from_utf8(p.get<std::string>()));
    if (!done) return std::unexpected(done.error());
  }
  return Json();
}

// Options: {multiple, directory, title, filters: [{name, extensions}]}. Answers null when
// cancelled, one path, or a list when `multiple`. Picked files become readable by the pages.
Answer dialog_open(const BuiltinContext& ctx, const Json& args) {
  // Missing options, or options that are no object, count as empty, and each setting takes its
  // default.
  const Json options = args.contains("options") && args["options"].is_object() ? args["options"] : Json::object();
  // A present value that is not a boolean makes value() throw, and the page gets that as an error.
  // A title of the wrong type is simply ignored below.
  const bool multiple = options.value("multiple", false);
  const bool directory = options.value("directory", false);
  const std::string title = options.contains("title") && options["title"].is_string() ? options["title"].get<std::string>() : "";
  auto& dialogs = *ctx.services.dialogs;
  // Asked before a dialog is tried, so that a missing picker is reported with its reason and not
  // mistaken for a cancelled dialog, which answers null.
  if (auto why = dialogs.no_picker(directory)) return std::unexpected(*why);
  if (directory) {
    auto folder = dialogs.pick_folder(title);
    if (!folder) return Json();
    // The folder is not put into the scope, which holds exact paths: allowing it would not make
    // the files inside readable.
    return Json(folder->string());
  }
  std::vector<platform::FileFilter> filters;
  if (options.contains("filters") && options["filters"].is_array()) {
    for (const auto& f : options["filters"]) {
      // A malformed filter is skipped instead of failing the call. An object without a name or
      // extensions is still passed on with that part empty.
      if (!f.is_object()) continue;
      platform::FileFilter filter;
      if (f.contains("name") && f["name"].is_string()) filter.name = f["name"].get<std::string>();
      if (f.contains("extensions") && f["extensions"].is_array()) {
        for (const auto& e : f["extensions"]) {
          if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
        }
      }
      filters.push_back(std::move(filter));
    }
  }
  auto picked = dialogs.open_files(title, filters, multiple);
  // An empty selection counts as cancelled, which also guarantees the first element that is read
  // below.
  if (!picked || picked->empty()) return Json();
  Json list = Json::array();
  for (const auto& p : *picked) {
    // Allowed before the answer goes out, so a page can load the file as soon as it learns the
    // path.
    ctx.scope.allow(p);
    list.push_back(core::path_to_utf8(p));
  }
  if (!multiple) return list[0];
  return list;
}

Answer run_builtin(const BuiltinContext& ctx, std::string_view name, const std::string& args_json) {
  // Empty text stands for an object without arguments. Other JSON, such as a list, is refused
  // here, so the functions below can look up keys directly.
  auto parsed = core::parse_strict(args_json.empty() ? std::string_view("{}") : std::string_view(args_json));
  if (!parsed || !parsed->is_object()) {
    return std::unexpected(std::string("invalid args: expected a JSON object"));
  }
  const Json& args = *parsed;
  if (name == "emit") return emit(ctx, args, false);
  if (name == "emit_to") return emit(ctx, args, true);
  if (name == "open_url") return open_url(ctx, args);
  if (name == "reveal") return reveal(ctx, args);
  if (name == "dialog_open") return dialog_open(ctx, args);
  // The prefix was cut off by the caller and is put back, so the error shows the name that the
  // page used.
  return std::unexpected(command_not_found_text(std::string(kBuiltinPrefix) + std::string(name)));
}

}  // namespace

bool handle_builtin(const BuiltinContext& ctx, Call& call) {
  if (!call.command.starts_with(kBuiltinPrefix)) return false;
  // Dialogs block until the user answers, so the work runs on the blocking pool.
  ctx.runtime.spawn_blocking([ctx, command = call.command, args = call.args_json, respond = call.respond] {
    Answer answer;
    try {
      answer = run_builtin(ctx, std::string_view(command).substr(kBuiltinPrefix.size()), args);
    } catch (const std::exception& e) {
      // An exception becomes an error answer; otherwise the page would be left without a response.
      answer = std::unexpected(std::string(e.what()));
    }
    respond(std::move(answer));
  });
  // True means that the call was taken, not that it succeeded: the result comes later through
  // `respond`.
  return true;
}

}  // namespace ostl::shell
