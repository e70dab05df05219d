/*
 * Turns store files into checked values and writes JSON back to disk. A load takes the bytes from
 * read_store_text to parse_store_json and then to the caller's decoder; an existing file that
 * fails on the way goes to keep_unusable_store. Record decoding reads through Fields, whose
 * getters share one error string: after the first failure find returns nullptr, so the remaining
 * getters leave their outputs as they were. A decoder can thus call getters in a row and test ok()
 * once at the end.
 */
#include "common/stores.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/store.hpp"
#include "core/text.hpp"

namespace ostl::common {

StoreText read_store_text(const std::filesystem::path& file, bool utf8_text) {
  auto read = core::store::read_file(file);
  // The outer result fails on a read error, while an empty inner one means there is no file. The
  // two stay apart because load_json_store makes a .bad copy for Unreadable and returns early for
  // Missing.
  if (!read) return {StoreStatus::Unreadable, {}};
  if (!*read) return {StoreStatus::Missing, {}};
  if (utf8_text && !core::text::valid_utf8(**read)) return {StoreStatus::Unreadable, {}};
  return {StoreStatus::Read, std::move(**read)};
}

void keep_unusable_store(const std::filesystem::path& file, const StoreLog& log) {
  // The copy is attempted even without a logger; the test of `log` only avoids calling an empty
  // std::function, which would throw.
  if (core::store::keep_bad_copy(file) && log) {
    const std::string name = core::path_to_utf8(file.filename());
    log(fmt::format("{} couldn't be read; kept it as {}.bad", name, name));
  }
}

std::expected<StoreJson, std::string> parse_store_json(std::string_view bytes) {
  return core::parse_strict(bytes);
}

std::expected<void, std::string> write_json_store(const std::filesystem::path& file, const StoreJson& v,
                                                  bool pretty) {
  return core::store::write_atomic(file, pretty ? core::dump_pretty(v) : core::dump_compact(v));
}

// Only a reference is kept, so the JSON value must outlive this object.
Fields::Fields(const StoreJson& v) : v_(v) {
  if (!v.is_object()) error_ = "expected an object";
}

void Fields::fail(std::string what) {
  if (error_.empty()) error_ = std::move(what);
}

const StoreJson* Fields::find(std::string_view key, bool required) {
  if (!ok()) return nullptr;
  auto it = v_.find(key);
  if (it == v_.end()) {
    if (required) fail(fmt::format("`{}` is missing", key));
    return nullptr;
  }
  return &*it;
}

const StoreJson* Fields::raw(std::string_view key, bool required) { return find(key, required); }

void Fields::text(std::string_view key, std::string& out, bool required) {
  if (const auto* v = find(key, required)) {
    if (!v->is_string()) return fail(fmt::format("`{}` is not a string", key));
    out = v->get<std::string>();
  }
}

void Fields::flag(std::string_view key, bool& out, bool required) {
  if (const auto* v = find(key, required)) {
    if (!v->is_boolean()) return fail(fmt::format("`{}` is not a boolean", key));
    out = v->get<bool>();
  }
}

void Fields::uint(std::string_view key, std::uint64_t& out, bool required) {
  if (const auto* v = find(key, required)) {
    auto n = core::as_unsigned(*v);
    if (!n) return fail(fmt::format("`{}` is not an unsigned integer", key));
    out = *n;
  }
}

void Fields::sint(std::string_view key, std::int64_t& out, bool required) {
  if (const auto* v = find(key, required)) {
    auto n = core::as_signed(*v);
    if (!n) return fail(fmt::format("`{}` is not an integer", key));
    out = *n;
  }
}

void Fields::texts(std::string_view key, std::vector<std::string>& out, bool required) {
  if (const auto* v = find(key, required)) {
    if (!v->is_array()) return fail(fmt::format("`{}` is not a list of strings", key));
    // Collected aside so that a bad element leaves `out` whole: ["a", 1] fails at the 1 and `out`
    // keeps its old list, not {"a"}.
    std::vector<std::string> list;
    for (const auto& e : *v) {
      if (!e.is_string()) return fail(fmt::format("`{}` is not a list of strings", key));
      list.push_back(e.get<std::string>());
    }
    out = std::move(list);
  }
}

void Fields::counts(std::string_view key, std::map<std::string, std::uint64_t>& out, bool required) {
  if (const auto* v = find(key, required)) {
    if (!v->is_object()) return fail(fmt::format("`{}` is not an object of counts", key));
    std::map<std::string, std::uint64_t> counts;
    for (const auto& [name, count] : v->items()) {
      auto n = core::as_unsigned(count);
      if (!n) return fail(fmt::format("`{}` is not an object of counts", key));
      counts[name] = *n;
    }
    out = std::move(counts);
  }
}

void Fields::opt_text(std::string_view key, std::optional<std::string>& out) {
  // Three outcomes: a missing key leaves the default in `out`, null clears it, and a string
  // replaces it.
  if (const auto* v = find(key, false)) {
    if (v->is_null()) {
      out.reset();
      return;
    }
    if (!v->is_string()) return fail(fmt::format("`{}` is not a string", key));
    out = v->get<std::string>();
  }
}

void Fields::opt_pair(std::string_view key, std::optional<std::array<std::uint64_t, 2>>& out) {
  if (const auto* v = find(key, false)) {
    if (v->is_null()) {
      out.reset();
      return;
    }
    // The size is tested before indexing because operator[] on a const array doesn't check bounds;
    // [5] and [1, 2, 3] both fail here.
    if (!v->is_array() || v->size() != 2) return fail(fmt::format("`{}` is not a pair of numbers", key));
    auto a = core::as_unsigned((*v)[0]);
    auto b = core::as_unsigned((*v)[1]);
    if (!a || !b) return fail(fmt::format("`{}` is not a pair of numbers", key));
    out = std::array<std::uint64_t, 2>{*a, *b};
  }
}

void Fields::any(std::string_view key, StoreJson& out) {
  if (const auto* v = find(key, false)) out = *v;
}

}  // namespace ostl::common
