/*
 * Turns runs of text, each with a direction flag, into positioned glyphs and the TrueType subsets
 * that hold them. embed_fonts_for cuts every run into pieces of one font and one script, shapes
 * the pieces with HarfBuzz, subsets each font and then rewrites the glyph codes. The order is
 * binding: shaping records the glyphs drawn in OpenFont, the subset is made from that record once
 * all runs are shaped, and subsetting renumbers the glyphs. The font list in FontCatalog::Fonts is
 * shared between calls and guarded by its mutex.
 */
#include "docs/textfont.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

namespace ostl::docs {

// The installed fonts, nearest to a plain sans-serif first; read on first use.
struct FontCatalog::Fonts {
  struct Candidate {
    std::string file;
    int index = 0;
    FcCharSet* charset = nullptr;  // owned by the sorted set
    std::optional<bool> usable;    // TrueType outlines, checked on first use
  };
  // Guards the members below, including each candidate's `usable`, which is filled in while fonts
  // are being picked.
  std::mutex mu;
  bool loaded = false;
  FcConfig* config = nullptr;
  FcFontSet* sorted = nullptr;
  std::vector<Candidate> candidates;

  ~Fonts() {
    if (sorted) FcFontSetDestroy(sorted);
    if (config) FcConfigDestroy(config);
  }

  // Runs with `mu` held. `loaded` is set before anything can fail, so a failed load is not
  // repeated: the list stays empty and characters simply find no font.
  void load() {
    loaded = true;
    config = FcInitLoadConfigAndFonts();
    if (!config) return;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (!pattern) return;
    // Fontconfig needs both substitutions applied to a pattern before it is sorted against.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // FcFalse turns trimming off. Trimming drops fonts that add no characters to the ones before
    // them, so a font passed over below could hide a TrueType font with the same coverage.
    sorted = FcFontSort(config, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    if (!sorted) return;
    for (int i = 0; i < sorted->nfont; ++i) {
      FcPattern* font = sorted->fonts[i];
      FcChar8* file = nullptr;
      FcChar8* format = nullptr;
      FcCharSet* charset = nullptr;
      int index = 0;
      if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
      if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) continue;
      // Embedded as TrueType (glyf outlines); CFF, Type 1 and bitmap fonts are passed over.
      if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch ||
          std::string_view(reinterpret_cast<const char*>(format)) != "TrueType")
        continue;
      FcPatternGetInteger(font, FC_INDEX, 0, &index);
      candidates.push_back({reinterpret_cast<const char*>(file), index, charset, std::nullopt});
    }
  }
};

FontCatalog::FontCatalog() : fonts_(std::make_unique<Fonts>()) {}
// Defined here because unique_ptr can delete Fonts only where the type is complete.
FontCatalog::~FontCatalog() = default;

namespace {

using Candidate = FontCatalog::Fonts::Candidate;

struct Blob {
  hb_blob_t* p;
  ~Blob() { hb_blob_destroy(p); }
};
struct Face {
  hb_face_t* p;
  ~Face() { hb_face_destroy(p); }
};
struct Font {
  hb_font_t* p;
  ~Font() { hb_font_destroy(p); }
};

// HarfBuzz returns an empty blob for a table the font lacks, so the length is the test.
bool has_table(hb_face_t* face, hb_tag_t tag) {
  Blob t{hb_face_reference_table(face, tag)};
  return hb_blob_get_length(t.p) > 0;
}

// Opens the file itself, since fontconfig's format label doesn't say which tables are present. The
// face keeps its own reference to the blob, so both wrappers can release theirs.
bool usable_face(const Candidate& c) {
  Blob blob{hb_blob_create_from_file_or_fail(c.file.c_str())};
  if (!blob.p) return false;
  Face face{hb_face_create(blob.p, static_cast<unsigned>(c.index))};
  return has_table(face.p, HB_TAG('g', 'l', 'y', 'f')) && has_table(face.p, HB_TAG('l', 'o', 'c', 'a')) &&
         has_table(face.p, HB_TAG('h', 'm', 't', 'x'));
}

// Converts font units to thousandths of an em: 1024 at 2048 units per em gives 500. The product is
// taken in 64 bits to avoid overflow, fractions are cut toward zero, and a zero upem counts as
// 1000.
int thousandths(hb_position_t v, unsigned upem) {
  return static_cast<int>(static_cast<long long>(v) * 1000 / static_cast<long long>(upem ? upem : 1000));
}

// Reads a signed big-endian 16-bit value. The unsigned casts stop a high byte from being
// sign-extended: FF 38 becomes 65336 and then -200.
std::int16_t be16s(const char* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) << 8 |
                                                              static_cast<unsigned char>(p[1])));
}

std::string postscript_name(hb_face_t* face) {
  char buf[128];
  // In and out: the buffer's size going in, the length written coming out. Characters other than
  // ASCII letters, digits and hyphens are dropped afterwards, and a name left empty becomes
  // "Font".
  unsigned len = sizeof buf;
  hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &len, buf);
  std::string out;
  for (unsigned i = 0; i < len && buf[i]; ++i) {
    const char ch = buf[i];
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-') out += ch;
  }
  return out.empty() ? std::string("Font") : out;
}

// Six capital letters naming this subset, the same for the same font and glyphs.
std::string subset_tag(const std::string& file, const std::set<hb_codepoint_t>& glyphs) {
  // A running hash over the path's bytes and then the glyph ids, wrapping at 64 bits. The set
  // yields ids in ascending order, so the order in which glyphs were drawn has no effect on the
  // tag.
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  for (unsigned char ch : file) mix(ch);
  for (hb_codepoint_t g : glyphs) mix(g);
  std::string tag;
  for (int i = 0; i < 6; ++i) {
    tag += static_cast<char>('A' + h % 26);
    h /= 26;
  }
  return tag;
}

// One installed font opened for shaping, and what the runs drew with it (original glyph ids).
struct OpenFont {
  std::string file;
  int index = 0;
  Blob blob{nullptr};
  Face face{nullptr};
  Font font{nullptr};
  unsigned upem = 1000;
  std::set<hb_codepoint_t> used;
  std::map<hb_codepoint_t, std::u32string> text;  // first text seen for each glyph

  bool open() {
    blob.p = hb_blob_create_from_file_or_fail(file.c_str());
    if (!blob.p) return false;
    face.p = hb_face_create(blob.p, static_cast<unsigned>(index));
    font.p = hb_font_create(face.p);
    upem = hb_face_get_upem(face.p);
    // With the scale equal to the units per em, HarfBuzz reports positions in font units, which is
    // what thousandths expects.
    hb_font_set_scale(font.p, static_cast<int>(upem), static_cast<int>(upem));
    return true;
  }
};

struct Buffer {
  hb_buffer_t* p;
  ~Buffer() { hb_buffer_destroy(p); }
};

// Glyphs of one piece (one font, one script) in its direction; HarfBuzz gives them in drawing
// order, each cluster numbered by the index of its first character in `chars`.
std::vector<PlacedGlyph> shape(OpenFont& f, std::u32string_view chars, bool rtl, hb_script_t script) {
  Buffer buf{hb_buffer_create()};
  hb_buffer_add_utf32(buf.p, reinterpret_cast<const std::uint32_t*>(chars.data()), static_cast<int>(chars.size()), 0,
                      static_cast<int>(chars.size()));
  // Direction and script are set before the guess, which fills in only what is still unset, here
  // the language.
  hb_buffer_set_direction(buf.p, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_set_script(buf.p, script);
  hb_buffer_guess_segment_properties(buf.p);
  hb_shape(f.font.p, buf.p, nullptr, 0);
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf.p, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf.p, nullptr);
  // The glyphs of each cluster in logical order (HarfBuzz gives right-to-left runs reversed).
  std::map<unsigned, std::vector<unsigned>> clusters;
  for (unsigned i = 0; i < n; ++i) clusters[info[i].cluster].push_back(i);
  std::vector<PlacedGlyph> out;
  for (unsigned i = 0; i < n; ++i) {
    f.used.insert(info[i].codepoint);
    // The code is the font's original glyph id for now; embed_fonts_for replaces it after
    // subsetting.
    out.push_back({static_cast<std::uint16_t>(info[i].codepoint), thousandths(pos[i].x_advance, f.upem),
                   thousandths(pos[i].x_offset, f.upem), thousandths(pos[i].y_offset, f.upem)});
  }
  for (auto it = clusters.begin(); it != clusters.end(); ++it) {
    std::vector<unsigned>& glyphs = it->second;
    if (rtl) std::reverse(glyphs.begin(), glyphs.end());
    const unsigned start = it->first;
    // A cluster's text runs to the start of the next one: clusters 0 and 2 in three characters
    // cover [0, 2) and [2, 3). The map's ascending keys make this hold for right-to-left pieces
    // too.
    const std::size_t end = std::next(it) == clusters.end() ? chars.size() : std::next(it)->first;
    const std::u32string_view text = chars.substr(start, end - start);
    if (glyphs.size() == text.size()) {
      // A letter and its marks, one glyph each. The shaper may reorder them (a vowel sign drawn
      // before its consonant, Hebrew points by class), so a glyph that is a character's own
      // takes that character; else they pair in order.
      std::vector<std::size_t> of(glyphs.size(), text.size());
      std::vector<bool> taken(text.size(), false);
      bool own = true;
      for (std::size_t k = 0; k < glyphs.size() && own; ++k) {
        for (std::size_t j = 0; j < text.size() && of[k] == text.size(); ++j) {
          hb_codepoint_t g = 0;
          if (!taken[j] && hb_font_get_nominal_glyph(f.font.p, text[j], &g) && g == info[glyphs[k]].codepoint) {
            of[k] = j;
            taken[j] = true;
          }
        }
        own = of[k] != text.size();
      }
      for (std::size_t k = 0; k < glyphs.size(); ++k)
        f.text.emplace(info[glyphs[k]].codepoint, std::u32string(1, text[own ? of[k] : k]));
      continue;
    }
    // A ligature or a split letter: the first glyph free of text carries them all. Readers
    // reverse each right-to-left word character by character, a ligature's text too.
    std::u32string all(text);
    if (rtl) std::reverse(all.begin(), all.end());
    // Just one glyph may carry the text, or it would be extracted more than once. The others get
    // no entry here, and subset_font gives a glyph without one an empty string.
    for (unsigned g : glyphs)
      if (f.text.emplace(info[g].codepoint, all).second) break;
  }
  return out;
}

// The subset holding `f.used`; glyph ids are renumbered, so the pieces' codes are mapped too.
std::optional<EmbeddedFont> subset_font(OpenFont& f, std::map<hb_codepoint_t, std::uint16_t>& new_id) {
  std::unique_ptr<hb_subset_input_t, decltype(&hb_subset_input_destroy)> input(hb_subset_input_create_or_fail(),
                                                                               hb_subset_input_destroy);
  if (!input) return std::nullopt;
  hb_set_t* glyphs = hb_subset_input_glyph_set(input.get());
  for (hb_codepoint_t g : f.used) hb_set_add(glyphs, g);
  hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_NO_HINTING);
  std::unique_ptr<hb_subset_plan_t, decltype(&hb_subset_plan_destroy)> plan(
      hb_subset_plan_create_or_fail(f.face.p, input.get()), hb_subset_plan_destroy);
  if (!plan) return std::nullopt;
  Face sub{hb_subset_plan_execute_or_fail(plan.get())};
  if (!sub.p) return std::nullopt;
  // The mapping belongs to the plan, so the plan has to live until the loop below is done.
  const hb_map_t* mapping = hb_subset_plan_old_to_new_glyph_mapping(plan.get());
  Blob bytes{hb_face_reference_blob(sub.p)};
  unsigned length = 0;
  const char* data = hb_blob_get_data(bytes.p, &length);
  if (!data || length == 0) return std::nullopt;

  EmbeddedFont out;
  out.font_file.assign(data, length);
  const unsigned upem = f.upem;
  out.units_per_em = upem;
  for (hb_codepoint_t g : f.used) {
    const hb_codepoint_t to = hb_map_get(mapping, g);
    // One glyph that can't be mapped to a 16-bit code fails the whole font; embed_fonts_for then
    // clears the pieces that used it.
    if (to == HB_MAP_VALUE_INVALID || to > 0xFFFF) return std::nullopt;
    new_id[g] = static_cast<std::uint16_t>(to);
    auto t = f.text.find(g);
    // The advance is asked of the original font, so it takes the old id although the entry is
    // filed under the new one.
    out.glyphs[static_cast<std::uint16_t>(to)] = {thousandths(hb_font_get_glyph_h_advance(f.font.p, g), upem),
                                                  t == f.text.end() ? std::u32string() : t->second};
  }
  hb_font_extents_t ext{};
  hb_font_get_h_extents(f.font.p, &ext);
  out.ascent = thousandths(ext.ascender, upem);
  out.descent = thousandths(ext.descender, upem);
  hb_position_t cap = 0;
  out.cap_height = hb_ot_metrics_get_position(f.font.p, HB_OT_METRICS_TAG_CAP_HEIGHT, &cap) ? thousandths(cap, upem)
                                                                                            : out.ascent;
  Blob head{hb_face_reference_table(f.face.p, HB_TAG('h', 'e', 'a', 'd'))};
  unsigned head_len = 0;
  const char* h = hb_blob_get_data(head.p, &head_len);
  // The bounding box is four 16-bit values from offset 36 of the head table, ending at byte 44;
  // with a shorter table bbox is left as it was.
  if (h && head_len >= 44)
    for (int k = 0; k < 4; ++k) out.bbox[k] = thousandths(be16s(h + 36 + 2 * k), upem);
  out.base_name = subset_tag(f.file, f.used) + "+" + postscript_name(f.face.p);
  return out;
}

// A character's own script, or none for those (spaces, marks, digits) that take their neighbours'.
hb_script_t own_script(char32_t ch) {
  const hb_script_t s = hb_unicode_script(hb_unicode_funcs_get_default(), ch);
  return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN ? HB_SCRIPT_INVALID : s;
}

}  // namespace

// Works in three passes: pick fonts under the catalogue's lock, shape without it, then subset and
// renumber. Characters no font can draw still get a piece, with a character count but no font or
// glyphs, so the pieces of a run account for all its characters.
FontSet embed_fonts_for(FontCatalog& catalog, const std::set<TextRun>& runs) {
  FontSet out;
  if (runs.empty()) return out;
  // Each run cut into pieces of one candidate font (kept while it covers the next character, so
  // marks stay with their letters) and one script; npos: no usable font.
  struct Cut {
    std::size_t candidate, start, end;
    hb_script_t script;
  };
  std::map<TextRun, std::vector<Cut>> cuts;
  std::vector<std::pair<std::string, int>> files;
  std::map<std::size_t, std::size_t> open_of;  // candidate -> index into files
  {
    FontCatalog::Fonts& cat = catalog.fonts();
    // Held through loading and picking, as both change the catalogue. Paths and indexes are copied
    // into `files`, so nothing after this block needs the candidates.
    std::lock_guard g(cat.mu);
    if (!cat.loaded) cat.load();
    // The character set is looked up first because it is cheap; the font file is opened only for a
    // font that has the character, and the verdict is remembered.
    auto covers = [&](std::size_t i, char32_t ch) {
      Candidate& c = cat.candidates[i];
      if (!FcCharSetHasChar(c.charset, ch)) return false;
      if (!c.usable) c.usable = usable_face(c);
      return *c.usable;
    };
    for (const auto& run : runs) {
      std::vector<Cut>& list = cuts[run];
      const std::u32string& s = run.first;
      for (std::size_t k = 0; k < s.size(); ++k) {
        const char32_t ch = s[k];
        const hb_script_t script = own_script(ch);
        if (!list.empty()) {
          Cut& last = list.back();
          const bool same_script =
              script == HB_SCRIPT_INVALID || last.script == HB_SCRIPT_INVALID || script == last.script;
          const bool same_font = last.candidate == std::string::npos ? false : covers(last.candidate, ch);
          if (same_script && same_font) {
            last.end = k + 1;
            // A piece that began with neutral characters takes the first real script it meets: in
            // "12 ab" the digits and the space join the Latin letters.
            if (last.script == HB_SCRIPT_INVALID) last.script = script;
            continue;
          }
        }
        std::size_t found = std::string::npos;
        for (std::size_t i = 0; i < cat.candidates.size() && found == std::string::npos; ++i)
          if (covers(i, ch)) found = i;
        // Neighbouring characters without a font share one piece, whatever their scripts.
        if (found == std::string::npos && !list.empty() && list.back().candidate == std::string::npos) {
          list.back().end = k + 1;
          continue;
        }
        list.push_back({found, k, k + 1, script});
        // A candidate is opened once however many runs use it, so all its glyphs end up in a
        // single subset.
        if (found != std::string::npos && !open_of.contains(found)) {
          open_of[found] = files.size();
          files.emplace_back(cat.candidates[found].file, cat.candidates[found].index);
        }
      }
    }
  }
  // Sized once and not to be grown: relocating an OpenFont would copy its raw HarfBuzz pointers
  // and release them twice.
  std::vector<OpenFont> open(files.size());
  std::vector<bool> ok(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    open[i].file = files[i].first;
    open[i].index = files[i].second;
    ok[i] = open[i].open();
  }
  for (const auto& [run, list] : cuts) {
    std::vector<ShapedPiece>& pieces = out.shaped[run];
    for (const Cut& c : list) {
      ShapedPiece p;
      p.chars = c.end - c.start;
      if (c.candidate != std::string::npos && ok[open_of[c.candidate]]) {
        p.font = open_of[c.candidate];
        p.glyphs = shape(open[*p.font], std::u32string_view(run.first).substr(c.start, c.end - c.start), run.second,
                         c.script == HB_SCRIPT_INVALID ? HB_SCRIPT_COMMON : c.script);
      }
      pieces.push_back(std::move(p));
    }
    // Each piece already has its glyphs in drawing order, left to right; a right-to-left run needs
    // its pieces in that order as well.
    if (run.second) std::reverse(pieces.begin(), pieces.end());
  }
  // Subset each font, then number the fonts that made it and point the pieces at them.
  std::vector<std::optional<std::size_t>> final_index(files.size());
  std::vector<std::map<hb_codepoint_t, std::uint16_t>> new_ids(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!ok[i] || open[i].used.empty()) continue;
    auto font = subset_font(open[i], new_ids[i]);
    if (!font) continue;
    final_index[i] = out.fonts.size();
    out.fonts.push_back(std::move(*font));
  }
  for (auto& [run, pieces] : out.shaped) {
    for (ShapedPiece& p : pieces) {
      if (!p.font) continue;
      const std::size_t i = *p.font;
      // Subsetting failed or was skipped, so the piece is turned back into one without a font.
      if (!final_index[i]) {
        p.font.reset();
        p.glyphs.clear();
        continue;
      }
      // The lookup with at() can't miss: shape put each of these glyphs in `used`, and a
      // successful subset_font mapped every glyph in it.
      for (PlacedGlyph& g : p.glyphs) g.code = new_ids[i].at(g.code);
      p.font = final_index[i];
    }
  }
  return out;
}

}  // namespace ostl::docs
