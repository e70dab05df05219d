#pragma once
// Reading the JSON stores at start: strict parsing, defaults on failure, and the .bad copy of an
// existing file that can't be used, so that the owner's next save cannot destroy it.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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
  // An object of unsigned counts by name.
  void counts(std::string_view key, std::map<std::string, std::uint64_t>& out, bool required);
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

// ---- Field tables ----
// Each stored record lists its keys once, in a table that both directions read: encode_record
// writes the keys in table order, decode_record reads them in the same order through Fields.

enum class Need { Required, Optional };

template <class R>
struct Field {
  std::string_view key;
  std::function<void(const R&, StoreJson&)> write;  // none: the key is read but never written
  std::function<void(Fields&, R&)> read;
};

template <class R>
using FieldTable = std::vector<Field<R>>;

namespace detail {

template <class T>
inline constexpr bool kAlwaysFalse = false;

template <class T>
StoreJson value_json(const T& v) {
  if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return v ? StoreJson(*v) : StoreJson(nullptr);
  } else if constexpr (std::is_same_v<T, std::optional<std::array<std::uint64_t, 2>>>) {
    return v ? StoreJson::array({(*v)[0], (*v)[1]}) : StoreJson(nullptr);
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::uint64_t>>) {
    StoreJson j = StoreJson::object();
    for (const auto& [name, count] : v) j[name] = count;  // std::map: byte order
    return j;
  } else {
    return StoreJson(v);
  }
}

template <class T>
void read_value(Fields& f, std::string_view key, T& out, Need need) {
  const bool required = need == Need::Required;
  if constexpr (std::is_same_v<T, std::string>) f.text(key, out, required);
  else if constexpr (std::is_same_v<T, bool>) f.flag(key, out, required);
  else if constexpr (std::is_same_v<T, std::uint64_t>) f.uint(key, out, required);
  else if constexpr (std::is_same_v<T, std::int64_t>) f.sint(key, out, required);
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) f.texts(key, out, required);
  else if constexpr (std::is_same_v<T, std::map<std::string, std::uint64_t>>) f.counts(key, out, required);
  else if constexpr (std::is_same_v<T, std::optional<std::string>>) f.opt_text(key, out);  // null allowed
  else if constexpr (std::is_same_v<T, std::optional<std::array<std::uint64_t, 2>>>) f.opt_pair(key, out);
  else if constexpr (std::is_same_v<T, StoreJson>) f.any(key, out);  // any value
  else static_assert(kAlwaysFalse<T>, "no JSON form for this member type");
}

}  // namespace detail

// A member whose JSON form follows from its C++ type, with the checks of the matching Fields
// getter. The optional<> forms and StoreJson are never required; they write null for none.
template <class R, class T>
Field<R> field(std::string_view key, T R::*member, Need need = Need::Optional) {
  return Field<R>{key,
                  [key, member](const R& r, StoreJson& j) { j[std::string(key)] = detail::value_json(r.*member); },
                  [key, member, need](Fields& f, R& r) { detail::read_value(f, key, r.*member, need); }};
}

// A key that is read but not written back.
template <class R>
Field<R> read_only(Field<R> f) {
  f.write = nullptr;
  return f;
}

// A list of nested records, decoded all or nothing by `decode`, each written by `encode`. With
// `omit_empty`, an empty list writes no key.
template <class R, class E, class Decode, class Encode>
Field<R> list_field(std::string_view key, std::vector<E> R::*member, Decode decode, Encode encode,
                    bool omit_empty = false) {
  return Field<R>{key,
                  [key, member, encode, omit_empty](const R& r, StoreJson& j) {
                    const auto& list = r.*member;
                    if (omit_empty && list.empty()) return;
                    StoreJson out = StoreJson::array();
                    for (const E& e : list) out.push_back(encode(e));
                    j[std::string(key)] = std::move(out);
                  },
                  [key, member, decode](Fields& f, R& r) {
                    const StoreJson* v = f.raw(key, false);
                    if (!v) return;
                    auto list = decode(*v);
                    if (!list) f.fail(std::move(list.error()));
                    else r.*member = std::move(*list);
                  }};
}

// The record's keys in table order.
template <class R>
StoreJson encode_record(const R& r, const FieldTable<R>& table) {
  StoreJson j = StoreJson::object();
  for (const auto& f : table)
    if (f.write) f.write(r, j);
  return j;
}

// Reads the table's keys over `start` (the defaults of the keys that are missing); the first
// failing key's error.
template <class R>
std::expected<R, std::string> decode_record(const StoreJson& v, const FieldTable<R>& table, R start = R{}) {
  Fields f(v);
  for (const auto& field : table) {
    if (!f.ok()) break;
    field.read(f, start);
  }
  if (!f.ok()) return std::unexpected(f.error());
  return start;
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
