#pragma once
// Sharing: paired devices, the Share state and its store share.json.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/stores.hpp"

namespace ostl::shell {
class App;
}

namespace ostl::share {

struct Device {
  std::string token;
  std::string name;
  bool auto_accept = false;
  std::int64_t last_seen = 0;  // Unix seconds
  nlohmann::ordered_json push;  // the phone's push subscription; null for none
  bool operator==(const Device&) const = default;
};

struct Share {
  // Stored in share.json.
  std::filesystem::path path;
  bool enabled = false;
  std::string pc_id;
  std::vector<Device> devices;
  std::optional<std::string> push_key;
  // Memory only. The incoming batches, outbox, history, nearby PCs and the server handle come
  // with the sharing server.
  std::string pairing_code;
  std::int64_t pairing_expires = 0;  // Unix seconds
  bool running = false;
};

inline constexpr const char* kShareFile = "share.json";
inline constexpr std::int64_t kPairingLifetime = 600;

nlohmann::ordered_json device_to_json(const Device& d);
// `token` and `name` are required.
std::expected<Device, std::string> device_from_json(const nlohmann::ordered_json& v);
std::expected<std::vector<Device>, std::string> share_devices_load(const nlohmann::ordered_json& v);

// n random bytes as 2n lowercase hex digits.
std::string random_token(std::size_t n);
// A random number below 1,000,000 as six digits.
std::string pairing_code();

// Reads share.json (defaults on any failure), makes a pcId when it is empty and draws the first
// pairing code, valid for 600 s from `now_unix`.
Share load_share(const std::filesystem::path& file, std::int64_t now_unix, const common::StoreLog& log = {});

// Starts the sharing server. Not built yet: it starts nothing and answers the not-built error.
std::optional<std::string> share_server_start(shell::App& app);

}  // namespace ostl::share
