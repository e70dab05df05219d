#pragma once
// "act:path" and "act:name": the selection's full paths or names on the clipboard as text.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "runner/runner.hpp"

namespace ostl::platform {
class Clipboard;
}
namespace ostl::shell {
class App;
}

namespace ostl::runner {

enum class CopyMode { Paths, Names };

// The texts joined with "\r\n" between neighbours; nothing before the first or after the last.
std::string join_lines(std::span<const std::string> texts);

// Every path of the selection (any kind, in order) as its full text or its file name (empty for
// a root), one per line, replacing the clipboard's content. "Copied {} path{}." / "Copied {}
// name{}.", or "Couldn't use the clipboard: {reason}".
Outcome copy_paths_as_text(platform::Clipboard& clipboard, std::span<const std::filesystem::path> paths,
                           CopyMode mode);
// The same through the application's clipboard service; `id` is "act:path" or "act:name"
// (anything else copies names).
Outcome copy_paths_as_text(shell::App& app, std::span<const std::filesystem::path> paths, std::string_view id);

}  // namespace ostl::runner
