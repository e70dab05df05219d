#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/testing.hpp"
#include "media/media.hpp"
#include "media/test_support.hpp"
#include "runner/output_names.hpp"

namespace ostl::media {
namespace {

using namespace testing;
using Calls = std::vector<std::vector<std::string>>;

struct MediaBatch : ::testing::Test {
  common::testing::TestApp t;
  StandIn ffmpeg{t.dir.path() / "bin"};
  PathGuard path{ffmpeg.dir().string()};
  fs::path work = t.dir.path() / "work";
  fs::path tools = t.app_data() / "tools";

  fs::path file(const std::string& name) {
    write_file(work / name, "source");
    return work / name;
  }
  // The calls other than the search path's "-version" check.
  Calls runs() const {
    Calls out;
    for (auto& c : ffmpeg.calls()) {
      // With this check filtered out, index 0 is the probe of the first file, whichever way FFmpeg
      // was found.
      if (c != std::vector<std::string>{"-version"}) out.push_back(c);
    }
    return out;
  }
  std::vector<std::string> notices() const {
    // The desktop's list is read under its own mutex and copied, so the comparisons run on a
    // private list after the lock is released.
    std::lock_guard g(t.desktop->mu);
    std::vector<std::string> out;
    for (auto& [title, body] : t.desktop->notifications) out.push_back(body);
    return out;
  }
  runner::RunResult run(std::string_view id, const std::vector<fs::path>& selection) {
    // A batch that ends in an error becomes a result whose message is the error text, so tests
    // read refusals and successes from the same field.
    return runner::to_result(run_media_batch(id, selection, tools, *t.app));
  }
};

std::vector<std::string> probe_args(const fs::path& input) { return {"-hide_banner", "-nostdin", "-i", input.string()}; }

// Repeats by hand the argument order of the batch's write runs: six leading arguments, the plan's
// or copy list's own, then the output. It is kept apart from the batch code so that a change there
// shows up as a difference.
std::vector<std::string> write_args(const fs::path& input, std::span<const std::string> middle, const fs::path& out) {
  std::vector<std::string> a = {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", input.string()};
  a.insert(a.end(), middle.begin(), middle.end());
  a.push_back(out.string());
  return a;
}

// The temporary output of a write run: a hidden sibling of the final name that keeps its extension.
void expect_temp_for(const std::string& written, const fs::path& final_name, const std::string& ext) {
  // For the final name "Clip One.mp4" the temporary one starts with ".Clip One.mp4." and ends in
  // ".mp4"; the part between can't be predicted, so only both ends are checked.
  const fs::path w(written);
  EXPECT_EQ(w.parent_path(), final_name.parent_path());
  EXPECT_TRUE(w.filename().string().starts_with("." + final_name.filename().string() + "."));
  EXPECT_EQ(w.extension().string(), "." + ext);
}

TEST_F(MediaBatch, EveryPlanRunsAsPlanned) {
  for (const PlanRow& row : ffmpeg_plans()) {
    SCOPED_TRACE(row.id);
    // Each row starts from an empty folder and an empty call record; an output left by the row
    // before could take the planned name and would spoil the count of two files.
    fs::remove_all(work);
    ffmpeg.clear_calls();
    // The upper-case extension and the space are deliberate: extensions are compared lower-cased,
    // and the path has to arrive as one argument. No description is registered for either name
    // here, so no codec is known and the plan itself runs instead of a stream copy.
    const fs::path input = file(row.id.starts_with("vid:") ? "Clip One.MOV" : "song.wav");
    const FfmpegPlan plan = *ffmpeg_args(row.id, input);
    const fs::path expected = runner::converted_output_path(input, plan.ext, plan.tag);
    std::vector<std::string> middle = plan.args;
    if (row.id == "aud:norm") {
      ffmpeg.probe("song.wav", "  Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 22050 Hz, mono, s16, 352 kb/s\n");
      // Both additions come from the registered description: the rate from "22050 Hz" and the
      // codec from "pcm_s16le". The batch appends the rate first and the codec after it, and the
      // comparison depends on that order.
      middle.insert(middle.end(), {"-ar", "22050", "-c:a", "pcm_s16le"});
    }

    const runner::RunResult r = run(row.id, {input});
    // The description must not outlive its row: with pcm_s16le known for song.wav, "aud:wav" would
    // be stream-copied instead of running its plan. For the other rows there is nothing to remove,
    // which is no error.
    fs::remove(ffmpeg.dir() / "probe" / "song.wav");
    EXPECT_EQ(r.message, "Done: 1 file.");
    ASSERT_EQ(r.created, std::vector<fs::path>{expected});
    EXPECT_EQ(read_file(expected), "made");
    EXPECT_EQ(names_in(work).size(), 2u) << "only the source and its output";

    Calls calls = runs();
    if (row.id == "aud:norm") {
      // Even volume measures first; with no report from the stand-in the plan's filter runs, at
      // the source's sample rate.
      ASSERT_EQ(calls.size(), 3u);
      std::vector<std::string> measure = {"-hide_banner", "-nostdin", "-i", input.string()};
      for (auto& a : loudness_measure_args(plan.args)) measure.push_back(a);
      EXPECT_EQ(calls[1], measure);
      // With the measuring pass taken out, this row has the same shape as the others, a probe and
      // then a write, and shares the checks below.
      calls.erase(calls.begin() + 1);
    }
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], probe_args(input));
    // Seven is the six arguments before the plan's and the output after them. The output is then
    // taken from the call itself, because its temporary name isn't known beforehand.
    ASSERT_EQ(calls[1].size(), 7 + middle.size());
    EXPECT_EQ(calls[1], write_args(input, middle, calls[1].back()));
    expect_temp_for(calls[1].back(), expected, plan.ext);
  }
}

TEST(EvenVolume, TheMeasuredGainIsAppliedLinearlyUnderThePeakCeiling) {
  const std::string report = "[Parsed_loudnorm_0 @ 0x1] \n{\n\t\"input_i\" : \"-25.92\",\n\t\"input_tp\" : \"-9.54\",\n"
                             "\t\"input_lra\" : \"0.00\"\n}\n";
  const auto measured = loudness_from_report(report);
  ASSERT_TRUE(measured);
  EXPECT_DOUBLE_EQ(measured->integrated, -25.92);
  // The gain is the target minus the measured loudness: -16 - (-25.92) = 9.92 dB. The peak would
  // land at -9.54 + 9.92 = 0.38 dBTP, so a limiter is added. Its limit is a linear amplitude:
  // 10^(-1.5 / 20) = 0.841395.
  EXPECT_DOUBLE_EQ(measured->true_peak, -9.54);
  // +9.92 dB would lift the peak past -1.5 dBTP: the limiter holds it there.
  EXPECT_EQ(loudness_gain_args(*measured),
            (std::vector<std::string>{"-af", "volume=9.92dB,alimiter=limit=0.841395:level=disabled:latency=enabled"}));
  // Here the gain is -16 - (-10) = -6 dB and the peak falls from -4 to -10 dBTP, under the
  // ceiling, so no limiter is added.
  EXPECT_EQ(loudness_gain_args({-10, -4}), (std::vector<std::string>{"-af", "volume=-6.00dB"}));
  // Digital silence is reported as "-inf", which has to count as a measurement and not as a
  // missing one. It lies below the -70 LUFS floor, so the gain is 0 dB instead of an endless one.
  const auto silent = loudness_from_report(R"({ "input_i" : "-inf", "input_tp" : "-inf" })");
  ASSERT_TRUE(silent);
  EXPECT_EQ(loudness_gain_args(*silent), (std::vector<std::string>{"-af", "volume=0dB"}));
  EXPECT_FALSE(loudness_from_report("no report at all"));
  // The report is requested inside the existing filter's options, so the measurement uses the
  // plan's own target. The null output decodes the sound without making a file.
  EXPECT_EQ(loudness_measure_args(std::vector<std::string>{"-af", "loudnorm=I=-16:TP=-1.5:LRA=11"}),
            (std::vector<std::string>{"-af", "loudnorm=I=-16:TP=-1.5:LRA=11:print_format=json", "-vn", "-f", "null", "-"}));
}

TEST_F(MediaBatch, StreamCopyTable) {
  const std::string h264 = "h264", aac = "aac", opus = "opus";
  // `list` is the copy list expected for the codecs, or none where the file must be converted.
  struct Case {
    std::string id;
    std::optional<std::string> video, audio;
    std::optional<std::span<const std::string>> list;
  };
  const auto A = audio_stream_copy(), V = video_stream_copy(), F = video_stream_copy_faststart();
  // The rows cover both sides of each kind of rule. Audio targets ignore the video codec, mp4 and
  // webm accept a missing sound track but not a foreign codec, and mkv takes any audio, even
  // wmav2. Ids without a rule, such as "vid:avi" or a crop, are converted whatever the codecs are.
  const std::vector<Case> cases = {
      {"aud:mp3", std::nullopt, "mp3", A},     {"aud:mp3", "h264", "aac", std::nullopt},
      {"aud:m4a", std::nullopt, "aac", A},     {"aud:aac", "h264", "aac", A},
      {"aud:ogg", std::nullopt, "vorbis", A},  {"aud:wav", std::nullopt, "pcm_s16le", A},
      {"aud:wav", std::nullopt, "pcm_s24le", std::nullopt},
      {"aud:flac", std::nullopt, "flac", A},   {"aud:opus", std::nullopt, "opus", A},
      {"aud:wma", std::nullopt, "wmav2", std::nullopt},
      {"vid:mp4", "h264", "aac", F},           {"vid:mov", "h264", "mp3", F},
      {"vid:mp4", "h264", std::nullopt, F},    {"vid:mp4", "h264", "opus", std::nullopt},
      {"vid:mp4", "hevc", "aac", std::nullopt}, {"vid:mp4", std::nullopt, "aac", std::nullopt},
      {"vid:webm", "vp9", "opus", V},          {"vid:webm", "av1", std::nullopt, V},
      {"vid:webm", "vp8", "aac", std::nullopt}, {"vid:mkv", "mpeg4", "wmav2", V},
      {"vid:mkv", "hevc", std::nullopt, V},    {"vid:mkv", "wmv2", "aac", std::nullopt},
      {"vid:avi", "mpeg4", "mp3", std::nullopt}, {"vid:crop:1:1", "h264", "aac", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.video.value_or("-") + " " + c.audio.value_or("-"));
    const auto got = stream_copy_for(c.id, c.video, c.audio);
    ASSERT_EQ(got.has_value(), c.list.has_value());
    if (got) {
      // Compares addresses, not contents: the returned span must view the very list the accessor
      // gives, which also proves that no span points into a temporary.
      EXPECT_EQ(got->data(), c.list->data());
    }
  }
  EXPECT_EQ(std::vector<std::string>(A.begin(), A.end()),
            (std::vector<std::string>{"-vn", "-map", "0:a:0", "-c:a", "copy"}));
  EXPECT_EQ(std::vector<std::string>(V.begin(), V.end()),
            (std::vector<std::string>{"-map", "0:v:0", "-map", "0:a?", "-c", "copy"}));
  EXPECT_EQ(std::vector<std::string>(F.begin(), F.end()),
            (std::vector<std::string>{"-map", "0:v:0", "-map", "0:a?", "-c", "copy", "-movflags", "+faststart"}));
}

TEST_F(MediaBatch, AFittingSourceIsCopiedWithoutNotice) {
  const fs::path song = file("Song.flac");
  ffmpeg.probe("Song.flac", "Input #0, flac, from 'Song.flac':\n  Duration: 00:00:02.00\n  Stream #0:0: Audio: flac, 44100 Hz\n");
  const runner::RunResult r = run("aud:flac", {song});
  // The target has the source's extension, so the plain name would be the source itself; the
  // output gets " (copy)" instead.
  const fs::path expected = work / "Song (copy).flac";
  EXPECT_EQ(r.message, "Done: 1 file.");
  EXPECT_EQ(r.created, std::vector<fs::path>{expected});
  const Calls calls = runs();
  // The probe, the copy, and the copy's check before it is published: its header's length, and
  // its sound counted in samples.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1], write_args(song, audio_stream_copy(), calls[1].back()));
  const std::string copy = calls[1].back();
  EXPECT_EQ(calls[2], probe_args(copy));
  EXPECT_EQ(calls[3], (std::vector<std::string>{"-hide_banner", "-nostdin", "-i", copy, "-map", "0:a:0", "-af",
                                                "asetpts=N/SR/TB", "-stats", "-f", "null", "-"}));
  // The "Working on" notice is sent for several files or when the first is a video; a single audio
  // file gets none.
  EXPECT_TRUE(notices().empty());
}

TEST_F(MediaBatch, ARefusedCopyFallsBackToTheConversion) {
  const fs::path clip = file("clip.mkv");
  ffmpeg.probe("clip.mkv", "  Stream #0:0: Video: h264 (High)\n  Stream #0:1: Audio: aac (LC)\n");
  // Fails the runs that carry this argument. The copy list maps "0:v:0" and the plan doesn't, so
  // the copy fails and the conversion works.
  ffmpeg.set("fail_arg", "0:v:0");
  const runner::RunResult r = run("vid:mp4", {clip});
  EXPECT_EQ(r.message, "Done: 1 file.");
  EXPECT_EQ(r.created, std::vector<fs::path>{work / "clip.mp4"});
  const Calls calls = runs();
  // Probe, failed copy, conversion. The length check of a copy belongs to audio actions, so a
  // video copy would add no further run.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], write_args(clip, video_stream_copy_faststart(), calls[1].back()));
  EXPECT_EQ(calls[2], write_args(clip, ffmpeg_args("vid:mp4", clip)->args, calls[2].back()));
  EXPECT_FALSE(fs::exists(calls[1].back()));
  EXPECT_EQ(names_in(work), (std::vector<std::string>{"clip.mkv", "clip.mp4"}));
  EXPECT_EQ(notices(), std::vector<std::string>{"Working on 1 file\u2026 (videos can take a while)"});
}

TEST_F(MediaBatch, CoverArtAndOpusAreNotCopied) {
  const fs::path a = file("a.mp4"), b = file("b.mp4");
  // The first "Video" line decides: mjpeg counts as a still picture and yields no codec, so the
  // h264 stream after it isn't considered. In the second file h264 fits mp4 but opus doesn't, and
  // one misfit is enough to convert.
  ffmpeg.probe("a.mp4", "  Stream #0:0: Video: mjpeg\n  Stream #0:1: Video: h264\n  Stream #0:2: Audio: aac\n");
  ffmpeg.probe("b.mp4", "  Stream #0:0: Video: h264\n  Stream #0:1: Audio: opus\n");
  const runner::RunResult r = run("vid:mp4", {a, b});
  EXPECT_EQ(r.message, "Done: 2 files.");
  const Calls calls = runs();
  ASSERT_EQ(calls.size(), 4u);  // probe and conversion for each
  EXPECT_EQ(calls[1], write_args(a, ffmpeg_args("vid:mp4", a)->args, calls[1].back()));
  EXPECT_EQ(calls[3], write_args(b, ffmpeg_args("vid:mp4", b)->args, calls[3].back()));
  EXPECT_EQ(r.created, (std::vector<fs::path>{work / "a (copy).mp4", work / "b (copy).mp4"}));
}

TEST_F(MediaBatch, AFailedFileIsReportedAndTheRestAreMade) {
  std::vector<fs::path> five;
  for (const char* n : {"c1.mp4", "c2.mp4", "c3.mp4", "c4.mp4", "c5.mp4"}) five.push_back(file(n));
  ffmpeg.set("fail_input", "c3.mp4");
  const runner::RunResult r = run("vid:webm", five);
  EXPECT_EQ(r.message, "Done: 4 files. 1 failed. c3.mp4: Invalid data found when processing input");
  EXPECT_EQ(r.created.size(), 4u);
  EXPECT_FALSE(fs::exists(work / "c3.webm"));
  // Five sources and four outputs.
  EXPECT_EQ(names_in(work).size(), 9u) << "the failed run's partial output is gone";
  EXPECT_EQ(notices(), std::vector<std::string>{"Working on 5 files\u2026 (videos can take a while)"});
}

// A measuring pass that fails ends the file: the loudnorm pass would fail the same way, slowly.
// Without a measurement and without a readable sample rate nothing is made either.
TEST_F(MediaBatch, EvenVolumeStopsAtTheFirstFailedPass) {
  // Both sources exist from the start, so the folder listing after the first run names both.
  const fs::path bad = file("bad.ogg"), mute = file("mute.wav");
  ffmpeg.set("fail_input", "bad.ogg");
  const runner::RunResult r = run("aud:norm", {bad});
  EXPECT_EQ(r.message, "Done: 0 files. 1 failed. bad.ogg: Invalid data found when processing input");
  const Calls calls = runs();
  ASSERT_EQ(calls.size(), 2u) << "a probe and one measuring pass";
  // A last argument of "-" marks the measuring pass, which has no output file; a write run ends in
  // a path.
  EXPECT_EQ(calls[1].back(), "-");
  EXPECT_EQ(names_in(work), (std::vector<std::string>{"bad.ogg", "mute.wav"}));

  ffmpeg.clear_calls();
  // Nothing is registered for mute.wav, so the measuring pass succeeds without a report and the
  // probe gives no rate. The plan's filter would then leave the file at a changed sample rate, so
  // the batch fails the file before any write.
  const runner::RunResult m = run("aud:norm", {mute});
  EXPECT_EQ(m.message, "Done: 0 files. 1 failed. mute.wav: its sample rate can't be read");
  EXPECT_EQ(runs().size(), 2u);
}

// FFmpeg reports a failed write of the output and still exits 0 (a full drive at the trailer), or
// leaves an empty file: neither is a file made. Its own texts and the temporary name never show.
TEST_F(MediaBatch, AnOutputFfmpegCouldNotWriteIsAFailure) {
  struct Case {
    std::string say;
    bool empty;
    std::string rc;
    std::string reason;
  } cases[] = {
      {"Error writing trailer of @OUT@: No space left on device\nError closing file @OUT@: No space left on device\n",
       true, "0", "No space left on the drive"},
      {"av_interleaved_write_frame(): No space left on device\n", false, "0", "No space left on the drive"},
      {"Error writing trailer of @OUT@: Input/output error\n", false, "0",
       "Error writing trailer of Clip One.mkv: Input/output error"},
      {"", true, "0", "nothing was written"},
      {"@OUT@: Read-only file system\n", true, "1", "the drive is read-only"},
      {"@OUT@: Permission denied\n", true, "1", "Clip One.mkv: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.say);
    fs::remove_all(work);
    const fs::path clip = file("Clip One.mov");
    ffmpeg.set("say", c.say);
    ffmpeg.set("say_rc", c.rc);
    // This switch works by being present, not by its content, so it has to be removed again for
    // the cases that write something.
    if (c.empty) ffmpeg.set("empty_out", "");
    else fs::remove(ffmpeg.dir() / "empty_out");
    const runner::RunResult r = run("vid:mkv", {clip});
    EXPECT_EQ(r.message, "Done: 0 files. 1 failed. Clip One.mov: " + c.reason);
    EXPECT_TRUE(r.created.empty());
    EXPECT_EQ(names_in(work), std::vector<std::string>{"Clip One.mov"}) << "the partial file is deleted";
  }
}

// An audio action on a video without sound says so instead of FFmpeg's "does not contain any
// stream"; the video actions still run.
TEST_F(MediaBatch, AVideoWithoutSoundHasNoSoundTrack) {
  const fs::path clip = file("silent.mp4");
  // The description must name a stream: only a file FFmpeg could read, and that shows no audio, is
  // refused before any conversion.
  ffmpeg.probe("silent.mp4", "Input #0, mov,mp4\n  Duration: 00:00:02.00\n  Stream #0:0(und): Video: h264 (High)\n");
  const runner::RunResult r = run("aud:mp3", {clip});
  EXPECT_EQ(r.message, "Done: 0 files. 1 failed. silent.mp4: it has no sound track");
  EXPECT_EQ(runs().size(), 1u) << "only the probe ran";
  EXPECT_EQ(run("vid:webm", {clip}).message, "Done: 1 file.");
}

TEST_F(MediaBatch, AllFailing) {
  const fs::path a = file("a.mp3"), b = file("b.wav");
  // Hits the conversions of both files, and the silent failure leaves no error line to quote, so
  // the message falls back to "failed". The count covers both files, while only the first failure
  // is spelled out.
  ffmpeg.set("fail_arg", "-vn");
  ffmpeg.set("quiet_fail", "");
  const runner::RunResult r = run("aud:ogg", {a, b});
  EXPECT_EQ(r.message, "Done: 0 files. 2 failed. a.mp3: failed");
  EXPECT_TRUE(r.created.empty());
  EXPECT_EQ(names_in(work), (std::vector<std::string>{"a.mp3", "b.wav"}));
}

TEST_F(MediaBatch, AudioActionsTakeAudioFirstThenVideos) {
  const fs::path v = file("v.mp4"), pic = file("p.png"), s = file("s.MP3");
  // The audio file is last in the selection yet made first, because the batch gathers audio files
  // before videos. The picture is dropped without a word, and "MP3" matches in upper case.
  const runner::RunResult r = run("aud:wav", {v, pic, s});
  EXPECT_EQ(r.message, "Done: 2 files.");
  EXPECT_EQ(r.created, (std::vector<fs::path>{work / "s.wav", work / "v.wav"}));
  EXPECT_EQ(notices(), std::vector<std::string>{"Working on 2 files\u2026 (videos can take a while)"});

  // Within one kind the order of the selection is kept.
  const runner::RunResult videos = run("aud:mp3", {file("x.mov"), file("y.mkv")});
  EXPECT_EQ(videos.created, (std::vector<fs::path>{work / "x.mp3", work / "y.mp3"}));
}

TEST_F(MediaBatch, NothingToDoAndUnknownIds) {
  EXPECT_EQ(run("vid:mp4", {file("a.png"), file("b.pdf")}).message, "That option needs video or audio files.");
  EXPECT_EQ(run("vid:mp4", {file("a.mp3")}).message, "That option needs video or audio files.");
  EXPECT_TRUE(ffmpeg.calls().empty()) << "FFmpeg is not even looked for";

  const runner::RunResult unknown = run("vid:nope", {file("a.mp4")});
  EXPECT_EQ(unknown.message, "Unknown option: vid:nope");
  EXPECT_TRUE(unknown.created.empty());
  // The id is looked up per file, after FFmpeg was found and the notice sent, so an unknown one
  // still costs the version check and shows the notice, but no file is probed.
  EXPECT_EQ(ffmpeg.calls(), Calls{{"-version"}});
  EXPECT_EQ(notices(), std::vector<std::string>{"Working on 1 file\u2026 (videos can take a while)"});
}

TEST_F(MediaBatch, WithoutFfmpegNothingIsTouched) {
  const fs::path a = file("a.mp4");
  PathGuard nothing((t.dir.path() / "empty").string());
  const runner::RunResult r = run("vid:mp4", {a});
  EXPECT_EQ(r.message, "Video and audio need FFmpeg on this PC. Install it from your distribution's packages.");
  EXPECT_TRUE(r.created.empty());
  EXPECT_EQ(names_in(work), std::vector<std::string>{"a.mp4"});
  // FFmpeg is looked for before the "Working on" notice, so a refusal leaves no promise of work on
  // the screen.
  EXPECT_TRUE(notices().empty());
}

TEST_F(MediaBatch, AnOutputNameTakenMeanwhileIsNotReplaced) {
  const fs::path a = file("a.mov");
  // While FFmpeg writes its temporary file, another program takes the planned name.
  const fs::path taken = work / "a.mp4";
  ffmpeg.set("squat", taken.string());
  const runner::RunResult r = run("vid:mp4", {a});
  EXPECT_EQ(r.created, std::vector<fs::path>{work / "a (2).mp4"});
  EXPECT_EQ(read_file(taken), "theirs");
}

TEST_F(MediaBatch, TheLocalCopyIsRunByItsFullPath) {
  const StandIn local(tools);
  PathGuard nothing((t.dir.path() / "empty").string());
  const fs::path a = file("a.wav");
  const runner::RunResult r = run("aud:mp3", {a});
  EXPECT_EQ(r.message, "Done: 1 file.");
  // Counts the unfiltered calls: a probe and a conversion. A copy in the tools folder is used
  // without a version check.
  ASSERT_EQ(local.calls().size(), 2u);
  EXPECT_TRUE(ffmpeg.calls().empty());
}

TEST_F(MediaBatch, RelativeInputsReachFfmpegAsAbsolutePaths) {
  // The leading dash would read as an option if the name were passed on as given.
  const fs::path a = file("-x.wav");
  const fs::path old = fs::current_path();
  fs::current_path(work);
  const runner::RunResult r = run("aud:mp3", {fs::path("-x.wav")});
  // The working folder belongs to the whole process, so it is put back before the checks, where a
  // failing ASSERT would leave the function early.
  fs::current_path(old);
  EXPECT_EQ(r.message, "Done: 1 file.");
  const Calls calls = runs();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].back(), a.string());
  // Index 5 is the input, right after "-i" in a write run.
  EXPECT_EQ(calls[1][5], a.string());
  EXPECT_TRUE(fs::path(calls[1].back()).is_absolute());
}

}  // namespace
}  // namespace ostl::media
