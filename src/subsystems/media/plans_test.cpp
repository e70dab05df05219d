/*
 * Feeds literal ids, paths and FFmpeg report texts to the media functions and compares what comes
 * back. The plan table is checked from two sides: its rows against rules that follow from their
 * own ids, and its set of ids against the leaves of the tool tree, so a tool added on one side
 * alone fails. The other tests are tables of cases for reading file extensions and FFmpeg's
 * report, plus the run limit worked out from a length. The tests share small argument-search
 * helpers and no state, so their order doesn't matter.
 */
#include <algorithm>
#include <cmath>
#include <set>
#include <cstdio>
#include <optional>
#include <span>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "media/media.hpp"
#include "runner/tool_tree.hpp"

namespace ostl::media {
namespace {

using Args = std::vector<std::string>;

// The value after the first `flag`, or none.
std::optional<std::string> value_of(const Args& args, std::string_view flag) {
  // A flag in the last place has no value and counts as missing; without the second check at[1]
  // would read past the end.
  const auto at = std::find(args.begin(), args.end(), flag);
  if (at == args.end() || at + 1 == args.end()) return std::nullopt;
  return at[1];
}

bool has(const Args& args, std::string_view word) { return std::find(args.begin(), args.end(), word) != args.end(); }

// Whether `block` stands in `args` as one run, in order.
bool has_run(const Args& args, std::span<const std::string> block) {
  // An empty block would be found in any non-empty list, so a caller has to make sure the block
  // holds something first.
  return std::search(args.begin(), args.end(), block.begin(), block.end()) != args.end();
}

// The part of an id after its family ("vid:crf:26" -> "crf:26").
std::string_view rest_of(std::string_view id) { return id.substr(id.find(':') + 1); }

// Every plan, from the table: what ffmpeg_args hands FFmpeg and what follows from its id. libx264
// in 4:2:0 needs even sides, so every H.264 plan carries one video filter chain that ends even.
TEST(FfmpegPlans, EveryPlanFollowsFromItsRow) {
  // The formats that count as plain conversions in both families: "vid:mp4" and "aud:mp3" are
  // looked up here by the part after the colon.
  const std::set<std::string> conversions = {"mp4", "mov", "mkv", "webm", "wmv", "avi", "gif", "mp3", "wav",
                                             "m4a", "aac", "flac", "aiff", "wma", "ogg", "opus"};
  const std::span<const std::string> h264 = h264_args();
  // This has to stop the test, not just report, because first(6) further down is undefined on a
  // shorter span.
  ASSERT_EQ(h264.size(), 8u);
  EXPECT_EQ(Args(h264.begin(), h264.end()),
            (Args{"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-movflags", "+faststart"}));
  std::set<std::string> ids;
  int h264_plans = 0;
  for (const PlanRow& row : ffmpeg_plans()) {
    SCOPED_TRACE(row.id);
    EXPECT_TRUE(ids.insert(row.id).second) << "twice in the table";
    // The made-up input has two dots and mixed case, so a row without an extension of its own must
    // give "webm": the last part only, in lower case.
    const auto plan = ffmpeg_args(row.id, "/videos/In.Put.WebM");
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->args, row.args);
    EXPECT_EQ(plan->ext, row.ext.empty() ? std::string("webm") : row.ext);
    EXPECT_EQ(plan->tag, row.tag);
    // The input and the overwrite flag are the runner's, never a plan's.
    for (const std::string& a : plan->args) {
      EXPECT_NE(a, "-i");
      EXPECT_NE(a, "-y");
    }
    const std::string_view what = rest_of(row.id);
    const bool audio = row.id.starts_with("aud:");
    // A conversion is named by its format, writes that format and has no tag; every other plan tags its output.
    if (conversions.contains(std::string(what))) {
      EXPECT_EQ(row.ext, what);
      EXPECT_EQ(row.tag, std::nullopt);
    } else if (row.id != "aud:ringtone") {
      // aud:ringtone reaches neither branch: it isn't named by a format, and its tag is left
      // unchecked here.
      ASSERT_TRUE(row.tag);
      EXPECT_FALSE(row.tag->empty());
    }
    // Untagged audio plans must drop the picture with their first argument. Tagged ones, such as
    // aud:norm, aren't held to this.
    if (audio && row.tag == std::nullopt) {
      EXPECT_EQ(row.args.front(), "-vn");
    }
    if (row.ext.empty()) {
      EXPECT_FALSE(has(row.args, "-vn"));  // the input's own container keeps its video
    }

    if (has(row.args, "libx264")) {
      ++h264_plans;
      // MP4 and MOV get the whole block; MKV the block without the MP4-only fast start.
      if (row.id == "vid:mkv") {
        // The first six arguments end with "-pix_fmt yuv420p"; the two left off are "-movflags
        // +faststart".
        EXPECT_TRUE(has_run(row.args, h264.first(6)));
        EXPECT_FALSE(has(row.args, "-movflags"));
      } else {
        EXPECT_TRUE(has_run(row.args, h264));
      }
      // FFmpeg keeps just the last filter chain given for a stream, and -filter:v is -vf by
      // another name. A second one would silently replace the first, and the even sides could go
      // with it.
      EXPECT_EQ(std::count(row.args.begin(), row.args.end(), "-vf"), 1);
      EXPECT_EQ(std::count(row.args.begin(), row.args.end(), "-filter:v"), 0);
      const auto vf = value_of(row.args, "-vf");
      ASSERT_TRUE(vf);
      // Two endings are accepted: the plain scale, which turns 321x241 into 320x240, and the
      // quoted one of the height plans checked below.
      EXPECT_TRUE(vf->ends_with("scale=trunc(iw/2)*2:trunc(ih/2)*2") || vf->ends_with("/2)*2'")) << *vf;
      EXPECT_TRUE(value_of(row.args, "-crf"));
    }
    // The numbers an id names are the numbers its plan uses.
    if (what.starts_with("crf:")) {
      EXPECT_EQ(value_of(row.args, "-crf"), std::string(what.substr(4)));
    }
    if (what.starts_with("h:")) {
      // With -2 the width follows from the aspect ratio as an even number. min() keeps small
      // pictures from growing: for "h:480" and a height of 241 it gives 241, then trunc(120.5)*2 =
      // 240.
      EXPECT_EQ(value_of(row.args, "-vf"), "scale=-2:'trunc(min(" + std::string(what.substr(2)) + ",ih)/2)*2'");
      EXPECT_EQ(row.tag, std::string(what.substr(2)) + "p");
    }
    if (what.starts_with("speed:")) {
      const double speed = std::stod(std::string(what.substr(6)));
      const auto vf = value_of(row.args, "-vf");
      ASSERT_TRUE(vf);
      double pts = 0;
      ASSERT_EQ(std::sscanf(vf->c_str(), "setpts=%lf*PTS", &pts), 1) << *vf;
      // The timestamps shrink by the factor the speed grows: "speed:4" needs setpts=0.25*PTS, and
      // 0.25 * 4 is 1.
      EXPECT_DOUBLE_EQ(pts * speed, 1.0);
      // atempo takes 0.5 to 2 in one filter; past that the sound is left out.
      if (speed <= 2) {
        const auto af = value_of(row.args, "-af");
        ASSERT_TRUE(af);
        // Reads the number behind the first "=", so a filter text of "atempo=0.5" gives 0.5.
        EXPECT_DOUBLE_EQ(std::stod(af->substr(af->find('=') + 1)), speed);
      } else {
        EXPECT_TRUE(has(row.args, "-an"));
      }
    }
    if (what.starts_with("crop:")) {
      const std::string ratio(what.substr(5));
      // stoi stops at the colon, so "16:9" gives 16 from the whole text and 9 from the part after
      // the colon.
      const int w = std::stoi(ratio), h = std::stoi(ratio.substr(ratio.find(':') + 1));
      const auto vf = value_of(row.args, "-vf");
      ASSERT_TRUE(vf);
      ASSERT_TRUE(vf->starts_with("crop="));
      // For 16:9 the chain must hold ih*16/9, the width that goes with the full height, and
      // iw*9/16, the height that goes with the full width. A square needs neither fraction, so 1:1
      // is let through without them.
      if (w != h) {
        EXPECT_NE(vf->find(fmt::format("ih*{}/{}", w, h)), std::string::npos) << *vf;
        EXPECT_NE(vf->find(fmt::format("iw*{}/{}", h, w)), std::string::npos) << *vf;
      }
      EXPECT_EQ(value_of(row.args, "-c:a"), "copy");  // cutting the picture leaves the sound as it is
    }
    if (what.starts_with("rot:")) {
      // In FFmpeg transpose=2 is a quarter turn to the left and transpose=1 one to the right. The
      // comma asks for a further filter after the turn, which is where the sides are made even.
      EXPECT_TRUE(value_of(row.args, "-vf")->starts_with(what == "rot:left" ? "transpose=2," : "transpose=1,"));
      EXPECT_EQ(value_of(row.args, "-c:a"), "copy");
    }
  }
  // The loop sees only rows that exist, so fixed totals are what notices a lost one. The 17 are
  // mp4, mov and mkv, three crops, three heights, three crf values, three speeds and two turns.
  // Change both totals along with the table.
  EXPECT_EQ(ids.size(), 35u);
  EXPECT_EQ(h264_plans, 17);
}

// Gathers the media leaves of the tool tree and compares them with the table as sets, so a leaf
// without a plan and a plan without a leaf both fail. The trim is taken out first, since it needs
// a start and an end and has no plan; the erase also proves that the tree still offers it.
TEST(FfmpegPlans, PlansCoverTheToolTreesMediaLeavesExceptTrim) {
  std::set<std::string> leaves;
  // A lambda can't call itself by name, so it is handed itself as `self` on each call.
  auto walk = [&](auto& self, const runner::ToolNode& node) -> void {
    if (node.is_leaf()) {
      if (node.id.starts_with("vid:") || node.id.starts_with("aud:")) leaves.insert(std::string(node.id));
      return;
    }
    for (const runner::ToolNode& c : node.children) self(self, c);
  };
  for (const runner::ToolNode& g : runner::top_groups()) walk(walk, g);
  ASSERT_TRUE(leaves.erase("vid:trim"));
  std::set<std::string> planned;
  for (const PlanRow& row : ffmpeg_plans()) planned.insert(row.id);
  EXPECT_EQ(planned, leaves);
}

TEST(FfmpegPlans, IdsAndInputExtensions) {
  const auto mute = ffmpeg_args("vid:mute", "/clips/Party.MOV");
  ASSERT_TRUE(mute);
  EXPECT_EQ(mute->args, (std::vector<std::string>{"-c:v", "copy", "-an"}));
  EXPECT_EQ(mute->ext, "mov");
  EXPECT_EQ(mute->tag, "muted");

  // A name without an extension falls back to mp4.
  const auto norm = ffmpeg_args("aud:norm", "/music/track");
  ASSERT_TRUE(norm);
  EXPECT_EQ(norm->ext, "mp4");
  EXPECT_EQ(norm->tag, "even volume");

  // Ids are matched exactly: the trim has no plan, and neither capitals nor a trailing space are
  // forgiven.
  EXPECT_FALSE(ffmpeg_args("vid:trim", "/a.mp4"));
  EXPECT_FALSE(ffmpeg_args("VID:MP4", "/a.mp4"));
  EXPECT_FALSE(ffmpeg_args("vid:mp4 ", "/a.mp4"));
  // The difference of two matches the fast-start pair that MKV goes without.
  EXPECT_EQ(ffmpeg_args("vid:mkv", "/a.mp4")->args.size(), 14u);
  EXPECT_EQ(ffmpeg_args("vid:mp4", "/a.mp4")->args.size(), 16u);

  struct Case {
    fs::path input;
    std::string ext;
  };
  // A name ending in a bare dot has an empty extension and doesn't get the mp4 fallback, while
  // ".." does. Lower-casing reaches past ASCII, as ÉTÉ shows. The byte 0xFF isn't valid UTF-8 and
  // becomes U+FFFD, the three bytes EF BF BD. That literal is split before "a" because the hex
  // escape would otherwise take the letter in as another digit.
  const Case cases[] = {
      {"/music/Song.FLAC", "flac"},   {"/music/.mp4", "mp4"},        {"/music/x.", ""},
      {"/music/ÄRA.ÉTÉ", "été"},      {"/music/..", "mp4"},          {"/music/a.b.OGG", "ogg"},
      {fs::path(std::string("/m/a.\xff\x41")), "\xef\xbf\xbd" "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.string());
    EXPECT_EQ(plan_input_extension(c.input), c.ext);
    // aud:louder keeps the input's format, so its plan has to pass the same extension on, even an
    // empty one.
    EXPECT_EQ(ffmpeg_args("aud:louder", c.input)->ext, c.ext);
  }
}

TEST(MediaKinds, ExtensionInList) {
  struct Case {
    fs::path path;
    bool video;
    bool audio;
  };
  // Case is ignored and only the last part of a name counts, so "clip.mp4.part" is no video.
  // ".mp4" alone is a hidden file's name without an extension, and m4r stands in neither list.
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
  // The first video stream is a cover picture, so the answer for "Video" is none; the h264 stream
  // after it isn't looked at.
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
  // "Stream" must open its line, though blanks before it, Unicode ones too, are skipped. Kinds are
  // matched with their case. Picture codecs such as bmp are refused for "Video" only, so an
  // "Audio" stream named png is still returned. A codec left blank comes back as empty text, not
  // as none.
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
  // The first duration counts, so 00:01:23.45 gives 60 + 23.45 = 83.45. A blank after "Duration:"
  // and three fields are required, with no blank between the fields. Signs and exponents are
  // accepted: +1:-1:0.5e1 is 3600 - 60 + 5 = 3545.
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
    // Stops here on a mismatch, because *c.seconds below may be read only when both sides hold a
    // value.
    ASSERT_EQ(got.has_value(), c.seconds.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.seconds);
    }
  }
  // Number parsing may take "inf" or refuse it. Both pass, as long as no finite length comes out.
  const auto inf = duration_from_probe("Duration: inf:00:00");
  EXPECT_TRUE(!inf || !std::isfinite(*inf));
}

TEST(LastLine, LinesEndAtLineFeeds) {
  struct Case {
    std::string text;
    std::optional<std::string> last;
  };
  // A line feed closes a line and doesn't open an empty one after it, so "one\ntwo\n" ends with
  // "two" but "one\n\n" with an empty line. A carriage return goes only together with its line
  // feed, which is why "a\r" keeps it.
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
  EXPECT_EQ(run_limit(std::nan("")), kFfmpegLimits.run_unknown);
  EXPECT_EQ(run_limit(0.0), kFfmpegLimits.run_base);
  EXPECT_EQ(run_limit(10.0), kFfmpegLimits.run_base + 10 * kFfmpegLimits.run_per_second);
  // An absurd length gets the limit for an unknown one, as a missing length and NaN do, not a
  // limit of 1e12 steps.
  EXPECT_EQ(run_limit(1e12), kFfmpegLimits.run_unknown);
}

// Unlike last_line, this passes over blank lines, repeat notices (also behind a "[vorbis @ …]"
// prefix) and summaries that end in "--". A notice needs its count, so "Last message repeated in
// the title" stays, and so does "a -- b", where the dashes aren't at the end.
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
      // The summary's reason was printed on the line before it.
      {"[ipod @ 0x55dc] Could not find tag for codec h264 in stream #0\n"
       "Could not write header for output file #0 (incorrect codec parameters ?): Invalid argument\n"
       "Error initializing output stream 0:0 -- \n\n",
       "Could not write header for output file #0 (incorrect codec parameters ?): Invalid argument"},
      {"reason\r\nsummary --\r\n  \r\n", "reason"},
      {"a -- b\n", "a -- b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = last_report_line(c.text);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.last);
  }
}

TEST(AudioLayout, FromTheFirstAudioStream) {
  struct Case {
    std::string probe;
    std::optional<std::string> layout;
    bool more;
  } cases[] = {
      {"  Stream #0:0: Video: h264\n  Stream #0:1: Audio: ac3, 44100 Hz, 5.1(side), fltp, 448 kb/s\n", "5.1(side)", true},
      {"  Stream #0:0(eng): Audio: aac (LC), 48000 Hz, stereo, fltp\n  Stream #0:1: Audio: ac3, 48000 Hz, 5.1\n",
       "stereo", false},
      {"  Stream #0:0: Audio: pcm_s16le, 8000 Hz, mono, s16\n", "mono", false},
      {"  Stream #0:0: Audio: pcm_s16le, 8000 Hz, 3 channels, s16\n", "3 channels", true},
      {"  Stream #0:0: Video: h264, 25 fps\n", std::nullopt, false},
  };
  // The first audio stream decides, so a stereo track followed by a 5.1 one counts as stereo. A
  // layout without a name, such as "3 channels", is judged by its number.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probe);
    const auto got = audio_layout(c.probe);
    EXPECT_EQ(got, c.layout);
    if (got) {
      EXPECT_EQ(more_than_stereo(*got), c.more);
    }
  }
  // A stream of any kind will do, even a data stream; a header with just a duration won't.
  EXPECT_TRUE(has_streams("Input #0\n    Stream #0:0: Data: none\n"));
  EXPECT_FALSE(has_streams("Input #0, mov\n  Duration: 00:00:01.00\n"));
  EXPECT_FALSE(has_streams("x.mp4: No such file or directory\n"));
}

TEST(AudioSampleRate, FromTheFirstAudioStream) {
  EXPECT_EQ(audio_sample_rate("  Stream #0:0: Video: h264, yuv420p, 320x240\n"
                              "  Stream #0:1(und): Audio: aac (LC), 48000 Hz, stereo, fltp\n"
                              "  Stream #0:2: Audio: mp3, 22050 Hz, mono\n"),
            48000);
  EXPECT_EQ(audio_sample_rate("  Stream #0:0: Audio: vorbis\n"), std::nullopt);
  EXPECT_EQ(audio_sample_rate("  Stream #0:0: Video: h264, 25 fps\n"), std::nullopt);
  // FFmpeg separates its progress reports with carriage returns, and the last time counts:
  // 00:01:03.25 is 63.25 s.
  EXPECT_EQ(decoded_seconds("size=N/A time=00:00:01.50 bitrate\rsize=N/A time=00:01:03.25 bitrate=N/A\n"), 63.25);
  EXPECT_EQ(decoded_seconds("no progress"), std::nullopt);
}

}  // namespace
}  // namespace ostl::media
