/*
 * Keeps the state of phone sharing: it loads paired devices and settings from a JSON store into a
 * Share, changes them in memory and writes the whole store back. Secrets are opened once on
 * loading and sealed again whenever the file text is built, so the Share in memory holds them in
 * plain form. The pairing code functions work on the same record and move a code from current, in
 * some cases through previous, to the retired list as time passes. The commands reach the record
 * through the app's states, and the code functions take the time from the caller.
 */
#include "share/share.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <utility>

#include "common/commands.hpp"
#include "core/encode.hpp"
#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/resolve.hpp"
#include "core/files.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "shell/app.hpp"
#include "share/file_names.hpp"
#include "share/outbox.hpp"
#include "share/send.hpp"
#include "share/server.hpp"
#include "share/status.hpp"
#include "share/inbox.hpp"

namespace ostl::share {

namespace {
using OJson = nlohmann::ordered_json;

// The record as it lies in the file, with its secrets still in stored form; load_share opens them
// on the way into a Share.
struct Stored {
  bool enabled = false;
  std::string pc_id;
  std::vector<Device> devices;
  std::string push_key;
};

using common::field;
using common::Need;

// Read like any optional text ("push": null is no subscription); written only when there is one.
common::Field<Device> push_field() {
  common::Field<Device> f = field("push", &Device::push);
  f.write = [](const Device& d, common::StoreJson& j) {
    if (d.push) j["push"] = *d.push;
  };
  return f;
}

// Serves both directions, device_from_json and device_to_json. share_file_text writes the same
// keys by hand because it has to seal the token, so a new field must be added there too.
const common::FieldTable<Device>& device_fields() {
  static const common::FieldTable<Device> table{
      field("token", &Device::token, Need::Required),
      field("name", &Device::name, Need::Required),
      field("autoAccept", &Device::auto_accept),
      field("lastSeen", &Device::last_seen),
      push_field(),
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

std::string random_token(std::size_t n) { return core::hash::random_hex(n); }

std::string draw_pairing_code() {
  // Rejection sampling keeps every code equally likely.
  constexpr std::uint64_t kCodes = 1'000'000;
  // The largest multiple of 1,000,000 that UINT64_MAX holds, 18446744073709000000. Draws from
  // there upward are thrown away, since they would make the low codes slightly more likely.
  constexpr std::uint64_t kLimit = UINT64_MAX - UINT64_MAX % kCodes;
  std::uint64_t r = 0;
  do r = core::hash::random_u64();
  while (r >= kLimit);
  // The padding keeps leading zeros: a draw of 1000042 leaves 42 and gives "000042".
  return fmt::format("{:06}", r % kCodes);
}

namespace {

bool plain_token(std::string_view v) {
  return v.size() == 32 && v.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}
bool plain_push_key(std::string_view v) {
  return v.size() == 43 &&
         v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string_view::npos;
}

// The plain value of a stored secret, or none when it can't be opened.
std::optional<std::string> open_secret(std::string_view stored, bool (*plain)(std::string_view),
                                       platform::DataProtection* protection) {
  // The protected form is tested first, so a sealed value that fails to open yields none and is
  // not tried as a plain one.
  if (platform::is_protected_form(stored)) {
    if (!protection) return std::nullopt;
    auto opened = protection->unprotect(stored);
    if (!opened) return std::nullopt;
    return *opened;
  }
  if (plain(stored)) return std::string(stored);
  return std::nullopt;
}

// The stored form of a secret; an empty text when it can't be protected, so no secret is ever
// written in clear.
std::string seal_secret(std::string_view plain, platform::DataProtection* protection) {
  if (plain.empty() || !protection) return "";
  auto sealed = protection->protect(plain);
  return sealed ? *sealed : "";
}

}  // namespace

Share load_share(const std::filesystem::path& file, std::int64_t now_unix, platform::DataProtection* protection,
                 const common::StoreLog& log) {
  auto loaded = common::load_json_store<Stored>(file, true, stored_from_json, log);
  // Without a loaded value the defaults apply: sharing off, no devices, no id and no push key.
  Stored stored = loaded.value ? std::move(*loaded.value) : Stored{};
  Share s;
  s.path = file;
  s.protection = protection;
  s.enabled = stored.enabled;
  // A new id of 16 hex digits lives only in memory until something calls save_share_file; loading
  // itself writes nothing.
  s.pc_id = stored.pc_id.empty() ? random_token(8) : std::move(stored.pc_id);
  for (auto& d : stored.devices) {
    auto token = open_secret(d.token, plain_token, protection);
    if (!token) continue;
    d.token = std::move(*token);
    s.devices.push_back(std::move(d));
  }
  if (!stored.push_key.empty()) s.push_key = open_secret(stored.push_key, plain_push_key, protection).value_or("");
  s.pairing_code = draw_pairing_code();
  s.pairing_expires = now_unix + kPairingLifetime;
  return s;
}

namespace {

constexpr std::size_t kRetiredCodes = 16;

// Ignores an empty code, which redraw_shown_pairing_code relies on when it clears the current code
// before redrawing.
void retire(PairingGuard& g, std::string code) {
  if (code.empty()) return;
  g.retired.insert(g.retired.begin(), std::move(code));
  // New codes go in at the front, so the cut drops the oldest: a 17th code pushes out the first
  // one retired.
  if (g.retired.size() > kRetiredCodes) g.retired.resize(kRetiredCodes);
}

}  // namespace

void redraw_pairing_code(Share& s, std::int64_t now_unix) {
  // The exchange puts the new code in place and hands the old one to retire in one step.
  retire(s.pairing_guard, std::exchange(s.pairing_code, draw_pairing_code()));
  s.pairing_expires = now_unix + kPairingLifetime;
  s.pairing_guard.failures = 0;
  s.pairing_guard.shown = false;
}

std::string pairing_code(Share& s, std::int64_t now_unix) {
  // The expiry second itself still counts: a code expiring at 600 is kept at 600 and retired at
  // 601. The previous code goes first, so when both have run out the current one ends up ahead of
  // it in the newest-first list.
  if (!s.previous_code.empty() && now_unix > s.previous_expires) {
    retire(s.pairing_guard, std::exchange(s.previous_code, std::string()));
  }
  if (now_unix > s.pairing_expires) redraw_pairing_code(s, now_unix);
  return s.pairing_code;
}

void redraw_shown_pairing_code(Share& s, std::int64_t now_unix) {
  // The current code becomes the previous one, and the code that held that place is retired. Its
  // expiry has to be copied before redraw_pairing_code overwrites pairing_expires.
  retire(s.pairing_guard, std::exchange(s.previous_code, s.pairing_code));
  s.previous_expires = s.pairing_expires;
  // Not retired: the phone that scanned it may still be sending it.
  s.pairing_code.clear();
  redraw_pairing_code(s, now_unix);
}

std::string shown_pairing_code(Share& s, std::int64_t now_unix) {
  (void)pairing_code(s, now_unix);
  // With an expiry at 600, a call at 540 has 60 seconds left and keeps the code. A call at 541 has
  // 59, so it draws a new one valid to 1141 while the old one stays valid to 600.
  if (s.pairing_expires - now_unix < kPairingShownLife) redraw_shown_pairing_code(s, now_unix);
  // Set after the possible redraw, because redraw_pairing_code resets the flag.
  s.pairing_guard.shown = true;
  return s.pairing_code;
}

void add_history_entry(Share& s, std::string text, bool ok, std::int64_t now_unix) {
  s.history.insert(s.history.begin(), HistoryEntry{std::move(text), now_unix, ok});
  if (s.history.size() > kHistoryLimit) s.history.resize(kHistoryLimit);
}

std::string share_file_text(const Share& s) {
  OJson devices = OJson::array();
  for (const auto& d : s.devices) {
    OJson o;
    o["token"] = seal_secret(d.token, s.protection);
    o["name"] = d.name;
    o["autoAccept"] = d.auto_accept;
    o["lastSeen"] = d.last_seen;
    if (d.push) o["push"] = *d.push;
    devices.push_back(std::move(o));
  }
  OJson root;
  root["enabled"] = s.enabled;
  root["pcId"] = s.pc_id;
  root["devices"] = std::move(devices);
  root["pushKey"] = seal_secret(s.push_key, s.protection);
  // The replace handler puts U+FFFD in place of invalid UTF-8, such as in a device name; the
  // default handler would throw and the save would not happen.
  return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void save_share_file(const Share& s) {
  std::error_code ec;
  std::filesystem::create_directories(s.path.parent_path(), ec);
  (void)core::store::write_atomic(s.path, share_file_text(s));
}

void share_changed(shell::App& app) {
  try {
    app.emit_to("main", "share-changed", nullptr);
  } catch (...) {
  }
}

namespace {

// The value of a shell-style assignment as systemd writes it: quotes removed, backslash escapes
// taken.
std::string unquoted(std::string_view v) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    // Inside single quotes a backslash is an ordinary character, so this test must come before the
    // escape branch.
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      else out += c;
    } else if (c == '\\' && i + 1 < v.size()) {
      // Takes the next character as it is, so "My \"PC\"" becomes My "PC". A lone backslash at the
      // very end has nothing to escape and is kept.
      out += v[++i];
    } else if (c == '"') {
      quote = quote ? 0 : '"';
    } else if (c == '\'' && !quote) {
      quote = '\'';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string pretty_host_name(const std::filesystem::path& machine_info) {
  auto text = core::files::read_bytes(machine_info);
  if (!text) return {};
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = core::text::trim_white(rest.substr(0, end));
    // The last line may lack a newline. Without this case npos + 1 would wrap to 0 and the loop
    // would read the same line for ever.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
    if (!line.starts_with(kKey)) continue;
    std::string name = unquoted(line.substr(kKey.size()));
    // The first line with the key decides: if its name is unusable the search ends here, and
    // pc_name falls back to the host name.
    if (core::text::all_white(name) || !core::text::valid_utf8(name)) return {};
    return name;
  }
  return {};
}

std::string pc_name() {
  if (std::string pretty = pretty_host_name("/etc/machine-info"); !pretty.empty()) return pretty;
  if (std::string host = core::net::host_name(); !host.empty() && core::text::valid_utf8(host)) return host;
  return "This PC";
}

void share_device(Share& s, std::string_view token, const std::optional<std::string>& name,
                  std::optional<bool> auto_accept, bool remove) {
  // Removal wins: a name or auto-accept choice in the same call is ignored.
  if (remove) {
    std::erase_if(s.devices, [&](const Device& d) { return d.token == token; });
  } else if (auto it = std::ranges::find(s.devices, token, &Device::token); it != s.devices.end()) {
    if (name && !core::text::all_white(*name)) it->name = safe_file_name(*name);
    if (auto_accept) it->auto_accept = *auto_accept;
  }
  save_share_file(s);
}

// 24 of the digest's 64 hex digits. The id is not stored but computed again for each lookup, so
// changing the length or the hash changes the id of every phone.
std::string device_ref(std::string_view token) { return core::hash::sha256_hex(token).substr(0, 24); }

void register_commands(common::CommandTable& table) {
  table.attach("share_device", [](const common::Args& args, common::Context& ctx) -> common::Answer {
    ctx.app.states().get<Share>().with([&](Share& s) {
      // The page names a phone by its opaque id; the token itself never reaches it.
      std::string token = args.text("token");
      for (const Device& d : s.devices) {
        if (device_ref(d.token) == token) {
          // A copy, not a view into the list: share_device may erase this very device while it is
          // still comparing tokens.
          token = d.token;
          break;
        }
      }
      share_device(s, token, args.opt_text("name"), args.opt_flag("autoAccept"), args.flag("remove"));
    });
    return nullptr;
  });
  register_inbox_commands(table);
  register_outbox_commands(table);
  register_send_commands(table);
  register_status_commands(table);
  table.attach("share_enable", [](const common::Args& args, common::Context& ctx) -> common::Answer {
    // set_sharing returns a value only when it has an error to report; an empty result answers
    // null.
    if (auto err = set_sharing(ctx.app, args.flag("on"))) return std::unexpected(*err);
    return nullptr;
  });
}


}  // namespace ostl::share
