#pragma once
// Installed fonts for the characters that the text PDF's page font can't show: which font covers
// a character (fontconfig), the glyphs HarfBuzz shapes for a run of them in its direction and
// script, and a subset of each font (HarfBuzz's subsetter) holding the glyphs drawn.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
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
    int width = 0;        // thousandths of the em, the font's own advance
    std::u32string text;  // the characters the glyph stands for; empty when another glyph carries them
  };
  // By glyph id in the subset, the two-byte code in a string.
  std::map<std::uint16_t, Glyph> glyphs;
};

// One shaped glyph as placed on the line, in thousandths of the em.
struct PlacedGlyph {
  std::uint16_t code = 0;
  int advance = 0, x_offset = 0, y_offset = 0;
};

// Part of a run set in one font; without a font, characters that no usable font covers.
struct ShapedPiece {
  std::optional<std::size_t> font;
  std::vector<PlacedGlyph> glyphs;  // left to right as drawn
  std::size_t chars = 0;
};

// A run of characters in logical order, and whether it reads right to left.
using TextRun = std::pair<std::u32string, bool>;

struct FontSet {
  std::vector<EmbeddedFont> fonts;
  // Each run's pieces, left to right as drawn.
  std::map<TextRun, std::vector<ShapedPiece>> shaped;
};

// The installed fonts that the text PDFs draw from, read from fontconfig on first use and freed
// with the catalogue; one serves every text PDF of the program.
class FontCatalog {
 public:
  FontCatalog();
  ~FontCatalog();
  FontCatalog(const FontCatalog&) = delete;
  FontCatalog& operator=(const FontCatalog&) = delete;

  struct Fonts;  // fontconfig's side
  Fonts& fonts() { return *fonts_; }

 private:
  std::unique_ptr<Fonts> fonts_;
};

// Subsets of installed fonts that draw `runs`, each run shaped in its direction and split where
// its font or script changes.
FontSet embed_fonts_for(FontCatalog& catalog, const std::set<TextRun>& runs);

}  // namespace ostl::docs
