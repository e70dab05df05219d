#pragma once
// What this PC sends: to the phones' outbox (send_to_phone, in share.hpp) or to a nearby PC.

namespace ostl::common {
class CommandTable;
}

namespace ostl::share {

void register_send_commands(common::CommandTable& table);

}  // namespace ostl::share
