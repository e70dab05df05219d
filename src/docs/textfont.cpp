/*
 * Picks an installed font for each requested character and cuts it down to a small TrueType file
 * with the glyphs needed. embed_fonts_for works in two passes: it groups the characters by the
 * first catalog entry that covers them and passes the table check, then builds one subset per
 * group. The catalog is process-wide state behind a mutex, filled by the first call that has
 * characters. Subsetting runs outside that lock, on a copied file name and index.
 */
#include "docs/textfont.hpp"

#include <memory>
#include <mutex>

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

namespace ostl::docs {

namespace {

struct Candidate {
  std::string file;
  int index = 0;
  FcCharSet* charset = nullptr;  // owned by the sorted set
  std::optional<bool> usable;    // TrueType outlines, checked on first use
};

// The installed fonts, nearest to a plain sans-serif first; made once, on first use.
struct Catalog {
  // Guards loaded, the candidate list and the usable answers written into it; load() expects its
  // caller to hold it.
  std::mutex mu;
  bool loaded = false;
  FcFontSet* sorted = nullptr;
  // embed_fonts_for keeps positions in this list across two separate locks, so entries must not
  // move or disappear once loaded.
  std::vector<Candidate> candidates;

  void load() {
    // Set before anything can fail: a failed load leaves the list empty and isn't tried again, and
    // characters then find no font.
    loaded = true;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (!pattern) return;
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // FcFalse turns trimming off: fonts that add no characters beyond the earlier ones stay in,
    // since an earlier one may yet be passed over.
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
      // The result isn't checked because index keeps its 0 when the pattern has none.
      FcPatternGetInteger(font, FC_INDEX, 0, &index);
      candidates.push_back({reinterpret_cast<const char*>(file), index, charset, std::nullopt});
    }
  }
};

Catalog& catalog() {
  static Catalog* c = new Catalog();  // lives for the process: fontconfig's sets are shared
  return *c;
}

// This and the next two wrappers give back one HarfBuzz reference at scope end. The destroy calls
// ignore null, so a failed result can be held first and tested after. Copying a wrapper would give
// the same reference back twice.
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

// HarfBuzz answers with an empty blob for a table the face lacks, so the length decides.
bool has_table(hb_face_t* face, hb_tag_t tag) {
  Blob t{hb_face_reference_table(face, tag)};
  return hb_blob_get_length(t.p) > 0;
}

bool usable_face(const Candidate& c) {
  Blob blob{hb_blob_create_from_file_or_fail(c.file.c_str())};
  if (!blob.p) return false;
  Face face{hb_face_create(blob.p, static_cast<unsigned>(c.index))};
  return has_table(face.p, HB_TAG('g', 'l', 'y', 'f')) && has_table(face.p, HB_TAG('l', 'o', 'c', 'a')) &&
         has_table(face.p, HB_TAG('h', 'm', 't', 'x'));
}

// Multiplies in 64 bits and truncates toward zero: 1229 at 2048 units per em gives 600. With upem
// 0 the value comes back unchanged.
int thousandths(hb_position_t v, unsigned upem) {
  return static_cast<int>(static_cast<long long>(v) * 1000 / static_cast<long long>(upem ? upem : 1000));
}

// The bytes go through unsigned char so that a high bit isn't sign-extended before the shift: FF
// 38 becomes 0xFF38, which is -200.
std::int16_t be16s(const char* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) << 8 |
                                                              static_cast<unsigned char>(p[1])));
}

// Keeps ASCII letters, digits and hyphens, so "Foo Sans_Bold" becomes "FooSansBold" and nothing is
// left that a PDF name would have to escape. An empty result becomes "Font".
std::string postscript_name(hb_face_t* face) {
  char buf[128];
  unsigned len = sizeof buf;
  hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &len, buf);
  std::string out;
  for (unsigned i = 0; i < len && buf[i]; ++i) {
    const char ch = buf[i];
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-') out += ch;
  }
  return out.empty() ? std::string("Font") : out;
}

// Six capital letters naming this subset, the same for the same font and characters.
std::string subset_tag(const std::string& file, const std::set<char32_t>& chars) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  for (unsigned char ch : file) mix(ch);
  // A std::set iterates in ascending order, so the order in which characters were collected
  // doesn't change the tag.
  for (char32_t c : chars) mix(c);
  std::string tag;
  // Takes the hash's base-26 digits, lowest first; a remainder of 0 is 'A' and 25 is 'Z'.
  for (int i = 0; i < 6; ++i) {
    tag += static_cast<char>('A' + h % 26);
    h /= 26;
  }
  return tag;
}

// Reads just the file and index of the candidate, so a partly filled copy will do. Gives nullopt
// when the file can't be read, subsetting fails or none of the characters has a glyph.
std::optional<EmbeddedFont> subset_font(const Candidate& c, const std::set<char32_t>& chars) {
  Blob blob{hb_blob_create_from_file_or_fail(c.file.c_str())};
  if (!blob.p) return std::nullopt;
  Face face{hb_face_create(blob.p, static_cast<unsigned>(c.index))};
  std::unique_ptr<hb_subset_input_t, decltype(&hb_subset_input_destroy)> input(hb_subset_input_create_or_fail(),
                                                                               hb_subset_input_destroy);
  if (!input) return std::nullopt;
  hb_set_t* unicodes = hb_subset_input_unicode_set(input.get());
  for (char32_t ch : chars) hb_set_add(unicodes, ch);
  hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_NO_HINTING);
  Face sub{hb_subset_or_fail(face.p, input.get())};
  if (!sub.p) return std::nullopt;
  Blob bytes{hb_face_reference_blob(sub.p)};
  unsigned length = 0;
  const char* data = hb_blob_get_data(bytes.p, &length);
  if (!data || length == 0) return std::nullopt;

  EmbeddedFont out;
  out.font_file.assign(data, length);
  // The subset renumbers glyphs: its own character map gives each character's new id.
  Face parsed{hb_face_create(bytes.p, 0)};
  Font font{hb_font_create(parsed.p)};
  const unsigned upem = hb_face_get_upem(parsed.p);
  out.units_per_em = upem;
  for (char32_t ch : chars) {
    hb_codepoint_t gid = 0;
    // Codes are stored in 16 bits, so a larger glyph id is skipped like a missing one; the
    // character then gets no entry in glyphs.
    if (!hb_font_get_nominal_glyph(font.p, ch, &gid) || gid > 0xFFFF) continue;
    out.glyphs[ch] = {static_cast<std::uint16_t>(gid), thousandths(hb_font_get_glyph_h_advance(font.p, gid), upem)};
  }
  if (out.glyphs.empty()) return std::nullopt;
  hb_font_extents_t ext{};
  hb_font_get_h_extents(font.p, &ext);
  out.ascent = thousandths(ext.ascender, upem);
  out.descent = thousandths(ext.descender, upem);
  hb_position_t cap = 0;
  out.cap_height = hb_ot_metrics_get_position(font.p, HB_OT_METRICS_TAG_CAP_HEIGHT, &cap) ? thousandths(cap, upem)
                                                                                          : out.ascent;
  Blob head{hb_face_reference_table(parsed.p, HB_TAG('h', 'e', 'a', 'd'))};
  unsigned head_len = 0;
  const char* h = hb_blob_get_data(head.p, &head_len);
  // The head table holds xMin, yMin, xMax and yMax as big-endian 16-bit values at bytes 36 to 43,
  // hence the minimum of 44. A shorter table leaves the box at zeros.
  if (h && head_len >= 44)
    for (int k = 0; k < 4; ++k) out.bbox[k] = thousandths(be16s(h + 36 + 2 * k), upem);
  out.base_name = subset_tag(c.file, chars) + "+" + postscript_name(face.p);
  return out;
}

}  // namespace

FontSet embed_fonts_for(const std::set<char32_t>& chars) {
  FontSet out;
  if (chars.empty()) return out;
  std::map<std::size_t, std::set<char32_t>> by_candidate;
  {
    Catalog& cat = catalog();
    std::lock_guard g(cat.mu);
    if (!cat.loaded) cat.load();
    for (char32_t ch : chars) {
      for (std::size_t i = 0; i < cat.candidates.size(); ++i) {
        Candidate& c = cat.candidates[i];
        if (!FcCharSetHasChar(c.charset, ch)) continue;
        // The table check opens the font file, so its answer is kept in the catalog and later
        // characters and calls reuse it.
        if (!c.usable) c.usable = usable_face(c);
        if (!*c.usable) continue;
        by_candidate[i].insert(ch);
        // Stopping at the first match puts a character in one group at most, so the groups never
        // overlap.
        break;
      }
    }
  }
  for (const auto& [i, set] : by_candidate) {
    Candidate c;
    {
      Catalog& cat = catalog();
      std::lock_guard g(cat.mu);
      c.file = cat.candidates[i].file;
      c.index = cat.candidates[i].index;
    }
    auto font = subset_font(c, set);
    if (!font) continue;
    // Taken before the push and counted from the fonts kept, so a failed subset leaves no gap in
    // the indexes; its characters just stay out of font_of.
    const std::size_t index = out.fonts.size();
    for (const auto& [ch, glyph] : font->glyphs) out.font_of[ch] = index;
    out.fonts.push_back(std::move(*font));
  }
  return out;
}

}  // namespace ostl::docs
