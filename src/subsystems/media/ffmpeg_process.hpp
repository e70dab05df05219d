#pragma once
// Starting FFmpeg and naming what it writes; shared by the media runs, the trim and the probe.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.hpp"

namespace ostl::media::detail {

namespace fs = std::filesystem;

// Runs `program` with `args` (argument vector, stdin from /dev/null, both pipes captured) and
// waits, ending it after `limit`. Error: the system's text when it can't be started.
std::expected<core::ProcessResult, std::string> run_ffmpeg(const fs::path& program, std::vector<std::string> args,
                                                           std::chrono::milliseconds limit);
// Ended by itself with exit code 0.
bool succeeded(const core::ProcessResult& result);
// What a failed run reports: its last error line, or `no_line` when it printed nothing; a run
// ended at its time limit says so. A full or read-only drive is said in the user's words, and the
// temporary name of the file being written (`written`) never shows: it reads as `shown`.
std::string failure_line(const core::ProcessResult& result, std::string_view no_line, const fs::path& written = {},
                         std::string_view shown = {});
// A run that ended with 0 may still have failed to make `written`: FFmpeg reports a failed write
// (a full drive at the trailer) and exits 0, leaving a cut or empty file. The reason, or none
// when the file is whole as far as FFmpeg told.
std::optional<std::string> unwritten_reason(const core::ProcessResult& result, const fs::path& written,
                                            std::string_view shown);

// "-hide_banner" "-nostdin" "-i" input: FFmpeg describes the input on its standard error.
std::optional<std::string> probe_text(const fs::path& program, const fs::path& input);

// A temporary sibling of `target` that keeps `ext` last, so FFmpeg still picks its muxer by name.
fs::path temp_output(const fs::path& target, std::string_view ext);
void remove_quietly(const fs::path& path);

// Absolute, so that no name reads as an option or a protocol.
fs::path absolute_path(const fs::path& path);

}  // namespace ostl::media::detail
