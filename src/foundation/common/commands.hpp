#pragma once
// The command table: every command's name, argument types and way of running, and the bodies
// that subsystems attach to it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"

namespace ostl::common {

using Json = nlohmann::ordered_json;
using Answer = std::expected<Json, std::string>;

enum class ArgType {
  Bool,
  Text,
  Texts,      // list of texts
  Unsigned,   // 64-bit unsigned integer
  Signed,     // 64-bit signed integer
  Number,     // any JSON number, as double
  Unsigneds,  // list of unsigned
  Record,     // a record (Settings, ImageOptions, list of Custom): checked by the owner's decoder
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;         // null and missing both mean "none"
  std::string_view record = {};  // record type name for ArgType::Record ("Settings", ...)
};

enum class Runs { Task, TaskPool, TaskThread, AtOnce };

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  Runs runs;
};

// The decoded, typed arguments of one call.
class Args {
 public:
  bool flag(std::string_view key) const;
  const std::string& text(std::string_view key) const;
  const std::vector<std::string>& texts(std::string_view key) const;
  std::uint64_t uint(std::string_view key) const;
  std::int64_t sint(std::string_view key) const;
  double number(std::string_view key) const;
  const std::vector<std::uint64_t>& uints(std::string_view key) const;
  const Json& record(std::string_view key) const;
  bool has(std::string_view key) const;  // for optional arguments: present and not null
  std::optional<std::uint64_t> opt_uint(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  std::optional<bool> opt_flag(std::string_view key) const;

  using Value = std::variant<bool, std::string, std::vector<std::string>, std::uint64_t, std::int64_t,
                             double, std::vector<std::uint64_t>, Json>;
  void set(std::string_view key, Value v);

 private:
  std::map<std::string, Value, std::less<>> values_;
};

class CommandTable;

// What a body gets besides its arguments.
struct Context {
  shell::App& app;
  const std::string& window;  // the calling window's label
};

using Body = std::function<Answer(const Args&, Context&)>;
// Checks and normalises a record argument; the error says what was wrong (the argument error
// names the command and the key around it).
using RecordDecoder = std::function<std::expected<Json, std::string>(const Json&)>;

class CommandTable {
 public:
  CommandTable();  // every command of the program, with no bodies yet
  const CommandSpec* find(std::string_view name) const;  // by length, then bytes
  std::span<const CommandSpec> specs() const;
  // Attaches the body of a command; throws std::logic_error for an unknown name.
  void attach(std::string_view name, Body body);
  void attach_record(std::string_view record, RecordDecoder decoder);
  const Body* body(std::string_view name) const;
  const RecordDecoder* record_decoder(std::string_view record) const;

 private:
  std::vector<CommandSpec> specs_;
  // Indices into specs_ by name length, for lengths kMinName..kMaxName.
  static constexpr std::size_t kMinName = 9, kMaxName = 19;
  std::array<std::vector<std::size_t>, kMaxName - kMinName + 1> by_length_;
  std::map<std::string, Body, std::less<>> bodies_;
  std::map<std::string, RecordDecoder, std::less<>> records_;
};

// Decodes the arguments of `spec` from a JSON object. Error: the shell's argument error text,
// naming the command and the key.
std::expected<Args, std::string> decode_args(const CommandSpec& spec, const CommandTable& table,
                                             std::string_view args_json);

// The dispatcher: matches the name, decodes, runs the body as the table says.
// Returns false when the name is not a command.
bool invoke_handler(const CommandTable& table, shell::App& app, shell::Call&& call);

// The error a command answers while its body is not built.
std::string not_built_text(std::string_view name);

}  // namespace ostl::common
