#pragma once
// The before-and-after preview of the action under the pointer. Locked after WheelState.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostl::wheel {

struct PreviewSide {
  std::string name;
  std::string detail;
  std::optional<std::string> image;  // PNG data URL
  bool operator==(const PreviewSide&) const = default;
};

struct WheelPreview {
  PreviewSide before;
  std::optional<PreviewSide> after;
  std::optional<std::string> note;
  std::uint32_t more = 0;
  bool operator==(const WheelPreview&) const = default;
};

nlohmann::ordered_json preview_to_json(const WheelPreview& p);

// The first file's description, made once per wheel and shared read-only.
struct PictureSource {
  std::vector<std::uint8_t> rgba;  // thumbnail, longer side 360 pixels
  std::uint32_t thumb_width = 0;
  std::uint32_t thumb_height = 0;
  std::uint32_t width = 0;  // the picture's own size
  std::uint32_t height = 0;
};
struct PdfSource {
  std::uint32_t pages = 0;
};
struct OtherSource {};

struct PreviewBefore {
  std::variant<PictureSource, PdfSource, OtherSource> source;
  std::filesystem::path path;
  std::string name;
  std::string detail;
  std::optional<std::string> image;
  std::uint64_t size = 0;
  std::uint32_t more = 0;
};

struct PreviewState {
  std::string wanted;  // action identifier wanted now; empty for none
  std::map<std::string, WheelPreview> cache;
  std::uint64_t generation = 0;
  std::shared_ptr<const PreviewBefore> before;  // none until described
};

}  // namespace ostl::wheel
