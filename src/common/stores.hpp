#pragma once
// Reading the JSON stores at start: strict parsing, defaults on failure, and the .bad copy of an
// existing file that can't be used, so that the owner's next save cannot destroy it.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostl::common {

using StoreJson = nlohmann::ordered_json;
// Where a reader's one line about a kept .bad copy goes (the log file in the running program).
using StoreLog = std::function<void(std::string_view)>;

enum class StoreStatus { Missing, Unreadable, Malformed, Read };

struct StoreText {
  StoreStatus status = StoreStatus::Missing;
  std::string bytes;
};

// Reads a whole store file. With `utf8_text`, content that is not valid UTF-8 counts as unreadable.
StoreText read_store_text(const std::filesystem::path& file, bool utf8_text);

// Keeps `file` as "<name>.bad" and logs one line naming the file (never its content).
void keep_unusable_store(const std::filesystem::path& file, const StoreLog& log);

template <class T>
struct StoreLoad {
  std::optional<T> value;  // none unless status is Read
  StoreStatus status = StoreStatus::Missing;
};

// Reads, parses strictly and decodes a store; any failure of an existing file keeps the .bad copy.
template <class T, class Decode>
StoreLoad<T> load_json_store(const std::filesystem::path& file, bool utf8_text, Decode&& decode,
                             const StoreLog& log);

// Field access for record decoders. Each getter checks the key's JSON type; a missing key is an
// error only when required; `null` is allowed only for the optional<> forms.
class Fields {
 public:
  explicit Fields(const StoreJson& v);
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  void text(std::string_view key, std::string& out, bool required);
  void flag(std::string_view key, bool& out, bool required);
  void uint(std::string_view key, std::uint64_t& out, bool required);
  void sint(std::string_view key, std::int64_t& out, bool required);
  void texts(std::string_view key, std::vector<std::string>& out, bool required);
  void opt_text(std::string_view key, std::optional<std::string>& out);
  void opt_pair(std::string_view key, std::optional<std::array<std::uint64_t, 2>>& out);
  void any(std::string_view key, StoreJson& out);  // any value; missing leaves `out`
  // The raw value of a key, or nullptr when missing (for nested lists).
  const StoreJson* raw(std::string_view key, bool required);
  void fail(std::string what);

 private:
  const StoreJson* find(std::string_view key, bool required);
  const StoreJson& v_;
  std::string error_;
};

// A JSON array decoded element by element; all or nothing.
template <class T, class Decode>
std::expected<std::vector<T>, std::string> decode_list(const StoreJson& v, Decode&& decode) {
  if (!v.is_array()) return std::unexpected(std::string("expected a list"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto item = decode(e);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

// Writes a store indented by two spaces or compactly, through write_atomic.
std::expected<void, std::string> write_json_store(const std::filesystem::path& file, const StoreJson& v,
                                                  bool pretty);

std::expected<StoreJson, std::string> parse_store_json(std::string_view bytes);

template <class T, class Decode>
StoreLoad<T> load_json_store(const std::filesystem::path& file, bool utf8_text, Decode&& decode,
                             const StoreLog& log) {
  StoreText text = read_store_text(file, utf8_text);
  StoreLoad<T> out;
  out.status = text.status;
  if (text.status == StoreStatus::Missing) return out;
  if (text.status == StoreStatus::Read) {
    if (auto json = parse_store_json(text.bytes)) {
      if (auto value = decode(*json)) {
        out.value = std::move(*value);
        return out;
      }
    }
    out.status = StoreStatus::Malformed;
  }
  keep_unusable_store(file, log);
  return out;
}

}  // namespace ostl::common
