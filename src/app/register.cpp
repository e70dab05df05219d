#include "app/register.hpp"

#include "common/commands.hpp"
#include "app/shell_commands.hpp"
#include "common/services.hpp"
#include "app/settings_commands.hpp"
#include "common/settings.hpp"
#include "app/welcome.hpp"
#include "clipboard/clipboard.hpp"
#include "docs/commands.hpp"
#include "images/commands.hpp"
#include "media/commands.hpp"
#include "runner/commands.hpp"
#include "search/commands.hpp"
#include "updates/updates.hpp"
#include "share/share.hpp"
#include "shortcuts/editing.hpp"
#include "wheel/commands.hpp"

namespace ostl::app {

using namespace common;

void register_all_commands(CommandTable& table) {
  register_shell_commands(table);
  register_settings_commands(table);
  register_welcome_commands(table);
  runner::register_commands(table);
  media::register_commands(table);
  wheel::register_commands(table);
  images::register_commands(table);
  docs::register_commands(table);
  clipboard::register_commands(table);
  search::register_commands(table);
  updates::register_commands(table);
  share::register_commands(table);
  shortcuts::register_commands(table);
}

}  // namespace ostl::app
