#pragma once
// The self-updater: reads a signed update feed, downloads and verifies a newer package, and
// installs it over the running program. The feed is JSON:
//   {"version": "1.4.0", "notes": "...",
//    "platforms": {"linux-x86_64": {"url": "https://.../ostrolune.tar.gz", "signature": "<Base64>"}}}
// The signature is Ed25519 over update_statement(version, platform, SHA-256 of the package), so a
// package signed for one version or platform is refused for any other.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostl::platform {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // feed addresses, tried in order until one answers
  std::string pubkey;                  // Base64 of the two-line public key text
  std::string install_mode;
  std::string current_version;
  std::string platform;                // the feed entry to use, e.g. "linux-x86_64"
  std::uint64_t max_package_bytes = 256ull << 20;
  std::string protocols = "https";     // the schemes the client may use, redirects included
  std::filesystem::path work_dir;      // private folder (0700) for downloads and unpacking
  std::filesystem::path program;       // the running program's file, replaced by an install
  // Starts the installed program in place of this one; returns only on failure. Empty: the
  // platform's own (on Linux: exec of `program` with the same arguments).
  std::function<std::string(const std::filesystem::path&)> restart;
};

struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // Base64, as the feed gives it
};

using PublicKey = std::array<unsigned char, 32>;

// A host under ".invalid" can never resolve: such an address is a placeholder and is never asked.
bool placeholder_address(std::string_view url);

// Semantic versions (MAJOR.MINOR.PATCH with an optional "-pre.release" and "+build"): <0, 0, >0;
// none when either text isn't one.
std::optional<int> compare_versions(std::string_view a, std::string_view b);
// The text the package's signature covers.
std::string update_statement(std::string_view version, std::string_view platform, std::string_view sha256_hex);
// The key from its text form: Base64 of "untrusted comment: ...\n<Base64 of "Ed", 8-byte id, 32-byte key>\n".
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
// Whether `signature_b64` is the key's signature of `package` as `version` for `platform`.
bool verify_package(const PublicKey& key, std::string_view version, std::string_view platform,
                    std::string_view package, std::string_view signature_b64);
// The platform entry of this build ("linux-x86_64" here).
std::string native_update_platform();

class SelfUpdater {
 public:
  explicit SelfUpdater(UpdaterConfig config, PublicKey key);
  // Asks the feeds in order; none when the first that answers offers nothing newer.
  std::expected<std::optional<UpdateInfo>, std::string> check() const;
  // The package, whole, once its signature verified; the download stops at the size cap.
  std::expected<std::string, std::string> download(const UpdateInfo& update) const;
  // Verifies again, replaces the program's file and restarts; returns only on failure, leaving
  // the program's file as it was.
  std::expected<void, std::string> install(const UpdateInfo& update, const std::string& package) const;

  const UpdaterConfig& config() const { return config_; }

 private:
  std::expected<std::string, std::string> fetch(const std::string& url, const char* accept,
                                                std::uint64_t limit) const;
  UpdaterConfig config_;
  PublicKey key_;
};

std::expected<std::unique_ptr<SelfUpdater>, std::string> make_self_updater(UpdaterConfig config);

// Where an install works inside `work_dir`.
inline constexpr const char* kPackageFile = "package.tar.gz";
inline constexpr const char* kUnpackFolder = "unpack";

// Installing on this system: unpacks `package` (a .tar.gz holding the program "ostrolune") into a
// fresh private folder under `work_dir` and answers the unpacked program's path.
std::expected<std::filesystem::path, std::string> unpack_update(const std::filesystem::path& work_dir,
                                                               const std::filesystem::path& package_file);
// Puts `new_program` in place of `program` with a rename in program's folder (executable).
std::expected<void, std::string> replace_program(const std::filesystem::path& new_program,
                                                 const std::filesystem::path& program);
// Removes what an install leaves once its new program has started: the package and the unpack
// folder in `work_dir`, and the old program's links beside `program` (left for a start that
// fails) of ended processes and of this one, whose id an install's restart keeps. Run at start,
// before any install; answers the bytes freed.
std::uint64_t sweep_update_leftovers(const std::filesystem::path& work_dir, const std::filesystem::path& program);
// The running program's file.
std::filesystem::path running_program();
// Replaces this process with `program`, with the arguments it was started with; the error text
// when that fails.
std::string restart_program(const std::filesystem::path& program);

}  // namespace ostl::platform
