#pragma once
// The shell's own services that pages reach over the command channel under "shell:" names: page
// events between windows, the opener (allowed schemes only) and the open-file dialog.
#include <string_view>

namespace ostl::shell {

class App;
struct Call;

inline constexpr std::string_view kBuiltinPrefix = "shell:";

// Handles a "shell:" call (answering through call.respond, possibly later); false for any other
// name. Unknown "shell:" names are refused with the not-found text.
bool handle_builtin(App& app, Call& call);

}  // namespace ostl::shell
