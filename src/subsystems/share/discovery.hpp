#pragma once
// Discovery of nearby PCs: a Hello datagram broadcast on a UDP port every 4 s, and the Hellos of
// other PCs kept as peers until they fall silent.
#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostl::shell {
class App;
}

namespace ostl::share {

struct Share;

inline constexpr std::uint16_t kDiscoveryPort = 47613;
inline constexpr std::uint16_t kSharePort = 47613;
inline constexpr std::uint8_t kHelloMarker = 1;
inline constexpr std::size_t kHelloBuffer = 1024;
inline constexpr std::int64_t kHelloInterval = 4;  // seconds
inline constexpr std::int64_t kPeerSilence = 15;   // seconds
// A flood of made-up ids can't grow the peers without bound, nor fill them from one address.
inline constexpr std::size_t kMaxPeers = 64;
inline constexpr std::size_t kPeersPerAddress = 4;

struct Hello {
  std::uint8_t marker = kHelloMarker;
  std::string id;
  std::string name;
  std::uint16_t port = kSharePort;
};

// Compact JSON, members in the order marker, id, name, port.
std::string hello_bytes(const Hello& h);
// An object with each member once (others skipped) or an array of the four, with white space
// around at most; none for anything else.
std::optional<Hello> parse_hello(std::string_view bytes);

// Records a Hello heard from `source_ip` (the caller holds the Share lock); true when the peer is
// new. A Hello with another marker or this PC's id is ignored, and a live peer's IP address stays
// pinned: a Hello for its id from elsewhere is ignored until it falls silent. A new id from an
// address that holds kPeersPerAddress peers replaces that address's stalest; in a full list it
// replaces the stalest of the address holding the most.
bool record_hello(Share& s, const Hello& h, std::string_view source_ip, std::int64_t now);
// Forgets the peers silent for 15 s or more; how many went.
std::size_t sweep_peers(Share& s, std::int64_t now);

// Where the Hellos go; tests point it elsewhere.
struct DiscoveryNet {
  std::string broadcast = "255.255.255.255";
  std::uint16_t port = kDiscoveryPort;
};

// The discovery thread's body: runs while `running` holds and `keep_going` says yes, announcing,
// listening and sweeping; ends at once when the port can't be bound.
void share_discovery_loop(shell::App& app, std::shared_ptr<const std::atomic<bool>> running,
                          const std::function<bool()>& keep_going, const DiscoveryNet& net = {});
// Starts the loop on a thread that the App stops and joins when it goes.
void start_share_discovery(shell::App& app, std::shared_ptr<const std::atomic<bool>> running,
                           const DiscoveryNet& net = {});

}  // namespace ostl::share
