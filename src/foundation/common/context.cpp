#include "common/context.hpp"

#include <charconv>
#include <map>
#include <stdexcept>
#include <string>

#include "common/services.hpp"
#include "platform/paths.hpp"
#include "shell/embedded_assets.hpp"

namespace ostl::common {

namespace {

constexpr std::string_view kVersion = OSTL_VERSION;  // the project version CMake gives
constexpr std::string_view kDescription = "Ostrolune - easy file converting";

// Deployment values, all here. The hosts below are placeholders that resolve nowhere; a release build
// replaces them with the maker's update host and its static mirror.
const char* const kUpdateEndpoints[] = {
    "https://updates.ostrolune.invalid/download/latest.json",
    "https://mirror.ostrolune.invalid/download/latest.json",
};
// Placeholder signing key in the expected form (Base64 of the two-line key file: comment line,
// then algorithm tag "Ed", key id and key, all zero). No real signature verifies against it.
constexpr std::string_view kUpdatePubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDAwMDAwMDAwMDAwMDAwMDAKUldRQUFBQUFBQUFBQUFB"
    "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUEK";
constexpr std::string_view kInstallMode = "quiet";
// Web Push: the contact push services see, and the page that subscribes a phone, with its mirror.
constexpr std::string_view kPushContact = "mailto:push@ostrolune.app";
constexpr std::string_view kPushPage = "https://push.ostrolune.app";
constexpr std::string_view kPushFallbackPage = "https://ostrolune.github.io/push";

shell::Version parse_version(std::string_view text) {
  shell::Version v;
  int* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || (i < 2 && (next == end || *next != '.')) || (i == 2 && next != end)) {
      throw std::invalid_argument("bad version text " + std::string(text));
    }
    p = next + 1;
  }
  return v;
}

std::vector<shell::WindowDef> window_defs() {
  shell::WindowDef main;
  main.label = "main";
  main.page = "index.html";
  main.title = kProductName;
  main.size = {1120, 760};
  main.min_size = shell::Size{900, 620};
  main.centred = true;
  main.resizable = true;
  main.decorations = true;
  main.transparent = false;
  main.shadow = true;
  main.always_on_top = false;
  main.skip_taskbar = false;
  main.visible = true;
  main.focused = true;

  // The three panels draw their own backgrounds and stay hidden until the back end shows them.
  auto panel = [](std::string label, std::string page, std::string title, shell::Size size, bool focused) {
    shell::WindowDef d;
    d.label = std::move(label);
    d.page = std::move(page);
    d.title = std::move(title);
    d.size = size;
    d.centred = false;
    d.resizable = false;
    d.decorations = false;
    d.transparent = true;
    d.shadow = false;
    d.always_on_top = true;
    d.skip_taskbar = true;
    d.visible = false;
    d.focused = focused;
    return d;
  };
  // The wheel is hit-tested where the back end places it, so it must be drawn exactly there.
  shell::WindowDef wheel = panel("wheel", "wheel.html", "Ostrolune wheel", {1240, 640}, false);
  wheel.exact_position = true;
  wheel.kept_ready = true;
  // The gallery and the search window are drawn as one box with the glass's rounded corners.
  shell::WindowDef gallery = panel("gallery", "gallery.html", "Ostrolune gallery", {1400, 300}, true);
  shell::WindowDef search = panel("search", "search.html", "Ostrolune search", {780, 560}, true);
  gallery.corner_radius = search.corner_radius = 22;
  // Both open on the monitor under the pointer: the gallery sliding in at its top, the search
  // window centred across it.
  gallery.placed = search.placed = true;
  return {main, wheel, gallery, search};
}

std::vector<std::pair<std::string, std::vector<std::string>>> csp() {
  const std::string origin(shell::kOriginSource);  // the page server writes its own origin here
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "blob:", "asset:", origin}},
      {"media-src", {"'self'", "blob:", "asset:", origin}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src", {"'self'", "ipc:", origin}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'none'"}},
      {"form-action", {"'none'"}},
      {"frame-src", {"'none'"}},
  };
}

shell::Capability capability() {
  return {
      "pages",
      {"flash", "gallery", "main", "search", "wheel"},
      {"app:default", "event:default", "image:default", "menu:default", "path:default", "resources:default",
       "tray:default", "webview:default", "window:default", "dialog:allow-open", "opener:default"},
      {"mailto:*", "tel:*", "http://*", "https://*"},
  };
}

class PlaceholderAssets final : public shell::AssetTable {
 public:
  std::optional<std::string> get(std::string_view key) const override {
    auto it = files_.find(key);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<shell::HashRecord> page_hashes(std::string_view) const override { return {}; }

 private:
  std::map<std::string, std::string, std::less<>> files_{
      {"/index.html",
       "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Ostrolune</title></head>\n"
       "<body><p>Ostrolune is running, but its front end is not built into this program.</p></body>\n</html>\n"},
  };
};

}  // namespace

shell::WindowDef flash_window_def() {
  shell::WindowDef def;
  def.label = "flash";
  def.page = "flash.html";
  def.title = "Ostrolune";
  def.size = {200, 60};
  def.resizable = false;
  def.decorations = false;
  def.transparent = true;
  def.shadow = false;
  def.always_on_top = true;
  def.skip_taskbar = true;
  def.visible = false;
  def.focused = false;
  def.exact_position = true;
  return def;
}

shell::AppContext build_app_context(std::shared_ptr<const shell::AssetTable> assets) {
  shell::AppContext ctx;
  ctx.product_name = kProductName;
  ctx.version = std::string(kVersion);
  ctx.semver = parse_version(kVersion);
  ctx.identifier = platform::kAppIdentifier;
  ctx.description = std::string(kDescription);
  ctx.windows = window_defs();
  ctx.csp = csp();
  ctx.capability = capability();
  for (const char* endpoint : kUpdateEndpoints) ctx.updater.endpoints.emplace_back(endpoint);
  ctx.updater.pubkey = std::string(kUpdatePubkey);
  ctx.updater.install_mode = std::string(kInstallMode);
  ctx.push = {std::string(kPushContact), std::string(kPushPage), std::string(kPushFallbackPage)};
  ctx.assets = std::move(assets);
  return ctx;
}

std::shared_ptr<const shell::AssetTable> embedded_assets() {
  return std::make_shared<shell::PerfectHashAssetTable>(shell::built_in_asset_data());
}

std::shared_ptr<const shell::AssetTable> placeholder_assets() { return std::make_shared<PlaceholderAssets>(); }

}  // namespace ostl::common
