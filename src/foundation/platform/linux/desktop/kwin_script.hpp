#pragma once
// KWin's scripting (org.kde.kwin.Scripting on the session bus): a script of ours is loaded, run
// and unloaded, and calls back with what it read.
#include <optional>
#include <string>
#include <string_view>

namespace ostl::platform::linux_ {

// Whether KWin's scripting is on the session bus.
bool kwin_scripting_offered();
// Runs `script` in KWin, which finds a function `answer(text)` defined before it and calls it once
// with what it read; that text, or none when KWin doesn't answer within its time. One script runs
// at a time.
std::optional<std::string> run_kwin_script(std::string_view script);

}  // namespace ostl::platform::linux_
