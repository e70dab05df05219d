// The FFmpeg plan table and the readers of FFmpeg's description of an input.
#include <charconv>
#include <cmath>
#include <initializer_list>

#include <fmt/format.h>

#include "core/text.hpp"
#include "media/media.hpp"
#include "runner/output_names.hpp"

namespace ostl::media {

namespace {

using Args = std::vector<std::string>;

// The order matters: kH264Mkv copies the first six entries, so the MP4-only pair must stay last,
// and an option added before it means changing that count too.
const Args kH264 = {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-movflags", "+faststart"};
// The MKV plan takes H.264 without the MP4-only "-movflags" "+faststart".
const Args kH264Mkv(kH264.begin(), kH264.begin() + 6);

// Joins the lists in the order given. It takes pointers so that no list is copied on the way in;
// they only have to live for the call, which is why temporaries can be passed through the
// overloads below.
Args cat(std::initializer_list<const Args*> parts) {
  Args out;
  for (const Args* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}
Args cat(const Args& a, const Args& b, const Args& c) { return cat({&a, &b, &c}); }
Args cat(const Args& a, const Args& b, const Args& c, const Args& d) { return cat({&a, &b, &c, &d}); }

// Crop and scale results stay even in both directions, since libx264 refuses odd sizes in 4:2:0.
const Args kSquare = {"-vf", "crop=w='trunc(min(iw,ih)/2)*2':h='trunc(min(iw,ih)/2)*2'"};
// The smaller of `lines` and the input height is used, so a picture is never enlarged. With 720
// and an input 481 lines high, trunc(481/2)*2 gives 480. The width -2 keeps the proportions and
// stays even. The inner quotes keep the comma in min() from ending the filter.
Args scale_to(int lines) { return {"-vf", "scale=-2:'trunc(min(" + std::to_string(lines) + ",ih)/2)*2'"}; }
// The other H.264 encodes round an odd side down by one pixel the same way; even sizes pass unchanged.
const std::string kEvenSides = "scale=trunc(iw/2)*2:trunc(ih/2)*2";
const Args kEven = {"-vf", kEvenSides};
// Both filters go into one "-vf", since FFmpeg applies only the last one given for a stream.
// Rounding comes second so that it sees the size the first filter produces.
Args filter_then_even(const std::string& filter) { return {"-vf", filter + "," + kEvenSides}; }

// Built on the first call and kept for the rest of the program, so views of the rows stay valid.
// Each row gives an id, the arguments, the output extension and an optional tag. An empty
// extension makes ffmpeg_args use the input's own.
const std::vector<PlanRow>& table() {
  static const std::vector<PlanRow> rows = [] {
    const std::optional<std::string> none;
    std::vector<PlanRow> r;
    r.push_back({"vid:mp4", cat(kEven, kH264, {"-crf", "23", "-c:a", "aac", "-b:a", "160k"}), "mp4", none});
    r.push_back({"vid:mov", cat(kEven, kH264, {"-crf", "23", "-c:a", "aac", "-b:a", "160k"}), "mov", none});
    r.push_back({"vid:mkv", cat(kEven, kH264Mkv, {"-crf", "22", "-c:a", "aac", "-b:a", "192k"}), "mkv", none});
    // For VP9, "-crf" means constant quality only together with "-b:v" "0"; with a bit rate set,
    // it would merely limit the quality within that rate.
    r.push_back({"vid:webm",
                 {"-c:v", "libvpx-vp9", "-crf", "34", "-b:v", "0", "-deadline", "realtime", "-cpu-used", "8", "-c:a",
                  "libopus", "-b:a", "128k"},
                 "webm", none});
    r.push_back({"vid:wmv", {"-c:v", "wmv2", "-q:v", "3", "-c:a", "wmav2", "-b:a", "160k"}, "wmv", none});
    r.push_back({"vid:avi", {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "libmp3lame", "-q:a", "3"}, "avi", none});
    // One copy of the frames goes to palettegen and the other to paletteuse, so the GIF gets
    // colours chosen from its own pictures. The width is capped at 480 without enlarging, and
    // "-loop" "0" repeats forever.
    r.push_back({"vid:gif",
                 {"-vf", "fps=12,scale='min(480,iw)':-2:flags=lanczos,split[a][b];[a]palettegen[p];[b][p]paletteuse", "-loop", "0",
                  "-an"},
                 "gif", none});
    // Only the picture changes in the crop rows, so their audio is copied without another lossy
    // encode.
    r.push_back({"vid:crop:1:1", cat(kSquare, kH264, {"-crf", "22", "-c:a", "copy"}), "mp4", "square"});
    // A 1920x1080 input gives a width of min(1920, 607.5), rounded down to 606, and keeps the
    // height of 1080. An input already narrower than 9:16 keeps its width and loses height
    // instead.
    r.push_back({"vid:crop:9:16",
                 cat({"-vf", "crop=w='trunc(min(iw,ih*9/16)/2)*2':h='trunc(min(ih,iw*16/9)/2)*2'"}, kH264,
                     {"-crf", "22", "-c:a", "copy"}),
                 "mp4", "story"});
    r.push_back({"vid:crop:16:9",
                 cat({"-vf", "crop=w='trunc(min(iw,ih*16/9)/2)*2':h='trunc(min(ih,iw*9/16)/2)*2'"}, kH264,
                     {"-crf", "22", "-c:a", "copy"}),
                 "mp4", "wide"});
    r.push_back({"vid:h:1080", cat(scale_to(1080), kH264, {"-crf", "23", "-c:a", "aac", "-b:a", "160k"}), "mp4", "1080p"});
    r.push_back({"vid:h:720", cat(scale_to(720), kH264, {"-crf", "23", "-c:a", "aac", "-b:a", "128k"}), "mp4", "720p"});
    r.push_back({"vid:h:480", cat(scale_to(480), kH264, {"-crf", "24", "-c:a", "aac", "-b:a", "96k"}), "mp4", "480p"});
    r.push_back({"vid:crf:26", cat(kEven, kH264, {"-crf", "26", "-c:a", "aac", "-b:a", "128k"}), "mp4", "smaller"});
    r.push_back({"vid:crf:30", cat(kEven, kH264, {"-crf", "30", "-c:a", "aac", "-b:a", "96k"}), "mp4", "small"});
    r.push_back({"vid:crf:34", cat(scale_to(720), kH264, {"-crf", "34", "-c:a", "aac", "-b:a", "64k"}), "mp4", "tiny"});
    // Picture and sound have to change by the same factor: doubling the timestamps and halving the
    // tempo both turn 10 seconds into 20. Filtered audio can't be stream-copied, so it is encoded
    // again.
    r.push_back({"vid:speed:0.5",
                 cat(filter_then_even("setpts=2.0*PTS"), {"-af", "atempo=0.5"}, kH264,
                     {"-crf", "22", "-c:a", "aac", "-b:a", "128k"}),
                 "mp4", "slow-mo"});
    r.push_back({"vid:speed:2",
                 cat(filter_then_even("setpts=0.5*PTS"), {"-af", "atempo=2.0"}, kH264,
                     {"-crf", "23", "-c:a", "aac", "-b:a", "128k"}),
                 "mp4", "2x"});
    // The sound is dropped here, so there is no tempo filter or audio codec to keep in step with
    // the timestamps.
    r.push_back({"vid:speed:4", cat(filter_then_even("setpts=0.25*PTS"), {"-an"}, kH264, {"-crf", "23"}), "mp4", "4x"});
    // transpose=2 turns the picture 90 degrees counterclockwise and transpose=1, in the next row,
    // clockwise.
    r.push_back({"vid:rot:left", cat(filter_then_even("transpose=2"), kH264, {"-crf", "20", "-c:a", "copy"}), "mp4",
                 "rotated"});
    r.push_back({"vid:rot:right", cat(filter_then_even("transpose=1"), kH264, {"-crf", "20", "-c:a", "copy"}), "mp4",
                 "rotated"});
    // The video stream is copied untouched, so the extension is left empty to stay with the
    // input's.
    r.push_back({"vid:mute", {"-c:v", "copy", "-an"}, "", "muted"});
    // "-update" "1" lets the image writer use a plain file name for its single picture instead of
    // expecting a numbered pattern.
    r.push_back({"vid:frame", {"-vf", "thumbnail", "-frames:v", "1", "-q:v", "2", "-update", "1"}, "jpg", "still"});
    r.push_back({"aud:mp3", {"-vn", "-c:a", "libmp3lame", "-q:a", "2"}, "mp3", none});
    r.push_back({"aud:wav", {"-vn", "-c:a", "pcm_s16le"}, "wav", none});
    r.push_back({"aud:m4a", {"-vn", "-c:a", "aac", "-b:a", "192k"}, "m4a", none});
    r.push_back({"aud:aac", {"-vn", "-c:a", "aac", "-b:a", "192k"}, "aac", none});
    r.push_back({"aud:flac", {"-vn", "-c:a", "flac"}, "flac", none});
    r.push_back({"aud:aiff", {"-vn", "-c:a", "pcm_s16be"}, "aiff", none});
    r.push_back({"aud:wma", {"-vn", "-c:a", "wmav2", "-b:a", "192k"}, "wma", none});
    r.push_back({"aud:ogg", {"-vn", "-c:a", "libvorbis", "-q:a", "5"}, "ogg", none});
    r.push_back({"aud:opus", {"-vn", "-c:a", "libopus", "-b:a", "96k"}, "opus", none});
    // The fade starts at 27 seconds and lasts 3, reaching silence just where "-t" "30" cuts. "-f"
    // "ipod" names the container outright, so it doesn't depend on the "m4r" extension.
    r.push_back({"aud:ringtone",
                 {"-vn", "-t", "30", "-af", "afade=t=out:st=27:d=3", "-c:a", "aac", "-b:a", "192k", "-f", "ipod"},
                 "m4r", none});
    // loudness_measure_args adds an option to the end of an "-af" value, so for these arguments
    // loudnorm has to remain the last filter in the string.
    r.push_back({"aud:norm", {"-af", "loudnorm=I=-16:TP=-1.5:LRA=11"}, "", "even volume"});
    // The limiter follows the gain so that it acts on the peaks already raised by 6 dB.
    r.push_back({"aud:louder", {"-af", "volume=6dB,alimiter=limit=0.97", "-c:v", "copy"}, "", "louder"});
    return r;
  }();
  return rows;
}

// `s` from its first character that is not white space.
std::string_view skip_white_space(std::string_view s) {
  // The subtraction relies on trim_white returning a view into `s`. An empty result is handled
  // apart, as its pointer need not lie inside `s`; the answer is then the empty end of `s`.
  const std::string_view kept = core::text::trim_white(s);
  return kept.empty() ? s.substr(s.size()) : s.substr(static_cast<std::size_t>(kept.data() - s.data()));
}

// Lines split at "\n" with a "\r" before it dropped; a last line without "\n" counts.
template <class Fn>
bool for_each_line(std::string_view text, Fn fn) {
  // `fn` returns true to stop, and that becomes the result; false means every line was visited.
  // "a\r\nb" gives "a" and "b", "a\n" gives only "a", and empty text never calls `fn`. A "\r" with
  // no "\n" after it stays in the line.
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (fn(line)) return true;
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return false;
}

// An optional sign, then what the standard text-to-number conversion reads, with nothing after.
std::optional<double> read_number(std::string_view piece) {
  // std::from_chars doesn't accept a leading "+", so it is removed here. The second check stops
  // "+-5" from then being read as -5.
  if (piece.starts_with('+')) {
    piece.remove_prefix(1);
    if (piece.starts_with('+') || piece.starts_with('-')) return std::nullopt;
  }
  if (piece.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
  // Trailing characters and out-of-range values are refused, so "12.5x" gives nothing. "inf" and
  // "nan" do pass, so callers that can't use them must test with std::isfinite.
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return v;
}

}  // namespace

// Entries are compared exactly, so they must be spelled the way lower_extension returns them. A
// path without an extension matches no list.
bool extension_in_list(const fs::path& path, ExtensionList list) {
  const std::optional<std::string> ext = runner::lower_extension(path);
  if (!ext) return false;
  for (std::string_view entry : list) {
    if (entry == *ext) return true;
  }
  return false;
}

std::span<const PlanRow> ffmpeg_plans() { return table(); }
// The span points at a constant initialized at program start, so it must not be requested from
// another file's static initializers, which may run earlier.
std::span<const std::string> h264_args() { return kH264; }

// An input without an extension counts as "mp4", so a row that keeps the input's extension still
// gets one.
std::string plan_input_extension(const fs::path& input) {
  const std::optional<std::string> ext = runner::file_extension(input);
  if (!ext) return "mp4";
  return core::text::to_lower(core::text::repair_utf8(*ext));
}

// The first row with the id wins, so ids in the table should be unique. An unknown id gives no
// plan.
std::optional<FfmpegPlan> ffmpeg_args(std::string_view id, const fs::path& input) {
  for (const PlanRow& row : table()) {
    if (row.id != id) continue;
    return FfmpegPlan{row.args, row.ext.empty() ? plan_input_extension(input) : row.ext, row.tag};
  }
  return std::nullopt;
}

// The first stream line naming `kind` decides, and later ones are not consulted. "Stream #0:0:
// Video: h264 (High), yuv420p" with kind "Video" gives "h264". The answer is copied into a string
// because the lines are views into the local repaired text.
std::optional<std::string> stream_codec(std::string_view probe, std::string_view kind) {
  const std::string text = core::text::repair_utf8(probe);
  const std::string marker = std::string(kind) + ": ";
  std::optional<std::string> answer;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view rest = skip_white_space(line);
    if (rest.size() < 8 || !rest.starts_with("Stream #")) return false;
    const std::size_t at = line.find(marker);
    if (at == std::string_view::npos) return false;
    std::string_view codec = line.substr(at + marker.size());
    codec = codec.substr(0, codec.find_first_of(", "));
    // Still-picture codecs, typical of embedded cover art, end the search without an answer, so
    // such a stream isn't reported as video.
    if (kind != "Audio" && (codec == "png" || codec == "bmp" || codec == "mjpeg")) return true;
    answer = std::string(codec);
    return true;
  });
  return answer;
}

namespace {
// "h:m:s" with each piece a number.
std::optional<double> clock_seconds(std::string_view rest) {
  // "00:01:02.50" becomes 0*3600 + 1*60 + 2.5 = 62.5. Any piece that isn't a number, as in "N/A",
  // or a count other than three gives nothing.
  std::vector<double> pieces;
  while (true) {
    const std::size_t colon = rest.find(':');
    std::optional<double> v = read_number(rest.substr(0, colon));
    if (!v) return std::nullopt;
    pieces.push_back(*v);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (pieces.size() != 3) return std::nullopt;
  return pieces[0] * 3600 + pieces[1] * 60 + pieces[2];
}
}  // namespace

// Takes the text after the first marker up to the next comma, so "Duration: 00:01:02.50, start:
// 0.000000" gives 62.5 and "Duration: N/A" gives nothing.
std::optional<double> duration_from_probe(std::string_view probe) {
  const std::string text = core::text::repair_utf8(probe);
  constexpr std::string_view kMarker = "Duration: ";
  const std::size_t at = text.find(kMarker);
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(text).substr(at + kMarker.size());
  rest = rest.substr(0, rest.find(kMarker));
  rest = rest.substr(0, rest.find(','));
  return clock_seconds(core::text::trim_white(rest));
}

// FFmpeg repeats its progress report, so the search runs from the end to get the latest time. If
// that one is unreadable, earlier ones are not tried.
std::optional<double> decoded_seconds(std::string_view stats) {
  const std::size_t at = stats.rfind("time=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = stats.substr(at + 5);
  rest = rest.substr(0, rest.find_first_of(" \r\n"));
  return clock_seconds(rest);
}

// The result is a view into `text`, which must outlive it. A blank final line counts, so "a\n\n"
// gives an empty line, while empty text gives none.
std::optional<std::string_view> last_line(std::string_view text) {
  std::optional<std::string_view> last;
  for_each_line(text, [&](std::string_view line) {
    last = line;
    return false;
  });
  return last;
}

// Finds the last line that carries a message. A leading "[...] " prefix is removed only for
// judging the line; the returned view holds the whole line and needs `text` to stay alive.
std::optional<std::string_view> last_report_line(std::string_view text) {
  std::optional<std::string_view> last;
  for_each_line(text, [&](std::string_view line) {
    std::string_view rest = skip_white_space(line);
    if (rest.starts_with('[')) {
      const std::size_t close = rest.find("] ");
      if (close != std::string_view::npos) rest = skip_white_space(rest.substr(close + 2));
    }
    // A repeat notice only refers to the message before it, so that earlier line remains the
    // answer.
    if (rest.starts_with("Last message repeated ") && rest.ends_with(" times")) return false;
    // A summary whose reason FFmpeg printed on its own line before it ("Error initializing output
    // stream 0:0 -- "), and blank lines, say nothing.
    const std::string_view said = core::text::trim_white(rest);
    if (said.empty() || said.ends_with("--")) return false;
    last = line;
    return false;
  });
  return last;
}

// Reads the field after the sample rate: "Audio: aac (LC), 48000 Hz, stereo, fltp" gives "stereo".
// Only the first audio stream is considered; if it shows no rate, the search still ends there.
std::optional<std::string> audio_layout(std::string_view probe) {
  std::optional<std::string> layout;
  for_each_line(probe, [&](std::string_view line) {
    const std::string_view rest = skip_white_space(line);
    const std::size_t audio = line.find("Audio: ");
    if (!rest.starts_with("Stream #") || audio == std::string_view::npos) return false;
    const std::size_t hz = line.find(" Hz, ", audio);
    if (hz == std::string_view::npos) return true;
    std::string_view token = line.substr(hz + 5);
    token = token.substr(0, token.find(','));
    if (!token.empty()) layout = std::string(token);
    return true;
  });
  return layout;
}

bool has_streams(std::string_view probe) {
  return for_each_line(probe, [](std::string_view line) { return skip_white_space(line).starts_with("Stream #"); });
}

// Anything not listed counts as more than stereo, including an empty or unfamiliar layout name.
bool more_than_stereo(std::string_view layout) {
  return !(layout == "mono" || layout == "stereo" || layout == "downmix" || layout == "1 channels" ||
           layout == "2 channels");
}

std::optional<int> audio_sample_rate(std::string_view probe) {
  std::optional<int> rate;
  for_each_line(probe, [&](std::string_view line) {
    const std::string_view rest = skip_white_space(line);
    const std::size_t audio = line.find("Audio: ");
    if (!rest.starts_with("Stream #") || audio == std::string_view::npos) return false;
    const std::size_t hz = line.find(" Hz", audio);
    if (hz == std::string_view::npos) return true;
    // The line starts with "Stream #", so there is always a space before " Hz" to find. For ",
    // 44100 Hz" the digits lie between the two spaces; text that isn't wholly a positive int
    // leaves the rate unset.
    const std::size_t start = line.rfind(' ', hz - 1);
    int v = 0;
    const std::string_view digits = line.substr(start + 1, hz - start - 1);
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (r.ec == std::errc() && r.ptr == digits.data() + digits.size() && v > 0) rate = v;
    return true;
  });
  return rate;
}

// The allowance is a base plus a share for each second of media, never above the limit for unknown
// lengths. The counts are used as milliseconds. The sum stays in double until after the cap, so an
// enormous duration can't overflow the integer conversion.
std::chrono::milliseconds run_limit(std::optional<double> media_seconds) {
  if (!media_seconds || !std::isfinite(*media_seconds) || *media_seconds < 0) return kFfmpegLimits.run_unknown;
  const double extra = *media_seconds * static_cast<double>(kFfmpegLimits.run_per_second.count());
  const double total = static_cast<double>(kFfmpegLimits.run_base.count()) + extra;
  const double cap = static_cast<double>(kFfmpegLimits.run_unknown.count());
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(total, cap)));
}

// ---- even volume in two passes ----

std::vector<std::string> loudness_measure_args(std::span<const std::string> plan_args) {
  std::vector<std::string> args(plan_args.begin(), plan_args.end());
  // The loop stops one short of the end so that an "-af" without a value is never followed past
  // the list.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-af") args[i + 1] += ":print_format=json";
  }
  // The null output discards the result, leaving only the printed report, and "-vn" skips video
  // that the measurement doesn't need.
  for (const char* a : {"-vn", "-f", "null", "-"}) args.emplace_back(a);
  return args;
}

std::optional<Loudness> loudness_from_report(std::string_view report) {
  // The report is a JSON object printed last; its values are numbers written as strings.
  const std::size_t open = report.rfind('{');
  // Searching back for the last "{" passes over earlier log text. Ending at the next "}" suits a
  // flat object, without nested ones.
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = report.find('}', open);
  if (close == std::string_view::npos) return std::nullopt;
  auto value = [&](std::string_view key) -> std::optional<double> {
    // The quotes are part of the search, so a key can't match inside a longer one. The next quoted
    // string after it is the value: "input_i" : "-27.61" gives -27.61.
    const std::string quoted = "\"" + std::string(key) + "\"";
    std::string_view body = report.substr(open, close - open);
    const std::size_t at = body.find(quoted);
    if (at == std::string_view::npos) return std::nullopt;
    body.remove_prefix(at + quoted.size());
    const std::size_t q1 = body.find('"');
    if (q1 == std::string_view::npos) return std::nullopt;
    const std::size_t q2 = body.find('"', q1 + 1);
    if (q2 == std::string_view::npos) return std::nullopt;
    return read_number(body.substr(q1 + 1, q2 - q1 - 1));
  };
  const auto integrated = value("input_i");
  const auto peak = value("input_tp");
  if (!integrated || !peak) return std::nullopt;
  return Loudness{*integrated, *peak};
}

std::vector<std::string> loudness_gain_args(const Loudness& measured) {
  // Silence (or a level that can't be measured) gets no gain rather than an endless one.
  if (!std::isfinite(measured.integrated) || measured.integrated <= kLoudnessFloor) return {"-af", "volume=0dB"};
  // A recording 10 dB below the target gets "volume=10.00dB"; one above the target gets a negative
  // gain.
  const double gain = kLoudnessTarget - measured.integrated;
  std::string filter = fmt::format("volume={:.2f}dB", gain);
  // A peak that the gain would lift past the ceiling is held there; the delay is taken back.
  if (std::isfinite(measured.true_peak) && measured.true_peak + gain > kTruePeakCeiling) {
    // alimiter takes a linear amplitude, so the ceiling is converted from decibels: -20 dB would
    // be 0.1 and 0 dB would be 1. "level=disabled" turns off its automatic levelling, which would
    // change the loudness just set.
    filter += fmt::format(",alimiter=limit={:.6f}:level=disabled:latency=enabled", std::pow(10.0, kTruePeakCeiling / 20));
  }
  return {"-af", filter};
}

}  // namespace ostl::media
