#pragma once
// Streams of page events, one set per window label, as "event: ...\ndata: ...\n\n" chunks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/net.hpp"

namespace ostl::shell {

class EventHub {
 public:
  EventHub();
  ~EventHub();
  void emit_to(std::string_view label, std::string_view event, const std::string& payload_json);
  void emit_all(std::string_view event, const std::string& payload_json);
  // Subscribes a stream for `label`; the returned id is passed to next()/unsubscribe().
  std::uint64_t subscribe(const std::string& label);
  // Waits up to `wait_ms` for the next "event: ...\ndata: ...\n\n" chunk; empty on timeout.
  // With `peer`, the stream's socket, the wait also ends (empty) when its peer closes it or
  // wake_all() is called.
  std::string next(std::uint64_t id, int wait_ms, std::optional<core::net::SocketHandle> peer = std::nullopt);
  // Ends the waits on a socket at once (the server is stopping).
  void wake_all();
  void unsubscribe(std::uint64_t id);
  // Ends every stream: next() returns at once from now on and closed() is true.
  void close_all();
  bool closed() const;
  // How many streams are subscribed.
  std::size_t stream_count() const;
  // Whether a stream for `label` is subscribed: events sent to it now reach its page.
  bool has_stream(std::string_view label) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostl::shell
