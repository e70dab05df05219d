// The runner's media runs: per file a probe, a stream copy when the streams already fit, else
// the plan's full conversion.
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "common/services.hpp"
#include "core/paths.hpp"
#include "media/ffmpeg_process.hpp"
#include "media/media.hpp"
#include "runner/messages.hpp"
#include "runner/output_names.hpp"

namespace ostl::media {

namespace {

const std::vector<std::string> kAudioCopy = {"-vn", "-map", "0:a:0", "-c:a", "copy"};
const std::vector<std::string> kVideoCopy = {"-map", "0:v:0", "-map", "0:a?", "-c", "copy"};
const std::vector<std::string> kVideoCopyFaststart = {"-map", "0:v:0", "-map", "0:a?", "-c",
                                                      "copy", "-movflags", "+faststart"};

constexpr std::string_view kNeedsMedia = "That option needs video or audio files.";
constexpr std::string_view kWorkingOn = "Working on {} file{}\u2026 (videos can take a while)";
constexpr std::string_view kDone = "Done: {} file{}.";
constexpr std::string_view kDoneFailed = "{} {} failed. {}";

constexpr std::string_view kEvenVolume = "aud:norm";
constexpr std::string_view kNoSampleRate = "its sample rate can't be read";
// A GIF of a long clip takes many minutes and tens of megabytes; longer clips are trimmed first.
constexpr std::string_view kGif = "vid:gif";
constexpr double kGifLongestSeconds = 30;
constexpr std::string_view kGifTooLong = "it is {} s long; a GIF can be made of up to 30 s. Trim it first.";
constexpr std::string_view kNoSoundTrack = "it has no sound track";
// libopus takes only the channel layouts of its own order: a 5.1 (side) AC3 track is refused.
constexpr std::string_view kOpusEncoder = "libopus";
constexpr std::string_view kMixedDown = "{}: {} sound can't go into {}: it is mixed down to stereo.";

enum class Copy { Audio, Video, VideoFaststart };

// When a stream copy fits: the audio codec for audio targets, the video (and audio) codecs for
// video containers. No audio (none) fits where the row says so.
struct CopyRule {
  std::string_view ids[2];
  std::vector<std::string_view> video;  // empty: audio target
  std::vector<std::string_view> audio;  // empty with video set: any audio
  bool no_audio_ok;
  Copy list;
};

const std::vector<CopyRule>& copy_rules() {
  static const std::vector<CopyRule> rules = {
      {{"aud:mp3", ""}, {}, {"mp3"}, false, Copy::Audio},
      {{"aud:m4a", "aud:aac"}, {}, {"aac"}, false, Copy::Audio},
      {{"aud:ogg", ""}, {}, {"vorbis"}, false, Copy::Audio},
      {{"aud:wav", ""}, {}, {"pcm_s16le"}, false, Copy::Audio},
      {{"aud:flac", ""}, {}, {"flac"}, false, Copy::Audio},
      {{"aud:opus", ""}, {}, {"opus"}, false, Copy::Audio},
      {{"vid:mp4", "vid:mov"}, {"h264"}, {"aac", "mp3"}, true, Copy::VideoFaststart},
      {{"vid:webm", ""}, {"vp8", "vp9", "av1"}, {"vorbis", "opus"}, true, Copy::Video},
      {{"vid:mkv", ""}, {"vp9", "av1", "h264", "hevc", "mpeg4"}, {}, true, Copy::Video},
  };
  return rules;
}

bool one_of(const std::optional<std::string>& v, const std::vector<std::string_view>& list) {
  if (!v) return false;
  for (std::string_view s : list) {
    if (s == *v) return true;
  }
  return false;
}

std::vector<std::string> ffmpeg_write_args(const fs::path& input, std::span<const std::string> middle,
                                           const fs::path& output) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-i",
                                   core::path_to_utf8(detail::absolute_path(input))};
  args.insert(args.end(), middle.begin(), middle.end());
  args.push_back(core::path_to_utf8(detail::absolute_path(output)));
  return args;
}

// One FFmpeg run into a temporary sibling of `out`, published under a free name when it worked.
struct Written {
  std::optional<fs::path> path;  // the published output
  std::string failure;           // otherwise: what to report
  bool started = true;
};

// `accept` may look at the finished temporary file before it is published; refused, it goes.
Written write_with(const fs::path& program, const fs::path& input, std::span<const std::string> middle,
                   const FfmpegPlan& plan, std::chrono::milliseconds limit,
                   const std::function<bool(const fs::path&)>& accept = {}) {
  const fs::path out = runner::converted_output_path(input, plan.ext, plan.tag);
  const fs::path tmp = detail::temp_output(out, plan.ext);
  auto run = detail::run_ffmpeg(program, ffmpeg_write_args(input, middle, tmp), limit);
  if (!run) {
    detail::remove_quietly(tmp);
    return Written{std::nullopt, run.error(), false};
  }
  const std::string shown = runner::file_name_text(out).value_or("");
  if (!detail::succeeded(*run)) {
    detail::remove_quietly(tmp);
    forget_video_tools();
    return Written{std::nullopt, detail::failure_line(*run, runner::msg::kFailed, tmp, shown), true};
  }
  if (auto unwritten = detail::unwritten_reason(*run, tmp, shown)) {
    detail::remove_quietly(tmp);
    return Written{std::nullopt, std::move(*unwritten), true};
  }
  if (accept && !accept(tmp)) {
    detail::remove_quietly(tmp);
    return Written{std::nullopt, {}, true};
  }
  std::optional<std::string_view> tag;
  if (plan.tag) tag = *plan.tag;
  auto published = runner::publish_converted(tmp, input, plan.ext, tag);
  if (!published) return Written{std::nullopt, published.error(), true};
  return Written{*published, {}, true};
}

// The first pass of "aud:norm": the input's loudness, or none when FFmpeg reported none. A pass
// that fails ends the file there: the second pass would read the same input and fail the same
// way, only far slower.
std::expected<std::optional<Loudness>, Written> measure_loudness(const fs::path& program, const fs::path& input,
                                                                 std::span<const std::string> plan_args,
                                                                 std::chrono::milliseconds limit) {
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-i", core::path_to_utf8(detail::absolute_path(input))};
  for (std::string& a : loudness_measure_args(plan_args)) args.push_back(std::move(a));
  auto run = detail::run_ffmpeg(program, std::move(args), limit);
  if (!run) return std::unexpected(Written{std::nullopt, run.error(), false});
  if (!detail::succeeded(*run)) return std::unexpected(Written{std::nullopt, detail::failure_line(*run, runner::msg::kFailed), true});
  return loudness_from_report(run->err);
}

// Whether a stream copy kept its length: a copy of a stream whose last timestamps run ahead of its
// sound (a damaged or cut file) carries that wrong length on, where a conversion writes the true
// one. The sound is counted in samples; a copy that can't be measured is kept, one that can't be
// decoded is not.
bool copy_kept_length(const fs::path& program, const fs::path& copy) {
  const std::optional<std::string> probe = detail::probe_text(program, copy);
  const std::optional<double> header = probe ? duration_from_probe(*probe) : std::nullopt;
  auto run = detail::run_ffmpeg(program,
                                {"-hide_banner", "-nostdin", "-i", core::path_to_utf8(detail::absolute_path(copy)), "-map",
                                 "0:a:0", "-af", "asetpts=N/SR/TB", "-stats", "-f", "null", "-"},
                                run_limit(header));
  if (!run) return true;
  if (!detail::succeeded(*run)) return false;
  const std::optional<double> decoded = decoded_seconds(run->err);
  return !header || !decoded || std::abs(*decoded - *header) <= std::max(1.0, 0.02 * *decoded);
}

}  // namespace

std::span<const std::string> audio_stream_copy() { return kAudioCopy; }
std::span<const std::string> video_stream_copy() { return kVideoCopy; }
std::span<const std::string> video_stream_copy_faststart() { return kVideoCopyFaststart; }

std::optional<std::span<const std::string>> stream_copy_for(std::string_view id,
                                                            const std::optional<std::string>& video,
                                                            const std::optional<std::string>& audio) {
  for (const CopyRule& rule : copy_rules()) {
    if (rule.ids[0] != id && (rule.ids[1].empty() || rule.ids[1] != id)) continue;
    bool fits = false;
    if (rule.video.empty()) {
      fits = one_of(audio, rule.audio);
    } else {
      const bool audio_fits = (!audio && rule.no_audio_ok) || rule.audio.empty() || one_of(audio, rule.audio);
      fits = one_of(video, rule.video) && audio_fits;
    }
    if (!fits) return std::nullopt;
    switch (rule.list) {
      case Copy::Audio: return audio_stream_copy();
      case Copy::Video: return video_stream_copy();
      case Copy::VideoFaststart: return video_stream_copy_faststart();
    }
  }
  return std::nullopt;
}

runner::Outcome run_media_batch(std::string_view id, std::span<const fs::path> selection, const fs::path& tools_dir,
                                shell::App& app) {
  std::vector<fs::path> work;
  if (id.starts_with("aud:")) {
    for (const fs::path& p : selection) {
      if (extension_in_list(p, AUDIO_EXTS)) work.push_back(p);
    }
  }
  for (const fs::path& p : selection) {
    if (extension_in_list(p, VIDEO_EXTS)) work.push_back(p);
  }
  if (work.empty()) return std::unexpected(std::string(kNeedsMedia));

  auto program = ensure_video_tools(tools_dir, [&app](std::string_view text) { common::notify(app, text); });
  if (!program) return std::unexpected(program.error());

  if (work.size() > 1 || extension_in_list(work.front(), VIDEO_EXTS)) {
    common::notify(app, fmt::format(fmt::runtime(kWorkingOn), work.size(), runner::msg::plural_s(work.size())));
  }

  runner::RunResult result;
  std::vector<std::string> failures;
  std::vector<std::string> notes;  // what was changed to make a file, said after the count
  for (const fs::path& file : work) {
    const std::optional<FfmpegPlan> plan = ffmpeg_args(id, file);
    if (!plan) return std::unexpected(fmt::format(runner::msg::kUnknownOptionId, id));

    const std::optional<std::string> probe = detail::probe_text(*program, file);
    std::optional<std::string> video, audio;
    if (probe) {
      video = stream_codec(*probe, "Video");
      audio = stream_codec(*probe, "Audio");
    }
    const std::optional<double> seconds = probe ? duration_from_probe(*probe) : std::nullopt;
    const std::chrono::milliseconds limit = run_limit(seconds);
    if (id == kGif && seconds && *seconds > kGifLongestSeconds) {
      failures.push_back(fmt::format(runner::msg::kFileFailure, runner::file_name_text(file).value_or(""),
                                     fmt::format(fmt::runtime(kGifTooLong), static_cast<long long>(std::ceil(*seconds)))));
      continue;
    }

    // An audio action on a file FFmpeg read but that has no sound would make a file of nothing.
    if (id.starts_with("aud:") && probe && has_streams(*probe) && !audio) {
      failures.push_back(fmt::format(runner::msg::kFileFailure, runner::file_name_text(file).value_or(""), kNoSoundTrack));
      continue;
    }

    if (auto copy = stream_copy_for(id, video, audio)) {
      // A refused copy is silent: the full conversion follows.
      std::function<bool(const fs::path&)> accept;
      if (id.starts_with("aud:")) accept = [&](const fs::path& tmp) { return copy_kept_length(*program, tmp); };
      Written copied = write_with(*program, file, *copy, *plan, limit, accept);
      if (copied.path) {
        result.created.push_back(*copied.path);
        continue;
      }
    }
    std::vector<std::string> args = plan->args;
    std::optional<Written> converted;
    // Even volume keeps the file's container and, for PCM, its sample depth (a 24-bit WAV would
    // otherwise come out in the container's 16-bit default).
    std::vector<std::string> keep_depth;
    if (id == kEvenVolume && audio && audio->starts_with("pcm_")) keep_depth = {"-c:a", *audio};
    if (id == kEvenVolume) {
      auto measured = measure_loudness(*program, file, plan->args, limit);
      const std::optional<int> rate = probe ? audio_sample_rate(*probe) : std::nullopt;
      if (!measured) {
        converted = std::move(measured.error());
      } else if (*measured) {
        args = loudness_gain_args(**measured);
      } else if (rate) {
        // Without a measurement (no sound to measure) the plan's own filter runs; loudnorm works
        // at 192 kHz, so the source's rate is asked for back.
        args.insert(args.end(), {"-ar", std::to_string(*rate)});
      } else {
        converted = Written{std::nullopt, std::string(kNoSampleRate), true};
      }
    }
    args.insert(args.end(), keep_depth.begin(), keep_depth.end());
    if (!converted) converted = write_with(*program, file, args, *plan, limit);
    const std::optional<std::string> layout = probe ? audio_layout(*probe) : std::nullopt;
    if (!converted->path && converted->started && layout && more_than_stereo(*layout) &&
        std::find(args.begin(), args.end(), kOpusEncoder) != args.end()) {
      args.insert(args.end(), {"-ac", "2"});
      converted = write_with(*program, file, args, *plan, limit);
      if (converted->path) {
        const std::string channels = layout->substr(0, layout->find('('));
        notes.push_back(fmt::format(fmt::runtime(kMixedDown), runner::file_name_text(file).value_or(""), channels,
                                    plan->ext == "webm" ? "WebM" : "Opus"));
      }
    }
    if (converted->path) {
      result.created.push_back(*converted->path);
    } else if (!converted->started) {
      failures.push_back(std::move(converted->failure));
    } else {
      if (id.starts_with("aud:") && converted->failure.find("does not contain any stream") != std::string::npos) {
        converted->failure = kNoSoundTrack;
      }
      failures.push_back(fmt::format(runner::msg::kFileFailure, runner::file_name_text(file).value_or(""),
                                     converted->failure));
    }
  }

  const std::size_t made = result.created.size();
  std::string done = fmt::format(fmt::runtime(kDone), made, runner::msg::plural_s(made));
  result.message = failures.empty() ? std::move(done)
                                    : fmt::format(fmt::runtime(kDoneFailed), done, failures.size(), failures.front());
  if (!notes.empty()) result.message += " " + notes.front();
  return result;
}

}  // namespace ostl::media
