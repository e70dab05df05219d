#pragma once
// Video and audio: the FFmpeg plans of the "vid:" and "aud:" actions, reading FFmpeg's description
// of a file, finding or fetching FFmpeg, the batch of media runs, trimming and the duration probe.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/runner.hpp"

namespace ostl::shell {
class App;
}

namespace ostl::media {

namespace fs = std::filesystem;

using runner::AUDIO_EXTS;
using runner::ExtensionList;
using runner::VIDEO_EXTS;

// ---- media file kinds ----

// The path's extension is valid text and, lower-cased, one of `list`.
bool extension_in_list(const fs::path& path, ExtensionList list);

// ---- plans ----

struct FfmpegPlan {
  std::vector<std::string> args;  // between the input and the output; never "-i", "-y" or a path
  std::string ext;                // of the file to make, lower case, no dot
  std::optional<std::string> tag;
  bool operator==(const FfmpegPlan&) const = default;
};

// One row of the plan table. An empty `ext` means the input's own extension.
struct PlanRow {
  std::string id;
  std::vector<std::string> args;
  std::string ext;
  std::optional<std::string> tag;
};
// The whole table, in the tool tree's order.
std::span<const PlanRow> ffmpeg_plans();
// "-c:v" "libx264" "-preset" "veryfast" "-pix_fmt" "yuv420p" "-movflags" "+faststart".
std::span<const std::string> h264_args();

// The plan of `id` for `input` (only its extension is read), or none for an unknown id.
std::optional<FfmpegPlan> ffmpeg_args(std::string_view id, const fs::path& input);
// The input extension of the plans that keep the container: lossy text, lower-cased; "mp4"
// when the input has none.
std::string plan_input_extension(const fs::path& input);

// "aud:norm" runs twice: the plan's loudness filter measures the input, then the measured gain is
// applied as it is, so that short clips, which a one-pass loudness filter can't judge, land on the
// target too, and the sample rate stays the input's.
inline constexpr double kLoudnessTarget = -16;    // LUFS, as the plan's filter
inline constexpr double kTruePeakCeiling = -1.5;  // dBTP
inline constexpr double kLoudnessFloor = -70;     // below: silence, left as it is
struct Loudness {
  double integrated = 0;  // LUFS
  double true_peak = 0;   // dBTP
};
// The measuring pass: the plan's arguments with the filter's report asked for, into no file.
std::vector<std::string> loudness_measure_args(std::span<const std::string> plan_args);
// The input's loudness from that report (FFmpeg's standard error), or none.
std::optional<Loudness> loudness_from_report(std::string_view report);
// The applying pass: one linear gain to the target, held under the peak ceiling.
std::vector<std::string> loudness_gain_args(const Loudness& measured);

// The codec of the first "Stream #" line of `kind` ("Video" or "Audio") in FFmpeg's description
// of an input; none for a still picture asked as "Video" (png, bmp, mjpeg) or when no line names one.
std::optional<std::string> stream_codec(std::string_view probe, std::string_view kind);

// The length in seconds from the first "Duration: h:m:s" of FFmpeg's description; none for
// "N/A", anything but three numbers, or a text without that line.
std::optional<double> duration_from_probe(std::string_view probe);
// How far FFmpeg's decoding got: the last "time=h:m:s" of its progress lines.
std::optional<double> decoded_seconds(std::string_view stats);

// The last line of a process's output (lines end at "\n", a "\r" before it dropped; a final
// line without "\n" counts); none for the empty text.
std::optional<std::string_view> last_line(std::string_view text);
// The last line of FFmpeg's error output that says something: its repeat notices ("Last message
// repeated 5571 times", with or without a "[component @ 0x…]" prefix), blank lines and summaries
// that end in "--" (their reason stands on the line before) are passed over.
std::optional<std::string_view> last_report_line(std::string_view text);

// The sample rate of the first audio stream in FFmpeg's description ("…, 44100 Hz, …").
std::optional<int> audio_sample_rate(std::string_view probe);
// The channel layout of the first audio stream, as FFmpeg names it after the rate ("stereo",
// "5.1(side)", "3 channels").
std::optional<std::string> audio_layout(std::string_view probe);
// A layout of more than two channels.
bool more_than_stereo(std::string_view layout);
// Whether the description names any stream at all (a file FFmpeg could read).
bool has_streams(std::string_view probe);

// ---- running FFmpeg ----

// Time limits of FFmpeg runs. A run that writes a file gets `run_base` plus `run_per_second`
// for each second of the input (or `run_unknown` when its length can't be read).
struct FfmpegLimits {
  std::chrono::milliseconds version{std::chrono::seconds(30)};
  std::chrono::milliseconds probe{std::chrono::seconds(60)};
  std::chrono::milliseconds run_base{std::chrono::minutes(5)};
  std::chrono::milliseconds run_per_second{std::chrono::seconds(20)};
  std::chrono::milliseconds run_unknown{std::chrono::hours(6)};
};
inline constexpr FfmpegLimits kFfmpegLimits{};
std::chrono::milliseconds run_limit(std::optional<double> media_seconds);

// ---- finding or fetching FFmpeg ----

// The program's name in the tools folder and on the search path.
inline constexpr std::string_view kFfmpegProgram = "ffmpeg";
inline constexpr std::string_view kGettingToolsText = "Getting the video tools (one time, about 80 MB)\u2026";
inline constexpr std::string_view kDownloadFailedText = "Couldn't download the video tools: {}";
inline constexpr std::string_view kNotInDownloadText = "ffmpeg wasn't in the download";
inline constexpr std::string_view kDigestMismatchText = "the downloaded archive doesn't match the expected SHA-256 digest";

// Where FFmpeg is fetched from and how. `sha256` is the digest of the archive, checked before
// the archive is opened; an empty digest means no download is configured.
struct DownloadSettings {
  std::string url;      // https only, redirects to https only
  std::string sha256;   // 64 hexadecimal digits, either case
  std::string ca_file;  // PEM bundle to trust instead of the system's; empty: the system's
  std::uint64_t max_bytes = 0;
  long connect_timeout_s = 0;
  long low_speed_bytes = 0;  // a transfer slower than this...
  long low_speed_s = 0;      // ...for this long is abandoned
  long total_timeout_s = 0;
};

// The build's download configuration, all in one place.
struct DownloadConfig {
  std::string_view url;
  std::string_view sha256;
  std::uint64_t max_bytes;
  long connect_timeout_s;
  long low_speed_bytes;
  long low_speed_s;
  long total_timeout_s;
};
inline constexpr DownloadConfig FFMPEG_DOWNLOAD{
    .url = "https://ffmpeg-download.invalid/ffmpeg-linux64.zip",  // placeholder: never resolves
    .sha256 = "",                                                 // empty: no download configured
    .max_bytes = 512ull * 1024 * 1024,
    .connect_timeout_s = 30,
    .low_speed_bytes = 1024,
    .low_speed_s = 60,
    .total_timeout_s = 60 * 60,
};
DownloadSettings default_download_settings();
// Whether `settings` name a download at all. Without one, missing video tools are installed by the
// user, from the system's packages: the platform's sentence for it.
bool download_configured(const DownloadSettings& settings = default_download_settings());
std::string_view video_tools_missing_text();

using Progress = std::function<void(std::string_view)>;

// The application-data folder joined with "tools" (the runner's; creates nothing).
using runner::video_tools_dir;

// The program to run: the tools folder's copy, else "ffmpeg" when "ffmpeg -version" on the
// search path exits 0, else a one-time download (one at a time per process: concurrent callers
// share its outcome). `progress` is called at most once, just before a download.
std::expected<fs::path, std::string> ensure_video_tools(const fs::path& tools_dir, const Progress& progress,
                                                        const DownloadSettings& settings = default_download_settings());

// Whether FFmpeg can run without a download: the tools folder's copy exists, or "ffmpeg
// -version" on the search path exits 0 within its limit. Blocks for that process.
bool video_tools_present(const fs::path& tools_dir);

// video_tools_present, remembered: looked for again only when the tools folder's change time is
// not the one of the last look, or after forget_video_tools.
bool video_tools_ready(const fs::path& tools_dir);
// The tools may have changed (a download ended, FFmpeg could not start or a run failed).
void forget_video_tools();

// ---- runs ----

// The work of every "vid:" and "aud:" action on a selection. Synchronous.
runner::Outcome run_media_batch(std::string_view id, std::span<const fs::path> selection, const fs::path& tools_dir,
                                shell::App& app);

// The stream-copy argument lists.
std::span<const std::string> audio_stream_copy();
std::span<const std::string> video_stream_copy();
std::span<const std::string> video_stream_copy_faststart();
// The copy list that fits the source's codecs for `id`, or none.
std::optional<std::span<const std::string>> stream_copy_for(std::string_view id,
                                                            const std::optional<std::string>& video,
                                                            const std::optional<std::string>& audio);

// ---- trimming and duration ----

inline constexpr std::string_view kTrimNeedsMediaText = "Trim needs a video or audio file.";
inline constexpr std::string_view kEndAfterStartText = "The end has to be after the start";
inline constexpr std::string_view kStartPastEndText = "Couldn't trim: the start is past the end of the file";
inline constexpr std::string_view kTrimActivityTitle = "Video \u2192 Trim";

// The first video or audio file of `paths` goes to the Trim page ("open-trim" to main);
// without one, the notification kTrimNeedsMediaText.
void open_trim(shell::App& app, std::span<const fs::path> paths);

// Cuts `path` between `start` and `end` seconds into a new file beside it.
std::expected<runner::RunResult, std::string> ffmpeg_trim(shell::App& app, const fs::path& path, double start,
                                                          double end);
// ffmpeg_trim, then the activity entry. The body of the command trim_video.
std::expected<runner::RunResult, std::string> trim_video(shell::App& app, const fs::path& path, double start,
                                                         double end);

// The file's length in seconds, or none (FFmpeg missing, unreadable, no duration).
std::optional<double> ffmpeg_probe_duration(const fs::path& tools_dir, const fs::path& path);

}  // namespace ostl::media
