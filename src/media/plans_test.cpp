/*
 * Pins the FFmpeg argument plans and the small parsers that read FFmpeg's report. The first tests
 * compare ffmpeg_plans and ffmpeg_args with the table below and with the tool tree, so a plan
 * can't be added, dropped or altered unnoticed. The later ones feed report text to the stream,
 * duration, last-line and sample-rate readers, mostly as tables of input and expected result. Each
 * table row runs under SCOPED_TRACE, which names the failing case.
 */
#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "media/media.hpp"
#include "runner/tool_tree.hpp"

namespace ostl::media {
namespace {

// Splits at runs of white space, so doubled blanks give no empty words.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// The argument lists as they must reach FFmpeg; "H264" stands for the eight H.264 arguments.
// (Arguments hold no blanks, so one line per plan reads them.)
struct Expected {
  const char* id;
  const char* args;
  const char* ext;  // "" for the input's own
  const char* tag;  // nullptr for none
};
// Rows are found by id, so their order is free, but a new plan needs a row here because the test
// compares the counts.
const Expected kExpected[] = {
    {"vid:mp4", "-vf scale=trunc(iw/2)*2:trunc(ih/2)*2 H264 -crf 23 -c:a aac -b:a 160k", "mp4", nullptr},
    {"vid:mov", "-vf scale=trunc(iw/2)*2:trunc(ih/2)*2 H264 -crf 23 -c:a aac -b:a 160k", "mov", nullptr},
    {"vid:mkv",
     "-vf scale=trunc(iw/2)*2:trunc(ih/2)*2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 22 -c:a aac -b:a 192k",
     "mkv", nullptr},
    {"vid:webm", "-c:v libvpx-vp9 -crf 34 -b:v 0 -deadline realtime -cpu-used 8 -c:a libopus -b:a 128k", "webm", nullptr},
    {"vid:wmv", "-c:v wmv2 -q:v 3 -c:a wmav2 -b:a 160k", "wmv", nullptr},
    {"vid:avi", "-c:v mpeg4 -q:v 4 -c:a libmp3lame -q:a 3", "avi", nullptr},
    {"vid:gif", "-vf fps=12,scale='min(480,iw)':-2:flags=lanczos,split[a][b];[a]palettegen[p];[b][p]paletteuse -loop 0 -an", "gif",
     nullptr},
    {"vid:crop:1:1", "-vf crop=w='trunc(min(iw,ih)/2)*2':h='trunc(min(iw,ih)/2)*2' H264 -crf 22 -c:a copy", "mp4",
     "square"},
    {"vid:crop:9:16", "-vf crop=w='trunc(min(iw,ih*9/16)/2)*2':h='trunc(min(ih,iw*16/9)/2)*2' H264 -crf 22 -c:a copy",
     "mp4", "story"},
    {"vid:crop:16:9", "-vf crop=w='trunc(min(iw,ih*16/9)/2)*2':h='trunc(min(ih,iw*9/16)/2)*2' H264 -crf 22 -c:a copy",
     "mp4", "wide"},
    {"vid:h:1080", "-vf scale=-2:'trunc(min(1080,ih)/2)*2' H264 -crf 23 -c:a aac -b:a 160k", "mp4", "1080p"},
    {"vid:h:720", "-vf scale=-2:'trunc(min(720,ih)/2)*2' H264 -crf 23 -c:a aac -b:a 128k", "mp4", "720p"},
    {"vid:h:480", "-vf scale=-2:'trunc(min(480,ih)/2)*2' H264 -crf 24 -c:a aac -b:a 96k", "mp4", "480p"},
    {"vid:crf:26", "-vf scale=trunc(iw/2)*2:trunc(ih/2)*2 H264 -crf 26 -c:a aac -b:a 128k", "mp4", "smaller"},
    {"vid:crf:30", "-vf scale=trunc(iw/2)*2:trunc(ih/2)*2 H264 -crf 30 -c:a aac -b:a 96k", "mp4", "small"},
    {"vid:crf:34", "-vf scale=-2:'trunc(min(720,ih)/2)*2' H264 -crf 34 -c:a aac -b:a 64k", "mp4", "tiny"},
    {"vid:speed:0.5", "-vf setpts=2.0*PTS,scale=trunc(iw/2)*2:trunc(ih/2)*2 -af atempo=0.5 H264 -crf 22 -c:a aac -b:a 128k",
     "mp4", "slow-mo"},
    {"vid:speed:2", "-vf setpts=0.5*PTS,scale=trunc(iw/2)*2:trunc(ih/2)*2 -af atempo=2.0 H264 -crf 23 -c:a aac -b:a 128k",
     "mp4", "2x"},
    {"vid:speed:4", "-vf setpts=0.25*PTS,scale=trunc(iw/2)*2:trunc(ih/2)*2 -an H264 -crf 23", "mp4", "4x"},
    {"vid:rot:left", "-vf transpose=2,scale=trunc(iw/2)*2:trunc(ih/2)*2 H264 -crf 20 -c:a copy", "mp4", "rotated"},
    {"vid:rot:right", "-vf transpose=1,scale=trunc(iw/2)*2:trunc(ih/2)*2 H264 -crf 20 -c:a copy", "mp4", "rotated"},
    {"vid:mute", "-c:v copy -an", "", "muted"},
    {"vid:frame", "-vf thumbnail -frames:v 1 -q:v 2 -update 1", "jpg", "still"},
    {"aud:mp3", "-vn -c:a libmp3lame -q:a 2", "mp3", nullptr},
    {"aud:wav", "-vn -c:a pcm_s16le", "wav", nullptr},
    {"aud:m4a", "-vn -c:a aac -b:a 192k", "m4a", nullptr},
    {"aud:aac", "-vn -c:a aac -b:a 192k", "aac", nullptr},
    {"aud:flac", "-vn -c:a flac", "flac", nullptr},
    {"aud:aiff", "-vn -c:a pcm_s16be", "aiff", nullptr},
    {"aud:wma", "-vn -c:a wmav2 -b:a 192k", "wma", nullptr},
    {"aud:ogg", "-vn -c:a libvorbis -q:a 5", "ogg", nullptr},
    {"aud:opus", "-vn -c:a libopus -b:a 96k", "opus", nullptr},
    {"aud:ringtone", "-vn -t 30 -af afade=t=out:st=27:d=3 -c:a aac -b:a 192k -f ipod", "m4r", nullptr},
    {"aud:norm", "-af loudnorm=I=-16:TP=-1.5:LRA=11", "", "even volume"},
    {"aud:louder", "-af volume=6dB,alimiter=limit=0.97 -c:v copy", "", "louder"},
};

// Turns a row's text into the argument list; "H264 -crf 23" becomes ten arguments, the eight
// shared ones and then the two of its own.
std::vector<std::string> expand(const char* args) {
  std::vector<std::string> out;
  for (const std::string& w : words(args)) {
    // Only a whole word is replaced, so an argument that merely contains these letters stays as it
    // is.
    if (w == "H264") {
      for (const char* h : {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-movflags", "+faststart"})
        out.push_back(h);
    } else {
      out.push_back(w);
    }
  }
  return out;
}

TEST(FfmpegPlans, EveryPlanHasItsArgumentsExtensionAndTag) {
  // The loop below looks only at expected ids; without this count a plan missing from the table
  // would pass unseen.
  ASSERT_EQ(ffmpeg_plans().size(), std::size(kExpected));
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.id);
    // The input has two dots and mixed case, so a row with an empty ext also proves that the last
    // extension is taken and lowered: "webm".
    const auto plan = ffmpeg_args(e.id, "/videos/In.Put.WebM");
    // A fatal check, since the plan is dereferenced right after it.
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->args, expand(e.args));
    EXPECT_EQ(plan->ext, *e.ext ? std::string(e.ext) : std::string("webm"));
    EXPECT_EQ(plan->tag, e.tag ? std::optional<std::string>(e.tag) : std::nullopt);
    // A plan lists neither the input switch nor the overwrite switch; whoever builds the full
    // command line has to add the input.
    for (const std::string& a : plan->args) {
      EXPECT_NE(a, "-i");
      EXPECT_NE(a, "-y");
    }
  }
}

// libx264 in 4:2:0 needs even sides, so every H.264 plan carries one video filter chain that ends even.
TEST(FfmpegPlans, EveryH264PlanHasOneFilterChainThatEndsEven) {
  int h264 = 0;
  for (const PlanRow& row : ffmpeg_plans()) {
    SCOPED_TRACE(row.id);
    // Goes by the encoder in the arguments rather than by the id, so the mkv plan counts although
    // it lacks the shared movflags.
    if (std::find(row.args.begin(), row.args.end(), "libx264") == row.args.end()) continue;
    ++h264;
    EXPECT_EQ(std::count(row.args.begin(), row.args.end(), "-vf"), 1);
    // -vf is FFmpeg's short form of -filter:v, so using both would set the same option twice and
    // only one chain would take effect.
    EXPECT_EQ(std::count(row.args.begin(), row.args.end(), "-filter:v"), 0);
    const auto vf = std::find(row.args.begin(), row.args.end(), "-vf");
    // Both fatal checks guard vf[1] below: the switch must exist and must have an argument after
    // it.
    ASSERT_NE(vf, row.args.end());
    ASSERT_NE(vf + 1, row.args.end());
    // Two endings round down to even. The plain scale turns 641x361 into 640x360; the height
    // limits and crops end in a quoted expression, where a height of 405 under the 720 limit gives
    // trunc(405/2)*2 = 404.
    EXPECT_TRUE(vf[1].ends_with("scale=trunc(iw/2)*2:trunc(ih/2)*2") || vf[1].ends_with("/2)*2'")) << vf[1];
  }
  // Keeps the loop from passing on nothing: mp4, mov and mkv, then three crops, three heights,
  // three crf plans, three speeds and two rotations. Adjust it when an H.264 plan comes or goes.
  EXPECT_EQ(h264, 17);
}

TEST(FfmpegPlans, PlansCoverTheToolTreesMediaLeavesExceptTrim) {
  std::set<std::string> leaves;
  // A lambda can't name itself, so it is handed in as self to recurse.
  auto walk = [&](auto& self, const runner::ToolNode& node) -> void {
    if (node.is_leaf()) {
      // Leaves outside the two media prefixes belong to other tools and have no FFmpeg plan.
      if (node.id.starts_with("vid:") || node.id.starts_with("aud:")) leaves.insert(std::string(node.id));
      return;
    }
    for (const runner::ToolNode& c : node.children) self(self, c);
  };
  for (const runner::ToolNode& g : runner::top_groups()) walk(walk, g);
  // Erasing returns the number removed, so this also fails when the trim leaf vanishes from the
  // tree. Trim has no fixed plan, as the IdsAndInputExtensions test confirms.
  ASSERT_TRUE(leaves.erase("vid:trim"));
  std::set<std::string> planned;
  for (const PlanRow& row : ffmpeg_plans()) planned.insert(row.id);
  // Equality of the sets catches both a leaf without a plan and a plan that no leaf offers.
  EXPECT_EQ(planned, leaves);
}

TEST(FfmpegPlans, IdsAndInputExtensions) {
  const auto mute = ffmpeg_args("vid:mute", "/clips/Party.MOV");
  ASSERT_TRUE(mute);
  EXPECT_EQ(mute->args, (std::vector<std::string>{"-c:v", "copy", "-an"}));
  EXPECT_EQ(mute->ext, "mov");
  EXPECT_EQ(mute->tag, "muted");

  // An input without an extension falls back to "mp4", even for an audio plan that keeps the
  // input's own.
  const auto norm = ffmpeg_args("aud:norm", "/music/track");
  ASSERT_TRUE(norm);
  EXPECT_EQ(norm->ext, "mp4");
  EXPECT_EQ(norm->tag, "even volume");

  // Ids are matched exactly: another case or a trailing blank finds no plan.
  EXPECT_FALSE(ffmpeg_args("vid:trim", "/a.mp4"));
  EXPECT_FALSE(ffmpeg_args("VID:MP4", "/a.mp4"));
  EXPECT_FALSE(ffmpeg_args("vid:mp4 ", "/a.mp4"));
  // The mkv plan leaves out "-movflags +faststart", which accounts for the two arguments between
  // 14 and 16.
  EXPECT_EQ(ffmpeg_args("vid:mkv", "/a.mp4")->args.size(), 14u);
  EXPECT_EQ(ffmpeg_args("vid:mp4", "/a.mp4")->args.size(), 16u);

  struct Case {
    fs::path input;
    std::string ext;
  };
  // A name that is only a dot file or ".." counts as having no extension and gets "mp4", while a
  // closing dot gives an empty one. Lowering covers letters beyond ASCII, and a byte that isn't
  // UTF-8 becomes U+FFFD. That last literal is split because "\xbda" would be read as one escape.
  const Case cases[] = {
      {"/music/Song.FLAC", "flac"},   {"/music/.mp4", "mp4"},        {"/music/x.", ""},
      {"/music/ÄRA.ÉTÉ", "été"},      {"/music/..", "mp4"},          {"/music/a.b.OGG", "ogg"},
      {fs::path(std::string("/m/a.\xff\x41")), "\xef\xbf\xbd" "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.string());
    EXPECT_EQ(plan_input_extension(c.input), c.ext);
    // This plan keeps the input's extension, so it must agree with the helper for every odd name
    // too.
    EXPECT_EQ(ffmpeg_args("aud:louder", c.input)->ext, c.ext);
  }
}

TEST(MediaKinds, ExtensionInList) {
  struct Case {
    fs::path path;
    bool video;
    bool audio;
  };
  // A leading dot makes a hidden file and not an extension, only the last extension counts, and
  // case is ignored. A name with a broken byte simply matches neither list.
  const Case cases[] = {
      {".mp4", false, false},        {"a.MKV", true, false},         {"/x/CLIP.MP4", true, false},
      {"clip.mp4.part", false, false}, {"clip.", false, false},       {"/x/..", false, false},
      {"song.Flac", false, true},    {"song.m4r", false, false},     {"noext", false, false},
      {fs::path(std::string("bad.mp\xff")), false, false},           {"a.3GP", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(extension_in_list(c.path, VIDEO_EXTS), c.video);
    EXPECT_EQ(extension_in_list(c.path, AUDIO_EXTS), c.audio);
  }
}

TEST(StreamCodec, ReadsTheFirstStreamOfAKind) {
  const std::string aac = "  Stream #0:1(eng): Audio: aac (LC), 48000 Hz, stereo\n";
  // Cover art comes first here, as a video stream in mjpeg, with a real h264 stream after it.
  const std::string cover =
      "Input #0, mov,mp4, from 'x.m4a':\n"
      "  Stream #0:0: Video: mjpeg (Baseline), yuvj420p, 600x600\n"
      "  Stream #0:1: Video: h264 (High), yuv420p\r\n"
      "  Stream #0:2: Audio: mp3, 44100 Hz\r\n";
  struct Case {
    std::string text;
    std::string kind;
    std::optional<std::string> codec;
  };
  // Only the first stream of the asked kind decides: a cover image there yields nothing even when
  // h264 follows. The image rule holds for Video alone, so png under Audio is returned. "Stream #"
  // must open its line, after blanks of any sort, and the kind is matched with its case. A stream
  // with no codec name gives an empty string, which differs from no stream.
  const Case cases[] = {
      {aac, "Audio", "aac"},
      {aac, "Video", std::nullopt},
      {cover, "Video", std::nullopt},
      {cover, "Audio", "mp3"},
      {"Input #0, Stream #0:0: Video: h264, 1x1\n", "Video", std::nullopt},
      {"\t\u00a0\u3000Stream #0:0: Video: hevc\n", "Video", "hevc"},
      {"Stream #0:0: Audio: png\n", "Audio", "png"},
      {"Stream #0:0: Video: bmp, x\nStream #0:1: Video: h264\n", "Video", std::nullopt},
      {"Stream #0:0: Video: \n", "Video", ""},
      {"Stream #0:0: Video: vp9", "Video", "vp9"},
      {"Stream #\nStream #0:0: Audio: opus,", "Audio", "opus"},
      {"Stream #0:0: video: h264\n", "Video", std::nullopt},
      {"Stream #0:0: Subtitle: mov_text\nStream #0:1: Audio: flac (fLaC)\n", "Audio", "flac"},
      {"", "Video", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.kind);
    EXPECT_EQ(stream_codec(c.text, c.kind), c.codec);
  }
}

TEST(Duration, ReadsTheFirstDurationLine) {
  struct Case {
    std::string text;
    std::optional<double> seconds;
  };
  // Hours, minutes and seconds add up as h*3600 + m*60 + s, so 00:01:23.45 is 60 + 23.45 = 83.45.
  // The first Duration wins, even on a shared line. A blank must follow the colon and all three
  // parts must be present, while signs and exponents pass as numbers: +1:-1:0.5e1 is 3600 - 60 +
  // 5.
  const Case cases[] = {
      {"  Duration: 00:00:05.00, start: 0.000000, bitrate: 1 kb/s\n", 5.0},
      {"Duration: 01:00:00.50", 3600.5},
      {"  Duration: N/A, start: 0.000000\n", std::nullopt},
      {"/nope.mp4: No such file or directory\n", std::nullopt},
      {"Duration: 00:01:02\r\n", 62.0},
      {"Duration: 01:02, start: 0\n", std::nullopt},
      {"Duration: 00:01:23.45, start: 0.0\n  Duration: 00:00:01.00, start\n", 83.45},
      {"Duration: 00:00:01.00 Duration: 00:00:02.00", 1.0},
      {"Duration: 10:00:00.00,", 36000.0},
      {"Duration:00:00:05.00", std::nullopt},
      {"Duration:  \u00a000:00:07.25 , x", 7.25},
      {"Duration: 00: 00:05", std::nullopt},
      {"Duration: +1:-1:0.5e1", 3600.0 - 60 + 5},
      {"Duration: 0:0:", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = duration_from_probe(c.text);
    // Fatal, because the expected value is dereferenced whenever a duration was read.
    ASSERT_EQ(got.has_value(), c.seconds.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.seconds);
    }
  }
  // Either refusing the text or returning a non-finite number is accepted; only a finite length
  // would be wrong.
  const auto inf = duration_from_probe("Duration: inf:00:00");
  EXPECT_TRUE(!inf || !std::isfinite(*inf));
}

TEST(LastLine, LinesEndAtLineFeeds) {
  struct Case {
    std::string text;
    std::optional<std::string> last;
  };
  // A closing line feed ends the last line and opens no new one, but an empty line before it
  // counts, so "one\n\n" gives "" and not "one". A carriage return is dropped only before a line
  // feed: "a\r" keeps it. Empty text has no last line at all.
  const Case cases[] = {
      {"", std::nullopt},         {"one", "one"},      {"one\ntwo\n", "two"}, {"one\r\ntwo\r\n", "two"},
      {"one\n\n", ""},            {"\n", ""},          {"a\nb", "b"},         {"a\r", "a\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = last_line(c.text);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.last);
  }
}

TEST(RunLimit, GrowsWithTheLength) {
  EXPECT_EQ(run_limit(std::nullopt), kFfmpegLimits.run_unknown);
  // NaN compares false with everything, so it needs its own way to the limit for an unknown
  // length.
  EXPECT_EQ(run_limit(std::nan("")), kFfmpegLimits.run_unknown);
  EXPECT_EQ(run_limit(0.0), kFfmpegLimits.run_base);
  // The limit is linear: the base plus ten times the allowance per second of media.
  EXPECT_EQ(run_limit(10.0), kFfmpegLimits.run_base + 10 * kFfmpegLimits.run_per_second);
  // An absurd length also gets the limit for an unknown one instead of growing with the number.
  EXPECT_EQ(run_limit(1e12), kFfmpegLimits.run_unknown);
}

TEST(LastReportLine, RepeatNoticesArePassedOver) {
  struct Case {
    std::string text;
    std::optional<std::string> last;
  } cases[] = {
      {"bad packet\n    Last message repeated 5571 times\n", "bad packet"},
      {"a\n[vorbis @ 0x55d1] bad header\n[vorbis @ 0x55d1] Last message repeated 3 times\r\n",
       "[vorbis @ 0x55d1] bad header"},
      {"Last message repeated 2 times\n", std::nullopt},
      {"one\ntwo", "two"},
      {"Last message repeated in the title\n", "Last message repeated in the title"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = last_report_line(c.text);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.last);
  }
}

TEST(AudioSampleRate, FromTheFirstAudioStream) {
  // The video stream is skipped and the later 22050 Hz stream is ignored, as only the first audio
  // stream counts.
  EXPECT_EQ(audio_sample_rate("  Stream #0:0: Video: h264, yuv420p, 320x240\n"
                              "  Stream #0:1(und): Audio: aac (LC), 48000 Hz, stereo, fltp\n"
                              "  Stream #0:2: Audio: mp3, 22050 Hz, mono\n"),
            48000);
  // An audio stream without a rate gives nothing, and so does a report without audio.
  EXPECT_EQ(audio_sample_rate("  Stream #0:0: Audio: vorbis\n"), std::nullopt);
  EXPECT_EQ(audio_sample_rate("  Stream #0:0: Video: h264, 25 fps\n"), std::nullopt);
  // Progress updates are parted by carriage returns and the last time wins: 00:01:03.25 is 60 +
  // 3.25 = 63.25.
  EXPECT_EQ(decoded_seconds("size=N/A time=00:00:01.50 bitrate\rsize=N/A time=00:01:03.25 bitrate=N/A\n"), 63.25);
  EXPECT_EQ(decoded_seconds("no progress"), std::nullopt);
}

}  // namespace
}  // namespace ostl::media
