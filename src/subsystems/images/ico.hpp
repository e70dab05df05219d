#pragma once
// Our icon reader (the writer, encode_ico, is declared in images.hpp).
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "images/codec.hpp"

namespace ostl::images {

// The icon's largest image: PNG bytes, or a DIB (height doubled, AND mask after the pixels).
struct IcoEntry {
  std::span<const std::uint8_t> data;
  bool png = false;
};
std::expected<IcoEntry, std::string> ico_pick(std::span<const std::uint8_t> file);
std::expected<RasterHeader, std::string> ico_dib_header(std::span<const std::uint8_t> dib);
std::expected<void, std::string> ico_dib_decode(std::span<const std::uint8_t> dib, Picture& out);

}  // namespace ostl::images
