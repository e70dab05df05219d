/*
 * Runs FFmpeg as a child process and turns its result into text for callers. run_ffmpeg builds the
 * command line; a caller then asks succeeded about the result and failure_line for a reason, while
 * probe_text wants only the report.
 */
#include "media/ffmpeg_process.hpp"

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "media/media.hpp"

namespace ostl::media::detail {

std::expected<core::ProcessResult, std::string> run_ffmpeg(const fs::path& program, std::vector<std::string> args,
                                                           std::chrono::milliseconds limit) {
  core::ProcessSpec spec;
  spec.argv.reserve(args.size() + 1);
  spec.argv.push_back(core::path_to_utf8(program));
  for (std::string& a : args) spec.argv.push_back(std::move(a));
  spec.timeout = limit;
  // A run past the limit still yields a result, with timed_out set; the error branch below is for
  // no run.
  auto run = core::run_process(spec);
  // FFmpeg that can't start is not there any more, whatever the last look found.
  if (!run) forget_video_tools();
  return run;
}

bool succeeded(const core::ProcessResult& result) {
  return !result.timed_out && result.signal == 0 && result.exit_code == 0;
}

std::string failure_line(const core::ProcessResult& result, std::string_view no_line) {
  if (result.timed_out) return "ffmpeg didn't finish in time";
  const std::string err = core::text::repair_utf8(result.err);
  const std::optional<std::string_view> line = last_report_line(err);
  // The line is a view into err, so it is copied before err goes.
  return line ? std::string(*line) : std::string(no_line);
}

std::optional<std::string> probe_text(const fs::path& program, const fs::path& input) {
  // Without an output file FFmpeg exits with an error even after a good report, so the exit code
  // isn't consulted.
  auto run = run_ffmpeg(program, {"-hide_banner", "-nostdin", "-i", core::path_to_utf8(absolute_path(input))},
                        kFfmpegLimits.probe);
  if (!run) return std::nullopt;
  return core::text::repair_utf8(run->err);
}

fs::path temp_output(const fs::path& target, std::string_view ext) {
  fs::path tmp = core::files::temp_sibling(target);
  tmp += ".";
  // FFmpeg picks the container by the extension, so it comes last.
  tmp += std::string(ext);
  return tmp;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

fs::path absolute_path(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs;
}

}  // namespace ostl::media::detail
