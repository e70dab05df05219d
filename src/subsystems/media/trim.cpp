// The Trim page's back end: opening it for a file, cutting, and reading a file's length.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/services.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "media/ffmpeg_process.hpp"
#include "media/media.hpp"
#include "runner/activity.hpp"
#include "runner/output_names.hpp"
#include "shell/app.hpp"

namespace ostl::media {

namespace {

// libx264 refuses odd sides in 4:2:0, so an odd side is rounded down by one pixel; even sizes pass unchanged.
const std::vector<std::string> kTrimVideoArgs = {
    "-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2", "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt",
    "yuv420p", "-c:a", "aac", "-b:a", "160k", "-movflags", "+faststart"};

constexpr std::string_view kCouldntTrim = "Couldn't trim: {}";
constexpr std::string_view kTrimmedTo = "Trimmed to {:.1f} seconds.";

std::string trim_extension(const fs::path& path) {
  if (extension_in_list(path, VIDEO_EXTS)) return "mp4";
  const std::optional<std::string> ext = runner::file_extension(path);
  return ext ? core::text::to_lower(core::text::repair_utf8(*ext)) : std::string("mp3");
}

}  // namespace

void open_trim(shell::App& app, std::span<const fs::path> paths) {
  const auto chosen = std::find_if(paths.begin(), paths.end(), [](const fs::path& p) {
    return extension_in_list(p, VIDEO_EXTS) || extension_in_list(p, AUDIO_EXTS);
  });
  if (chosen == paths.end()) {
    common::notify(app, kTrimNeedsMediaText);
    return;
  }
  try {
    app.asset_scope().allow(detail::absolute_path(*chosen));
  } catch (...) {
    // The page then can't play the file, but can still cut it.
  }
  common::show_main_window(app);
  try {
    app.emit_to("main", "open-trim", shell::Json(core::text::repair_utf8(chosen->string())));
  } catch (...) {
  }
}

std::optional<double> ffmpeg_probe_duration(const fs::path& tools_dir, const fs::path& path) {
  auto program = ensure_video_tools(tools_dir, Progress());
  if (!program) return std::nullopt;
  const std::optional<std::string> probe = detail::probe_text(*program, path);
  if (!probe) return std::nullopt;
  return duration_from_probe(*probe);
}

std::expected<runner::RunResult, std::string> ffmpeg_trim(shell::App& app, const fs::path& path, double start,
                                                          double end) {
  const fs::path tools_dir = video_tools_dir(app);
  if (!(start < end)) return std::unexpected(std::string(kEndAfterStartText));
  auto program = ensure_video_tools(tools_dir, [&app](std::string_view text) { common::notify(app, text); });
  if (!program) return std::unexpected(program.error());

  // The range is held to the file: before its start nothing is kept, past its end FFmpeg stops,
  // so the kept length is what really lies inside both.
  start = std::max(start, 0.0);
  double keep_end = end;
  const std::optional<std::string> probe = detail::probe_text(*program, path);
  const std::optional<double> duration = probe ? duration_from_probe(*probe) : std::nullopt;
  if (duration && std::isfinite(*duration)) {
    if (start >= *duration) return std::unexpected(std::string(kStartPastEndText));
    keep_end = std::min(end, *duration);
  }
  if (!(start < keep_end)) return std::unexpected(std::string(kEndAfterStartText));
  const double length = keep_end - start;

  const std::string ext = trim_extension(path);
  const fs::path out = runner::converted_output_path(path, ext, "trimmed");
  const fs::path tmp = detail::temp_output(out, ext);
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-ss", fmt::format("{:.3f}", start),
                                   "-i", core::path_to_utf8(detail::absolute_path(path)),
                                   "-t", fmt::format("{:.3f}", length)};
  if (extension_in_list(path, VIDEO_EXTS)) {
    args.insert(args.end(), kTrimVideoArgs.begin(), kTrimVideoArgs.end());
  } else if (ext == "m4a") {
    // A song's cover picture is kept as it is: encoded anew with the container's default (H.264)
    // the .m4a muxer refuses it and the whole cut fails.
    args.insert(args.end(), {"-c:v", "copy"});
  }
  args.push_back(core::path_to_utf8(detail::absolute_path(tmp)));

  auto run = detail::run_ffmpeg(*program, std::move(args), run_limit(length));
  if (!run) {
    detail::remove_quietly(tmp);
    return std::unexpected(run.error());
  }
  const std::string shown = runner::file_name_text(out).value_or("");
  if (!detail::succeeded(*run)) {
    detail::remove_quietly(tmp);
    forget_video_tools();
    return std::unexpected(
        fmt::format(fmt::runtime(kCouldntTrim), detail::failure_line(*run, "ffmpeg failed", tmp, shown)));
  }
  if (auto unwritten = detail::unwritten_reason(*run, tmp, shown)) {
    detail::remove_quietly(tmp);
    return std::unexpected(fmt::format(fmt::runtime(kCouldntTrim), *unwritten));
  }
  auto published = runner::publish_converted(tmp, path, ext, "trimmed");
  if (!published) return std::unexpected(fmt::format(fmt::runtime(kCouldntTrim), published.error()));
  return runner::RunResult{fmt::format(fmt::runtime(kTrimmedTo), length), {*published}};
}

std::expected<runner::RunResult, std::string> trim_video(shell::App& app, const fs::path& path, double start,
                                                         double end) {
  auto result = ffmpeg_trim(app, path, start, end);
  if (!result) return result;
  std::vector<std::string> files;
  for (const fs::path& p : result->created) files.push_back(core::text::repair_utf8(core::path_to_utf8(p)));
  // add_activity sends "activity-changed" to main once the Activity lock is released.
  runner::add_activity(app, runner::Entry{std::string(kTrimActivityTitle), result->message, std::move(files), 0});
  return result;
}

}  // namespace ostl::media
