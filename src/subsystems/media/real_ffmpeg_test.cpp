// The plans, the trim and the probe against the real FFmpeg, judged by ffprobe.
#include <cctype>
#include <cstdlib>
#include <cmath>
#include <iostream>
#include <thread>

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

namespace ostl::media {
namespace {

using namespace testing;

// What the tests compare of a file, filled by ffprobe() below. Names, sizes and sound values come
// from the first stream of their kind; later streams add only to video_streams.
struct Probed {
  std::string format;
  std::string video, audio;  // codec names, empty when there is no such stream
  int width = 0, height = 0;
  int sample_rate = 0;  // of the audio stream
  int channels = 0;     // of the audio stream
  int bits = 0;         // of the audio stream's samples, where the codec keeps a depth
  int video_streams = 0;  // cover pictures included
  double duration = 0;
};

// Asks ffprobe for JSON and folds it into one Probed. None means that the process couldn't be run
// or reported an error; output that isn't the expected JSON throws and so fails the test.
std::optional<Probed> ffprobe(const fs::path& file) {
  core::ProcessSpec spec;
  spec.argv = {"/usr/bin/ffprobe", "-v", "error", "-show_entries",
               "stream=codec_type,codec_name,width,height,sample_rate,channels,bits_per_sample,bits_per_raw_sample:"
               "format=format_name,duration",
               "-of", "json", file.string()};
  spec.timeout = std::chrono::seconds(30);
  auto r = core::run_process(spec);
  if (!r || r->exit_code != 0) return std::nullopt;
  const auto j = nlohmann::json::parse(r->out);
  Probed p;
  p.format = j.at("format").value("format_name", "");
  // ffprobe writes the duration as text, hence stod. Where it gives none, the length stays 0.
  p.duration = std::stod(j.at("format").value("duration", "0"));
  for (const auto& s : j.at("streams")) {
    // Counted ahead of the branches, because the next one takes only the first video stream and
    // would miss a second.
    if (s.value("codec_type", "") == "video") ++p.video_streams;
    if (s.value("codec_type", "") == "video" && p.video.empty()) {
      p.video = s.value("codec_name", "");
      p.width = s.value("width", 0);
      p.height = s.value("height", 0);
    } else if (s.value("codec_type", "") == "audio" && p.audio.empty()) {
      p.audio = s.value("codec_name", "");
      // The sample rate is text in ffprobe's JSON while the channel count is a number. The default
      // passed to value() must be of the matching kind, or the library throws.
      p.sample_rate = std::stoi(s.value("sample_rate", "0"));
      p.channels = s.value("channels", 0);
      p.bits = s.value("bits_per_sample", 0);
      const std::string raw = s.value("bits_per_raw_sample", "0");
      // Codecs such as FLAC report 0 bits per sample and give their depth as text in
      // bits_per_raw_sample. The digit check keeps a text such as "N/A" away from stoi, which
      // would throw.
      if (!p.bits && !raw.empty() && std::isdigit(static_cast<unsigned char>(raw[0]))) p.bits = std::stoi(raw);
    }
  }
  return p;
}

// Makes three source files once for the whole suite: an even 320x240 H.264 clip, an odd 321x241
// FFV1 clip and a WAV tone, each 2 s long. Outputs land beside their input, so tests copy a source
// into a folder of their own before running anything on it. That keeps the shared files unchanged
// and lets a test count what a run left behind.
class RealFfmpeg : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must come first: src(), odd() and tone() build their paths from dir_ and would follow a null
    // pointer before this.
    dir_ = new common::testing::TempDir();
    fs::create_directories(src().parent_path());
    const std::vector<std::string> av = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                                         "-f", "lavfi", "-i", "sine=frequency=440:duration=2"};
    // Puts the codec options behind both inputs, since FFmpeg applies an option to the file named
    // after it.
    auto with = [&](std::vector<std::string> tail) {
      std::vector<std::string> a = av;
      a.insert(a.end(), tail.begin(), tail.end());
      return a;
    };
    ok_ = make_media(src(), with({"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}));
    std::vector<std::string> odd_args = with({"-c:v", "ffv1", "-c:a", "aac", "-shortest"});
    // Index 3 is the picture source in `av`; a change to the order of the arguments there has to
    // be followed here.
    odd_args[3] = "testsrc=size=321x241:rate=25:duration=2";
    // After a failure the remaining files aren't made. The result waits in ok_, and SetUp then
    // fails the tests with a message instead of letting them run on missing sources.
    ok_ = ok_ && make_media(odd(), odd_args);
    ok_ = ok_ && make_media(tone(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "pcm_s16le"});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path src() { return dir_->path() / "src" / "clip.mp4"; }
  static fs::path odd() { return dir_->path() / "src" / "odd.mkv"; }
  static fs::path tone() { return dir_->path() / "src" / "tone.wav"; }
  void SetUp() override { ASSERT_TRUE(ok_) << "making the test media failed"; }

  static inline common::testing::TempDir* dir_ = nullptr;
  static inline bool ok_ = false;
};

// Sends a fresh copy of a source through the batch run for each case and lets ffprobe judge the
// output: container, codecs, size and length. The arguments themselves are covered by the table
// tests; this shows that FFmpeg takes them and does what the id promises.
TEST_F(RealFfmpeg, EveryPlanMakesWhatItSays) {
  enum Source { Src, Odd, Tone };
  struct Case {
    std::string id;
    Source source;
    std::string format;  // part of ffprobe's format name
    std::string video, audio;
    int width = 0, height = 0;  // 0: not checked
    double duration = 2;        // 0: not checked
  };
  // The sizes from the odd source follow from 321x241. The 9:16 crop is 241*9/16 = 135.56 wide,
  // cut to the even 134; the 16:9 crop is 321*9/16 = 180.56 high, cut to 180. Lengths are 2 s
  // divided by the speed, and at speed 4 the sound is left out. Mute copies the picture, so it
  // alone keeps the odd sides.
  const std::vector<Case> cases = {
      {"vid:mp4", Src, "mp4", "h264", "aac", 320, 240},
      {"vid:mov", Odd, "mov", "h264", "aac", 320, 240},  // 321x241 comes out even
      {"vid:mkv", Src, "matroska", "h264", "aac", 320, 240},
      {"vid:webm", Src, "webm", "vp9", "opus", 320, 240},
      {"vid:wmv", Src, "asf", "wmv2", "wmav2", 320, 240},
      {"vid:avi", Src, "avi", "mpeg4", "mp3", 320, 240},
      {"vid:gif", Src, "gif", "gif", "", 320, 240, 0},  // never scaled up
      {"vid:crop:1:1", Odd, "mp4", "h264", "aac", 240, 240},
      {"vid:crop:9:16", Odd, "mp4", "h264", "aac", 134, 240},
      {"vid:crop:16:9", Odd, "mp4", "h264", "aac", 320, 180},
      {"vid:h:1080", Odd, "mp4", "h264", "aac", 320, 240},
      {"vid:h:720", Src, "mp4", "h264", "aac", 320, 240},
      {"vid:h:480", Odd, "mp4", "h264", "aac", 320, 240},
      {"vid:crf:26", Src, "mp4", "h264", "aac", 320, 240},
      {"vid:crf:30", Src, "mp4", "h264", "aac", 320, 240},
      {"vid:crf:34", Odd, "mp4", "h264", "aac", 320, 240},
      {"vid:speed:0.5", Src, "mp4", "h264", "aac", 320, 240, 4},
      {"vid:speed:2", Src, "mp4", "h264", "aac", 320, 240, 1},
      {"vid:speed:4", Src, "mp4", "h264", "", 320, 240, 0.5},
      {"vid:rot:left", Src, "mp4", "h264", "aac", 240, 320},
      {"vid:rot:right", Src, "mp4", "h264", "aac", 240, 320},
      {"vid:mute", Odd, "matroska", "ffv1", "", 321, 241},
      {"vid:frame", Src, "image2", "mjpeg", "", 320, 240, 0},
      {"aud:mp3", Src, "mp3", "", "mp3"},
      {"aud:wav", Tone, "wav", "", "pcm_s16le"},
      {"aud:m4a", Tone, "mp4", "", "aac"},
      {"aud:aac", Src, "aac", "", "aac"},
      {"aud:flac", Tone, "flac", "", "flac"},
      {"aud:aiff", Tone, "aiff", "", "pcm_s16be"},
      {"aud:wma", Tone, "asf", "", "wmav2"},
      {"aud:ogg", Tone, "ogg", "", "vorbis"},
      {"aud:opus", Odd, "ogg", "", "opus"},
      {"aud:ringtone", Tone, "mp4", "", "aac"},
      {"aud:norm", Tone, "wav", "", "pcm_s16le"},
      {"aud:louder", Src, "mp4", "h264", "aac", 320, 240},
  };
  // A plan added to the table without a case here fails at this line.
  ASSERT_EQ(cases.size(), ffmpeg_plans().size());
  common::testing::TestApp t;
  const fs::path tools = t.app_data() / "tools";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const fs::path folder = dir_->path() / "runs" / c.id;
    fs::create_directories(folder);
    const fs::path from = c.source == Src ? src() : c.source == Odd ? odd() : tone();
    const fs::path input = folder / from.filename();
    fs::copy_file(from, input);
    const runner::RunResult r = runner::to_result(run_media_batch(c.id, std::vector<fs::path>{input}, tools, *t.app));
    // The exact text also rules out a note about the file, which would be appended to this
    // sentence.
    ASSERT_EQ(r.message, "Done: 1 file.");
    ASSERT_EQ(r.created.size(), 1u);
    const FfmpegPlan plan = *ffmpeg_args(c.id, input);
    // ffprobe gives MP4 and MOV the same list of format names, so the extension is what tells
    // those two outputs apart.
    EXPECT_EQ(r.created[0].extension().string(), "." + plan.ext);
    const auto p = ffprobe(r.created[0]);
    ASSERT_TRUE(p);
    // The format name can be a list, such as "matroska,webm", so the expected name only has to
    // occur in it.
    EXPECT_NE(p->format.find(c.format), std::string::npos) << p->format;
    EXPECT_EQ(p->video, c.video);
    EXPECT_EQ(p->audio, c.audio);
    if (c.width) {
      EXPECT_EQ(p->width, c.width);
      EXPECT_EQ(p->height, c.height);
    }
    if (c.duration > 0) {
      // Encoders pad sound and round to whole frames, so lengths are compared with some slack.
      EXPECT_NEAR(p->duration, c.duration, 0.25);
    }
    // The input and its one output: a temporary file left behind would make three.
    EXPECT_EQ(names_in(folder).size(), 2u);
  }
}

// libx264 refuses odd sides in 4:2:0; every H.264 encode of the 321x241 source loses one pixel per odd side.
TEST_F(RealFfmpeg, OddSizedSourcesComeOutEvenFromEveryH264Encode) {
  struct Case {
    std::string id;
    std::string format;
    std::string audio;
    int width, height;
    double duration;
  };
  // These plans run on the even source in the test above. The turned ones swap the sides, so
  // 321x241 becomes 241x321 and then 240x320.
  const Case cases[] = {
      {"vid:mp4", "mp4", "aac", 320, 240, 2},          {"vid:mkv", "matroska", "aac", 320, 240, 2},
      {"vid:crf:26", "mp4", "aac", 320, 240, 2},       {"vid:crf:30", "mp4", "aac", 320, 240, 2},
      {"vid:speed:0.5", "mp4", "aac", 320, 240, 4},    {"vid:speed:4", "mp4", "", 320, 240, 0.5},
      {"vid:rot:left", "mp4", "aac", 240, 320, 2},     {"vid:rot:right", "mp4", "aac", 240, 320, 2},
  };
  common::testing::TestApp t;
  const fs::path tools = t.app_data() / "tools";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const fs::path folder = dir_->path() / "odd-runs" / c.id;
    fs::create_directories(folder);
    const fs::path input = folder / odd().filename();
    fs::copy_file(odd(), input);
    const runner::RunResult r = runner::to_result(run_media_batch(c.id, std::vector<fs::path>{input}, tools, *t.app));
    ASSERT_EQ(r.message, "Done: 1 file.");
    ASSERT_EQ(r.created.size(), 1u);
    const auto p = ffprobe(r.created[0]);
    ASSERT_TRUE(p);
    EXPECT_NE(p->format.find(c.format), std::string::npos) << p->format;
    EXPECT_EQ(p->video, "h264");
    EXPECT_EQ(p->audio, c.audio);
    EXPECT_EQ(p->width, c.width);
    EXPECT_EQ(p->height, c.height);
    EXPECT_NEAR(p->duration, c.duration, 0.25);
  }

  // The trim encodes H.264 too.
  const fs::path folder = dir_->path() / "odd-trim";
  fs::create_directories(folder);
  const fs::path clip = folder / "odd.mkv";
  fs::copy_file(odd(), clip);
  // From 0.5 to 1.5 keeps 1.0 s, the figure in the message. The MKV input comes out as an MP4 with
  // "(trimmed)" added to its name.
  const auto trimmed = ffmpeg_trim(*t.app, clip, 0.5, 1.5);
  ASSERT_TRUE(trimmed) << trimmed.error();
  ASSERT_EQ(trimmed->created, std::vector<fs::path>{folder / "odd (trimmed).mp4"});
  EXPECT_EQ(trimmed->message, "Trimmed to 1.0 seconds.");
  const auto p = ffprobe(trimmed->created[0]);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->video, "h264");
  EXPECT_EQ(p->width, 320);
  EXPECT_EQ(p->height, 240);
  EXPECT_NEAR(p->duration, 1.0, 0.15);
}

TEST_F(RealFfmpeg, AFittingH264SourceIsRewrappedNotEncoded) {
  common::testing::TestApp t;
  const fs::path folder = dir_->path() / "copy";
  fs::create_directories(folder);
  const fs::path input = folder / "clip.mov";
  fs::copy_file(src(), input);  // H.264 and AAC in a file named .mov
  // The vid:mp4 plan names libx264, so the codec names would read the same after an encode. The
  // comparison of sizes at the end is what tells a copy from an encode.
  const runner::RunResult r = runner::to_result(run_media_batch("vid:mp4", std::vector<fs::path>{input}, {}, *t.app));
  ASSERT_EQ(r.created, std::vector<fs::path>{folder / "clip.mp4"});
  const auto p = ffprobe(r.created[0]);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->video, "h264");
  EXPECT_EQ(p->audio, "aac");
  // A copy keeps the encoded streams as they are, so the sizes barely differ.
  const double in = static_cast<double>(fs::file_size(input)), out = static_cast<double>(fs::file_size(r.created[0]));
  EXPECT_NEAR(out / in, 1.0, 0.05);
}

// Posts seven requests to the running page server and checks the replies by their position: the
// tools download, three durations and three trims. The failing requests stand among the working
// ones, and the activity list at the end shows which of them were recorded.
TEST_F(RealFfmpeg, TrimDurationAndToolsThroughThePageServer) {
  common::testing::TestApp t;
  fs::create_directories(t.app_data());
  // The activity list has to be in the app's state before the requests run: the trims are recorded
  // in it, and the end of the test reads it.
  t.app->states().manage<runner::Activity>(runner::load_activity(t.app_data() / runner::kActivityFile));
  const fs::path folder = dir_->path() / "page";
  fs::create_directories(folder);
  const fs::path clip = folder / "My Clip.mov";
  fs::copy_file(src(), clip);
  const fs::path song = folder / "tone.wav";
  fs::copy_file(tone(), song);

  common::CommandTable table;
  register_commands(table);
  auto body = [](const nlohmann::json& j) { return j.dump(); };
  const auto replies = common::testing::post_while_running(
      *t.app, table,
      {{"tools_download", "{}"},
       {"media_duration", body({{"path", song.string()}})},
       {"media_duration", body({{"path", (folder / "missing.mp4").string()}})},
       {"media_duration", "{}"},
       {"trim_video", body({{"path", clip.string()}, {"start", 0.5}, {"end", 1.5}})},
       {"trim_video", body({{"path", song.string()}, {"start", 1}, {"end", 5}})},
       {"trim_video", body({{"path", song.string()}, {"start", 1}, {"end", 1}})}});

  // Stops the test on a wrong count, since the replies are read by index from here on.
  ASSERT_EQ(replies.size(), 7u);
  EXPECT_EQ(replies[0].status, 200);
  EXPECT_EQ(replies[0].body, "null");
  EXPECT_EQ(replies[1].status, 200);
  EXPECT_NEAR(std::stod(replies[1].body), 2.0, 0.05) << replies[1].body;
  // A file that isn't there is an ordinary answer, null for an unknown length. A request without a
  // path is refused with 422 and names the argument.
  EXPECT_EQ(replies[2].status, 200);
  EXPECT_EQ(replies[2].body, "null");
  EXPECT_EQ(replies[3].status, 422);
  EXPECT_NE(replies[3].body.find("path"), std::string::npos);

  const fs::path trimmed = folder / "My Clip (trimmed).mp4";
  EXPECT_EQ(replies[4].status, 200);
  // The reply is compared as text, so ordered_json is needed to keep "message" ahead of "created";
  // the plain json type would sort the keys.
  EXPECT_EQ(replies[4].body,
            nlohmann::ordered_json({{"message", "Trimmed to 1.0 seconds."}, {"created", {trimmed.string()}}}).dump());
  const auto p = ffprobe(trimmed);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->video, "h264");
  EXPECT_EQ(p->width, 320);
  EXPECT_EQ(p->audio, "aac");
  EXPECT_NEAR(p->duration, 1.0, 0.15);

  // The end lies past the file's 2 seconds: the message tells what was really kept.
  const fs::path cut_song = folder / "tone (trimmed).wav";
  // The request asked for seconds 1 to 5 of a 2 s file, which leaves 2 - 1 = 1.0 s.
  EXPECT_EQ(replies[5].status, 200);
  EXPECT_EQ(replies[5].body,
            nlohmann::ordered_json({{"message", "Trimmed to 1.0 seconds."}, {"created", {cut_song.string()}}}).dump());
  const auto ps = ffprobe(cut_song);
  ASSERT_TRUE(ps);
  EXPECT_NEAR(ps->duration, 1.0, 0.05);
  // An end equal to the start is refused as well, not just an earlier one.
  EXPECT_EQ(replies[6].status, 422);
  EXPECT_EQ(replies[6].body, kEndAfterStartText);

  auto activity = t.app->states().get<runner::Activity>().lock();
  // The newest entry stands first, so entries[1] belongs to the first trim and entries[0] to the
  // song. The refused trim and the other requests add nothing.
  ASSERT_EQ(activity->entries.size(), 2u);
  EXPECT_EQ(activity->entries[1].title, kTrimActivityTitle);
  EXPECT_EQ(activity->entries[1].message, "Trimmed to 1.0 seconds.");
  EXPECT_EQ(activity->entries[1].files, std::vector<std::string>{trimmed.string()});
  EXPECT_EQ(activity->entries[0].files, std::vector<std::string>{cut_song.string()});
}

// The integrated loudness of a file as FFmpeg's ebur128 filter judges it (its summary's "I:").
std::optional<double> ebur128_loudness(const fs::path& file) {
  core::ProcessSpec spec;
  // Decodes the whole file and throws the output away; the filter writes its findings to the error
  // stream, which is read below.
  spec.argv = {"/usr/bin/ffmpeg", "-hide_banner", "-nostdin", "-i", file.string(), "-af", "ebur128", "-f", "null", "-"};
  spec.timeout = std::chrono::seconds(60);
  auto r = core::run_process(spec);
  if (!r || r->exit_code != 0) return std::nullopt;
  // The running measurements before the summary carry an "I:" too, so the search starts at the
  // last "Summary:". stod skips the blanks before the number and stops at its unit.
  const std::size_t summary = r->err.rfind("Summary:");
  if (summary == std::string::npos) return std::nullopt;
  const std::size_t i = r->err.find("I:", summary);
  if (i == std::string::npos) return std::nullopt;
  return std::stod(r->err.substr(i + 2));
}

TEST_F(RealFfmpeg, VideoToGifNeverScalesUp) {
  struct Case {
    const char* size;
    int width, height;
  } cases[] = {{"320x240", 320, 240}, {"160x90", 160, 90}, {"640x480", 480, 360}, {"1280x720", 480, 270}};
  common::testing::TestApp t;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const fs::path input = dir_->path() / "gif" / c.size / "clip.mp4";
    fs::create_directories(input.parent_path());
    ASSERT_TRUE(make_media(input, {"-f", "lavfi", "-i", std::string("testsrc=size=") + c.size + ":rate=12:duration=0.5",
                                   "-c:v", "libx264", "-pix_fmt", "yuv420p"}));
    const runner::RunResult r =
        runner::to_result(run_media_batch("vid:gif", std::vector<fs::path>{input}, t.app_data() / "tools", *t.app));
    ASSERT_EQ(r.created.size(), 1u) << r.message;
    const auto p = ffprobe(r.created[0]);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width, c.width);
    EXPECT_EQ(p->height, c.height);
  }
}

// Even volume measures first and applies that gain: a short hit and a longer quiet clip both land
// on the target, and the sample rate stays the input's.
TEST_F(RealFfmpeg, EvenVolumeLandsOnTheTargetAndKeepsTheSampleRate) {
  // The two sources start from very different loudness, so a fixed gain couldn't bring both to the
  // target. Both are made at 44100 Hz, the rate expected of the outputs.
  struct Case {
    const char* name;
    std::vector<std::string> source;
  } cases[] = {
      // A 1 s drum-like hit: loud at once, then fading.
      {"hit.wav", {"-f", "lavfi", "-i", "anoisesrc=d=1:c=pink:a=0.5,afade=t=out:st=0.05:d=0.9", "-ar", "44100"}},
      // 10 s of quiet sound with a pause in the middle.
      {"quiet.flac",
       {"-f", "lavfi", "-i", "sine=frequency=330:duration=10:sample_rate=44100,volume=-30dB,"
                             "volume=enable='between(t,4,6)':volume=0"}},
  };
  common::testing::TestApp t;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = dir_->path() / "norm" / c.name;
    fs::create_directories(input.parent_path());
    ASSERT_TRUE(make_media(input, c.source));
    const runner::RunResult r =
        runner::to_result(run_media_batch("aud:norm", std::vector<fs::path>{input}, t.app_data() / "tools", *t.app));
    ASSERT_EQ(r.message, "Done: 1 file.");
    ASSERT_EQ(r.created.size(), 1u);
    const auto p = ffprobe(r.created[0]);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->sample_rate, 44100);
    const auto before = ebur128_loudness(input);
    const auto after = ebur128_loudness(r.created[0]);
    // Both measurements must exist before they are dereferenced below; a failed FFmpeg run or a
    // report without a summary gives none.
    ASSERT_TRUE(before && after);
    EXPECT_NEAR(*after, kLoudnessTarget, 1.0) << "from " << *before << " LUFS";
    std::cout << c.name << ": " << *before << " LUFS -> " << *after << " LUFS\n";
  }
}

// Clips longer than 30 s are refused for a GIF with a sentence that says to trim first; 30 s and
// less are made.
TEST_F(RealFfmpeg, GifsAreMadeOfClipsUpToThirtySeconds) {
  common::testing::TestApp t;
  const fs::path longer = dir_->path() / "gifcap" / "long.mp4", exact = dir_->path() / "gifcap" / "exact.mp4";
  fs::create_directories(longer.parent_path());
  // A tiny picture at two frames a second keeps half a minute of video cheap to make and convert.
  // The lengths sit on both sides of the limit: 30 is still allowed, 31 is not.
  for (const auto& [path, seconds] : {std::pair{longer, "31"}, std::pair{exact, "30"}}) {
    ASSERT_TRUE(make_media(path, {"-f", "lavfi", "-i", std::string("testsrc=size=64x48:rate=2:duration=") + seconds,
                                  "-c:v", "libx264", "-pix_fmt", "yuv420p"}));
  }
  // The refused clip goes first, so the GIF made of the second also shows that one failure doesn't
  // end the batch.
  const runner::RunResult r =
      runner::to_result(run_media_batch("vid:gif", std::vector<fs::path>{longer, exact}, t.app_data() / "tools", *t.app));
  EXPECT_EQ(r.message, "Done: 1 file. 1 failed. long.mp4: it is 31 s long; a GIF can be made of up to 30 s. Trim it first.");
  ASSERT_EQ(r.created.size(), 1u);
  EXPECT_EQ(r.created[0].filename(), "exact.gif");
  EXPECT_FALSE(fs::exists(longer.parent_path() / "long.gif"));
}

// Ogg pages carry their own CRC (polynomial 0x04C11DB7, not reflected, over the page with the
// CRC field zeroed).
std::uint32_t ogg_crc(std::string_view page) {
  // Starts from zero and has no final inversion, so the usual zlib CRC-32 would give other values.
  std::uint32_t r = 0;
  for (unsigned char c : page) {
    // The byte enters at the top. Eight shifts then move it out, and the polynomial is folded in
    // whenever the bit that leaves is set.
    r ^= static_cast<std::uint32_t>(c) << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
  }
  return r;
}

// A Vorbis file whose last page claims 102 s for 3 s of sound: a stream copy would carry the
// false length on, so the copy is measured and the file converted instead.
TEST_F(RealFfmpeg, AStreamCopyThatChangesTheLengthIsConvertedInstead) {
  common::testing::TestApp t;
  const fs::path input = dir_->path() / "ogglen" / "cut.ogg";
  fs::create_directories(input.parent_path());
  ASSERT_TRUE(make_media(input, {"-f", "lavfi", "-i", "sine=frequency=440:duration=3:sample_rate=44100", "-c:a", "libvorbis"}));
  std::string bytes = read_file(input);
  // Each Ogg page opens with "OggS", so the last occurrence marks the start of the final page. The
  // offsets below count from there.
  const std::size_t last = bytes.rfind("OggS");
  ASSERT_NE(last, std::string::npos);
  // The granule position of a Vorbis page counts samples, so 102 s is 102 * 44100 = 4498200.
  const std::uint64_t granule = 102ull * 44100;
  // The position takes bytes 6 to 13 of the page header, lowest byte first.
  for (int k = 0; k < 8; ++k) bytes[last + 6 + static_cast<std::size_t>(k)] = static_cast<char>((granule >> (8 * k)) & 0xFF);
  // The checksum sits in bytes 22 to 25 and is defined over a page where they are zero. They must
  // be cleared before ogg_crc runs, and the position has to be in place by then too.
  for (int k = 0; k < 4; ++k) bytes[last + 22 + static_cast<std::size_t>(k)] = 0;
  const auto segments = static_cast<unsigned char>(bytes[last + 26]);
  // A page is 27 fixed bytes, a table with one byte for each segment, and the segments. The table
  // holds their lengths, so with two segments of 255 and 10 bytes the page is 27 + 2 + 265 = 294
  // bytes.
  std::size_t size = 27 + segments;
  for (std::size_t k = 0; k < segments; ++k) size += static_cast<unsigned char>(bytes[last + 27 + k]);
  const std::uint32_t crc = ogg_crc(std::string_view(bytes).substr(last, size));
  // Without a matching checksum the reader would drop the page and the false length with it.
  for (int k = 0; k < 4; ++k) bytes[last + 22 + static_cast<std::size_t>(k)] = static_cast<char>((crc >> (8 * k)) & 0xFF);
  write_file(input, bytes);
  const auto before = ffprobe(input);
  ASSERT_TRUE(before);
  // If ffprobe didn't see the false length, the run below would prove nothing.
  ASSERT_NEAR(before->duration, 102, 0.5) << "the fixture's header claims the long length";

  const runner::RunResult r =
      runner::to_result(run_media_batch("aud:ogg", std::vector<fs::path>{input}, t.app_data() / "tools", *t.app));
  ASSERT_EQ(r.message, "Done: 1 file.");
  ASSERT_EQ(r.created.size(), 1u);
  const auto p = ffprobe(r.created[0]);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->audio, "vorbis");
  EXPECT_NEAR(p->duration, 3, 0.2);
  EXPECT_EQ(names_in(input.parent_path()).size(), 2u) << "no refused copy is left";
}

// ---- faults of real files ----

// Runs the current test again in a user and mount namespace of its own, with a tmpfs of `bytes`
// mounted on a fresh folder; the inner run finds the folder in OSTL_SMALL_DRIVE. Skips where such
// namespaces can't be made.
void run_on_small_drive(std::uint64_t bytes) {
  // The filter names just the calling test, so the inner run repeats that one and no other.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  core::ProcessSpec check;
  // Tries the namespaces with a command that does nothing, so a machine that forbids them skips
  // the test instead of failing it.
  check.argv = {"unshare", "-rm", "true"};
  check.timeout = std::chrono::seconds(30);
  auto can = core::run_process(check);
  if (!can || can->exit_code != 0) GTEST_SKIP() << "no user and mount namespaces here (unshare -rm)";
  common::testing::TempDir mount_point;
  core::ProcessSpec spec;
  // With -r the user counts as root inside the namespace and may mount; with -m the mount vanishes
  // when the run ends. The values go in as $1 to $4, after "sh" as $0, so paths need no quoting.
  // The program's link is resolved here, because inside the shell /proc/self/exe would name
  // another program. exec makes the test's exit code the one seen below.
  spec.argv = {"unshare", "-rm", "sh", "-c",
               "mount -t tmpfs -o size=\"$1\" tmpfs \"$2\" && OSTL_SMALL_DRIVE=\"$2\" exec \"$3\" --gtest_filter=\"$4\"",
               "sh", std::to_string(bytes), mount_point.path().string(), fs::read_symlink("/proc/self/exe").string(),
               filter};
  spec.timeout = std::chrono::seconds(240);
  auto run = core::run_process(spec);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->out << run->err;
  // A filter that matches nothing also exits with 0, and so does a skipped test. The OK line
  // proves that the inner test ran and passed.
  EXPECT_NE(run->out.find("[       OK ] " + filter), std::string::npos) << run->out << run->err;
}

// Fills the drive of `dir` until `leave` bytes are free.
void fill_drive(const fs::path& dir, std::uint64_t leave) {
  const std::uint64_t free_bytes = fs::space(dir).available;
  // The subtraction below is unsigned and would wrap to a huge size if less than `leave` were
  // free.
  ASSERT_GT(free_bytes, leave);
  write_file(dir / "filler", std::string(free_bytes - leave, '\0'));
}

// Works only in the inner run, where the user may mount. Files the test needs on the drive have to
// be copied there first.
void remount_read_only(const fs::path& dir) {
  core::ProcessSpec spec;
  spec.argv = {"mount", "-o", "remount,ro", dir.string()};
  spec.timeout = std::chrono::seconds(30);
  auto r = core::run_process(spec);
  ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
}

// FFmpeg 5 reports "Error writing trailer …: No space left on device" on a full drive and exits 0:
// every run that writes checks what FFmpeg said, and the cut file goes.
TEST_F(RealFfmpeg, AFullDriveIsAFailureAndLeavesNothing) {
  const char* drive = ::getenv("OSTL_SMALL_DRIVE");
  // The outer run has no drive yet: it starts the inner run, takes over its verdict and ends here.
  // The inner run finds the variable set and goes on below.
  if (!drive) return run_on_small_drive(96 * 1024);
  const fs::path dir(drive);
  const fs::path clip = dir / "clip.mp4";
  fs::copy_file(src(), clip);
  // The clip is already on the drive, so the filler takes what is left except 4096 bytes: enough
  // to begin an output, not to finish it.
  fill_drive(dir, 4096);
  common::testing::TestApp t;
  fs::create_directories(t.app_data());
  t.app->states().manage<runner::Activity>(runner::load_activity(t.app_data() / runner::kActivityFile));
  const fs::path tools = t.app_data() / "tools";
  for (const char* id : {"vid:mkv", "aud:mp3", "vid:webm"}) {
    SCOPED_TRACE(id);
    const runner::RunResult r = runner::to_result(run_media_batch(id, std::vector<fs::path>{clip}, tools, *t.app));
    EXPECT_EQ(r.message, "Done: 0 files. 1 failed. clip.mp4: No space left on the drive");
    EXPECT_TRUE(r.created.empty());
    // Just the two files from before the run may remain, so a partly written output would show up
    // here.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"clip.mp4", "filler"}));
  }
  const auto trimmed = trim_video(*t.app, clip, 0.5, 1.5);
  ASSERT_FALSE(trimmed);
  EXPECT_EQ(trimmed.error(), "Couldn't trim: No space left on the drive");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"clip.mp4", "filler"}));
  EXPECT_TRUE(t.app->states().get<runner::Activity>().lock()->entries.empty()) << "no activity entry";
}

// FFmpeg names the file it can't open, which is the temporary one: the user reads the cause.
TEST_F(RealFfmpeg, AReadOnlyDriveIsSaidSoWithoutTemporaryNames) {
  const char* drive = ::getenv("OSTL_SMALL_DRIVE");
  // A drive of 1 MiB has ample room for the tone: 2 s of 16-bit mono at 44100 Hz is about 176 kB.
  // Here the run must fail for the read-only state, not for lack of space.
  if (!drive) return run_on_small_drive(1024 * 1024);
  const fs::path dir(drive);
  const fs::path song = dir / "song.wav";
  fs::copy_file(tone(), song);
  // Comes after the copy, which needs a drive that can still be written.
  remount_read_only(dir);
  common::testing::TestApp t;
  const runner::RunResult r =
      runner::to_result(run_media_batch("aud:mp3", std::vector<fs::path>{song}, t.app_data() / "tools", *t.app));
  EXPECT_EQ(r.message, "Done: 0 files. 1 failed. song.wav: the drive is read-only");
  const auto trimmed = ffmpeg_trim(*t.app, song, 0, 1);
  ASSERT_FALSE(trimmed);
  EXPECT_EQ(trimmed.error(), "Couldn't trim: the drive is read-only");
}

TEST_F(RealFfmpeg, FaultsOfRealFilesInTheUsersWords) {
  common::testing::TestApp t;
  const fs::path tools = t.app_data() / "tools";
  const fs::path folder = dir_->path() / "faults";
  fs::create_directories(folder);

  // A video without sound: the audio actions say so.
  const fs::path silent = folder / "silent.mp4";
  ASSERT_TRUE(make_media(silent, {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "libx264",
                                  "-pix_fmt", "yuv420p"}));
  // Two different paths need the sound: a conversion, and a plan that keeps the input's format.
  // Both must give the same reason.
  for (const char* id : {"aud:mp3", "aud:norm"}) {
    SCOPED_TRACE(id);
    const runner::RunResult r = runner::to_result(run_media_batch(id, std::vector<fs::path>{silent}, tools, *t.app));
    EXPECT_EQ(r.message, "Done: 0 files. 1 failed. silent.mp4: it has no sound track");
  }

  // 5.1 (side) AC3, which libopus refuses: mixed down to stereo and made.
  const fs::path party = folder / "party.mkv";
  ASSERT_TRUE(make_media(party, {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
                                 "sine=duration=1,aformat=channel_layouts=5.1(side)", "-c:v", "libx264", "-pix_fmt",
                                 "yuv420p", "-c:a", "ac3", "-shortest"}));
  // `container` is the name the message uses, while `ext` is the extension of the output.
  struct Mix {
    const char* id;
    const char* ext;
    const char* container;
  } mixes[] = {{"vid:webm", "webm", "WebM"}, {"aud:opus", "opus", "Opus"}};
  for (const Mix& m : mixes) {
    SCOPED_TRACE(m.id);
    const runner::RunResult r = runner::to_result(run_media_batch(m.id, std::vector<fs::path>{party}, tools, *t.app));
    // The mix-down is a note on a file that was made, so it counts as done and the note follows
    // the count.
    EXPECT_EQ(r.message, fmt::format("Done: 1 file. party.mkv: 5.1 sound can't go into {}: it is mixed down to stereo.",
                                     m.container));
    ASSERT_EQ(r.created, std::vector<fs::path>{folder / (std::string("party.") + m.ext)});
    const auto p = ffprobe(r.created[0]);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->audio, "opus");
    EXPECT_EQ(p->channels, 2);
  }

  // A song with a cover picture in .m4a: the cut keeps the cover.
  const fs::path cover = folder / "cover.jpg", song = folder / "song.m4a";
  ASSERT_TRUE(make_media(cover, {"-f", "lavfi", "-i", "testsrc=size=64x48:duration=0.1", "-frames:v", "1"}));
  // Input 0 is the sound and input 1 the picture. Both are mapped, and attached_pic marks the
  // picture as a cover, not a film. The format is named outright because FFmpeg would otherwise
  // choose one by the .m4a extension.
  ASSERT_TRUE(make_media(song, {"-f", "lavfi", "-i", "sine=duration=3", "-i", cover.string(), "-map", "0", "-map", "1",
                                "-c:a", "aac", "-c:v", "copy", "-disposition:v:0", "attached_pic", "-f", "mp4"}));
  const auto cut = ffmpeg_trim(*t.app, song, 0.5, 1.5);
  ASSERT_TRUE(cut) << cut.error();
  const auto p = ffprobe(cut->created.at(0));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->audio, "aac");
  // The cover appears as a video stream, so its codec name shows that the cut kept it.
  EXPECT_EQ(p->video, "mjpeg");
  EXPECT_NEAR(p->duration, 1.0, 0.1);
}

// Even volume keeps the depth of PCM sound: 24-bit WAV stays 24-bit, 24-bit FLAC too.
TEST_F(RealFfmpeg, EvenVolumeKeepsTheSampleDepth) {
  common::testing::TestApp t;
  // FFmpeg's FLAC encoder takes 24-bit sound as s32 samples, hence the sample format in the second
  // case. The float file checks that 32-bit samples aren't turned into whole numbers.
  struct Case {
    const char* name;
    std::vector<std::string> codec;
    const char* audio;
  } cases[] = {
      {"deep.wav", {"-c:a", "pcm_s24le"}, "pcm_s24le"},
      {"deep.flac", {"-c:a", "flac", "-sample_fmt", "s32"}, "flac"},
      {"float.wav", {"-c:a", "pcm_f32le"}, "pcm_f32le"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = dir_->path() / "depth" / c.name;
    fs::create_directories(input.parent_path());
    std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=440:duration=2,volume=-20dB"};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    ASSERT_TRUE(make_media(input, args));
    const auto before = ffprobe(input);
    ASSERT_TRUE(before);
    const runner::RunResult r =
        runner::to_result(run_media_batch("aud:norm", std::vector<fs::path>{input}, t.app_data() / "tools", *t.app));
    ASSERT_EQ(r.message, "Done: 1 file.");
    const auto after = ffprobe(r.created.at(0));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->audio, c.audio);
    EXPECT_EQ(after->bits, before->bits);
    // Equal depths alone would also pass if the source had come out with 16 bits, so the depth
    // itself is checked too.
    EXPECT_GE(after->bits, 24);
  }
}

}  // namespace
}  // namespace ostl::media
