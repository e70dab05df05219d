#pragma once
// The outbox: files and texts queued for the phones, kept in memory for a day.
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ostl::shell {
class App;
}
namespace ostl::common {
class CommandTable;
}

namespace ostl::share {

struct Share;
struct OutboxItem;

inline constexpr std::int64_t kOutboxLife = 86400;

nlohmann::ordered_json outbox_item_json(const OutboxItem& item);
// Drops items queued kOutboxLife seconds or more before `now` (later ones stay).
void expire_outbox(Share& s, std::int64_t now);

void register_outbox_commands(common::CommandTable& table);

}  // namespace ostl::share
