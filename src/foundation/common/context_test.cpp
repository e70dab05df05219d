/*
 * Checks the application context value by value, then the asset tables that supply the pages. The
 * context tests pass in the placeholder table, so they run without a built front end. The embedded
 * table is walked key by key, and script hashes computed here from the unpacked bytes are compared
 * with those it lists for a page. One test carries the context's assets and policy into a running
 * page server and reads the headers back over HTTP. Tests that need the real pages skip themselves
 * when the placeholder was built in.
 */
#include "common/context.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <regex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/testing.hpp"
#include "core/encode.hpp"
#include "core/hash.hpp"
#include "platform/words.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/csp.hpp"
#include "shell/page_server.hpp"

namespace ostl::common {
namespace {

TEST(AppContext, Identity) {
  auto ctx = build_app_context(placeholder_assets());
  EXPECT_EQ(ctx.product_name, "Ostrolune");
  // The project's version, read into its three numbers, and the one the front end's package gives.
  EXPECT_EQ(ctx.version, OSTL_VERSION);
  // Joining the parsed numbers must give the text back, so a version such as "1.02.3" fails here:
  // it parses as 1, 2, 3 and prints as "1.2.3".
  EXPECT_EQ(fmt::format("{}.{}.{}", ctx.semver.major, ctx.semver.minor, ctx.semver.patch), ctx.version);
  // Read from the source tree while the test runs, so the checkout must still be at
  // OSTL_SOURCE_DIR.
  const auto package = nlohmann::json::parse(testing::read(std::filesystem::path(OSTL_SOURCE_DIR) / "front" / "package.json"));
  EXPECT_EQ(package.at("version").get<std::string>(), ctx.version);
  EXPECT_EQ(ctx.identifier, "com.ostrolune.app");
  EXPECT_EQ(ctx.description, "Ostrolune - easy file converting");
}

TEST(AppContext, MainWindowOpensCentredWithItsMinimum) {
  auto ctx = build_app_context(placeholder_assets());
  // Fatal on a mismatch, because the next line indexes the list. The flash window is not counted:
  // flash_window_def describes it separately.
  ASSERT_EQ(ctx.windows.size(), 4u);
  const shell::WindowDef& main = ctx.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Ostrolune");
  EXPECT_EQ(main.size, (shell::Size{1120, 760}));
  ASSERT_TRUE(main.min_size);
  EXPECT_EQ(*main.min_size, (shell::Size{900, 620}));
  EXPECT_TRUE(main.centred && main.resizable && main.decorations && main.shadow && main.visible && main.focused);
  EXPECT_FALSE(main.transparent || main.always_on_top || main.skip_taskbar);
}

TEST(AppContext, PanelsAreHiddenFramelessAndOnTop) {
  auto ctx = build_app_context(placeholder_assets());
  struct Want {
    std::string label, page, title;
    shell::Size size;
    bool focused;
  };
  // In the order window_defs returns them after the main window; want[i] is compared with
  // windows[i + 1], so moving a panel breaks the test.
  const std::vector<Want> want = {{"wheel", "wheel.html", "Ostrolune wheel", {1240, 640}, false},
                                  {"gallery", "gallery.html", "Ostrolune gallery", {1400, 300}, true},
                                  {"search", "search.html", "Ostrolune search", {780, 560}, true}};
  ASSERT_EQ(ctx.windows.size(), want.size() + 1);
  for (std::size_t i = 0; i < want.size(); ++i) {
    const shell::WindowDef& d = ctx.windows[i + 1];
    SCOPED_TRACE(d.label);
    EXPECT_EQ(d.label, want[i].label);
    EXPECT_EQ(d.page, want[i].page);
    EXPECT_EQ(d.title, want[i].title);
    EXPECT_EQ(d.size, want[i].size);
    EXPECT_EQ(d.focused, want[i].focused);
    EXPECT_FALSE(d.min_size);
    // One flag set to true is enough to fail this line, while the next line needs all of its flags
    // set.
    EXPECT_FALSE(d.centred || d.resizable || d.decorations || d.shadow || d.visible);
    EXPECT_TRUE(d.transparent && d.always_on_top && d.skip_taskbar);
  }
}

TEST(AppContext, PolicyNamesThePageServersOriginWhereTheLocalOriginsBelong) {
  auto ctx = build_app_context(placeholder_assets());
  // The whole text is compared, so the order of directives and of the sources inside them counts.
  // With the last three arguments empty, no hash or nonce appears; the origin shows up in the
  // image, media and connect directives alone.
  EXPECT_EQ(shell::build_csp(ctx.csp, "http://127.0.0.1:4000", {}, {}, {}),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: asset: http://127.0.0.1:4000; "
            "media-src 'self' blob: asset: http://127.0.0.1:4000; font-src 'self' data:; "
            "connect-src 'self' ipc: http://127.0.0.1:4000; object-src 'none'; base-uri 'none'; "
            "form-action 'none'; frame-src 'none'");
}

TEST(AppContext, UpdaterSettings) {
  auto ctx = build_app_context(placeholder_assets());
  ASSERT_EQ(ctx.updater.endpoints.size(), 2u);
  for (const auto& e : ctx.updater.endpoints) {
    EXPECT_TRUE(e.starts_with("https://")) << e;
    EXPECT_TRUE(e.ends_with("/download/latest.json")) << e;
  }
  EXPECT_NE(ctx.updater.endpoints[0], ctx.updater.endpoints[1]);
  EXPECT_EQ(ctx.updater.install_mode, "quiet");
  // The key is the Base64 of a two-line key file: a comment line and the key line.
  ASSERT_EQ(ctx.updater.pubkey.size(), 152u);
  auto file = core::encode::base64_decode(ctx.updater.pubkey);
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(file->size(), 114u);
  // The comment line fills bytes 0 to 55 and its line break is byte 56. The key line therefore
  // starts at 57, and 57 + 56 characters + a final line break make the 114 bytes.
  EXPECT_EQ(file->find('\n'), 56u);
  EXPECT_EQ(file->back(), '\n');
  auto key = core::encode::base64_decode(file->substr(57, 56));
  ASSERT_TRUE(key.has_value());
  // 56 characters without padding decode to 56 / 4 * 3 = 42 bytes, the first two being the
  // algorithm tag.
  EXPECT_EQ(key->size(), 42u);
  EXPECT_EQ(key->substr(0, 2), "Ed");
}

TEST(AppContext, CapabilityCoversTheFivePagesAndFourSchemes) {
  auto ctx = build_app_context(placeholder_assets());
  EXPECT_EQ(ctx.capability.windows, (std::vector<std::string>{"flash", "gallery", "main", "search", "wheel"}));
  EXPECT_EQ(ctx.capability.opener_urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  // A set, since the order of the permissions does not matter here, unlike the window and address
  // lists above, which are compared in order.
  const std::set<std::string> granted(ctx.capability.permissions.begin(), ctx.capability.permissions.end());
  EXPECT_TRUE(granted.contains("dialog:allow-open"));
  // Pins the narrow grant: pages get the open dialog by its own name and not the dialog plugin's
  // default set.
  EXPECT_FALSE(granted.contains("dialog:default"));
}

// Builds the source expression a Content-Security-Policy uses for a script. The Base64 is taken
// over the 32 raw digest bytes, not over their hex text, which gives 44 characters between the
// prefix and the closing quote.
std::string script_source(std::string_view bytes) {
  auto d = core::hash::sha256(bytes);
  return "'sha256-" + core::encode::base64({reinterpret_cast<const char*>(d.data()), d.size()}) + "'";
}

// The table built into this program: from the front end's build, or the placeholder page.
TEST(EmbeddedAssets, EveryKeyIsFoundAndDecompressesToItsSize) {
  const shell::EmbeddedAssetData& data = shell::built_in_asset_data();
  auto table = embedded_assets();
  ASSERT_FALSE(data.assets.entries.empty());
  // Rounds up to one displacement for every five keys: 5 entries need 1, 6 entries need 2.
  EXPECT_EQ(data.assets.displacements.size(), (data.assets.entries.size() + 4) / 5);
  std::vector<std::string> scripts, pages;
  for (const auto& e : data.assets.entries) {
    auto bytes = table->get(e.key);
    ASSERT_TRUE(bytes) << e.key;
    // The recorded size is that of the unpacked content, so a damaged or cut-off entry shows here.
    EXPECT_EQ(bytes->size(), e.size) << e.key;
    // Hashes are collected from the bytes the table hands out, which are the bytes a browser would
    // hash.
    if (e.key.ends_with(".js")) scripts.push_back(script_source(*bytes));
    if (e.key.ends_with(".html")) {
      pages.emplace_back(e.key);
      EXPECT_TRUE(shell::perfect_hash_find(data.pages, e.key)) << e.key;
    }
    // Neighbours of a key are not keys.
    EXPECT_FALSE(table->get(std::string(e.key) + "x"));
    // Drops the leading slash, as in "index.html" for "/index.html". A perfect hash can send an
    // unknown string to an occupied slot, so the lookup must compare the stored key as well.
    EXPECT_FALSE(table->get(e.key.substr(1)));
  }
  // Each page was found in the page table above, so equal counts mean that it holds no further
  // entries.
  EXPECT_EQ(data.pages.entries.size(), pages.size());
  EXPECT_TRUE(table->get("/index.html"));
  EXPECT_FALSE(table->get("/not-in-the-table.html"));
  for (const auto& page : pages) {
    std::vector<std::string> got;
    for (const auto& h : table->page_hashes(page)) {
      EXPECT_EQ(h.kind, shell::HashRecord::Kind::Script);
      got.push_back(h.source);
    }
    // Both sides are sorted because the table's order need not match the order of the walk. A page
    // must list the hashes of all scripts in the table, not just those it loads; with no scripts,
    // both lists are empty.
    std::sort(got.begin(), got.end());
    std::sort(scripts.begin(), scripts.end());
    EXPECT_EQ(got, scripts) << page;
  }
}

bool front_end_built() { return !std::string_view(OSTL_ASSETS_FROM).ends_with("placeholder"); }

TEST(EmbeddedAssets, FrontEndBuildHasTheFivePagesAndTheirScriptHashes) {
  if (!front_end_built()) GTEST_SKIP() << "built with the placeholder page";
  const shell::EmbeddedAssetData& data = shell::built_in_asset_data();
  for (auto page : {"/index.html", "/wheel.html", "/gallery.html", "/search.html", "/flash.html"}) {
    EXPECT_TRUE(shell::perfect_hash_find(data.pages, page)) << page;
  }
  EXPECT_EQ(data.script_hashes.size(), 6u);

  auto ctx = build_app_context(embedded_assets());
  // Declared before the server, so it is destroyed after it.
  shell::EventHub hub;
  shell::PageServerConfig config;
  config.key = "rB7ws>qQ3dEkxP0v/4uZ";
  config.assets = ctx.assets;
  config.csp = ctx.csp;
  shell::PageServer server(std::move(config), hub);
  auto port = server.start();
  ASSERT_TRUE(port) << port.error();
  httplib::Client c("127.0.0.1", *port);
  std::string hashes;
  // Joined in the table's order, each with a space in front, to give "script-src 'self' 'sha256-A'
  // 'sha256-B';". The semicolon in the search below shows that no other source follows.
  for (const auto& h : data.script_hashes) hashes += " " + std::string(h.source);
  // Mixes the root, names without an ending and a full file name, so the server's mapping of paths
  // to pages is covered too.
  for (auto path : {"/", "/wheel", "/gallery.html", "/search", "/flash"}) {
    auto r = c.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("script-src 'self'" + hashes + ";"),
              std::string::npos)
        << path;
  }
  std::vector<std::string> nonces;
  // Loads the same page twice: the nonce in the body must match the header of its own response,
  // and must differ between the two loads.
  for (int load = 0; load < 2; ++load) {
    auto r = c.Get("/flash.html");
    ASSERT_TRUE(r);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r->body, m, std::regex(R"re(<style nonce="(\d+)">)re")));
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("style-src 'self' 'unsafe-inline' 'nonce-" +
                                                                  m[1].str() + "';"),
              std::string::npos);
    // Stored as a string because the match only points into this response's body, which is gone
    // after the round.
    nonces.push_back(m[1]);
  }
  EXPECT_NE(nonces[0], nonces[1]);
  server.stop();
}

// The pages say what a Linux user reads, from the platform's table of words.
TEST(EmbeddedAssets, PagesUseThePlatformsWords) {
  if (!front_end_built()) GTEST_SKIP() << "built with the placeholder page";
  auto ctx = build_app_context(embedded_assets());
  for (auto page : {"/index.html", "/wheel.html", "/gallery.html", "/search.html", "/flash.html"}) {
    auto html = ctx.assets->get(page);
    ASSERT_TRUE(html) << page;
    // A token left in the page means that its word was not filled in.
    EXPECT_EQ(html->find("%word:"), std::string::npos) << page;
  }
  // The page sources never write a platform word out: it comes from the table, through its token.
  const std::filesystem::path front = std::filesystem::path(OSTL_SOURCE_DIR) / "front";
  std::vector<std::filesystem::path> sources;
  for (const auto& entry : std::filesystem::directory_iterator(front)) {
    if (entry.path().extension() == ".html") sources.push_back(entry.path());
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(front / "src")) {
    if (entry.path().extension() == ".js") sources.push_back(entry.path());
  }
  // Without this, a wrong folder would leave nothing to scan and the test would pass.
  ASSERT_FALSE(sources.empty());
  for (const auto& path : sources) {
    const std::string source = testing::read(path);
    for (const auto& [key, text] : platform::platform_words()) {
      // "Super" is also the browser's name of that key, which the key fields must recognise.
      if (key == "superKey") continue;
      // A plain substring search: a word inside a longer one, or in a source comment, counts as
      // written out too.
      EXPECT_EQ(source.find(text), std::string::npos) << path << " writes out " << key;
    }
  }
  // Can be dereferenced directly, as the loop above has already required this page. These checks
  // show that the words really arrive, beyond the tokens being gone.
  const auto main = *ctx.assets->get("/index.html");
  EXPECT_NE(main.find(std::string(platform::platform_word(platform::Word::StartAtLogin))), std::string::npos);
  EXPECT_NE(main.find("Select files in " + std::string(platform::platform_word(platform::Word::FileManager))),
            std::string::npos);
}

TEST(PlaceholderAssets, ServesOneScriptFreePage) {
  auto assets = placeholder_assets();
  auto page = assets->get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("not built"), std::string::npos);
  EXPECT_EQ(page->find("<script"), std::string::npos);
  EXPECT_FALSE(assets->get("/wheel.html"));
  // Matches the page having no script: there is nothing to list.
  EXPECT_TRUE(assets->page_hashes("/index.html").empty());
}

}  // namespace
}  // namespace ostl::common
