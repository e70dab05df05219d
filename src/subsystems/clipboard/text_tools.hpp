#pragma once
// The text tools: tidy, sort, dedupe, oneline, upper, lower, title, json, jsonmin, urlencode,
// urldecode. Pure functions, used by the clip transforms and the shortcut verbs.
#include <expected>
#include <string>
#include <string_view>

namespace ostl::clipboard {

// The rewritten text, or the sentence the page shows ("Unknown option: {}" for another mode).
std::expected<std::string, std::string> text_tool(std::string_view mode, std::string_view text);

}  // namespace ostl::clipboard
