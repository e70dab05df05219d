#include "share/phone_page.hpp"

#include "core/encode.hpp"
#include "core/hash.hpp"
#include "share/requests.hpp"
#include "shell/context.hpp"
#include "shell/embedded_assets.hpp"

namespace ostl::share {

namespace {

constexpr std::string_view kManifest =
    R"({"name":"Ostrolune","short_name":"Ostrolune","start_url":"/","display":"standalone",)"
    R"("background_color":"#e8eeeb","theme_color":"#2fcf7f",)"
    R"("icons":[{"src":"/icon.png","sizes":"256x256","type":"image/png"}]})";

// Where the page's meta element takes the push page's addresses, separated by a blank.
constexpr std::string_view kPushPagesSlot = "{push-pages}";

// Text that stays inside a double-quoted HTML attribute.
std::string attribute_text(std::string_view s) {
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
  static const shell::PerfectHashAssetTable table(shell::built_in_asset_data());
  return table.get(key);
}

// "'sha256-...'" of each element `tag` of the page holds inline, in page order.
std::string inline_hashes(std::string_view page, std::string_view open, std::string_view close) {
  std::string out;
  for (auto at = page.find(open); at != std::string_view::npos; at = page.find(open, at)) {
    const auto start = page.find('>', at);
    const auto end = start == std::string_view::npos ? start : page.find(close, start);
    if (end == std::string_view::npos) break;
    const auto digest = core::hash::sha256(page.substr(start + 1, end - start - 1));
    out += " 'sha256-" + core::encode::base64(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) + "'";
    at = end;
  }
  return out;
}

// The origin ("https://host:port") of an address; empty when it has none.
std::string origin_of(std::string_view address) {
  const auto scheme = address.find("://");
  if (scheme == std::string_view::npos) return {};
  return std::string(address.substr(0, address.find('/', scheme + 3)));
}

void add_page_policy(platform::http::Response& r, const std::string& policy) {
  r.headers.push_back({"Content-Security-Policy", policy});
  r.headers.push_back({"X-Frame-Options", "DENY"});
  r.headers.push_back({"X-Content-Type-Options", "nosniff"});
  r.headers.push_back({"Referrer-Policy", "no-referrer"});
}

}  // namespace

std::string phone_page_policy(std::string_view page, const shell::PushSettings& push) {
  // The page's own script and style, its icon and pictures from its server, requests to its
  // server and a probe of the push page; nothing else, and never inside another page's frame.
  std::string connect = "'self'";
  for (const std::string& address : {push.page, push.fallback_page}) {
    if (std::string o = origin_of(address); o.starts_with("https://")) connect += " " + o;
  }
  return "default-src 'none'; script-src" + inline_hashes(page, "<script", "</script>") +
         "; style-src" + inline_hashes(page, "<style", "</style>") +
         "; img-src 'self'; connect-src " + connect +
         "; manifest-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

void add_notifications_page_policy(platform::http::Response& r) {
  add_page_policy(r, "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; "
                     "frame-ancestors 'none'");
}

std::optional<platform::http::Response> phone_resource(std::string_view path, const shell::PushSettings& push) {
  if (path == "/manifest.json") return respond_with_type(std::string(kManifest), "application/manifest+json");
  const char* key = path == "/" ? "/phone.html" : path == "/icon.png" ? "/phone-icon.png" : nullptr;
  if (!key) return std::nullopt;
  auto bytes = built_in(key);
  if (!bytes) return std::nullopt;
  if (path != "/") return respond_with_type(std::move(*bytes), "image/png");
  if (auto at = bytes->find(kPushPagesSlot); at != std::string::npos) {
    bytes->replace(at, kPushPagesSlot.size(), attribute_text(push.page + " " + push.fallback_page));
  }
  const std::string policy = phone_page_policy(*bytes, push);
  auto r = respond_with_type(std::move(*bytes), "text/html; charset=utf-8");
  add_page_policy(r, policy);
  return r;
}

std::string notifications_on_page() {
  return "<!doctype html><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
         "<body style=\"font:18px system-ui;padding:40px 24px;text-align:center;background:#e8eeeb;color:#14231e\">"
         "<h1 style=\"font-size:28px\">Notifications are on.</h1>"
         "<p>When your PC sends you something, you'll get a notification. Tap it to pick it up.</p>"
         "<p><a href=\"/\" style=\"color:#128a4f;font-weight:700\">Back to Ostrolune</a></p></body>";
}

}  // namespace ostl::share
