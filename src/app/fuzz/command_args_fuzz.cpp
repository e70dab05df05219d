// Fuzz target: the command-argument reader. The first byte picks a command of the program's
// table (every subsystem's records attached, as at start); the rest is the JSON the page sends.
#include <cstdint>
#include <string_view>

#include "app/register.hpp"
#include "common/commands.hpp"
#include "core/json.hpp"

namespace {
const ostl::common::CommandTable& program_table() {
  static ostl::common::CommandTable t;
  static const bool attached = (ostl::app::register_all_commands(t), true);
  (void)attached;
  return t;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ostl::common::CommandTable& table = program_table();
  if (size == 0) return 0;
  const auto specs = table.specs();
  const auto& spec = specs[data[0] % specs.size()];
  const std::string_view json(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)ostl::common::decode_args(spec, table, json);
  if (auto v = ostl::core::parse_strict(json)) (void)ostl::core::dump_compact(*v);
  return 0;
}
