// The tool tree's picture actions as ImageOptions records.
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "core/text.hpp"
#include "images/images.hpp"
#include "runner/tool_tree.hpp"

namespace ostl::images {

namespace {

// A decimal as core::text::parse_unsigned reads it, within 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  const auto v = core::text::parse_unsigned(s);
  // Checked before the cast, which would otherwise turn 4294967296 into 0.
  if (!v || *v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// An optional sign, digits with an optional point, an optional exponent.
std::optional<double> parse_float(std::string_view s) {
  // The text is scanned by hand first because strtod alone also takes leading spaces, hexadecimal,
  // "inf" and "nan", and stops quietly at trailing text.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool digits = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, digits = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, digits = true;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." doesn't.
  if (!digits) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    const std::size_t start = j;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
    if (j == start) return std::nullopt;
    i = j;
  }
  if (i != s.size()) return std::nullopt;
  // strtod needs a terminated string, which a view into a longer identifier doesn't give.
  std::string copy(s.starts_with('+') ? s.substr(1) : s);
  return std::strtod(copy.c_str(), nullptr);
}

// Splits at the first colon and needs a valid number on both sides. "4:5" gives 4 and 5; in
// "1:2:3" the second part is "2:3", which is not a number, so nothing is returned.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_two(std::string_view rest) {
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto a = parse_u32(rest.substr(0, colon));
  auto b = parse_u32(rest.substr(colon + 1));
  if (!a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

}  // namespace

// The starting record for the picture actions below; 85 stays unless the caller sets another
// quality afterwards.
ImageOptions image_options_for_format(std::string_view format) {
  ImageOptions o;
  o.format = std::string(format);
  o.quality = 85;
  return o;
}

// Turns a tool node into options and the opening words of its result message, or nothing when the
// identifier is not a picture action. A bad number after w:, pct: or kb: leaves that option unset
// but still returns a record, whereas crop: and pad: return nothing without two valid numbers.
std::optional<std::pair<ImageOptions, std::string>> picture_action_options(const runner::ToolNode& node) {
  const std::string_view id = node.id;
  const std::string label(node.label), hint(node.hint), lower = core::text::to_lower(node.label);
  // The returned view points into the node's identifier, so branches that keep it in the options
  // copy it into a string.
  auto rest_after = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (id.starts_with(prefix)) return id.substr(prefix.size());
    return std::nullopt;
  };
  if (auto rest = rest_after("fmt:")) {
    return std::pair{image_options_for_format(*rest), fmt::format("Converted to {}:", label)};
  }
  if (auto rest = rest_after("w:")) {
    ImageOptions o = image_options_for_format("same");
    o.quality = 82;
    o.max_width = parse_u32(*rest);
    o.tag = label;
    return std::pair{o, fmt::format("Shrunk to {}:", hint)};
  }
  if (auto rest = rest_after("pct:")) {
    ImageOptions o = image_options_for_format("same");
    o.quality = 82;
    // The identifier holds a percentage and the option a factor: pct:25 gives 0.25.
    if (auto v = parse_float(*rest)) o.scale = static_cast<float>(*v / 100.0);
    o.tag = lower;
    return std::pair{o, std::string("Made half the size:")};
  }
  if (auto rest = rest_after("kb:")) {
    // The number counts thousands of bytes, so kb:500 sets a target of 500000. The division in the
    // check below keeps that product within 64 bits.
    ImageOptions o = image_options_for_format("jpg");
    // A number whose bytes pass 64 bits leaves the budget absent.
    if (auto v = core::text::parse_unsigned(*rest); v && *v <= UINT64_MAX / 1000) o.target_bytes = *v * 1000;
    o.tag = fmt::format("under {}", label);
    return std::pair{o, fmt::format("Compressed under {}:", label)};
  }
  if (auto rest = rest_after("rot:")) {
    ImageOptions o = image_options_for_format("same");
    o.quality = 92;
    o.transform = std::string(*rest);
    o.tag = lower;
    return std::pair{o, std::string("Rotated")};
  }
  if (auto rest = rest_after("crop:")) {
    auto two = parse_two(*rest);
    if (!two) return std::nullopt;
    ImageOptions o = image_options_for_format("same");
    o.quality = 92;
    o.crop = *two;
    o.tag = lower;
    return std::pair{o, fmt::format("Cropped to {}:", lower)};
  }
  if (auto rest = rest_after("pad:")) {
    auto two = parse_two(*rest);
    if (!two) return std::nullopt;
    ImageOptions o = image_options_for_format("same");
    o.quality = 92;
    o.pad = *two;
    o.tag = "square";
    return std::pair{o, std::string("Fitted into a square:")};
  }
  if (auto rest = rest_after("fx:")) {
    ImageOptions o = image_options_for_format("same");
    o.quality = 92;
    o.effect = std::string(*rest);
    o.tag = lower;
    return std::pair{o, fmt::format("Made {}:", hint)};
  }
  // Compared whole, not as a prefix, so "strip " with a trailing space is no match.
  if (id == "strip") {
    ImageOptions o = image_options_for_format("same");
    o.quality = 92;
    o.tag = "no location";
    return std::pair{o, std::string("Removed location from")};
  }
  if (id == "pdf:each") return std::pair{image_options_for_format("pdf"), std::string("Made PDFs of")};
  return std::nullopt;
}

}  // namespace ostl::images
