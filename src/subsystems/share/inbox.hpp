#pragma once
// The inbox: complete batches waiting for the user, and the answers that accept them (files moved
// into the downloads folder's "Ostrolune", texts onto the clipboard) or turn them down.
#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ostl::shell {
class App;
}
namespace ostl::common {
class CommandTable;
}

namespace ostl::share {

struct Batch;

// What a batch holds in words: "a photo", "3 files and some text".
std::string describe_batch(const Batch& b);
std::filesystem::path share_folder(shell::App& app);
std::expected<std::string, std::string> accept_batch(shell::App& app, const std::string& id);
std::expected<std::string, std::string> answer_batch(shell::App& app, const std::string& id, bool accept, bool always);
nlohmann::ordered_json batch_json(const Batch& b);
// Removes a batch's staging folder with what is left in it.
void remove_staged(const std::filesystem::path& folder);

void register_inbox_commands(common::CommandTable& table);

}  // namespace ostl::share
