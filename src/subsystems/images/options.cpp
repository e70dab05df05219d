// The ImageOptions and ConvertResult records as JSON.
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/text.hpp"
#include "images/images.hpp"

namespace ostl::images {

using Json = nlohmann::ordered_json;

namespace {

// A key's position here is also its index in `fields` and its place in the array form of the
// record, so reordering the keys means changing the index numbers in image_options_from_json too.
constexpr std::string_view kKeys[10] = {"format", "maxWidth", "quality", "targetBytes", "transform",
                                        "scale",  "crop",     "pad",     "effect",      "tag"};

std::unexpected<std::string> bad(std::string_view key, std::string_view why) {
  return std::unexpected(fmt::format("{}: {}", key, why));
}

// Fractions are refused rather than rounded: 80.0 is not an integer here. The library keeps signed
// and unsigned integers apart, so each kind has its own range check; 256 read as a uint8_t is out
// of range either way.
template <class T>
std::expected<T, std::string> read_uint(const Json& v, std::string_view key) {
  if (!v.is_number_integer()) return bad(key, "invalid type, expected an integer");
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > std::numeric_limits<T>::max()) return bad(key, "invalid value, out of range");
    return static_cast<T>(u);
  }
  const auto s = v.get<std::int64_t>();
  // The sign is tested before the cast: -1 cast to uint64_t is the largest value, which would pass
  // the upper bound when T is uint64_t.
  if (s < 0 || static_cast<std::uint64_t>(s) > std::numeric_limits<T>::max())
    return bad(key, "invalid value, out of range");
  return static_cast<T>(s);
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> read_pair(const Json& v, std::string_view key) {
  if (!v.is_array()) return bad(key, "invalid type, expected a list of two integers");
  if (v.size() != 2) return bad(key, fmt::format("invalid length {}, expected 2", v.size()));
  auto a = read_uint<std::uint32_t>(v[0], key);
  if (!a) return std::unexpected(a.error());
  auto b = read_uint<std::uint32_t>(v[1], key);
  if (!b) return std::unexpected(b.error());
  return std::pair{*a, *b};
}

// An absent field and a null both give an empty optional; an empty string is kept as a string.
std::expected<std::optional<std::string>, std::string> read_text(const Json* v, std::string_view key) {
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return bad(key, "invalid type, expected a string");
  return std::optional<std::string>{v->get<std::string>()};
}

}  // namespace

// Takes an object, matched by key with unknown keys ignored, or an array, matched by position with
// entries past the tenth ignored. Both are reduced to the same ten pointers, so the checks below
// are shared. The first bad field ends the reading with its sentence.
std::expected<ImageOptions, std::string> image_options_from_json(const Json& value) {
  // These point into `value`, and a null pointer means the field was not given.
  const Json* fields[10] = {};
  if (value.is_object()) {
    for (std::size_t i = 0; i < 10; ++i) {
      auto it = value.find(std::string(kKeys[i]));
      if (it != value.end()) fields[i] = &*it;
    }
  } else if (value.is_array()) {
    // Three entries are the least that reach quality, at index 2, the last of the required fields.
    if (value.size() < 3) return std::unexpected(fmt::format("invalid length {}, expected at least 3", value.size()));
    for (std::size_t i = 0; i < 10 && i < value.size(); ++i) fields[i] = &value[i];
  } else {
    return std::unexpected(std::string("invalid type, expected an ImageOptions record"));
  }
  ImageOptions o;
  auto present = [&](std::size_t i) { return fields[i] && !fields[i]->is_null(); };
  // For the two required fields an explicit null counts as missing, while for the optional ones it
  // means not set.
  if (!fields[0] || fields[0]->is_null()) return bad("format", "missing field");
  if (!fields[0]->is_string()) return bad("format", "invalid type, expected a string");
  o.format = fields[0]->get<std::string>();
  if (!fields[2] || fields[2]->is_null()) return bad("quality", "missing field");
  auto q = read_uint<std::uint8_t>(*fields[2], "quality");
  if (!q) return std::unexpected(q.error());
  o.quality = *q;
  if (present(1)) {
    auto v = read_uint<std::uint32_t>(*fields[1], "maxWidth");
    if (!v) return std::unexpected(v.error());
    o.max_width = *v;
  }
  if (present(3)) {
    auto v = read_uint<std::uint64_t>(*fields[3], "targetBytes");
    if (!v) return std::unexpected(v.error());
    o.target_bytes = *v;
  }
  auto t = read_text(fields[4], "transform");
  if (!t) return std::unexpected(t.error());
  o.transform = *t;
  if (present(5)) {
    if (!fields[5]->is_number()) return bad("scale", "invalid type, expected a number");
    o.scale = static_cast<float>(fields[5]->get<double>());
  }
  if (present(6)) {
    auto v = read_pair(*fields[6], "crop");
    if (!v) return std::unexpected(v.error());
    o.crop = *v;
  }
  if (present(7)) {
    auto v = read_pair(*fields[7], "pad");
    if (!v) return std::unexpected(v.error());
    o.pad = *v;
  }
  auto e = read_text(fields[8], "effect");
  if (!e) return std::unexpected(e.error());
  o.effect = *e;
  auto g = read_text(fields[9], "tag");
  if (!g) return std::unexpected(g.error());
  o.tag = *g;
  return o;
}

// The library's dump throws by default on text that isn't valid UTF-8, so the strings go through
// repair_utf8 first. An absent output or error is written as null, so each record has the same
// five keys.
Json convert_result_json(const ConvertResult& r) {
  Json j = Json::object();
  j["input"] = core::text::repair_utf8(r.input);
  j["output"] = r.output ? Json(core::text::repair_utf8(*r.output)) : Json(nullptr);
  j["error"] = r.error ? Json(core::text::repair_utf8(*r.error)) : Json(nullptr);
  j["bytesBefore"] = r.bytes_before;
  j["bytesAfter"] = r.bytes_after;
  return j;
}

// Keeps the order of the results; an empty span gives an empty array, not null.
Json convert_results_json(std::span<const ConvertResult> results) {
  Json a = Json::array();
  for (const ConvertResult& r : results) a.push_back(convert_result_json(r));
  return a;
}

}  // namespace ostl::images
