#pragma once
// Sharing: paired devices, the Share state and its store share.json.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/stores.hpp"
#include "platform/data_protection.hpp"
#include "platform/http_server.hpp"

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

struct FileRecord {
  std::string name;  // the name in the staging folder
  std::uint64_t size = 0;
  std::string error;  // why accepting couldn't move it into the share folder; empty when nothing failed
  bool operator==(const FileRecord&) const = default;
};

// One incoming transfer.
struct Batch {
  std::string id;
  std::string from;  // the phone's name, or "<PC name> (PC)"
  std::optional<std::string> token;  // the sending phone's; none for another PC
  std::vector<FileRecord> files;
  std::vector<std::string> texts;
  std::uint64_t total = 1;
  std::string status;  // "uploading", "waiting", "accepted" or "declined"
  std::int64_t time = 0;
  std::filesystem::path folder;  // its staging folder
  std::vector<std::string> staged;  // what accepting still has to move
  std::vector<std::filesystem::path> landed;  // what accepting has moved into the share folder
  bool answering = false;  // an accept is moving its files
};

// One file or text waiting for the phones.
struct OutboxItem {
  std::string id;
  std::string kind;  // "file" or "text"
  std::string name;
  std::uint64_t size = 0;
  std::string text;
  std::int64_t time = 0;
  std::optional<std::filesystem::path> path;  // file items only; never written out
};

// A nearby PC heard by discovery.
struct Peer {
  std::string id;
  std::string name;
  std::string addr;  // "192.168.1.20:47613"
  std::uint64_t seen = 0;
};

// Where and how the sharing server runs. Tests move it to a free port on loopback.
struct ServerConfig {
  std::string address = "0.0.0.0";
  std::uint16_t port = 47613;
  std::chrono::milliseconds head_deadline{30000};
  std::uint64_t min_body_rate = 16 * 1024;  // bytes a second that extend a request's deadline
  // Staging root; empty: the temporary folder's "ostrolune-incoming-<user>".
  std::filesystem::path staging;
  // An upload is refused when it would leave less than this free on the staging disk.
  std::uint64_t free_reserve = 256ull << 20;
};

// What limits guessing the pairing code: wrong codes by source address, wrong codes against the
// current code, and the codes that ran out.
struct PairingGuard {
  struct Strikes {
    unsigned count = 0;
    std::int64_t last = 0;
  };
  std::map<std::string, Strikes, std::less<>> by_address;
  unsigned failures = 0;  // wrong codes since the current code was drawn
  bool shown = false;  // the current code has been on the Share tab
  std::vector<std::string> retired;  // codes that ran out or were replaced, newest first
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
  // Memory only.
  std::string pairing_code;
  std::int64_t pairing_expires = 0;  // Unix seconds: the last second the code is valid
  // The code the Share tab showed before the current one, valid to the end of its own life.
  std::string previous_code;
  std::int64_t previous_expires = 0;
  PairingGuard pairing_guard;
  std::vector<Batch> batches;  // in opening order
  std::vector<OutboxItem> outbox;  // newest first
  std::vector<HistoryEntry> history;  // newest first
  std::map<std::string, Peer> peers;
  // The sharing threads keep going while this is true; read without the lock.
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<platform::http::Server> server;  // present while sharing runs
  ServerConfig config;
  bool teardown_hooked = false;  // the App stops the server when it goes
};

inline constexpr const char* kShareFile = "share.json";
inline constexpr std::int64_t kPairingLifetime = 600;
// The least life a code has when the Share tab shows it.
inline constexpr std::int64_t kPairingShownLife = 60;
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
// The code for the Share tab: as pairing_code, but drawn anew when less than a minute of it is
// left; the code it replaces stays valid to its end, as a phone may be using it.
std::string shown_pairing_code(Share& s, std::int64_t now_unix);
// Replaces the current code with a fresh one (its guesses count from zero); the old one is retired.
void redraw_pairing_code(Share& s, std::int64_t now_unix);
// The same for a code the Share tab has shown: it stays valid to its end as the previous code, and
// the previous one is retired.
void redraw_shown_pairing_code(Share& s, std::int64_t now_unix);
// A new line at the top of the history, which keeps the newest 30.
void add_history_entry(Share& s, std::string text, bool ok, std::int64_t now_unix);
// share.json in its layout (two-space indent; tokens and the push key protected), private to the user.
std::string share_file_text(const Share& s);
// Writes share.json; failures are dropped.
void save_share_file(const Share& s);
// Tells the main window that something on the Share tab changed (a window that is gone is no fault).
void share_changed(shell::App& app);

// share_device on the locked record: `remove` drops every device with the token; otherwise the first
// one takes a name that isn't blank (cleaned by safe_file_name) and the auto-accept choice when
// given. share.json is written in every case.
void share_device(Share& s, std::string_view token, const std::optional<std::string>& name,
                  std::optional<bool> auto_accept, bool remove);

// The pretty name that /etc/machine-info sets (hostnamectl's), else the host name, else "This PC".
std::string pc_name();
// PRETTY_HOSTNAME of a machine-info file, unquoted; empty when it is missing, blank or not UTF-8.
std::string pretty_host_name(const std::filesystem::path& machine_info);

// Reads share.json (defaults on any failure), makes a pcId when it is empty and draws the first
// pairing code, valid for 600 s from `now_unix`. Protected values are opened with `protection`;
// plain ones (32 hex digits, a 43-character key) are taken as they are. A device whose token
// can't be opened is left out; such a push key reads as empty.
Share load_share(const std::filesystem::path& file, std::int64_t now_unix, platform::DataProtection* protection,
                 const common::StoreLog& log = {});

// The opaque id the Share tab knows a phone by (a digest of its token).
std::string device_ref(std::string_view token);

// Queues the files (folders and missing paths skipped) and a text that isn't blank for the
// phones, switching sharing on first when it is off; the sentence for the user either way.
std::expected<std::string, std::string> send_to_phone(shell::App& app, std::span<const std::filesystem::path> paths,
                                                      const std::optional<std::string>& text);

// Attaches the sharing commands.
void register_commands(common::CommandTable& table);

}  // namespace ostl::share
