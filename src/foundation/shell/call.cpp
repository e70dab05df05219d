/*
 * Formats the refusal with the command name inserted exactly as given.
 */
#include "shell/call.hpp"

#include <fmt/format.h>

namespace ostl::shell {

std::string command_not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

}  // namespace ostl::shell
