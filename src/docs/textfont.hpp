#pragma once
// Installed fonts for the characters that the text PDF's page font can't show: which font covers
// a character (fontconfig), and a subset of it to embed (HarfBuzz's subsetter), with the glyph
// code, advance and Unicode text of every character it draws.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ostl::docs {

struct EmbeddedFont {
  std::string base_name;  // "ABCDEF+PostScriptName"
  std::string font_file;  // the subset, a TrueType file
  std::uint32_t units_per_em = 1000;
  // In thousandths of the em, as a font descriptor gives them.
  int ascent = 0, descent = 0, cap_height = 0;
  int bbox[4] = {0, 0, 0, 0};
  struct Glyph {
    std::uint16_t code = 0;  // the glyph id in the subset, the two-byte code in a string
    int width = 0;           // thousandths of the em
  };
  std::map<char32_t, Glyph> glyphs;
};

struct FontSet {
  std::vector<EmbeddedFont> fonts;
  // Font index per character drawn with an embedded font.
  std::map<char32_t, std::size_t> font_of;
};

// Subsets of installed fonts that draw `chars`; a character that no usable font covers is left
// out of `font_of`.
FontSet embed_fonts_for(const std::set<char32_t>& chars);

}  // namespace ostl::docs
