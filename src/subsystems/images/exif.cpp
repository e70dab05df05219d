// The EXIF orientation of a picture, read through Exiv2.
#include "images/exif.hpp"

#include <cstring>
#include <exception>

#include <exiv2/exiv2.hpp>

namespace ostl::images {

// Decodes the EXIF block with Exiv2 and returns its orientation, falling back to 1 when the tag is
// absent, empty or outside 1 to 8.
std::expected<unsigned, std::string> exif_orientation(std::span<const std::uint8_t> exif) {
  // The static initialiser runs once, so Exiv2's log is muted before the first decode.
  static const bool muted = [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    return true;
  }();
  (void)muted;
  if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
  // A TIFF header alone takes 8 bytes.
  if (exif.size() < 8) return 1u;
  try {
    Exiv2::ExifData data;
    Exiv2::ExifParser::decode(data, exif.data(), static_cast<std::uint32_t>(exif.size()));
    auto it = data.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == data.end() || it->count() == 0) return 1u;
    const long v = it->toLong();
    return v >= 1 && v <= 8 ? static_cast<unsigned>(v) : 1u;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace ostl::images
