/*
 * Lets PCs on a network find each other by UDP broadcast. One app thread sends a small JSON hello
 * at intervals, reads the hellos of others, records their senders as peers in the shared state and
 * drops those that have gone silent. The peer list is touched only under the share's lock, and the
 * main window is told when a peer appears or goes silent.
 */
#include "share/discovery.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <map>

#include "common/app_thread.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/udp.hpp"
#include "shell/app.hpp"
#include "share/file_names.hpp"
#include "share/share.hpp"

namespace ostl::share {

namespace {

// Refuses a number that doesn't fit T instead of letting it wrap: as a 16-bit port, 70000 would
// otherwise become 4464.
template <class T>
std::optional<T> small_unsigned(const core::Json& v) {
  auto n = core::as_unsigned(v);
  if (!n || *n > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(*n);
}

std::optional<Hello> hello_of(const core::Json& marker, const core::Json& id, const core::Json& name,
                              const core::Json& port) {
  auto m = small_unsigned<std::uint8_t>(marker);
  auto p = small_unsigned<std::uint16_t>(port);
  if (!m || !p || !id.is_string() || !name.is_string()) return std::nullopt;
  return Hello{*m, id.get<std::string>(), name.get<std::string>(), *p};
}

// Cuts at the last colon, so "host:4000" gives "host" and colons inside an address are kept.
std::string ip_of(std::string_view addr) { return std::string(addr.substr(0, addr.rfind(':'))); }

void emit_changed(shell::App& app) { app.emit_to("main", "share-changed", nullptr); }

}  // namespace

// The ordered JSON type writes the members in the order they are set here; the default one would
// sort them by name.
std::string hello_bytes(const Hello& h) {
  nlohmann::ordered_json v;
  v["ostrolune"] = h.marker;
  v["id"] = h.id;
  v["name"] = h.name;
  v["port"] = h.port;
  return core::dump_compact(v);
}

// Accepts an array of exactly four values in the order marker, id, name, port, or an object with
// those members, where extra ones are ignored. The marker's value is not judged here but in
// record_hello.
std::optional<Hello> parse_hello(std::string_view bytes) {
  auto v = core::parse_strict(bytes);  // refuses duplicate members and invalid UTF-8
  if (!v) return std::nullopt;
  if (v->is_array()) {
    if (v->size() != 4) return std::nullopt;
    return hello_of((*v)[0], (*v)[1], (*v)[2], (*v)[3]);
  }
  if (!v->is_object()) return std::nullopt;
  const char* keys[] = {"ostrolune", "id", "name", "port"};
  for (const char* k : keys) {
    if (!v->contains(k)) return std::nullopt;
  }
  return hello_of(v->at("ostrolune"), v->at("id"), v->at("name"), v->at("port"));
}

namespace {

// Makes room for a new peer from `source_ip`: one address keeps at most kPeersPerAddress, and a
// full list gives up the stalest peer of the address that holds the most, so a flood from a few
// addresses never pushes out a PC that announces itself alone.
void make_room(Share& s, std::string_view source_ip) {
  std::map<std::string, std::size_t, std::less<>> held;
  for (const auto& [id, p] : s.peers) ++held[ip_of(p.addr)];
  std::string from;
  // The sender's own limit is tested first, so a busy address replaces its own stalest peer even
  // while the list has room.
  if (auto own = held.find(source_ip); own != held.end() && own->second >= kPeersPerAddress) {
    from = own->first;
  } else if (s.peers.size() >= kMaxPeers) {
    std::size_t most = 0;
    for (const auto& [ip, n] : held) {
      // On a tie the address that sorts first is chosen, as only a greater count replaces it.
      if (n > most) most = n, from = ip;
    }
  } else {
    return;
  }
  auto stalest = s.peers.end();
  for (auto it = s.peers.begin(); it != s.peers.end(); ++it) {
    if (ip_of(it->second.addr) == from && (stalest == s.peers.end() || it->second.seen < stalest->second.seen)) stalest = it;
  }
  if (stalest != s.peers.end()) s.peers.erase(stalest);
}

}  // namespace

// Returns true only for a peer not yet listed; a known one is refreshed and gives false. This PC's
// own broadcasts come back to it and are dropped by their id.
bool record_hello(Share& s, const Hello& h, std::string_view source_ip, std::int64_t now) {
  if (h.marker != kHelloMarker || h.id == s.pc_id) return false;
  auto it = s.peers.find(h.id);
  const bool fresh = it == s.peers.end();
  // An id stays with the address it was first heard from until its entry is removed; a hello from
  // elsewhere doesn't refresh it.
  if (!fresh && ip_of(it->second.addr) != source_ip) return false;
  if (fresh) make_room(s, source_ip);
  // The port is the one announced in the hello, not the one the datagram came from.
  s.peers[h.id] = Peer{h.id, safe_file_name(h.name), fmt::format("{}:{}", source_ip, h.port),
                       static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0))};
  return fresh;
}

std::size_t sweep_peers(Share& s, std::int64_t now) {
  return std::erase_if(s.peers, [&](const auto& entry) {
    // Subtracted as signed numbers: if the clock was set back, the age is negative and the peer
    // stays, where unsigned arithmetic would make it huge.
    return now - static_cast<std::int64_t>(entry.second.seen) >= kPeerSilence;
  });
}

void share_discovery_loop(shell::App& app, std::shared_ptr<const std::atomic<bool>> running,
                          const std::function<bool()>& keep_going, const DiscoveryNet& net) {
  auto socket = core::net::UdpSocket::bind_any(net.port);
  if (!socket) return;
  (void)socket->allow_broadcast();
  (void)socket->set_receive_timeout(std::chrono::milliseconds(1000));
  auto& share = app.states().get<Share>();
  const std::string pc_id = share.with([](Share& s) { return s.pc_id; });
  // Built once, so a changed PC name is announced only after the loop is started again.
  const std::string hello = hello_bytes(Hello{kHelloMarker, pc_id, pc_name(), kSharePort});
  const auto now = [&] { return std::max<std::int64_t>(app.clock().now_unix(), 0); };
  // Zero makes the first hello go out at once.
  std::int64_t last_send = 0;
  std::array<char, kHelloBuffer> buffer{};
  // The receive timeout of one second bounds each round, so a stop is noticed and silent peers are
  // swept even on a quiet network.
  while (running->load() && keep_going()) {
    if (now() - last_send >= kHelloInterval) {
      (void)socket->send_to(net.broadcast, net.port, hello);
      // Set whether or not the send worked; a failed one is tried again after the full interval.
      last_send = now();
    }
    // A datagram reported as larger than the buffer is skipped, as a view of that size would run
    // past the array.
    if (auto got = socket->receive(buffer.data(), buffer.size()); got && got->size <= buffer.size()) {
      if (auto h = parse_hello(std::string_view(buffer.data(), got->size))) {
        const bool fresh = share.with([&](Share& s) { return record_hello(s, *h, got->source_ip, now()); });
        if (fresh) emit_changed(app);
      }
    }
    if (share.with([&](Share& s) { return sweep_peers(s, now()); }) > 0) emit_changed(app);
  }
}

void start_share_discovery(shell::App& app, std::shared_ptr<const std::atomic<bool>> running, const DiscoveryNet& net) {
  // The thread shares ownership of the running flag and copies net, but holds app by reference, so
  // app must outlive it. The zero wait only asks whether to stop, without sleeping.
  common::start_app_thread(app, "discovery", [&app, running = std::move(running), net](const common::StopWait& wait) {
    share_discovery_loop(app, running, [&] { return wait(std::chrono::milliseconds(0)); }, net);
  });
}

}  // namespace ostl::share
