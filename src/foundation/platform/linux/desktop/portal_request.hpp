#pragma once
// A call to the desktop portal that answers through a Request object's Response signal.
#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <string>

namespace ostl::platform::linux_ {

// A GError's message (freed here), or "no answer" without one.
std::string error_text(GError* e);

struct PortalRefusal {
  enum class Kind { CallFailed, NoAnswer, Response } kind = Kind::NoAnswer;
  std::uint32_t code = 2;  // Response: 1 the user said no, 2 anything else
  std::string text;        // CallFailed: the bus's error
};

// Calls `method` of `interface` on the portal with `args` (whose options carry `token` as their
// handle_token) and waits up to `wait_ms`, iterating `context` (the calling thread's), for the
// Response of the request it opens. The results belong to the caller.
std::expected<GVariant*, PortalRefusal> portal_request(GDBusConnection* bus, GMainContext* context,
                                                        const char* interface, const char* method, GVariant* args,
                                                        const std::string& token, int call_ms, int wait_ms);

}  // namespace ostl::platform::linux_
