/*
 * Finds a newer version of the running program, verifies it and puts it in the program's place.
 * make_self_updater() builds an updater only from a configuration with a real feed address, a
 * valid current version and a readable key. From there check() turns a feed into an UpdateInfo,
 * download() returns the package it points to once the signature verifies, and install() writes,
 * verifies, unpacks and swaps it in before restarting. The updater holds nothing but its
 * configuration and key, so the caller carries the UpdateInfo and the package bytes from step to
 * step. Failures come back as text, and sweep_update_leftovers() clears at the next start what an
 * install had to leave.
 */
#include "platform/updater.hpp"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "core/encode.hpp"
#include "core/files.hpp"
#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "platform/http_client.hpp"

namespace ostl::platform {

namespace fs = std::filesystem;

namespace {

struct SemVer {
  // Major, minor and patch, in the order they are compared.
  unsigned long long core[3] = {0, 0, 0};
  // The dot-separated identifiers after the dash; empty means a release, which ranks above its
  // pre-releases.
  std::vector<std::string> pre;
};

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The pieces are views into `s`, so its text must outlive them. Empty pieces are kept: "1..2"
// gives "1", "" and "2", and an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// Takes "v1.4.0-rc.1+5" apart as core 1, 4, 0 and identifiers "rc" and "1"; the leading v and the
// build part are dropped and so never affect the order.
std::optional<SemVer> parse_semver(std::string_view text) {
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  // The build part goes first because it may hold a dash of its own: in "1.0.0+a-b" that dash must
  // not start a pre-release.
  text = text.substr(0, text.find('+'));
  SemVer v;
  const auto dash = text.find('-');
  const auto parts = split(text.substr(0, dash), '.');
  if (parts.size() != 3) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!all_digits(parts[i]) || (parts[i].size() > 1 && parts[i][0] == '0')) return std::nullopt;
    auto [p, ec] = std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), v.core[i]);
    // The part is known to be digits only, so what fails here is a number too large for the field.
    if (ec != std::errc()) return std::nullopt;
  }
  if (dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (id.empty()) return std::nullopt;
      v.pre.emplace_back(id);
    }
  }
  return v;
}

int compare_ids(const std::string& a, const std::string& b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Numbers are compared as text, so their length can't overflow anything: the shorter is the
    // smaller, as 9 before 10, and equal lengths compare digit by digit.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

bool placeholder_address(std::string_view url) {
  auto at = url.find("://");
  if (at == std::string_view::npos) return false;
  std::string_view host = url.substr(at + 3);
  host = host.substr(0, host.find_first_of("/:?#"));
  return host == "invalid" || host.ends_with(".invalid");
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_semver(a), vb = parse_semver(b);
  if (!va || !vb) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    if (va->core[i] != vb->core[i]) return va->core[i] < vb->core[i] ? -1 : 1;
  }
  // A pre-release ranks below its release.
  if (va->pre.empty() || vb->pre.empty()) {
    // Both empty means two equal releases; otherwise just one side is a release, and it wins.
    if (va->pre.empty() == vb->pre.empty()) return 0;
    return va->pre.empty() ? 1 : -1;
  }
  for (std::size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i) {
    // The first identifier that differs decides: rc.2 ranks below rc.10, and rc.2 below rc.beta.
    if (int c = compare_ids(va->pre[i], vb->pre[i])) return c;
  }
  // All shared identifiers are equal, so the longer list ranks higher: 1.0.0-rc comes before
  // 1.0.0-rc.1.
  if (va->pre.size() == vb->pre.size()) return 0;
  return va->pre.size() < vb->pre.size() ? -1 : 1;
}

std::string update_statement(std::string_view version, std::string_view platform, std::string_view sha256_hex) {
  // These exact bytes are what gets signed. Changing a word, a space or the last line break makes
  // signatures over the former text fail to verify.
  return fmt::format("ostrolune update\nversion: {}\nplatform: {}\nsha256: {}\n", version, platform, sha256_hex);
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  const std::string bad = "the update signing key is not usable";
  auto outer = core::encode::base64_decode(text);
  if (!outer) return std::unexpected(bad);
  const auto lines = split(*outer, '\n');
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return std::unexpected(bad);
  auto raw = core::encode::base64_decode(lines[1]);
  // 42 bytes are the 2 of "Ed", the 8 of the id and the 32 of the key.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return std::unexpected(bad);
  PublicKey key;
  // Skips "Ed" and the id (2 + 8 bytes); the id is not compared with anything.
  std::copy(raw->begin() + 10, raw->end(), key.begin());
  return key;
}

// The hash is computed here from the bytes given, and the version and platform go into the same
// signed text, so changing any of the three makes the check fail.
bool verify_package(const PublicKey& key, std::string_view version, std::string_view platform,
                    std::string_view package, std::string_view signature_b64) {
  auto sig = core::encode::base64_decode(signature_b64);
  if (!sig || sig->size() != 64) return false;
  const std::string statement = update_statement(version, platform, core::hash::sha256_hex(package));
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so no digest is named and the statement is passed in one call.
  // OpenSSL answers 1 only for a match; 0 and negative values both count as a refusal.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                             reinterpret_cast<const unsigned char*>(statement.data()), statement.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

std::string native_update_platform() {
#if defined(__linux__) && defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux-aarch64";
#else
  return "unknown";
#endif
}

SelfUpdater::SelfUpdater(UpdaterConfig config, PublicKey key) : config_(std::move(config)), key_(key) {}

std::expected<std::unique_ptr<SelfUpdater>, std::string> make_self_updater(UpdaterConfig config) {
  // Placeholders are dropped before the emptiness test, so a configuration with nothing else is
  // reported as having no feed.
  std::erase_if(config.endpoints, [](const std::string& url) { return placeholder_address(url); });
  if (config.endpoints.empty()) return std::unexpected(std::string("no update feed is configured"));
  // Comparing the version with itself gives no result only when it can't be parsed. Later
  // comparisons with feed versions rely on this.
  if (!compare_versions(config.current_version, config.current_version)) {
    return std::unexpected("the running version " + config.current_version + " is not a version number");
  }
  auto key = parse_public_key(config.pubkey);
  if (!key) return std::unexpected(key.error());
  if (config.platform.empty()) config.platform = native_update_platform();
  return std::make_unique<SelfUpdater>(std::move(config), *key);
}

// Shared by check() and download(), which differ in the accepted type and the size limit. An
// answer outside 200 to 299 becomes an error, so an error page's body never reaches the caller as
// a feed or package.
std::expected<std::string, std::string> SelfUpdater::fetch(const std::string& url, const char* accept,
                                                           std::uint64_t limit) const {
  HttpRequest request;
  request.url = url;
  request.headers = {std::string("Accept: ") + accept};
  request.user_agent = "Ostrolune/" + config_.current_version;
  request.protocols = config_.protocols;
  request.max_redirects = 10;
  request.connect_timeout_seconds = 20;
  request.low_speed_seconds = 60;
  request.answer_limit = limit;
  request.fail_past_limit = true;
  auto answer = http_send(request);
  if (!answer) return std::unexpected(answer.error().text);
  const long status = answer->status;
  if (status < 200 || status > 299) {
    // Three statuses get their name, as in "404 Not Found"; others show the number alone, as in
    // "503".
    const char* reason = status == 404 ? "Not Found" : status == 403 ? "Forbidden" : status == 500 ? "Internal Server Error" : "";
    std::string code = std::to_string(status);
    if (*reason) code += std::string(" ") + reason;
    return std::unexpected("Download request failed with status: " + code);
  }
  return std::move(answer->body);
}

std::expected<std::optional<UpdateInfo>, std::string> SelfUpdater::check() const {
  std::string last_error;
  for (const auto& endpoint : config_.endpoints) {
    // A feed may be at most 1 MiB (1 << 20 bytes). Only a failed fetch moves on to the next
    // address; a feed that arrives but is malformed ends the search with an error.
    auto body = fetch(endpoint, "application/json", 1u << 20);
    if (!body) {
      last_error = body.error();
      continue;
    }
    auto feed = core::parse_strict(*body);
    if (!feed || !feed->is_object()) return std::unexpected(std::string("the update feed is not valid JSON"));
    // at() and get() throw on a missing field or a wrong type; the catch below turns that into an
    // error text.
    try {
      const std::string version = feed->at("version").get<std::string>();
      auto order = compare_versions(version, config_.current_version);
      if (!order) return std::unexpected("the update feed names an invalid version: " + version);
      // An equal or older version is never offered: no downgrade, no reinstall.
      if (*order <= 0) return std::optional<UpdateInfo>{};
      // Read only after the version test, so a feed with nothing newer needs no entry for this
      // platform.
      const auto& platforms = feed->at("platforms");
      if (!platforms.contains(config_.platform)) {
        return std::unexpected("the update feed has no entry for " + config_.platform);
      }
      const auto& entry = platforms.at(config_.platform);
      UpdateInfo info;
      info.version = version;
      // Notes are optional: missing or not a string, they are left out and the update is still
      // offered.
      if (feed->contains("notes") && (*feed)["notes"].is_string()) info.notes = (*feed)["notes"].get<std::string>();
      info.url = entry.at("url").get<std::string>();
      info.signature = entry.at("signature").get<std::string>();
      return std::optional<UpdateInfo>(std::move(info));
    } catch (const nlohmann::json::exception&) {
      return std::unexpected(std::string("the update feed lacks a field it needs"));
    }
  }
  // Reached when no address could be fetched; the text is that of the last one tried.
  return std::unexpected(last_error);
}

namespace {

// The private folder for update files: made when missing, owner-only either way.
std::expected<void, std::string> private_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("the update folder could not be made: " + ec.message());
  // Set on each call, since a folder that already existed may have had wider permissions.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return std::unexpected("the update folder could not be made private: " + ec.message());
  return {};
}

}  // namespace

std::expected<std::string, std::string> SelfUpdater::download(const UpdateInfo& update) const {
  if (auto ok = private_folder(config_.work_dir); !ok) return std::unexpected(ok.error());
  auto body = fetch(update.url, "application/octet-stream", config_.max_package_bytes);
  if (!body) return std::unexpected(body.error());
  if (!verify_package(key_, update.version, config_.platform, *body, update.signature)) {
    return std::unexpected(std::string("the package's signature does not verify"));
  }
  return body;
}

namespace {

// Removes `path` (a file, or a folder with all it holds) when it exists; the bytes it held.
std::uint64_t remove_counted(const fs::path& path) {
  std::uint64_t bytes = 0;
  std::error_code ec;
  // Looks at the link itself, not its target, so a symbolic link is removed as a link and counts
  // as 0 bytes.
  const auto st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st)) return 0;
  if (fs::is_regular_file(st)) {
    bytes = fs::file_size(path, ec);
  } else if (fs::is_directory(st)) {
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      // is_regular_file() follows links, so links are ruled out separately to keep their targets'
      // sizes out of the sum.
      if (it->is_regular_file(kind) && !it->is_symlink(kind)) bytes += it->file_size(kind);
    }
  }
  std::error_code rm;
  // On an error remove_all() returns the largest value of its type, which is above 0, hence the
  // test of `rm` as well. A removal that fails partway counts as 0.
  return fs::remove_all(path, rm) > 0 && !rm ? bytes : 0;
}

}  // namespace

// An empty path skips its half of the work. It must not run during an install, whose package,
// unpack folder and backup link are just what it removes.
std::uint64_t sweep_update_leftovers(const fs::path& work_dir, const fs::path& program) {
  std::uint64_t freed = 0;
  if (!work_dir.empty()) {
    freed += remove_counted(work_dir / kPackageFile);
    freed += remove_counted(work_dir / kUnpackFolder);
  }
  if (program.empty()) return freed;
  // Only temporaries of the program's own name: its folder may hold anyone's files.
  const std::string prefix = "." + core::path_to_utf8(program.filename()) + ".";
  const int self = core::current_process_id();
  std::error_code ec;
  for (fs::directory_iterator it(program.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = core::path_to_utf8(it->path().filename());
    const int owner = core::files::temp_owner(name);
    // A temporary of another process that still runs may be in use and stays. One with this
    // process's own id goes, since a restart by exec keeps the id.
    if (!name.starts_with(prefix) || owner <= 0 || (owner != self && core::process_running(owner))) continue;
    std::error_code kind;
    if (!it->is_regular_file(kind) || it->is_symlink(kind)) continue;
    freed += remove_counted(it->path());
  }
  return freed;
}

std::expected<void, std::string> SelfUpdater::install(const UpdateInfo& update, const std::string& package) const {
  // Tested again because the caller supplies `update`, which need not come straight from check().
  if (auto order = compare_versions(update.version, config_.current_version); !order || *order <= 0) {
    return std::unexpected("version " + update.version + " is not newer than " + config_.current_version);
  }
  if (auto ok = private_folder(config_.work_dir); !ok) return std::unexpected(ok.error());
  const fs::path file = config_.work_dir / kPackageFile;
  std::error_code ec;
  // Clears an earlier install's package so that the exclusive creation below can succeed; an error
  // here is left for that step to report.
  fs::remove(file, ec);
  if (auto made = core::files::create_exclusive(file, package); !made) {
    return std::unexpected("the package could not be written: " + made.error().text);
  }
  // Deletes its path when the scope ends, so each early return below tidies up. A path that is
  // already gone is no error.
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code e;
      fs::remove_all(p, e);
    }
  } cleanup{file};
  // What is unpacked is the file on disk, so that file is what is verified.
  auto on_disk = core::files::read_bytes(file);
  if (!on_disk || !verify_package(key_, update.version, config_.platform, *on_disk, update.signature)) {
    return std::unexpected(std::string("the package's signature does not verify"));
  }
  auto program = unpack_update(config_.work_dir, file);
  if (!program) return std::unexpected(program.error());
  Cleanup unpacked{program->parent_path()};
  // The old program stays linked beside the new one until the new one runs, so a failed start
  // puts it back.
  const fs::path backup = core::files::temp_sibling(config_.program);
  // A second name for the same file: when replace_program() renames the new program over the first
  // name, the old contents stay reachable through this one. It must be made before the
  // replacement.
  fs::create_hard_link(config_.program, backup, ec);
  if (ec) return std::unexpected("the program's file could not be kept: " + ec.message());
  Cleanup kept{backup};
  if (auto replaced = replace_program(*program, config_.program); !replaced) return replaced;
  // A restart that works replaces this process and no destructor runs: what the new program
  // doesn't need goes now. The old program's link stays for a start that fails; the new
  // program's start sweeps it.
  fs::remove_all(program->parent_path(), ec);
  fs::remove(file, ec);
  // Coming back from this call at all means the start failed, so the lines after it only undo the
  // replacement.
  const std::string failed = config_.restart ? config_.restart(config_.program) : restart_program(config_.program);
  // Renames the old program over the new one. The backup name is then gone, and its guard has
  // nothing left to delete.
  fs::rename(backup, config_.program, ec);
  return std::unexpected("the new version could not be started: " + failed);
}

}  // namespace ostl::platform
