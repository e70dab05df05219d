#pragma once
// Sniffing: which reader a file goes to, by its first bytes, else by its extension.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ostl::images {

// What the sniffing table names: one of the eight decoded formats, or a recognised one that
// is not decoded.
enum class Sniffed : std::uint8_t { Png, Jpeg, Gif, WebP, Tiff, Tga, Bmp, Ico, NotDecoded };

std::optional<Sniffed> sniff_signature(std::span<const std::uint8_t> head);
std::optional<Sniffed> format_from_extension(std::string_view lower_ext);

}  // namespace ostl::images
