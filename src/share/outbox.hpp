#pragma once
// The outbox: files and texts queued for the phones, kept in memory for a day.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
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

// Queues the files (folders and missing paths skipped) and a text that isn't blank, switching
// sharing on first when it is off; the sentence for the user either way.
std::expected<std::string, std::string> send_to_phone(shell::App& app, std::span<const std::filesystem::path> paths,
                                                      const std::optional<std::string>& text);

void register_outbox_commands(common::CommandTable& table);

}  // namespace ostl::share
