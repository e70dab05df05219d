#pragma once
// Incoming transfers: uploads streamed into a private staging folder per batch, and the answers
// that accept (move into Downloads/Ostrolune, texts onto the clipboard) or decline them.
#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/http_server.hpp"
#include "share/requests.hpp"

namespace ostl::shell {
class App;
}
namespace ostl::common {
class CommandTable;
}

namespace ostl::share {

struct Batch;

// Opens or joins the batch the query names and answers 409 at once for a closed one; otherwise
// reads the body (a file streamed to staging, or a text of at most 1,000,000 bytes).
platform::http::Head receive_transfer(shell::App& app, const Query& query, const Caller& caller, bool is_text,
                                      const platform::http::Request& request);

// The private staging root (0700, the user's own): the configured one, else the temporary
// folder's "ostrolune-incoming-<user>".
std::filesystem::path staging_root(shell::App& app);
// Removes every staging folder that no listed batch owns.
void clean_staging(shell::App& app);

std::string describe_batch(const Batch& b);
std::filesystem::path share_folder(shell::App& app);
std::expected<std::string, std::string> accept_batch(shell::App& app, const std::string& id);
std::expected<std::string, std::string> answer_batch(shell::App& app, const std::string& id, bool accept, bool always);
nlohmann::ordered_json batch_json(const Batch& b);

void register_transfer_commands(common::CommandTable& table);

}  // namespace ostl::share
