/*
 * Reads and appends 16- and 32-bit integers lowest byte first, whatever the machine's own order;
 * the readers check no bounds, so the caller must know the bytes exist.
 */
#pragma once
// Little-endian fields of the formats we read and write by hand.
#include <cstdint>
#include <span>
#include <string>

namespace ostl::images {

inline std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  // The top byte is widened first because 0x80 or more shifted by 24 doesn't fit an int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
inline void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

}  // namespace ostl::images
