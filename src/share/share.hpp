#pragma once
// Sharing: paired devices, the Share state and its store share.json.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/stores.hpp"
#include "platform/data_protection.hpp"

namespace ostl::shell {
class App;
}
namespace ostl::common {
class CommandTable;
}

namespace ostl::share {

struct Device {
  std::string token;
  std::string name;
  bool auto_accept = false;
  std::int64_t last_seen = 0;  // Unix seconds
  std::optional<std::string> push;  // the phone's push subscription as JSON text
  bool operator==(const Device&) const = default;
};

struct HistoryEntry {
  std::string text;
  std::int64_t time = 0;  // Unix seconds
  bool ok = true;
  bool operator==(const HistoryEntry&) const = default;
};

// A nearby PC as discovery last heard it.
struct Peer {
  std::string id;
  std::string name;
  std::string addr;  // IPv4 address, colon, port
  std::uint64_t seen = 0;  // Unix seconds
  bool operator==(const Peer&) const = default;
};

struct Share {
  // Stored in share.json.
  std::filesystem::path path;
  bool enabled = false;
  std::string pc_id;
  std::vector<Device> devices;
  std::string push_key;  // empty until made
  // Seals the tokens and the push key in share.json; none writes and reads them plain-only.
  platform::DataProtection* protection = nullptr;
  // Memory only. The incoming batches, outbox, history, nearby PCs and the server handle come
  // with the sharing server.
  std::string pairing_code;
  std::int64_t pairing_expires = 0;  // Unix seconds: the last second the code is valid
  std::vector<HistoryEntry> history;  // newest first
  std::map<std::string, Peer> peers;  // nearby PCs by id
  bool running = false;
};

inline constexpr const char* kShareFile = "share.json";
inline constexpr std::int64_t kPairingLifetime = 600;
inline constexpr std::size_t kHistoryLimit = 30;

nlohmann::ordered_json device_to_json(const Device& d);
// `token` and `name` are required.
std::expected<Device, std::string> device_from_json(const nlohmann::ordered_json& v);
std::expected<std::vector<Device>, std::string> share_devices_load(const nlohmann::ordered_json& v);

// n random bytes as 2n lowercase hex digits.
std::string random_token(std::size_t n);
// A random number below 1,000,000 as six digits.
std::string draw_pairing_code();

// Services on the locked record (the caller holds the Share lock).
// The current code, first drawing a new one (valid for 600 s) when `now_unix` is past its expiry.
std::string pairing_code(Share& s, std::int64_t now_unix);
// A new line at the top of the history, which keeps the newest 30.
void add_history_entry(Share& s, std::string text, bool ok, std::int64_t now_unix);
// share.json in its layout (two-space indent; tokens and the push key protected), private to the user.
std::string share_file_text(const Share& s);
// Writes share.json; failures are dropped.
void save_share_file(const Share& s);

// share_device on the locked record: `remove` drops every device with the token; otherwise the first
// one takes a name that isn't blank (cleaned by safe_file_name) and the auto-accept choice when
// given. share.json is written in every case.
void share_device(Share& s, std::string_view token, const std::optional<std::string>& name,
                  std::optional<bool> auto_accept, bool remove);

// $COMPUTERNAME, else $HOSTNAME (each when set and valid UTF-8), else "This PC".
std::string pc_name();

// Reads share.json (defaults on any failure), makes a pcId when it is empty and draws the first
// pairing code, valid for 600 s from `now_unix`. Protected values are opened with `protection`;
// plain ones (32 hex digits, a 43-character key) are taken as they are. A device whose token
// can't be opened is left out; such a push key reads as empty.
Share load_share(const std::filesystem::path& file, std::int64_t now_unix, platform::DataProtection* protection,
                 const common::StoreLog& log = {});

// Attaches share_device.
void register_commands(common::CommandTable& table);

// Starts the sharing server. Not built yet: it starts nothing and answers the not-built error.
std::optional<std::string> share_server_start(shell::App& app);

}  // namespace ostl::share
