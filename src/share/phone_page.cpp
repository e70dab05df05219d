/*
 * Answers three fixed paths: the manifest from a constant, the page and the icon from the built-in
 * assets. phone_resource maps the public path to an asset key, so asking for /phone.html itself
 * finds nothing, and it fills the push addresses into the page on each request.
 * notifications_on_page needs no asset.
 */
#include "share/phone_page.hpp"

#include "share/requests.hpp"
#include "shell/context.hpp"
#include "shell/embedded_assets.hpp"

namespace ostl::share {

namespace {

// start_url and the icon's src must stay paths that phone_resource answers.
constexpr std::string_view kManifest =
    R"({"name":"Ostrolune","short_name":"Ostrolune","start_url":"/","display":"standalone",)"
    R"("background_color":"#e8eeeb","theme_color":"#2fcf7f",)"
    R"("icons":[{"src":"/icon.png","sizes":"256x256","type":"image/png"}]})";

// Where the page's meta element takes the push page's addresses, separated by a blank.
constexpr std::string_view kPushPagesSlot = "{push-pages}";

// Text that stays inside a double-quoted HTML attribute.
std::string attribute_text(std::string_view s) {
  // The input is read once, character by character, so the ampersands that the replacements add
  // aren't escaped again.
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// The page and its icon come from the front end built into the program.
std::optional<std::string> built_in(std::string_view key) {
  // Built on the first call and shared by later ones.
  static const shell::PerfectHashAssetTable table(shell::built_in_asset_data());
  return table.get(key);
}

}  // namespace

std::optional<platform::http::Response> phone_resource(std::string_view path, const shell::PushSettings& push) {
  if (path == "/manifest.json") return respond_with_type(std::string(kManifest), "application/manifest+json");
  const char* key = path == "/" ? "/phone.html" : path == "/icon.png" ? "/phone-icon.png" : nullptr;
  if (!key) return std::nullopt;
  auto bytes = built_in(key);
  // An asset absent from the table is answered like an unknown path.
  if (!bytes) return std::nullopt;
  if (path != "/") return respond_with_type(std::move(*bytes), "image/png");
  if (auto at = bytes->find(kPushPagesSlot); at != std::string::npos) {
    // Escaping leaves the separating blank as it is. Only the first slot is replaced, and a page
    // without one is served unchanged.
    bytes->replace(at, kPushPagesSlot.size(), attribute_text(push.page + " " + push.fallback_page));
  }
  return respond_with_type(std::move(*bytes), "text/html; charset=utf-8");
}

std::string notifications_on_page() {
  return "<!doctype html><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
         "<body style=\"font:18px system-ui;padding:40px 24px;text-align:center;background:#e8eeeb;color:#14231e\">"
         "<h1 style=\"font-size:28px\">Notifications are on.</h1>"
         "<p>When your PC sends you something, you'll get a notification. Tap it to pick it up.</p>"
         "<p><a href=\"/\" style=\"color:#128a4f;font-weight:700\">Back to Ostrolune</a></p></body>";
}

}  // namespace ostl::share
