// GIF: reading the first frame (records one by one) and writing with our own colour reduction.
#include "images/gif.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include <gif_lib.h>

#include "images/images.hpp"

namespace ostl::images {

namespace {

// Reads and writes GIF through giflib, with memory callbacks in place of files. Decoding walks the
// records up to the first image, draws it on a canvas of the logical screen's size, then looks
// ahead for a second image to tell whether the file is animated. Encoding turns RGBA pixels into
// at most 256 palette indices, exactly where the colours fit and by median cut otherwise, then
// writes a single frame. The callbacks find their state in UserData, so the reader and the output
// buffer must outlive the giflib handle.
struct GifReader {
  std::span<const std::uint8_t> in;
  std::size_t pos = 0;
};
int gif_read_mem(GifFileType* gif, GifByteType* out, int len) {
  auto* r = static_cast<GifReader*>(gif->UserData);
  // Near the end this hands back fewer bytes than asked, which giflib takes as a read error. pos
  // never passes the end, so the subtraction cannot wrap.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(len, 0)), r->in.size() - r->pos);
  std::memcpy(out, r->in.data() + r->pos, n);
  r->pos += n;
  return static_cast<int>(n);
}

}  // namespace

DecodeResult decode_gif(std::span<const std::uint8_t> bytes, PixelScope* pixels) {
  GifReader reader{bytes};
  int code = 0;
  GifFileType* gif = DGifOpen(&reader, gif_read_mem, &code);
  if (!gif) return std::unexpected(setup_error(GifErrorString(code) ? GifErrorString(code) : "GIF error"));
  // Closes the handle on each way out from here on, early error returns included.
  struct Closer {
    GifFileType* g;
    ~Closer() {
      int e;
      DGifCloseFile(g, &e);
    }
  } closer{gif};
  auto fail = [&] {
    const char* t = GifErrorString(gif->Error);
    return std::unexpected(decode_error(t ? t : "GIF error"));
  };
  auto pic = allocate_raster(gif->SWidth, gif->SHeight, PixelLayout::Rgba8, pixels);
  if (!pic) return std::unexpected(pic.error());
  // -1 matches no pixel index, so without a graphics control block no index counts as transparent.
  int transparent = -1;
  std::vector<GifPixelType> line;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return fail();
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int ext_code;
      GifByteType* ext;
      if (DGifGetExtension(gif, &ext_code, &ext) == GIF_ERROR) return fail();
      // ext[0] is the block's length, bit 0 of ext[1] says that a transparent index is given, and
      // ext[4] holds that index. It applies to the image that follows.
      if (ext_code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
      // The remaining sub-blocks must be read through, or the next record would be looked for in
      // the middle of this one.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return fail();
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return fail();
    const GifImageDesc& d = gif->Image;
    // A frame's own colour map takes precedence over the global one.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map) return std::unexpected(decode_error("GIF has no colour map"));
    if (d.Width <= 0 || d.Height <= 0) break;
    line.resize(static_cast<std::size_t>(d.Width));
    // Copies the decoded line to frame row y. The frame may lie partly outside the canvas, so rows
    // and columns are clipped one by one.
    auto put_row = [&](int y) {
      const int cy = d.Top + y;
      if (cy < 0 || cy >= static_cast<int>(pic->height)) return;
      for (int x = 0; x < d.Width; ++x) {
        const int cx = d.Left + x;
        if (cx < 0 || cx >= static_cast<int>(pic->width)) continue;
        const int idx = line[static_cast<std::size_t>(x)];
        // Skipped pixels keep what the canvas already holds. The ColorCount test also stops a read
        // past the end of a short map.
        if (idx == transparent || idx >= map->ColorCount) continue;
        std::uint8_t* o = pic->data.data() + (std::size_t(cy) * pic->width + cx) * 4;
        o[0] = map->Colors[idx].Red;
        o[1] = map->Colors[idx].Green;
        o[2] = map->Colors[idx].Blue;
        o[3] = 255;
      }
    };
    if (d.Interlace) {
      // Interlaced rows arrive in four passes; for a height of 10 the order is 0, 8, then 4, then
      // 2, 6, then 1, 3, 5, 7, 9.
      static constexpr int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < d.Height; y += step[pass]) {
          if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return fail();
          put_row(y);
        }
    } else {
      for (int y = 0; y < d.Height; ++y) {
        if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return fail();
        put_row(y);
      }
    }
    break;  // the first frame only
  }
  // Another image record after the first frame makes it an animation; a damaged tail only ends
  // the look.
  bool more = false;
  for (GifRecordType type; !more && DGifGetRecordType(gif, &type) != GIF_ERROR && type != TERMINATE_RECORD_TYPE;) {
    if (type == IMAGE_DESC_RECORD_TYPE) more = true;
    if (type != EXTENSION_RECORD_TYPE) continue;
    int ext_code;
    GifByteType* ext = nullptr;
    if (DGifGetExtension(gif, &ext_code, &ext) == GIF_ERROR) break;
    while (ext && DGifGetExtensionNext(gif, &ext) != GIF_ERROR) {
    }
    // A non-null ext means the loop above stopped on an error, not at the end of the block.
    if (ext) break;
  }
  return Decoded{std::move(*pic), 1, more};
}

namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

// Median cut over a 15-bit histogram; palette entries are the mean colours of their boxes.
std::vector<Rgb> median_cut(const std::vector<std::uint32_t>& count, const std::vector<std::array<std::uint64_t, 3>>& sum,
                            std::size_t colours) {
  // total is the pixel count over keys and must be recomputed whenever keys change, since both the
  // choice of box and the cut rely on it.
  struct Box {
    std::vector<std::uint16_t> keys;
    std::uint64_t total = 0;
  };
  // Takes the 5-bit red, green or blue part (c = 0, 1, 2) out of a histogram key.
  auto channel = [](std::uint16_t k, int c) { return (k >> (10 - 5 * c)) & 31; };
  std::vector<Box> boxes(1);
  for (std::uint32_t k = 0; k < count.size(); ++k)
    if (count[k]) {
      boxes[0].keys.push_back(static_cast<std::uint16_t>(k));
      boxes[0].total += count[k];
    }
  while (boxes.size() < colours) {
    // Split the box with the largest spread times weight.
    std::size_t best = SIZE_MAX;
    std::uint64_t best_score = 0;
    int best_axis = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      // A box with a single cell cannot be split; once no other kind is left, the loop ends with
      // fewer colours than asked for.
      if (boxes[i].keys.size() < 2) continue;
      int lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
      for (auto k : boxes[i].keys)
        for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], channel(k, c)), hi[c] = std::max(hi[c], channel(k, c));
      int axis = 0;
      for (int c = 1; c < 3; ++c)
        if (hi[c] - lo[c] > hi[axis] - lo[axis]) axis = c;
      // A spread of 10 over 100 pixels scores 1100 and goes before a spread of 3 over 200 pixels,
      // which scores 800.
      const std::uint64_t score = std::uint64_t(hi[axis] - lo[axis] + 1) * boxes[i].total;
      if (score > best_score) best_score = score, best = i, best_axis = axis;
    }
    if (best == SIZE_MAX) break;
    // This reference dies when push_back below grows the vector, so b must not be used after that.
    Box& b = boxes[best];
    std::sort(b.keys.begin(), b.keys.end(),
              [&](std::uint16_t x, std::uint16_t y) { return channel(x, best_axis) < channel(y, best_axis); });
    // Cuts where half of the pixels, not half of the cells, have been passed: counts 1, 5, 2 split
    // after the second cell.
    std::uint64_t acc = 0;
    std::size_t cut = 1;
    for (; cut < b.keys.size(); ++cut) {
      acc += count[b.keys[cut - 1]];
      if (acc * 2 >= b.total) break;
    }
    // With counts 1, 1, 8 the loop runs to the end; the clamp leaves the last cell for the other
    // box, so neither half is empty.
    cut = std::clamp<std::size_t>(cut, 1, b.keys.size() - 1);
    Box other;
    other.keys.assign(b.keys.begin() + static_cast<std::ptrdiff_t>(cut), b.keys.end());
    b.keys.resize(cut);
    b.total = 0;
    for (auto k : b.keys) b.total += count[k];
    for (auto k : other.keys) other.total += count[k];
    boxes.push_back(std::move(other));
  }
  std::vector<Rgb> palette;
  for (const Box& b : boxes) {
    // Averages the original 8-bit sums rather than cell centres. Adding n / 2 rounds to nearest,
    // so a sum of 25 over 10 pixels gives 3.
    std::uint64_t s[3] = {}, n = 0;
    for (auto k : b.keys) {
      for (int c = 0; c < 3; ++c) s[c] += sum[k][c];
      n += count[k];
    }
    // The first box stays empty when the histogram is empty, and this avoids dividing by zero.
    if (!n) continue;
    palette.push_back({static_cast<std::uint8_t>((s[0] + n / 2) / n), static_cast<std::uint8_t>((s[1] + n / 2) / n),
                       static_cast<std::uint8_t>((s[2] + n / 2) / n)});
  }
  return palette;
}

struct GifOut {
  std::string bytes;
};
// Returning len tells giflib that the whole block was taken.
int gif_write_mem(GifFileType* gif, const GifByteType* data, int len) {
  static_cast<GifOut*>(gif->UserData)->bytes.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
  return len;
}

}  // namespace

// Alpha has two states here: below 128 a pixel becomes transparent, and from 128 up it is written
// as an opaque colour.
std::expected<std::string, std::string> encode_gif(const Picture& p) {
  if (p.layout != PixelLayout::Rgba8) return std::unexpected(std::string("GIF needs 8-bit RGBA pixels"));
  if (p.width > 65535 || p.height > 65535 || !p.width || !p.height)
    return std::unexpected(std::string("The Image's dimensions are either too small or too large"));
  const std::size_t n = p.pixel_count();
  const std::uint8_t* px = p.data.data();
  // Exact colours when there are few enough, else median cut.
  bool transparent = false;
  // Maps packed RGB to a palette index; the indices stay 0 until the palette is built.
  std::map<std::uint32_t, std::uint8_t> exact;
  bool few = true;
  for (std::size_t i = 0; i < n && few; ++i) {
    const std::uint8_t* q = px + i * 4;
    if (q[3] < 128) {
      transparent = true;
      continue;
    }
    exact.emplace((q[0] << 16) | (q[1] << 8) | q[2], 0);
    if (exact.size() > 256) few = false;
  }
  // The loop above stops at the 257th colour and may not have reached a transparent pixel, so the
  // search goes on here.
  for (std::size_t i = 0; i < n && !transparent; ++i) transparent = px[i * 4 + 3] < 128;
  // With transparency, index 255 is held back for it, so room is both the palette limit and the
  // transparent index. Exactly 256 colours plus transparency therefore go to median cut.
  const std::size_t room = transparent ? 255 : 256;
  std::vector<Rgb> palette;
  std::vector<std::uint8_t> indices(n);
  if (few && exact.size() <= room) {
    for (auto& [c, idx] : exact) {
      idx = static_cast<std::uint8_t>(palette.size());
      palette.push_back({static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                         static_cast<std::uint8_t>(c)});
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* q = px + i * 4;
      indices[i] = q[3] < 128 ? static_cast<std::uint8_t>(room) : exact[(q[0] << 16) | (q[1] << 8) | q[2]];
    }
  } else {
    std::vector<std::uint32_t> count(32768);
    std::vector<std::array<std::uint64_t, 3>> sum(32768);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* q = px + i * 4;
      if (q[3] < 128) continue;
      // Keeps the top 5 bits of each channel: 200, 100, 50 become 25, 12, 6 and key 25990. The
      // same packing must be used in the lookup below and in median_cut.
      const std::uint16_t k = static_cast<std::uint16_t>(((q[0] >> 3) << 10) | ((q[1] >> 3) << 5) | (q[2] >> 3));
      ++count[k];
      sum[k][0] += q[0];
      sum[k][1] += q[1];
      sum[k][2] += q[2];
    }
    palette = median_cut(count, sum, room);
    // Caches the palette index for each cell, with -1 for not yet searched, so the palette is
    // scanned at most once per cell rather than per pixel.
    std::vector<std::int16_t> nearest(32768, -1);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* q = px + i * 4;
      if (q[3] < 128) {
        indices[i] = static_cast<std::uint8_t>(room);
        continue;
      }
      const std::uint16_t k = static_cast<std::uint16_t>(((q[0] >> 3) << 10) | ((q[1] >> 3) << 5) | (q[2] >> 3));
      if (nearest[k] < 0) {
        // Measures from the middle of the cell, so its pixels share one answer whichever comes
        // first; a red part of 25 stands for 204.
        const int r = (k >> 10) * 8 + 4, g = ((k >> 5) & 31) * 8 + 4, b = (k & 31) * 8 + 4;
        int best = 0, best_d = INT32_MAX;
        for (std::size_t c = 0; c < palette.size(); ++c) {
          const int dr = r - palette[c].r, dg = g - palette[c].g, db = b - palette[c].b;
          const int d = dr * dr * 2 + dg * dg * 4 + db * db * 3;
          if (d < best_d) best_d = d, best = static_cast<int>(c);
        }
        nearest[k] = static_cast<std::int16_t>(best);
      }
      indices[i] = static_cast<std::uint8_t>(nearest[k]);
    }
  }
  if (palette.empty()) palette.push_back({0, 0, 0});
  // A full 256 entries, the rest black, because giflib wants a power of two as map size and index
  // 255 must exist for transparency.
  std::vector<GifColorType> colours(256, GifColorType{0, 0, 0});
  for (std::size_t i = 0; i < palette.size(); ++i) colours[i] = {palette[i].r, palette[i].g, palette[i].b};
  GifOut out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, gif_write_mem, &err);
  if (!gif) return std::unexpected(std::string(GifErrorString(err) ? GifErrorString(err) : "GIF error"));
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  // Takes the code by value, because gif->Error cannot be read once the handle is closed.
  auto fail = [&](int code) {
    GifFreeMapObject(map);
    int e;
    EGifCloseFile(gif, &e);
    const char* t = GifErrorString(code);
    return std::unexpected(std::string(t ? t : "GIF error"));
  };
  // Selects GIF89a, the version that has the graphics control block used for transparency.
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, static_cast<int>(p.width), static_cast<int>(p.height), 8, 0, map) == GIF_ERROR)
    return fail(gif->Error);
  // Must come before the image descriptor, because the block governs the next image.
  if (transparent) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = static_cast<int>(room);
    GifByteType ext[4];
    const std::size_t len = EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext) == GIF_ERROR) return fail(gif->Error);
  }
  if (EGifPutImageDesc(gif, 0, 0, static_cast<int>(p.width), static_cast<int>(p.height), false, nullptr) == GIF_ERROR)
    return fail(gif->Error);
  for (std::uint32_t y = 0; y < p.height; ++y)
    if (EGifPutLine(gif, indices.data() + std::size_t{y} * p.width, static_cast<int>(p.width)) == GIF_ERROR)
      return fail(gif->Error);
  GifFreeMapObject(map);
  // Closing writes the trailer, so the bytes are complete only after this. A failure here must not
  // go through fail, which would free the map and close the handle a second time.
  if (EGifCloseFile(gif, &err) == GIF_ERROR) {
    const char* t = GifErrorString(err);
    return std::unexpected(std::string(t ? t : "GIF error"));
  }
  return std::move(out.bytes);
}

}  // namespace ostl::images
