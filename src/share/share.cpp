#include "share/share.hpp"

#include <fmt/format.h>

#include "common/commands.hpp"
#include "core/encode.hpp"
#include "core/hash.hpp"

namespace ostl::share {

namespace {
using OJson = nlohmann::ordered_json;

struct Stored {
  bool enabled = false;
  std::string pc_id;
  std::vector<Device> devices;
  std::optional<std::string> push_key;
};

std::expected<Stored, std::string> stored_from_json(const OJson& v) {
  Stored s;
  common::Fields f(v);
  f.flag("enabled", s.enabled, false);
  f.text("pcId", s.pc_id, false);
  if (const OJson* devices = f.raw("devices", false)) {
    auto list = share_devices_load(*devices);
    if (!list) f.fail(list.error());
    else s.devices = std::move(*list);
  }
  f.opt_text("pushKey", s.push_key);
  if (!f.ok()) return std::unexpected(f.error());
  return s;
}
}  // namespace

OJson device_to_json(const Device& d) {
  OJson j = OJson::object();
  j["token"] = d.token;
  j["name"] = d.name;
  j["autoAccept"] = d.auto_accept;
  j["lastSeen"] = d.last_seen;
  j["push"] = d.push;
  return j;
}

std::expected<Device, std::string> device_from_json(const OJson& v) {
  Device d;
  common::Fields f(v);
  f.text("token", d.token, true);
  f.text("name", d.name, true);
  f.flag("autoAccept", d.auto_accept, false);
  f.sint("lastSeen", d.last_seen, false);
  f.any("push", d.push);
  if (!f.ok()) return std::unexpected(f.error());
  return d;
}

std::expected<std::vector<Device>, std::string> share_devices_load(const OJson& v) {
  return common::decode_list<Device>(v, device_from_json);
}

std::string random_token(std::size_t n) { return core::encode::random_hex(n); }

std::string pairing_code() {
  // Rejection sampling keeps every code equally likely.
  constexpr std::uint64_t kCodes = 1'000'000;
  constexpr std::uint64_t kLimit = UINT64_MAX - UINT64_MAX % kCodes;
  std::uint64_t r = 0;
  do r = core::hash::random_u64();
  while (r >= kLimit);
  return fmt::format("{:06}", r % kCodes);
}

Share load_share(const std::filesystem::path& file, std::int64_t now_unix, const common::StoreLog& log) {
  auto loaded = common::load_json_store<Stored>(file, true, stored_from_json, log);
  Stored stored = loaded.value ? std::move(*loaded.value) : Stored{};
  Share s;
  s.path = file;
  s.enabled = stored.enabled;
  s.pc_id = stored.pc_id.empty() ? random_token(8) : std::move(stored.pc_id);
  s.devices = std::move(stored.devices);
  s.push_key = std::move(stored.push_key);
  s.pairing_code = pairing_code();
  s.pairing_expires = now_unix + kPairingLifetime;
  return s;
}

std::optional<std::string> share_server_start(shell::App&) { return common::not_built_text("share_server_start"); }

}  // namespace ostl::share
