#pragma once
// The shell's own services that pages reach over the command channel under "shell:" names: page
// events between windows, the opener (allowed schemes only) and the open-file dialog.
#include <functional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ostl::platform {
struct Services;
}

namespace ostl::shell {

class AssetScope;
class Runtime;
struct Call;

inline constexpr std::string_view kBuiltinPrefix = "shell:";

// What the shell's own services act on: the App's event streams, its desktop services, the files
// the pages may read and the blocking pool. Everything here outlives the calls.
struct BuiltinContext {
  std::function<void(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload)> emit_to;
  std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit_all;
  platform::Services& services;
  AssetScope& scope;
  Runtime& runtime;
};

// Handles a "shell:" call (answering through call.respond, possibly later); false for any other
// name. Unknown "shell:" names are refused with the not-found text.
bool handle_builtin(const BuiltinContext& ctx, Call& call);

}  // namespace ostl::shell
