/*
 * Reads the stored sharing settings into a Share and converts devices to and from JSON. Field
 * tables drive this: load_share decodes the file through stored_fields, whose devices entry goes
 * through share_devices_load to device_from_json. device_to_json uses the same device table, so
 * both directions agree on the names.
 */
#include "share/share.hpp"

#include <fmt/format.h>

#include "common/commands.hpp"
#include "core/encode.hpp"
#include "core/hash.hpp"

namespace ostl::share {

namespace {
using OJson = nlohmann::ordered_json;

// What is decoded from the file; load_share moves it into the Share and adds a fresh pairing code.
struct Stored {
  bool enabled = false;
  std::string pc_id;
  std::vector<Device> devices;
  std::optional<std::string> push_key;
};

using common::field;
using common::Need;

const common::FieldTable<Device>& device_fields() {
  // The order here is the order of the written keys. Fields not marked as required keep the
  // defaults of Device when absent.
  static const common::FieldTable<Device> table{
      field("token", &Device::token, Need::Required),
      field("name", &Device::name, Need::Required),
      field("autoAccept", &Device::auto_accept),
      field("lastSeen", &Device::last_seen),
      field("push", &Device::push),
  };
  return table;
}

const common::FieldTable<Stored>& stored_fields() {
  static const common::FieldTable<Stored> table{
      field("enabled", &Stored::enabled),
      field("pcId", &Stored::pc_id),
      common::list_field("devices", &Stored::devices, share_devices_load, device_to_json),
      field("pushKey", &Stored::push_key),
  };
  return table;
}

std::expected<Stored, std::string> stored_from_json(const OJson& v) { return common::decode_record(v, stored_fields()); }
}  // namespace

OJson device_to_json(const Device& d) { return common::encode_record(d, device_fields()); }

std::expected<Device, std::string> device_from_json(const OJson& v) { return common::decode_record(v, device_fields()); }

std::expected<std::vector<Device>, std::string> share_devices_load(const OJson& v) {
  return common::decode_list<Device>(v, device_from_json);
}

std::string random_token(std::size_t n) { return core::encode::random_hex(n); }

std::string pairing_code() {
  // Rejection sampling keeps every code equally likely.
  constexpr std::uint64_t kCodes = 1'000'000;
  // This is 18446744073709000000, a multiple of 1,000,000. Values from it upwards are drawn again,
  // as their remainders would favour codes up to 551615.
  constexpr std::uint64_t kLimit = UINT64_MAX - UINT64_MAX % kCodes;
  std::uint64_t r = 0;
  do r = core::hash::random_u64();
  while (r >= kLimit);
  // Leading zeros are kept: 42 becomes 000042.
  return fmt::format("{:06}", r % kCodes);
}

Share load_share(const std::filesystem::path& file, std::int64_t now_unix, const common::StoreLog& log) {
  auto loaded = common::load_json_store<Stored>(file, true, stored_from_json, log);
  // A file that is missing or fails to decode gives the defaults: sharing off, no devices and an
  // empty id, which is replaced below.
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
