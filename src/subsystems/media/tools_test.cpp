/*
 * Checks how an FFmpeg program is found or downloaded, from the caller's answer down to the files
 * left in the tools folder. Each fixture test gets a temporary folder, a local TLS server
 * answering from a table of routes, and a PATH without ffmpeg, so a lookup falls through to the
 * download unless the test puts a copy in its way. Tests fill the routes, build settings whose
 * digest matches the bytes they choose, call ensure_video_tools, then compare the answer, the
 * progress reports, the request count and the folder's listing. PATH and the remembered ready
 * answers are process-wide, so tests restore or clear them.
 */
#include <future>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "common/testing.hpp"
#include "core/files.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"
#include "media/media.hpp"
#include "media/test_support.hpp"
#include "platform/tls_test_server.hpp"

namespace ostl::media {
namespace {

using namespace testing;
using platform::testing::make_test_certificate;
using platform::testing::Reply;
using platform::testing::TlsServer;

// A ZIP archive of (name, content) entries, in order.
std::string make_zip(const fs::path& scratch, const std::vector<std::pair<std::string, std::string>>& entries) {
  const fs::path file = scratch / "made.zip";
  // ZIP_EXCL refuses an existing file, and the table test builds one archive per case under this
  // same name.
  fs::remove(file);
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
  // An empty string means failure; callers that care assert on it, since an archive with entries
  // is never empty.
  if (!z) return {};
  for (const auto& [name, content] : entries) {
    if (name.ends_with('/')) {
      zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // The last argument 0 leaves the buffer with the caller: libzip reads it only in zip_close, so
    // `entries` must stay alive until then.
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  }
  zip_close(z);
  return read_file(file);
}

// Members are destroyed in reverse order, so PATH comes back first and the server goes before
// `routes` and `mu`, which its handler uses. Keep `server` declared after both. `tools` is only a
// path here: nothing creates it, so tests can also check that a call left it missing.
struct Provisioning : ::testing::Test {
  common::testing::TempDir dir;
  fs::path tools = dir.path() / "appdata" / "tools";
  fs::path empty_path_dir = dir.path() / "nothing-on-path";
  std::mutex mu;
  std::map<std::string, Reply> routes;  // by request path
  std::unique_ptr<TlsServer> server;
  std::unique_ptr<PathGuard> path;
  std::vector<std::string> reported;

  void SetUp() override {
    ASSERT_TRUE(make_test_certificate(dir.path()));
    fs::create_directories(empty_path_dir);
    server = std::make_unique<TlsServer>(dir.path(), [this](const std::string& p) {
      std::lock_guard g(mu);
      auto it = routes.find(p);
      // A route nobody served answers 404, which lets a test ask for a download that must fail, as
      // with "/none".
      return it == routes.end() ? Reply{404, "<html>not here</html>"} : it->second;
    });
    // No ffmpeg on the search path, so every call that finds no local copy downloads.
    path = std::make_unique<PathGuard>(empty_path_dir.string());
  }

  // The digest is taken from `archive`, not from what the route serves, so passing other bytes
  // than those served sets up a mismatch. Trust comes from the test certificate SetUp made. The
  // short low-speed time makes a stalled transfer fail after about two seconds.
  DownloadSettings settings(const std::string& route, const std::string& archive) {
    DownloadSettings s = default_download_settings();
    s.url = server->url(route);
    s.sha256 = core::hash::sha256_hex(archive);
    s.ca_file = (dir.path() / "cert.pem").string();
    s.connect_timeout_s = 5;
    s.low_speed_s = 2;
    s.total_timeout_s = 30;
    return s;
  }
  void serve(const std::string& route, Reply r) {
    std::lock_guard g(mu);
    routes[route] = std::move(r);
  }
  Progress progress() {
    return [this](std::string_view t) { reported.emplace_back(t); };
  }
};

// Wraps a detail just as the code under test does. Tests also use failed("") as the common prefix
// of download errors, which works only while the detail stands at the end of kDownloadFailedText.
std::string failed(std::string_view detail) { return fmt::format(fmt::runtime(kDownloadFailedText), detail); }

TEST_F(Provisioning, ArchivesAndWhatTheyLeave) {
  const std::string program = "#!/bin/sh\necho real\n";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    bool wrong_digest = false;
    std::optional<std::string> error;     // the whole answer when it fails
    // Compared as a complete listing, so a leftover ".part" or ".download.zip" fails the case too.
    std::vector<std::string> left;        // the tools folder afterwards
    std::string unpacked = {};            // the content of the program, when made
  };
  // Entries match by exact base name, the text after the last slash. "ffmpeg-7.0/bin/ffmpeg" gives
  // "ffmpeg" and is unpacked, while "bin/ffmpeg/" gives an empty base and "bin/FFMPEG" differs in
  // case. With two matches the first in archive order wins.
  const std::vector<Case> cases = {
      {"good", {{"ffmpeg-7.0/", ""}, {"ffmpeg-7.0/README", "x"}, {"ffmpeg-7.0/bin/ffmpeg", program}}, false,
       std::nullopt, {"ffmpeg"}, program},
      {"at the top", {{"ffmpeg", "top"}}, false, std::nullopt, {"ffmpeg"}, "top"},
      {"two entries", {{"a/bin/ffmpeg", "first"}, {"b/bin/ffmpeg", "second"}}, false, std::nullopt, {"ffmpeg"}, "first"},
      {"wrong digest", {{"bin/ffmpeg", program}}, true, failed(kDigestMismatchText), {}},
      {"no entry",
       {{"bin/ffprobe", "p"}, {"bin/FFMPEG", "p"}, {"bin/ffmpeg.exe", "p"}, {"bin/ffmpeg/", ""}, {"bin/xffmpeg", "p"}},
       false, failed(kNotInDownloadText), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A program left by the case before would be answered as the local copy, and nothing would be
    // downloaded.
    fs::remove_all(tools);
    reported.clear();
    const std::string archive = make_zip(dir.path(), c.entries);
    ASSERT_FALSE(archive.empty());
    serve("/ffmpeg.zip", Reply{200, archive});
    DownloadSettings s = settings("/ffmpeg.zip", c.wrong_digest ? archive + "x" : archive);
    // A digest of the usual length, so the refusal comes from comparing the digits and not from
    // the length check.
    if (c.wrong_digest) s.sha256 = core::hash::sha256_hex("something else");

    const auto got = ensure_video_tools(tools, progress(), s);
    // Progress is reported once before the request goes out, so failing cases report it as well.
    EXPECT_EQ(reported, std::vector<std::string>{std::string(kGettingToolsText)});
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *c.error);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, tools / "ffmpeg");
      EXPECT_EQ(read_file(tools / "ffmpeg"), c.unpacked);
      auto st = core::files::file_info(tools / "ffmpeg");
      ASSERT_TRUE(st);
      // The file is created as 0600 and made executable only after its whole content is on disk.
      EXPECT_EQ(st->permissions & 0777, 0755u);
    }
    EXPECT_EQ(names_in(tools), c.left);
  }
}

TEST_F(Provisioning, TheDigestIsOfTheArchiveAndEitherCase) {
  const std::string archive = make_zip(dir.path(), {{"bin/ffmpeg", "p"}});
  serve("/z", Reply{200, archive});
  DownloadSettings s = settings("/z", archive);
  s.sha256 = core::text::to_upper(s.sha256);
  const auto got = ensure_video_tools(tools, progress(), s);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(names_in(tools), std::vector<std::string>{"ffmpeg"});
}

// Two paths lead to an empty folder: either no body byte arrived, so the archive was never
// created, or the digest was refused and the archive removed. "stalled" differs: bytes were
// written before the transfer failed, and a failed fetch returns ahead of the removal, so the
// partial archive stays until a later download truncates it.
TEST_F(Provisioning, ServerFailures) {
  const std::string archive = make_zip(dir.path(), {{"bin/ffmpeg", "p"}});
  struct Case {
    std::string name;
    Reply reply;
    std::string error_has;
    std::vector<std::string> left;
    // 1 MiB leaves room for the stalled reply of about 100,000 bytes, so that case fails by its
    // speed and not by its size.
    std::uint64_t max_bytes = 1024 * 1024;
  };
  const std::vector<Case> cases = {
      {"error page", Reply{500, "<html>oops</html>"}, "500", {}},
      {"page instead of the archive", Reply{200, "<html>hello</html>"}, std::string(kDigestMismatchText), {}},
      {"empty body", Reply{200, ""}, std::string(kDigestMismatchText), {}},
      {"stalled", Reply{200, archive + std::string(100000, 'x'), "", 10}, "", {"ffmpeg.download.zip"}},
      {"too big", Reply{200, archive + std::string(4096, 'x')}, "", {}, 1024},
      {"redirect to http", Reply{302, "", "http://127.0.0.1:1/ffmpeg.zip"}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tools);
    serve("/f", c.reply);
    DownloadSettings s = settings("/f", archive);
    s.max_bytes = c.max_bytes;
    const auto got = ensure_video_tools(tools, progress(), s);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with(failed(""))) << got.error();
    // Some detail must follow the prefix, even where the case doesn't pin its wording.
    EXPECT_GT(got.error().size(), failed("").size());
    // An empty `error_has` is found in any text, so those cases rest on the two checks above.
    EXPECT_NE(got.error().find(c.error_has), std::string::npos) << got.error();
    EXPECT_EQ(names_in(tools), c.left);
  }
}

// The matching digest lets the junk through to unpack, where opening it fails; the archive is
// still removed afterwards.
TEST_F(Provisioning, ANonArchiveWithTheRightDigestGetsTheZipReadersText) {
  const std::string junk = "this is not a zip archive at all";
  serve("/j", Reply{200, junk});
  const auto got = ensure_video_tools(tools, progress(), settings("/j", junk));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), failed("Not a zip archive"));
  EXPECT_EQ(names_in(tools), std::vector<std::string>{});
}

TEST_F(Provisioning, AFollowedHttpsRedirectWorks) {
  const std::string archive = make_zip(dir.path(), {{"bin/ffmpeg", "p"}});
  serve("/old", Reply{301, "", server->url("/new")});
  serve("/new", Reply{200, archive});
  const auto got = ensure_video_tools(tools, progress(), settings("/old", archive));
  ASSERT_TRUE(got) << got.error();
  // One request for the redirect and one for its target.
  EXPECT_EQ(server->requests(), 2);
}

TEST_F(Provisioning, OfflineLeavesNothing) {
  DownloadSettings s = settings("/x", "");
  s.url = "https://127.0.0.1:1/ffmpeg.zip";  // nothing listens on port 1
  const auto got = ensure_video_tools(tools, progress(), s);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with(failed(""))) << got.error();
  EXPECT_EQ(names_in(tools), std::vector<std::string>{});
  // An untrusted certificate is a failure too.
  serve("/a", Reply{200, "x"});
  s = settings("/a", "x");
  // Without the test certificate as its authority, the server can't be verified.
  s.ca_file.clear();
  const auto untrusted = ensure_video_tools(tools, progress(), s);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().starts_with(failed(""))) << untrusted.error();
  EXPECT_FALSE(fs::exists(tools / "ffmpeg"));
}

TEST_F(Provisioning, ConcurrentCallersShareOneDownload) {
  const std::string archive = make_zip(dir.path(), {{"bin/ffmpeg", "shared"}});
  Reply slow{200, archive};
  // The delay keeps the first download running when the second caller arrives 150 ms later, yet
  // stays below the two-second low-speed time.
  slow.delay = std::chrono::milliseconds(600);
  serve("/slow", slow);
  const DownloadSettings s = settings("/slow", archive);
  // Atomic because the callback may run on either caller's thread; only the caller that downloads
  // reports.
  std::atomic<int> reports{0};
  auto call = [&] {
    return ensure_video_tools(tools, [&](std::string_view) { ++reports; }, s);
  };
  auto a = std::async(std::launch::async, call);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  auto b = std::async(std::launch::async, call);
  const auto ra = a.get();
  const auto rb = b.get();
  ASSERT_TRUE(ra) << ra.error();
  ASSERT_TRUE(rb) << rb.error();
  EXPECT_EQ(*ra, *rb);
  EXPECT_EQ(server->requests(), 1);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(names_in(tools), std::vector<std::string>{"ffmpeg"});
}

TEST_F(Provisioning, LocalCopyThenSearchPathThenDownload) {
  // A local copy is answered as it is: nothing started, nothing reported, nothing fetched.
  write_file(tools / "ffmpeg", "anything");
  auto got = ensure_video_tools(tools, progress(), settings("/none", "x"));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, tools / "ffmpeg");
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ(server->requests(), 0);
  EXPECT_TRUE(video_tools_present(tools));
  // The local copy is looked for first, so it must go before the search path gets its turn.
  fs::remove_all(tools);

  // An ffmpeg on the search path whose "-version" exits 0.
  const StandIn stand_in(dir.path() / "bin");
  PathGuard on_path(stand_in.dir().string());
  got = ensure_video_tools(tools, progress(), settings("/none", "x"));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, fs::path("ffmpeg"));
  // Checked before video_tools_present below, which starts another "-version" run.
  EXPECT_EQ(stand_in.calls(), (std::vector<std::vector<std::string>>{{"-version"}}));
  EXPECT_TRUE(reported.empty());
  EXPECT_TRUE(video_tools_present(tools));

  // One that fails "-version" counts as absent.
  stand_in.set("version_rc", "3");
  got = ensure_video_tools(tools, progress(), settings("/none", "x"));
  ASSERT_FALSE(got);
  EXPECT_EQ(reported, std::vector<std::string>{std::string(kGettingToolsText)});
  EXPECT_EQ(server->requests(), 1);
  EXPECT_FALSE(video_tools_present(tools));
  EXPECT_FALSE(fs::exists(tools / "ffmpeg"));
}

TEST_F(Provisioning, TheReadyAnswerIsRememberedUntilTheToolsMayHaveChanged) {
  const StandIn stand_in(dir.path() / "bin");
  PathGuard on_path(stand_in.dir().string());
  // The answers live in a static map that outlasts a single test.
  forget_video_tools();
  fs::create_directories(tools);
  // Counts every recorded call, not just "-version", so it is only compared across steps that make
  // no other runs.
  auto versions = [&] { return stand_in.calls().size(); };
  EXPECT_TRUE(video_tools_ready(tools));
  EXPECT_TRUE(video_tools_ready(tools));
  EXPECT_TRUE(video_tools_ready(tools));
  EXPECT_EQ(versions(), 1u);

  // Something changed in the tools folder: one more look.
  fs::last_write_time(tools, fs::last_write_time(tools) - std::chrono::seconds(5));
  EXPECT_TRUE(video_tools_ready(tools));
  EXPECT_TRUE(video_tools_ready(tools));
  EXPECT_EQ(versions(), 2u);

  // A changed program alone is not looked at again...
  stand_in.set("version_rc", "1");
  EXPECT_TRUE(video_tools_ready(tools));
  EXPECT_EQ(versions(), 2u);
  // ...but a run that failed makes the next answer look again.
  fs::remove(stand_in.dir() / "version_rc");
  stand_in.set("fail_input", "in.mp4");
  write_file(dir.path() / "in.mp4", "x");
  common::testing::TestApp batch;
  (void)run_media_batch("vid:mp4", std::vector<fs::path>{dir.path() / "in.mp4"}, tools, *batch.app);
  // With "-version" failing again, a remembered answer would still be true; false proves a new
  // look. `before` is read after the batch, whose own runs are logged too.
  stand_in.set("version_rc", "1");
  const auto before = versions();
  EXPECT_FALSE(video_tools_ready(tools));
  EXPECT_FALSE(video_tools_ready(tools));
  // A negative answer is remembered just like a positive one, so the second call starts nothing.
  EXPECT_EQ(versions(), before + 1);
  forget_video_tools();
}

// The call returns before it reports progress or creates the tools folder.
TEST_F(Provisioning, WithoutAConfiguredDownloadNothingIsTried) {
  const auto got = ensure_video_tools(tools, progress());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Video and audio need FFmpeg on this PC. Install it from your distribution's packages.");
  EXPECT_FALSE(download_configured());
  EXPECT_TRUE(reported.empty());
  EXPECT_FALSE(fs::exists(tools));
  EXPECT_TRUE(default_download_settings().sha256.empty());
  EXPECT_TRUE(default_download_settings().url.starts_with("https://"));
}

// A regular file stands where a parent folder is needed, so creating the folder fails before any
// request is sent.
TEST_F(Provisioning, TheToolsFolderCannotBeMade) {
  write_file(dir.path() / "file", "x");
  const std::string archive = make_zip(dir.path(), {{"bin/ffmpeg", "p"}});
  serve("/z", Reply{200, archive});
  const auto got = ensure_video_tools(dir.path() / "file" / "tools", progress(), settings("/z", archive));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with(failed(""))) << got.error();
  EXPECT_EQ(server->requests(), 0);
}

TEST(VideoToolsDir, AppDataJoinedWithTools) {
  common::testing::TestApp t;
  EXPECT_EQ(video_tools_dir(*t.app), t.app_data() / "tools");
  EXPECT_FALSE(fs::exists(t.app_data() / "tools"));
  t.desktop->app_data_fails = true;
  // An empty path stands for an unknown app data folder; download skips creating a folder for it.
  EXPECT_EQ(video_tools_dir(*t.app), fs::path());
}

}  // namespace
}  // namespace ostl::media
