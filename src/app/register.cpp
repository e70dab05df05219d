#include "app/register.hpp"

#include "app/commands.hpp"
#include "app/services.hpp"

namespace ostl::app {

void register_all_commands(CommandTable& table) {
  register_shell_commands(table);
}

}  // namespace ostl::app
