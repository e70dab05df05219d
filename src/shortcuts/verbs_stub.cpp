// Stand-ins for the desktop verbs on a build without them: each answers the verb's own failure.
#include <string>

#include <fmt/format.h>

#include "shortcuts/verbs.hpp"

namespace ostl::shortcuts {

// The argument is repeated as typed, with its brace words not filled in.
ActionAnswer verb_sys(VerbContext& ctx) { return std::unexpected(fmt::format("Unknown action: sys:{}", ctx.argument)); }
ActionAnswer verb_key(VerbContext&) { return std::unexpected(std::string("Unknown key")); }
ActionAnswer verb_press(VerbContext&) { return std::unexpected(std::string("Unknown keys")); }
ActionAnswer verb_mouse(VerbContext& ctx) {
  return std::unexpected(fmt::format("Unknown mouse action: {}", ctx.argument));
}
ActionAnswer verb_vol(VerbContext&) { return std::unexpected(std::string("Say how loud, like 50%.")); }
ActionAnswer verb_media(VerbContext&) { return std::unexpected(std::string("Unknown sound action")); }
ActionAnswer verb_say(VerbContext&) { return std::unexpected(std::string("not found")); }
ActionAnswer verb_bright(VerbContext&) {
  return std::unexpected(std::string("This screen's brightness can't be changed by Ostrolune (only laptop screens can)."));
}
// Answered whatever the argument is, since no window is ever looked up here.
ActionAnswer verb_win(VerbContext&) { return std::unexpected(std::string("There's no window in front.")); }
ActionAnswer verb_focus(VerbContext& ctx) {
  // Only the part before the first bar is the title: "Notes|x" answers "Notes isn't open." Without
  // a bar, find gives npos and substr keeps the whole argument.
  auto title = ctx.argument.substr(0, ctx.argument.find('|'));
  return std::unexpected(fmt::format("{} isn't open.", ctx.fill(title, FillIns::Selected)));
}
ActionAnswer verb_close(VerbContext& ctx) {
  // Unlike verb_focus, a bar is kept as part of the title. FillIns::Selected fills in "{selected}"
  // alone, so "{time}" stays as typed.
  return std::unexpected(fmt::format("{} isn't open.", ctx.fill(ctx.argument, FillIns::Selected)));
}

}  // namespace ostl::shortcuts
