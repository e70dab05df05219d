/*
 * Turns a selection of files into the wheel's top groups and its title. Each path is sorted into
 * one kind by its extension, and the counts per kind alone decide which groups appear and which
 * noun the title uses. The JSON form runs the same plan on UTF-8 path texts.
 */
#include "wheel/plan.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "runner/runner.hpp"
#include "runner/tool_tree.hpp"

namespace ostl::wheel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSlideExts[] = {"ppt", "pptx", "pptm", "odp"};
constexpr std::string_view kZipExts[] = {"zip"};

enum class Kind { None, Picture, Pdf, Video, Audio, Zip, TextData, Office };

// The comparison is exact, so the entries of `list` must be spelled as lower_extension returns
// them.
bool in(const std::optional<std::string>& ext, std::span<const std::string_view> list) {
  return ext && std::find(list.begin(), list.end(), *ext) != list.end();
}

// The first matching list wins, so a file counts under one kind only.
Kind kind_of(const fs::path& path) {
  const std::optional<std::string> ext = runner::lower_extension(path);
  if (!ext) return Kind::None;
  if (in(ext, runner::PICTURE_EXTS)) return Kind::Picture;
  if (in(ext, runner::PDF_EXTS)) return Kind::Pdf;
  if (in(ext, runner::VIDEO_EXTS)) return Kind::Video;
  if (in(ext, runner::AUDIO_EXTS)) return Kind::Audio;
  if (in(ext, kZipExts)) return Kind::Zip;
  if (in(ext, runner::TEXT_EXTS)) return Kind::TextData;
  if (in(ext, runner::WORD_EXTS) || in(ext, kSlideExts) || in(ext, runner::SHEET_EXTS)) return Kind::Office;
  return Kind::None;
}

// The top group with this label among the nine of the tree.
const runner::ToolNode* top(std::string_view label) {
  for (const runner::ToolNode& g : runner::top_groups()) {
    if (g.label == label) return &g;
  }
  return nullptr;
}

}  // namespace

std::optional<WheelPlan> wheel_menu_for_files(std::span<const fs::path> paths) {
  if (paths.empty()) return std::nullopt;
  // One slot per Kind, None included: a ninth kind needs a larger array, or the index runs past
  // its end.
  std::size_t count[8] = {};
  for (const fs::path& p : paths) ++count[static_cast<std::size_t>(kind_of(p))];
  auto n_of = [&](Kind k) { return count[static_cast<std::size_t>(k)]; };

  WheelPlan plan;
  // The order of the calls is the order round the wheel; a label that top() does not find adds
  // nothing rather than a null.
  auto add = [&](const runner::ToolNode* g) {
    if (g) plan.groups.push_back(g);
  };
  if (n_of(Kind::Picture) > 0) {
    add(top("Convert"));
    add(top("Tools"));
  }
  if (n_of(Kind::Pdf) == 1) add(&runner::pdf_without_merge());
  if (n_of(Kind::Pdf) >= 2) add(top("PDF"));
  if (n_of(Kind::Video) > 0) add(top("Video"));
  if (n_of(Kind::Audio) > 0) add(top("Audio"));
  if (n_of(Kind::TextData) > 0) add(top("Document"));
  if (n_of(Kind::Office) > 0) add(top("Office"));
  add(top("Actions"));
  // A zip brings no group of its own, it only selects the Organize that top() finds.
  add(n_of(Kind::Zip) > 0 ? top("Organize") : &runner::organize_without_unzip());

  const std::size_t n = paths.size();
  // A specific noun needs every file to be of that kind: two pictures give "2 images", a picture
  // and a PDF "2 files".
  std::string_view noun = "file";
  if (n_of(Kind::Picture) == n) noun = "image";
  else if (n_of(Kind::Pdf) == n) noun = "PDF";
  else if (n_of(Kind::Video) == n) noun = "video";
  else if (n_of(Kind::Audio) == n) noun = "song";
  plan.title = fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
  plan.paths.assign(paths.begin(), paths.end());
  return plan;
}

nlohmann::ordered_json wheel_plan_json(const std::vector<std::string>& texts) {
  std::vector<fs::path> paths;
  for (const std::string& t : texts) paths.push_back(core::path_from_utf8(t));
  auto plan = wheel_menu_for_files(paths);
  // An empty list gives JSON null, not an empty object.
  if (!plan) return nullptr;
  nlohmann::ordered_json top = nlohmann::ordered_json::array();
  for (const runner::ToolNode* g : plan->groups) top.push_back(runner::tool_node_json(*g));
  return nlohmann::ordered_json{{"title", plan->title}, {"top", std::move(top)}};
}

}  // namespace ostl::wheel
