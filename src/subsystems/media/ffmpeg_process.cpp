/*
 * Runs FFmpeg as a child process and turns what it leaves behind into words for the user.
 * run_ffmpeg starts it and passes on a failure to start, while the outcome of a run that did start
 * is judged by succeeded. For the reason, failure_line takes the last report line, and
 * unwritten_reason looks through all the printed text and then at the output file itself. Both put
 * the intended name in place of the temporary one that temp_output made up.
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
  auto run = core::run_process(spec);
  // FFmpeg that can't start is not there any more, whatever the last look found.
  if (!run) forget_video_tools();
  return run;
}

// An exit code of 0 isn't enough by itself: a run that timed out or was ended by a signal also
// counts as failed.
bool succeeded(const core::ProcessResult& result) {
  return !result.timed_out && result.signal == 0 && result.exit_code == 0;
}

namespace {

constexpr std::string_view kDriveFull = "No space left on the drive";
constexpr std::string_view kDriveReadOnly = "the drive is read-only";
constexpr std::string_view kNothingWritten = "nothing was written";

// FFmpeg's line in the user's words: the causes a user can act on by name, and the temporary
// output's path (which FFmpeg puts first, before a colon) replaced by the name it was meant for.
std::string in_user_words(std::string_view line, const fs::path& written, std::string_view shown) {
  if (line.find("No space left on device") != std::string_view::npos) return std::string(kDriveFull);
  if (line.find("Read-only file system") != std::string_view::npos) return std::string(kDriveReadOnly);
  std::string text(line);
  if (!written.empty()) {
    // Made absolute and repaired the same way as the printed text, or the search wouldn't match.
    // An empty path is kept out above, since it would become the current folder.
    const std::string tmp = core::text::repair_utf8(core::path_to_utf8(absolute_path(written)));
    // The search goes on after the inserted name, so a `shown` that itself contains the temporary
    // path can't loop for ever.
    for (std::size_t at = text.find(tmp); at != std::string::npos; at = text.find(tmp, at + shown.size())) {
      text.replace(at, tmp.size(), shown);
    }
  }
  return text;
}

// Lines FFmpeg prints when writing the output failed, whatever its exit code.
bool write_failure(std::string_view line) {
  const std::string_view rest = core::text::trim_white(line);
  for (std::string_view start : {"Error writing trailer", "Error closing file", "av_interleaved_write_frame()",
                                 "Error muxing a packet", "Error submitting a packet to the muxer"}) {
    if (rest.starts_with(start)) return true;
  }
  return rest.find("No space left on device") != std::string_view::npos;
}

}  // namespace

std::string failure_line(const core::ProcessResult& result, std::string_view no_line, const fs::path& written,
                         std::string_view shown) {
  if (result.timed_out) return "ffmpeg didn't finish in time";
  // `line` is a view into this string, so the repaired copy has to stay alive until the return.
  const std::string err = core::text::repair_utf8(result.err);
  const std::optional<std::string_view> line = last_report_line(err);
  return line ? in_user_words(*line, written, shown) : std::string(no_line);
}

// The first line that tells of a write failure wins; without one, a missing or empty file is the
// reason. nullopt means neither sign was found.
std::optional<std::string> unwritten_reason(const core::ProcessResult& result, const fs::path& written,
                                            std::string_view shown) {
  const std::string err = core::text::repair_utf8(result.err);
  std::optional<std::string> reason;
  std::string_view rest = err;
  while (!reason && !rest.empty()) {
    const std::size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    if (write_failure(line)) reason = in_user_words(core::text::trim_white(line), written, shown);
    // A last line without a newline takes all that is left, which ends the loop.
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
  }
  if (reason) return reason;
  std::error_code ec;
  const auto size = fs::file_size(written, ec);
  if (ec || size == 0) return std::string(kNothingWritten);
  return std::nullopt;
}

// Given an input but no output, FFmpeg describes the file and then exits with an error, so the
// exit code is deliberately not looked at.
std::optional<std::string> probe_text(const fs::path& program, const fs::path& input) {
  auto run = run_ffmpeg(program, {"-hide_banner", "-nostdin", "-i", core::path_to_utf8(absolute_path(input))},
                        kFfmpegLimits.probe);
  if (!run) return std::nullopt;
  return core::text::repair_utf8(run->err);
}

// The extension goes last because FFmpeg picks the container from the name's ending; `ext` comes
// without its dot.
fs::path temp_output(const fs::path& target, std::string_view ext) {
  fs::path tmp = core::files::temp_sibling(target);
  tmp += ".";
  tmp += std::string(ext);
  return tmp;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Falls back to the path as given when it can't be made absolute.
fs::path absolute_path(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs;
}

}  // namespace ostl::media::detail
