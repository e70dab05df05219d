#pragma once
// Uploads from phones and nearby PCs: a file streamed into a private staging folder per batch, or
// a text; a batch that is complete goes to the inbox.
#include <filesystem>

#include "platform/http_server.hpp"
#include "share/requests.hpp"

namespace ostl::shell {
class App;
}

namespace ostl::share {

// Opens or joins the batch the query names and answers 409 at once for a closed one; otherwise
// reads the body (a file streamed to staging, or a text of at most 1,000,000 bytes).
platform::http::Head receive_transfer(shell::App& app, const Query& query, const Caller& caller, bool is_text,
                                      const platform::http::Request& request);

// The private staging root (0700, the user's own): the configured one, else the temporary
// folder's "ostrolune-incoming-<user>".
std::filesystem::path staging_root(shell::App& app);
// Removes every staging folder that no listed batch owns.
void clean_staging(shell::App& app);

}  // namespace ostl::share
