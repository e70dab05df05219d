// Which FFmpeg to run: the tools folder's copy, the search path's, or a one-time download.
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <zip.h>

#include "core/encode.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "media/ffmpeg_process.hpp"
#include "media/media.hpp"
#include "platform/words.hpp"
#include "platform/http_client.hpp"
#include "shell/app.hpp"

namespace ostl::media {

namespace {

using Found = std::expected<fs::path, std::string>;

constexpr std::size_t kChunk = 8192;

std::string failed(std::string_view detail) { return fmt::format(fmt::runtime(kDownloadFailedText), detail); }

namespace files = core::files;

// Writes all of `n` bytes; the error text when it could not.
std::optional<std::string> write_all(int fd, const char* data, std::size_t n) {
  if (auto w = files::write_all(fd, std::string_view(data, n)); !w) return files::errno_text(w.error());
  return std::nullopt;
}

// Closes now; the error text when closing failed.
std::optional<std::string> close_file(files::UniqueFd& fd) {
  if (int err = fd.close(); err != 0) return files::errno_text(err);
  return std::nullopt;
}

// Created for the unpacked program or the download; a link in its place is never followed.
std::expected<files::UniqueFd, std::string> create_truncated(const fs::path& path) {
  auto fd = files::open_file(path, files::kWrite | files::kCreate | files::kTruncate | files::kNoFollow, 0600);
  if (!fd) return std::unexpected(files::errno_text(fd.error()));
  return std::move(*fd);
}

struct Sha256 {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Sha256() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const char* data, std::size_t n) { EVP_DigestUpdate(ctx, data, n); }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    return core::encode::hex(std::string_view(reinterpret_cast<const char*>(md), len));
  }
};

// The body goes to `path`, created on the first bytes so that a failed request leaves no file.
struct Sink {
  const fs::path& path;
  files::UniqueFd fd;
  std::uint64_t written = 0;
  Sha256 digest;

  std::optional<std::string> take(std::string_view data) {
    if (!fd.valid()) {
      auto made = create_truncated(path);
      if (!made) return made.error();
      fd = std::move(*made);
    }
    if (auto e = write_all(fd.get(), data.data(), data.size())) return e;
    digest.update(data.data(), data.size());
    written += data.size();
    return std::nullopt;
  }
};

// Streams the archive to `path`; answers its SHA-256 (lower-case hex) or the failure detail.
std::expected<std::string, std::string> fetch(const DownloadSettings& s, const fs::path& path) {
  Sink sink{path, files::UniqueFd(), 0, {}};
  platform::HttpRequest request;
  request.url = s.url;
  request.protocols = "https";
  request.max_redirects = 10;
  request.fail_on_error_status = true;
  request.ca_file = s.ca_file;
  request.user_agent = "Ostrolune";
  request.connect_timeout_seconds = s.connect_timeout_s;
  request.low_speed_bytes = s.low_speed_bytes;
  request.low_speed_seconds = s.low_speed_s;
  request.timeout_seconds = s.total_timeout_s;
  request.answer_limit = s.max_bytes;
  request.fail_past_limit = true;
  request.on_body = [&sink](std::string_view data) { return sink.take(data); };
  const auto answer = platform::http_send(request);
  std::optional<std::string> closed = close_file(sink.fd);
  if (!answer) return std::unexpected(answer.error().text);
  if (closed) return std::unexpected(*closed);
  if (sink.written == 0) {
    // An empty body still leaves the (empty) archive, which the digest then refuses.
    if (auto empty = create_truncated(path); !empty) return std::unexpected(empty.error());
  }
  return sink.digest.hex();
}

std::string zip_error_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

bool is_program_entry(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  return base == kFfmpegProgram;
}

// Unpacks the first entry named after the program into `part`; the failure detail otherwise.
std::optional<std::string> unpack(const fs::path& archive, const fs::path& part, std::uint64_t max_bytes) {
  int code = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip(zip_open(archive.c_str(), ZIP_RDONLY, &code), &zip_discard);
  if (!zip) return zip_error_text(code);
  const zip_int64_t entries = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
    if (!is_program_entry(st.name)) continue;
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0),
                                                             &zip_fclose);
    if (!entry) continue;
    auto made = create_truncated(part);
    if (!made) return made.error();
    files::UniqueFd out = std::move(*made);
    char buf[kChunk];
    std::uint64_t total = 0;
    while (true) {
      const zip_int64_t n = zip_fread(entry.get(), buf, sizeof buf);
      if (n < 0) return std::string(zip_file_strerror(entry.get()));
      if (n == 0) break;
      total += static_cast<std::uint64_t>(n);
      if (total > max_bytes) return fmt::format("the unpacked program is larger than {} bytes", max_bytes);
      if (auto e = write_all(out.get(), buf, static_cast<std::size_t>(n))) return e;
    }
    if ((st.valid & ZIP_STAT_SIZE) && total != st.size) return std::string("the unpacked program is incomplete");
    if (auto synced = files::flush_to_disk(out.get()); !synced) return files::errno_text(synced.error());
    if (auto made_x = files::make_executable(out.get()); !made_x) return files::errno_text(made_x.error());
    if (auto e = close_file(out)) return e;
    return std::nullopt;
  }
  return std::string(kNotInDownloadText);
}

bool same_hex(std::string_view a, std::string_view b) {
  return a.size() == b.size() && core::text::ascii_lower(a) == core::text::ascii_lower(b);
}

Found download(const fs::path& tools_dir, const DownloadSettings& s) {
  const fs::path program = tools_dir / kFfmpegProgram;
  const fs::path archive = tools_dir / (std::string(kFfmpegProgram) + ".download.zip");
  const fs::path part = tools_dir / (std::string(kFfmpegProgram) + ".part");
  if (!tools_dir.empty()) {
    std::error_code ec;
    fs::create_directories(tools_dir, ec);
    if (ec) return std::unexpected(failed(ec.message()));
  }
  auto digest = fetch(s, archive);
  if (!digest) return std::unexpected(failed(digest.error()));

  // From here on the archive goes, whatever happens; it is never opened before its digest matched.
  std::optional<std::string> error;
  if (!same_hex(*digest, s.sha256)) {
    error = std::string(kDigestMismatchText);
  } else if (auto e = unpack(archive, part, s.max_bytes)) {
    error = std::move(e);
  } else {
    std::error_code ec;
    fs::rename(part, program, ec);
    if (ec) error = ec.message();
  }
  detail::remove_quietly(archive);
  if (error) return std::unexpected(failed(*error));
  return program;
}

// One download at a time per tools folder: later callers wait for the running one's outcome.
struct Downloads {
  std::mutex mu;
  std::map<fs::path, std::shared_future<Found>> running;
};
Downloads& downloads() {
  static Downloads d;
  return d;
}

bool anything_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

bool ffmpeg_on_path() {
  auto run = detail::run_ffmpeg(core::path_from_utf8(kFfmpegProgram), {"-version"}, kFfmpegLimits.version);
  return run && detail::succeeded(*run);
}

}  // namespace

DownloadSettings default_download_settings() {
  DownloadSettings s;
  s.url = std::string(FFMPEG_DOWNLOAD.url);
  s.sha256 = std::string(FFMPEG_DOWNLOAD.sha256);
  s.max_bytes = FFMPEG_DOWNLOAD.max_bytes;
  s.connect_timeout_s = FFMPEG_DOWNLOAD.connect_timeout_s;
  s.low_speed_bytes = FFMPEG_DOWNLOAD.low_speed_bytes;
  s.low_speed_s = FFMPEG_DOWNLOAD.low_speed_s;
  s.total_timeout_s = FFMPEG_DOWNLOAD.total_timeout_s;
  return s;
}

bool download_configured(const DownloadSettings& settings) { return !settings.url.empty() && !settings.sha256.empty(); }

std::string_view video_tools_missing_text() { return platform::platform_word(platform::Word::VideoToolsMissing); }

bool video_tools_present(const fs::path& tools_dir) {
  return anything_at(tools_dir / kFfmpegProgram) || ffmpeg_on_path();
}

namespace {

// The tools folder's change time as last seen; none while the folder is missing.
std::optional<fs::file_time_type> folder_time(const fs::path& tools_dir) {
  std::error_code ec;
  auto t = fs::last_write_time(tools_dir.empty() ? fs::path(".") : tools_dir, ec);
  if (ec) return std::nullopt;
  return t;
}

// The last answer of video_tools_present per tools folder, with the folder's time it was made at.
struct ReadyAnswers {
  std::mutex looking;  // one look at a time: callers at the same time share one "-version" run
  std::mutex mu;       // the answers
  struct Answer {
    bool ready = false;
    std::optional<fs::file_time_type> folder;
  };
  std::map<fs::path, Answer> known;
};
ReadyAnswers& ready_answers() {
  static ReadyAnswers r;
  return r;
}

}  // namespace

bool video_tools_ready(const fs::path& tools_dir) {
  ReadyAnswers& r = ready_answers();
  std::lock_guard look(r.looking);
  const auto folder = folder_time(tools_dir);
  {
    std::lock_guard lock(r.mu);
    if (auto it = r.known.find(tools_dir); it != r.known.end() && it->second.folder == folder) return it->second.ready;
  }
  // Not under `mu`: a run that can't start forgets the answers, which takes it.
  const bool ready = video_tools_present(tools_dir);
  std::lock_guard lock(r.mu);
  r.known[tools_dir] = ReadyAnswers::Answer{ready, folder};
  return ready;
}

void forget_video_tools() {
  ReadyAnswers& r = ready_answers();
  std::lock_guard lock(r.mu);
  r.known.clear();
}

std::expected<fs::path, std::string> ensure_video_tools(const fs::path& tools_dir, const Progress& progress,
                                                        const DownloadSettings& settings) {
  const fs::path local = tools_dir / kFfmpegProgram;
  if (anything_at(local)) return local;
  if (ffmpeg_on_path()) return core::path_from_utf8(kFfmpegProgram);
  if (!download_configured(settings)) return std::unexpected(std::string(video_tools_missing_text()));

  Downloads& d = downloads();
  std::unique_lock lock(d.mu);
  if (auto it = d.running.find(tools_dir); it != d.running.end()) {
    std::shared_future<Found> waiting = it->second;
    lock.unlock();
    return waiting.get();
  }
  // A download that ended while this caller was looking needs no second one.
  if (anything_at(local)) return local;
  std::promise<Found> promise;
  d.running.emplace(tools_dir, promise.get_future().share());
  lock.unlock();

  Found found = std::unexpected(std::string());
  try {
    if (progress) progress(kGettingToolsText);
    found = download(tools_dir, settings);
  } catch (const std::exception& e) {
    found = std::unexpected(failed(e.what()));
  }
  forget_video_tools();
  promise.set_value(found);
  lock.lock();
  d.running.erase(tools_dir);
  return found;
}

}  // namespace ostl::media
