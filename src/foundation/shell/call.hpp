#pragma once
// One command call of a page, as the page server hands it on and a handler answers it.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ostl::shell {

using Json = nlohmann::ordered_json;
using Answer = std::expected<Json, std::string>;

struct Call {
  std::string command;
  std::string args_json;  // the body as sent: a JSON object of named arguments
  std::string window;     // the calling window's label
  std::function<void(Answer)> respond;  // called exactly once, from any thread
};
// Returns false when the name is not a command (the server answers the not-found error).
using InvokeHandler = std::function<bool(Call&&)>;

// The answer to a name that is no command.
std::string command_not_found_text(std::string_view command);

}  // namespace ostl::shell
