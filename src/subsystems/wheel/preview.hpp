#pragma once
// The before-and-after card of the action under the pointer. PreviewState is locked after
// WheelState, never before; every result carries the generation of the opening it belongs to
// and is dropped when a newer opening has begun.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "images/picture.hpp"

namespace ostl::shell {
class App;
}
namespace ostl::runner {
struct ToolNode;
}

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

struct PicturePreview {
  images::Picture thumb;  // longer side 360
  std::uint32_t width = 0;  // the full picture's
  std::uint32_t height = 0;
};
struct PdfPreview {
  std::uint32_t pages = 0;
};
struct OtherPreview {};
using PreviewKind = std::variant<PicturePreview, PdfPreview, OtherPreview>;

// The first file's description: made once per opening, then shared read-only.
struct PreviewBefore {
  PreviewKind kind;
  std::filesystem::path path;
  std::string name;
  std::string detail;
  std::optional<std::string> image;
  std::uint64_t size = 0;
  std::uint32_t more = 0;
};

struct PreviewState {
  std::string_view wanted;  // an id of the constant tool tree; empty for none
  std::map<std::string_view, WheelPreview> cache;
  std::uint64_t generation = 0;
  std::shared_ptr<const PreviewBefore> before;
};

// A new opening: generation + 1, everything else emptied. Returns the new generation.
std::uint64_t reset_preview(shell::App& app);
// Sends "wheel-preview" to the wheel window: the card, or null.
void emit_wheel_preview(shell::App& app, const WheelPreview* preview);
// Describes the first of `paths` (no lock held) and stores it unless a newer opening began.
void preview_before_thread(shell::App& app, std::vector<std::filesystem::path> paths, std::uint64_t generation);
// The hovered action (null for none); returns at once.
void request_preview(shell::App& app, const runner::ToolNode* node);
void preview_worker(shell::App& app, std::shared_ptr<const PreviewBefore> before, const runner::ToolNode& node,
                    std::uint64_t generation);

PreviewBefore describe_first_file(std::span<const std::filesystem::path> paths);
WheelPreview before_only_preview(const PreviewBefore& before);
WheelPreview describe_action(const PreviewBefore& before, const runner::ToolNode& node);

std::string size_text(std::uint64_t bytes);
std::optional<std::string> preview_image_data_url(const images::Picture& picture);

}  // namespace ostl::wheel
