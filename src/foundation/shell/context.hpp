#pragma once
// The build-time description of the program that the shell reads once at start.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/assets.hpp"
#include "shell/window.hpp"

namespace ostl::shell {

// The CSP source that the page server replaces with its own origin.
inline constexpr const char* kOriginSource = "{origin}";

struct Version {
  int major = 0, minor = 0, patch = 0;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string install_mode;
  // Packages above this size are not downloaded.
  std::uint64_t max_package_bytes = 256ull << 20;
  // What the updater's HTTP client may speak, redirects included.
  std::string protocols = "https";
};

// Web Push to paired phones: the operator contact that push services see in every token, and the
// outside secure page that subscribes a phone's browser (its address, then the one to use when
// that doesn't answer).
struct PushSettings {
  std::string contact;
  std::string page;
  std::string fallback_page;
};

// The shell's built-in commands that pages may call. The page server serves none of them (a page
// reaches only the program's own commands), so nothing beyond this grant is ever reachable.
struct Capability {
  std::string name;
  std::vector<std::string> windows;      // labels it applies to
  std::vector<std::string> permissions;  // permission sets, "event:default", "dialog:allow-open"
  std::vector<std::string> opener_urls;  // patterns the opener accepts, "https://*"
};

struct AppContext {
  std::string product_name;
  std::string version;
  Version semver;
  std::string identifier;
  std::string description;
  std::vector<WindowDef> windows;  // created at start, in this order
  // Content security policy: directives in order, each the directive name and its sources. The
  // source "{origin}" stands for the local web origin of the asset and command channels; the page
  // server writes its own origin there ("http://127.0.0.1:39211").
  std::vector<std::pair<std::string, std::vector<std::string>>> csp;
  Capability capability;
  UpdaterSettings updater;
  PushSettings push;
  std::shared_ptr<const AssetTable> assets;
};

}  // namespace ostl::shell
