/*
 * Checks how picture tool identifiers become image options and message texts. One test walks the
 * real tool tree and compares the leaves with values worked out from their own identifier, label
 * and hint. The other builds single nodes by hand to pin exact results, number limits and
 * malformed identifiers. Together they separate identifiers that give nothing from those that give
 * options with a value left unset.
 */
#include <gtest/gtest.h>

#include <functional>

#include "images/images.hpp"
#include "runner/tool_tree.hpp"

namespace ostl::images {
namespace {

// Goes depth first through the tree and calls f on leaves alone; groups are passed through to
// reach their children.
void walk(std::span<const runner::ToolNode> nodes, const std::function<void(const runner::ToolNode&)>& f) {
  for (const auto& n : nodes) {
    if (n.is_leaf()) f(n);
    walk(n.children, f);
  }
}

// A second list of the prefixes, kept apart from the one in the tested function, so that a prefix
// dropped there makes the tree test fail. A new picture prefix has to be added here too.
bool is_picture_action(std::string_view id) {
  for (std::string_view p : {"fmt:", "w:", "pct:", "kb:", "rot:", "crop:", "pad:", "fx:"})
    if (id.starts_with(p)) return true;
  return id == "strip" || id == "pdf:each";
}

TEST(PictureActions, EveryPictureIdentifierOfTheTree) {
  int seen = 0;
  // The ASSERT inside this lambda returns from the lambda alone, so a failing leaf doesn't stop
  // the walk and later leaves are still checked.
  walk(runner::top_groups(), [&](const runner::ToolNode& n) {
    auto made = picture_action_options(n);
    if (!is_picture_action(n.id)) {
      EXPECT_FALSE(made) << n.id;
      return;
    }
    ++seen;
    ASSERT_TRUE(made) << n.id;
    const ImageOptions& o = made->first;
    const std::string& d = made->second;
    // The message is either followed by something after a colon or is one of three fixed phrases
    // without one.
    EXPECT_TRUE(d.ends_with(":") || d == "Rotated" || d == "Removed location from" || d == "Made PDFs of") << n.id;
    const std::string id(n.id);
    if (id.starts_with("fmt:")) {
      EXPECT_EQ(o.format, id.substr(4));
      EXPECT_EQ(o.quality, 85);
      EXPECT_FALSE(o.tag);
      EXPECT_EQ(d, "Converted to " + std::string(n.label) + ":");
    } else if (id.starts_with("w:")) {
      EXPECT_EQ(o.format, "same");
      EXPECT_EQ(o.quality, 82);
      EXPECT_EQ(o.max_width, std::stoul(id.substr(2)));
      EXPECT_EQ(o.tag, std::string(n.label));
      EXPECT_EQ(d, "Shrunk to " + std::string(n.hint) + ":");
    } else if (id.starts_with("kb:")) {
      EXPECT_EQ(o.format, "jpg");
      EXPECT_EQ(o.target_bytes, std::stoull(id.substr(3)) * 1000);
      EXPECT_EQ(o.tag, "under " + std::string(n.label));
      EXPECT_EQ(d, "Compressed under " + std::string(n.label) + ":");
    } else if (id.starts_with("rot:")) {
      EXPECT_EQ(o.transform, id.substr(4));
      EXPECT_EQ(o.quality, 92);
    } else if (id.starts_with("fx:")) {
      EXPECT_EQ(o.effect, id.substr(3));
      EXPECT_EQ(d, "Made " + std::string(n.hint) + ":");
    }
  });
  // Pins the number of picture leaves in the tree, so adding or removing one means changing this
  // figure. It also catches a walk that reaches nothing.
  EXPECT_EQ(seen, 37);
}

TEST(PictureActions, SpotValuesAndMalformedIdentifiers) {
  // Builds a childless node, so each case can state the identifier alone or also the label and
  // hint that its texts come from.
  auto get = [](std::string_view id, std::string_view label = "Label", std::string_view hint = "hint") {
    return picture_action_options(runner::ToolNode{id, label, hint, {}});
  };
  auto w1920 = get("w:1920", "Full HD", "1920 px");
  EXPECT_EQ(w1920->first.tag, "Full HD");
  EXPECT_EQ(w1920->second, "Shrunk to 1920 px:");
  // The tag comes from the label in lower case, while the message uses the hint.
  auto bw = get("fx:bw", "B&W", "black & white");
  EXPECT_EQ(bw->first.tag, "b&w");
  EXPECT_EQ(bw->second, "Made black & white:");
  auto crop = get("crop:4:5", "Instagram", "4:5 post");
  EXPECT_EQ(crop->first.crop, (std::pair<std::uint32_t, std::uint32_t>{4, 5}));
  EXPECT_EQ(crop->second, "Cropped to instagram:");
  auto pct = get("pct:25", "Half");
  EXPECT_FLOAT_EQ(*pct->first.scale, 0.25f);
  EXPECT_EQ(pct->second, "Made half the size:");
  EXPECT_EQ(pct->first.tag, "half");
  EXPECT_EQ(get("pdf:each")->second, "Made PDFs of");
  EXPECT_EQ(get("pdf:each")->first.format, "pdf");
  EXPECT_EQ(get("strip")->first.tag, "no location");
  EXPECT_EQ(get("pad:3:2")->first.pad, (std::pair<std::uint32_t, std::uint32_t>{3, 2}));
  EXPECT_EQ(get("pad:3:2")->second, "Fitted into a square:");
  // Nothing after the prefix is still a match; the empty rest is passed on as it is.
  EXPECT_EQ(get("fmt:")->first.format, "");
  EXPECT_EQ(get("fx:")->first.effect, "");
  EXPECT_EQ(get("rot:spin")->first.transform, "spin");
  EXPECT_EQ(get("w:+800")->first.max_width, 800u);
  EXPECT_EQ(get("w:4294967295")->first.max_width, 4294967295u);  // the widest that fits 32 bits
  EXPECT_EQ(get("crop:+1:+1")->first.crop, (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
  EXPECT_TRUE(get("kb:abc") && !get("kb:abc")->first.target_bytes && get("kb:abc")->first.format == "jpg");
  // A width that can't be read still gives a shrink record with its quality of 82, but no width.
  // The last entry is one past the 32-bit maximum.
  for (std::string_view absent_width : {"w:", "w:abc", "w:-5", "w: 5", "w:4294967296"}) {
    auto r = get(absent_width);
    ASSERT_TRUE(r) << absent_width;
    EXPECT_FALSE(r->first.max_width) << absent_width;
    EXPECT_EQ(r->first.quality, 82);
  }
  // These give nothing at all: pairs with a missing, bad or extra number, identifiers of other
  // tools, and near misses, since letter case and trailing spaces count.
  for (std::string_view none : {"", "w", "crop:16", "crop:16:x", "crop:1:2:3", "pad:", "strip ", "STRIP", "pdf:one",
                                "pdf:each ", "Fmt:png", "join:side", "img:text"})
    EXPECT_FALSE(get(none)) << none;
}

}  // namespace
}  // namespace ostl::images
