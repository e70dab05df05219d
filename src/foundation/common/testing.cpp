/*
 * Runs an App's loop on the calling thread while a client thread, started from the setup hook,
 * posts the calls one by one and then asks the loop to quit.
 */
#include "common/testing.hpp"

#include <thread>

#include <httplib.h>

namespace ostl::common::testing {

std::vector<Reply> post_while_running(shell::App& a, const CommandTable& table,
                                      const std::vector<std::pair<std::string, std::string>>& calls,
                                      int read_timeout_s) {
  a.set_invoke_handler([&](shell::Call&& call) { return invoke_handler(table, a, std::move(call)); });
  std::vector<Reply> replies;
  std::thread client;
  a.set_setup([&](shell::App& app) -> std::expected<void, std::string> {
    client = std::thread([&, origin = app.origin(), key = app.channel_key()] {
      httplib::Client c(origin);
      c.set_read_timeout(read_timeout_s);
      httplib::Headers h{{"X-Ostrolune-Key", key}, {"X-Ostrolune-Window", "main"}};
      for (const auto& [command, body] : calls) {
        auto r = c.Post("/ipc/" + command, h, body, "application/json");
        // A request without an answer still adds a Reply, with status 0, so the replies stay in
        // step with `calls`.
        replies.push_back(r ? Reply{r->status, r->body} : Reply{});
      }
      app.post_main([&app] { app.quit(0); });
    });
    return {};
  });
  const int code = a.run();
  // The client appends to `replies` without a lock, so it must end before this thread touches
  // them.
  client.join();
  if (code != 0) replies.push_back(Reply{code, "the loop ended with an error"});
  return replies;
}

}  // namespace ostl::common::testing
