/*
 * Sends files and an optional text to another PC over plain HTTP as one batch, then polls that PC
 * until its user has answered. The files go first, one request each, then the text, and the first
 * upload that fails ends the send before any polling. The requests share one builder and one
 * status check, so the sender header and error handling stay alike. The result is a message with a
 * success flag, which the entry point reports after the network work is over, or nothing if the
 * wait was cut short.
 */
#include "share/pc_send.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <system_error>

#include "common/services.hpp"
#include "core/clock.hpp"
#include "core/encode.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "platform/http_client.hpp"
#include "runner/runner.hpp"
#include "shell/app.hpp"
#include "share/share.hpp"

namespace ostl::share {

namespace {

// ok starts false, so the failure returns give just a message and success has to be stated.
struct Outcome {
  std::string message;
  bool ok = false;
};

using platform::HttpAnswer;
using platform::HttpRequest;

HttpRequest request_to(const std::string& url, const std::string& sender, long overall) {
  HttpRequest r;
  r.url = url;
  r.protocols = "http";
  // The peer is on this network: a proxy would take the files elsewhere, or nowhere.
  r.direct = true;
  r.headers = {"x-ostrolune-pc: " + sender};
  r.connect_timeout_seconds = kPcConnectSeconds;
  r.low_speed_seconds = kPcLowSpeedSeconds;
  // The limit for the whole request: four hours for a file, 30 seconds for a text or a poll.
  r.timeout_seconds = overall;
  return r;
}

// A status from 400 up fails the request.
std::expected<HttpAnswer, std::string> send_checked(const HttpRequest& r) {
  auto answer = platform::http_send(r);
  if (!answer) return std::unexpected(platform::failure_text(answer.error()));
  if (answer->status >= 400 && answer->status <= 599) {
    return std::unexpected(fmt::format("http status: {}", answer->status));
  }
  return std::move(*answer);
}

std::vector<std::filesystem::path> existing_files(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::filesystem::path> out;
  for (const auto& p : paths) {
    std::error_code ec;
    // Folders, missing paths and paths that can't be examined drop out without an error; passing
    // ec keeps the check from throwing.
    if (std::filesystem::is_regular_file(p, ec)) out.push_back(p);
  }
  return out;
}

std::optional<Outcome> run_send(shell::App& app, const PcSend& send, const PcWait& wait) {
  const std::string batch = random_token(8);
  const auto files = existing_files(send.paths);
  const bool has_text = send.text && !core::text::all_white(*send.text);
  // Each upload announces this total, so it is settled before the first one: two files and a text
  // make 3.
  const std::size_t total = files.size() + (has_text ? 1 : 0);
  const std::string base = "http://" + send.peer_addr;
  const std::string sender = pc_name();
  if (total == 0) return Outcome{"Nothing to send"};

  for (const auto& path : files) {
    const std::string name = path.has_filename() ? core::path_to_utf8(path.filename()) : "";
    auto fd = core::files::open_file(path, core::files::kRead);
    auto info = fd ? core::files::file_info(*fd) : std::unexpected(fd.error());
    if (!info) return Outcome{std::generic_category().message(info.error())};
    // The stream takes the descriptor over, so the size had to be read before this.
    auto file = core::files::open_stream(std::move(*fd), "rb");
    if (!file) return Outcome{std::generic_category().message(file.error())};
    // The request borrows the raw pointer; this owner closes the stream at the end of each pass,
    // after the request is done.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> in(*file, &std::fclose);
    auto r = request_to(fmt::format("{}/api/send?batch={}&total={}&name={}", base, batch, total,
                                    core::encode::percent_encode(name)),
                        sender, kPcFileSeconds);
    r.method = "POST";
    r.body_file = in.get();
    r.body_length = info->size;
    if (auto sent = send_checked(r); !sent) {
      return Outcome{fmt::format("Couldn't reach {}: {}", send.peer_name, sent.error())};
    }
  }
  if (has_text) {
    auto r = request_to(fmt::format("{}/api/text?batch={}&total={}", base, batch, total), sender, kPcRequestSeconds);
    r.method = "POST";
    // The text goes out untrimmed; the white space test only decides whether it goes at all.
    r.body = *send.text;
    if (auto sent = send_checked(r); !sent) return Outcome{sent.error()};
  }
  // 90 polls with 2 seconds before each make 180 seconds of waiting, plus the time the requests
  // take.
  for (int poll = 0; poll < kPcPolls; ++poll) {
    if (!wait) {
      app.clock().sleep_for(std::chrono::seconds(2));
    } else if (!wait(std::chrono::seconds(2))) {
      return std::nullopt;
    }
    auto answer = send_checked(request_to(fmt::format("{}/api/batch?id={}", base, batch), sender, kPcRequestSeconds));
    // A failed or unreadable poll uses up one try but doesn't end the send.
    if (!answer) continue;
    auto v = core::parse_strict(answer->body);
    if (!v || !v->is_object() || !v->contains("status") || !(*v)["status"].is_string()) continue;
    const std::string status = (*v)["status"].get<std::string>();
    if (status == "accepted") return Outcome{fmt::format("Sent to {}.", send.peer_name), true};
    if (status == "declined") return Outcome{fmt::format("{} said no thanks.", send.peer_name)};
  }
  // Reached when no poll brought one of the two final statuses; others, such as "waiting" or
  // "gone", just keep the loop going.
  return Outcome{fmt::format("{} didn't answer.", send.peer_name)};
}

}  // namespace

void share_send_to_pc(shell::App& app, PcSend send, const PcWait& wait) {
  // Held until the function returns, on the early return too, so the job still counts while the
  // outcome is reported.
  runner::BusyJob busy(app);
  const auto done = run_send(app, send, wait);
  if (!done) return;
  const Outcome& outcome = *done;
  app.states().get<Share>().with(
      [&](Share& s) { add_history_entry(s, outcome.message, outcome.ok, app.clock().now_unix()); });
  common::notify(app, outcome.message);
  app.emit_to("main", "share-changed", nullptr);
}

}  // namespace ostl::share
