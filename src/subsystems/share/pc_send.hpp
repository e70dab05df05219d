#pragma once
// Sending files and a text to a nearby PC: one batch through its phone routes, named by the
// "x-ostrolune-pc" header, then waiting for its user's answer.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostl::shell {
class App;
}

namespace ostl::share {

inline constexpr int kPcPolls = 90;
inline constexpr long kPcConnectSeconds = 10;
inline constexpr long kPcLowSpeedSeconds = 30;
inline constexpr long kPcRequestSeconds = 30;          // a text or a poll
inline constexpr long kPcFileSeconds = 4 * 60 * 60;    // one file, however large

struct PcSend {
  std::vector<std::filesystem::path> paths;
  std::string peer_name;
  std::string peer_addr;  // IPv4 address, colon, port
  std::optional<std::string> text;
};

// Sleeps between polls; false when the program is going, which ends the send unreported.
using PcWait = std::function<bool(std::chrono::milliseconds)>;

// The body of a send's own thread: the outcome goes to the share history, a notification and
// "share-changed"; busy_jobs stays raised meanwhile. Without `wait` it sleeps on the App's clock.
void share_send_to_pc(shell::App& app, PcSend send, const PcWait& wait = {});

}  // namespace ostl::share
