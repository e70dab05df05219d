#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/commands.hpp"
#include "common/testing.hpp"
#include "media/commands.hpp"
#include "media/media.hpp"
#include "media/test_support.hpp"
#include "runner/activity.hpp"
#include "runner/store_test_app.hpp"

namespace ostl::media {
namespace {

using namespace testing;

struct Trim : ::testing::Test {
  common::testing::TestApp t;
  StandIn ffmpeg{t.dir.path() / "bin"};
  PathGuard path{ffmpeg.dir().string()};
  fs::path work = t.dir.path() / "work";

  // The content isn't real media, so a length can come just from the probe text registered here.
  // The default makes a 10 second file; nullopt registers nothing, which leaves the length
  // unknown.
  fs::path file(const std::string& name, std::optional<std::string> duration = "00:00:10.00") {
    write_file(work / name, "source");
    if (duration) ffmpeg.probe(name, "Input #0\n  Duration: " + *duration + ", start: 0.000000\n");
    return work / name;
  }
  // Finds the first recorded call with -ss as its fifth argument. A probe has four arguments, so
  // the size check skips it and also keeps c[4] in range. Gives an empty list when no cut was
  // started.
  std::vector<std::string> cut_call() const {
    for (auto& c : ffmpeg.calls()) {
      if (c.size() > 4 && c[4] == "-ss") return c;
    }
    return {};
  }
};

// Written out a second time because the list in trim.cpp is local to that file. A change to the
// arguments there fails the test until it is made here too.
const std::vector<std::string> kVideoArgs = {
    "-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2", "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt",
    "yuv420p", "-c:a", "aac", "-b:a", "160k", "-movflags", "+faststart"};

TEST_F(Trim, CutsWithTheRightArguments) {
  struct Case {
    std::string name;
    double start, end;
    bool video;
    std::string output;
    std::string ss, t, message;
  };
  // Sources are 10 seconds long. Song.FLAC asks for 0 to 12.5 and is held to 10.000; tune starts
  // at -2, which is raised to 0, so 1.5 seconds remain. A video becomes .mp4, a sound file keeps
  // its extension in lower case, and a name without an extension gets .mp3.
  const Case cases[] = {
      {"Clip.MKV", 1.25, 3.75, true, "Clip (trimmed).mp4", "1.250", "2.500", "Trimmed to 2.5 seconds."},
      {"Song.FLAC", 0, 12.5, false, "Song (trimmed).flac", "0.000", "10.000", "Trimmed to 10.0 seconds."},
      {"clip.mov", 3, 9, true, "clip (trimmed).mp4", "3.000", "6.000", "Trimmed to 6.0 seconds."},
      {"tune", -2, 1.5, false, "tune (trimmed).mp3", "0.000", "1.500", "Trimmed to 1.5 seconds."},
      {"voice.opus", 9.5, 10.0, false, "voice (trimmed).opus", "9.500", "0.500", "Trimmed to 0.5 seconds."},
      {"Tune.M4A", 0, 2, false, "Tune (trimmed).m4a", "0.000", "2.000", "Trimmed to 2.0 seconds."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // cut_call returns the first match, so without this the second case would be compared with the
    // first one's call.
    ffmpeg.clear_calls();
    const fs::path input = file(c.name);
    const auto r = ffmpeg_trim(*t.app, input, c.start, c.end);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->message, c.message);
    EXPECT_EQ(r->created, std::vector<fs::path>{work / c.output});
    EXPECT_EQ(read_file(work / c.output), "made");
    std::vector<std::string> expected = {"-hide_banner", "-loglevel", "error", "-nostdin", "-ss", c.ss,
                                         "-i", input.string(), "-t", c.t};
    if (c.video) expected.insert(expected.end(), kVideoArgs.begin(), kVideoArgs.end());
    // An .m4a keeps its cover picture as it is.
    if (c.output.ends_with(".m4a")) expected.insert(expected.end(), {"-c:v", "copy"});
    const std::vector<std::string> call = cut_call();
    ASSERT_FALSE(call.empty());
    // The temporary output's full name isn't known beforehand, so it is taken from the call
    // itself. The check after the comparison covers its start: a dot and then the final name.
    expected.push_back(call.back());
    EXPECT_EQ(call, expected);
    EXPECT_TRUE(fs::path(call.back()).filename().string().starts_with("." + c.output));
  }
}

TEST_F(Trim, WithoutAKnownLengthTheRangeIsTakenAsGiven) {
  const fs::path input = file("a.mp3", std::nullopt);
  const auto r = ffmpeg_trim(*t.app, input, 1.25, 3.75);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Trimmed to 2.5 seconds.");
  // Index 9 is the value after -t, the kept length rather than the end position.
  EXPECT_EQ(cut_call()[9], "2.500");
}

TEST_F(Trim, Refusals) {
  const fs::path input = file("a.mp4", "00:00:05.00");
  struct Case {
    double start, end;
    std::string error;
    bool ffmpeg_started;
  };
  // The file is 5 seconds long. The first two ranges are refused on their numbers alone. A start
  // of 5 needs the probe, since a start equal to the length is already past the end. For -3 to -1
  // the start is raised to 0, which no longer lies before -1.
  const Case cases[] = {
      {2, 2, std::string(kEndAfterStartText), false},
      {3, 1, std::string(kEndAfterStartText), false},
      {5, 8, std::string(kStartPastEndText), true},
      {-3, -1, std::string(kEndAfterStartText), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    ffmpeg.clear_calls();
    const auto r = ffmpeg_trim(*t.app, input, c.start, c.end);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(!ffmpeg.calls().empty(), c.ffmpeg_started);
    EXPECT_TRUE(cut_call().empty());
  }
  // The source is the one name left, so no refusal leaves an output or a temporary file behind.
  EXPECT_EQ(names_in(work), std::vector<std::string>{"a.mp4"});
}

TEST_F(Trim, FfmpegFailuresShowTheLastLine) {
  const fs::path input = file("a.wav");
  ffmpeg.set("fail_input", "a.wav");
  auto r = ffmpeg_trim(*t.app, input, 0, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't trim: Invalid data found when processing input");
  // fail_input is still set, so this run fails too, but without a message; the fixed text "ffmpeg
  // failed" then takes the place of the last line.
  ffmpeg.set("quiet_fail", "");
  r = ffmpeg_trim(*t.app, input, 0, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't trim: ffmpeg failed");
  EXPECT_EQ(names_in(work), std::vector<std::string>{"a.wav"});
}

// A full drive at the trailer: FFmpeg says so and exits 0 with a cut file, which is deleted, and no
// activity entry is made.
TEST_F(Trim, AWriteFfmpegReportsFailedIsNotATrim) {
  fs::create_directories(t.app_data());
  // add_activity does nothing without this state, so the check for an empty list below would have
  // no meaning.
  t.app->states().manage<runner::Activity>(runner::load_activity(t.app_data() / runner::kActivityFile));
  const fs::path input = file("a.mp4");
  ffmpeg.set("say", "Error writing trailer of @OUT@: No space left on device\n");
  // Stays in force for the second run, where the message is taken away and the empty output alone
  // has to be enough for a refusal.
  ffmpeg.set("empty_out", "");
  auto r = trim_video(*t.app, input, 0, 4);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't trim: No space left on the drive");
  EXPECT_EQ(names_in(work), std::vector<std::string>{"a.mp4"});
  EXPECT_TRUE(t.app->states().get<runner::Activity>().lock()->entries.empty());
  // An empty output with nothing said is no trim either.
  ffmpeg.set("say", "");
  r = trim_video(*t.app, input, 0, 4);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't trim: nothing was written");
  EXPECT_EQ(names_in(work), std::vector<std::string>{"a.mp4"});
}

TEST_F(Trim, WithoutFfmpegTheProvisioningSentence) {
  const fs::path input = file("a.wav");
  PathGuard nothing((t.dir.path() / "empty").string());
  const auto r = ffmpeg_trim(*t.app, input, 0, 1);
  ASSERT_FALSE(r);
  // The provisioning error is passed on as it is, without the "Couldn't trim" prefix, while the
  // probe reports the same lack as no value.
  EXPECT_EQ(r.error(), video_tools_missing_text());
  EXPECT_FALSE(ffmpeg_probe_duration(video_tools_dir(*t.app), input));
}

TEST_F(Trim, ProbeDuration) {
  // One minute and 23.45 seconds are 83.45 seconds. A length of N/A and a missing Duration line
  // both give no value.
  EXPECT_EQ(ffmpeg_probe_duration({}, file("a.mp4", "00:01:23.45")), 83.45);
  EXPECT_FALSE(ffmpeg_probe_duration({}, file("b.mp4", "N/A")));
  EXPECT_FALSE(ffmpeg_probe_duration({}, file("c.mp4", std::nullopt)));
  const auto calls = ffmpeg.calls();
  ASSERT_FALSE(calls.empty());
  // c.mp4 was probed last, so its call is the last one recorded. It names an input and no output.
  EXPECT_EQ(calls.back(), (std::vector<std::string>{"-hide_banner", "-nostdin", "-i", (work / "c.mp4").string()}));
}

// The PDF is passed over and the MP3 wins by its place in the list. Just the chosen file is added
// to the asset scope, so the MP4 must stay outside it.
TEST_F(Trim, OpenTrimPicksTheFirstMediaFile) {
  const fs::path pdf = file("a.pdf"), mp3 = file("b.mp3"), mp4 = file("c.mp4");
  const std::string events = runner::testing::run_and_read_events(*t.app, "open-trim", [&] {
    open_trim(*t.app, std::vector<fs::path>{pdf, mp3, mp4});
  });
  EXPECT_NE(events.find("event: open-trim\ndata: " + nlohmann::json(mp3.string()).dump()), std::string::npos) << events;
  EXPECT_TRUE(t.app->asset_scope().allowed(mp3));
  EXPECT_FALSE(t.app->asset_scope().allowed(mp4));
  ASSERT_NE(t.app->window("main"), nullptr);
  EXPECT_TRUE(t.app->window("main")->is_visible());
}

TEST_F(Trim, OpenTrimWithoutMedia) {
  // The last extension decides, so b.MP3.txt counts as text and not as audio.
  open_trim(*t.app, std::vector<fs::path>{file("a.pdf"), file("b.MP3.txt")});
  std::lock_guard g(t.desktop->mu);
  ASSERT_EQ(t.desktop->notifications.size(), 1u);
  EXPECT_EQ(t.desktop->notifications[0].second, kTrimNeedsMediaText);
}

TEST(MediaCommands, RegisteringReachesTheRunner) {
  common::CommandTable table;
  register_commands(table);
  EXPECT_NE(table.body("media_duration"), nullptr);
  EXPECT_NE(table.body("tools_download"), nullptr);
  EXPECT_NE(table.body("trim_video"), nullptr);
  common::testing::TestApp t;
  // The hooks have to be in place before run_services and run_tool are asked below.
  runner::engines(*t.app).with([](runner::Engines& e) { register_runner_hooks(e); });
  EXPECT_TRUE(runner::run_services(*t.app).open_trim);
  // A run of a media id now reaches the media batch rather than the not-built sentence.
  const runner::RunResult r = runner::run_tool("vid:mp4", std::vector<fs::path>{"/x/a.png"}, {}, *t.app);
  EXPECT_EQ(r.message, "That option needs video or audio files.");
}

}  // namespace
}  // namespace ostl::media
