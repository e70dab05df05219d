/*
 * Tests the picture writers and readers against one another and against outside programs such as
 * dwebp, tiffinfo and ImageMagick. Pictures made in memory are encoded, written to a temporary
 * folder and opened again, while JPEG streams are also decoded straight from bytes and row by row.
 * Damaged, truncated, oversized and non-regular files check both that opening fails and which
 * message it gives. Helpers build the unusual inputs: patched PNG headers, run-length bitmaps,
 * CMYK JPEGs and row sources that stop early.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <random>

// clang-format off
#include <jpeglib.h>
// clang-format on
#include <fmt/format.h>

#include "core/process.hpp"
#include "images/decode.hpp"
#include "images/exif.hpp"
#include "images/images.hpp"
#include "images/test_support.hpp"
#include "images/webp.hpp"

namespace ostl::images {
namespace {

using namespace testing;

// The checksum PNG chunks carry, worked out bit by bit. It lets a test change a header and still
// present a valid chunk.
std::uint32_t crc32(std::string_view s) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

Picture grey16(std::uint32_t w, std::uint32_t h) {
  Picture p = blank_picture(w, h, PixelLayout::Grey16);
  // The step makes both bytes of the samples vary, so swapped or dropped bytes would show. Values
  // wrap at 65536: pixel 68 gives 66436, stored as 900.
  for (std::size_t i = 0; i < p.pixel_count(); ++i) p.samples<std::uint16_t>()[i] = static_cast<std::uint16_t>(i * 977);
  return p;
}

// Runs an outside tool; its standard output, or nothing when it failed.
std::optional<std::string> run_tool(std::vector<std::string> argv) {
  // Both a tool that can't be started and one that exits with a code other than 0 give nothing, so
  // callers can't tell a missing tool from a failed one.
  core::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.timeout = std::chrono::seconds(60);
  auto r = core::run_process(spec);
  if (!r || r->exit_code != 0) return std::nullopt;
  return r->out;
}

// One writer with its input. The extension decides which comparison and which outside program are
// used; the first word of the name goes into the file name.
struct RoundTrip {
  std::string name, ext;
  Picture picture;
  std::expected<std::string, std::string> (*encode)(const Picture&);
  PictureFormat format;
};

TEST(Codecs, LosslessRoundTripsAndOutsideJudges) {
  TempDir dir;
  Picture few = solid(12, 9, 10, 20, 30);
  // Gives red the five values 0, 50, 100, 150 and 200, which keeps the picture far below the 256
  // colours a GIF palette can hold and so lets it come back exactly.
  for (std::size_t i = 0; i < few.pixel_count(); ++i) few.data[i * 4] = static_cast<std::uint8_t>((i % 5) * 50);
  few.data[3] = 0;  // one transparent pixel
  few.data[0] = few.data[1] = few.data[2] = 0;
  // Flat columns: the WebP encoder's full effort, where the coordinate picture gets the quick one.
  Picture drawing = coordinate_picture(37, 23);
  for (std::size_t i = 0; i < drawing.pixel_count(); ++i) {
    // Bands six pixels wide: columns 0 to 5 give 0, columns 12 to 17 give 2, and the last column,
    // 36, gives 6 on its own. Band 2 is half transparent, so alpha is tested as well.
    const std::uint8_t column = static_cast<std::uint8_t>(i % 37 / 6);
    drawing.data[i * 4] = static_cast<std::uint8_t>(column * 40);
    drawing.data[i * 4 + 1] = drawing.data[i * 4 + 2] = 90;
    drawing.data[i * 4 + 3] = column == 2 ? 128 : 255;
  }
  const std::vector<RoundTrip> cases = {
      {"png rgba8", "png", coordinate_picture(37, 23), encode_png, PictureFormat::Png},
      {"png rgb8", "png", coordinate_picture(37, 23, PixelLayout::Rgb8), encode_png, PictureFormat::Png},
      {"png grey16", "png", grey16(19, 11), encode_png, PictureFormat::Png},
      {"tiff rgba8", "tiff", coordinate_picture(37, 23), encode_tiff, PictureFormat::Tiff},
      {"tiff grey16", "tiff", grey16(19, 11), encode_tiff, PictureFormat::Tiff},
      {"tiff greyalpha8", "tiff", coordinate_picture(8, 5, PixelLayout::GreyAlpha8), encode_tiff, PictureFormat::Tiff},
      {"webp", "webp", coordinate_picture(37, 23), encode_webp_lossless, PictureFormat::WebP},
      {"webp drawing", "webp", drawing, encode_webp_lossless, PictureFormat::WebP},
      {"bmp", "bmp", coordinate_picture(37, 23, PixelLayout::Rgb8), encode_bmp, PictureFormat::Bmp},
      {"tga", "tga", coordinate_picture(37, 23), encode_tga, PictureFormat::Tga},
      {"ico", "ico", coordinate_picture(37, 23), encode_ico, PictureFormat::Ico},
      {"gif", "gif", few, encode_gif, PictureFormat::Gif},
  };
  for (const RoundTrip& c : cases) {
    auto bytes = c.encode(c.picture);
    ASSERT_TRUE(bytes) << c.name << ": " << bytes.error();
    // The case's index keeps files of the same format apart: "png rgb8" is the second case and
    // becomes png1.png.
    const fs::path file = dir / (c.name.substr(0, c.name.find(' ')) + std::to_string(&c - cases.data()) + "." + c.ext);
    write_file(file, *bytes);
    auto back = open_picture(file);
    ASSERT_TRUE(back) << c.name << ": " << back.error();
    EXPECT_EQ(back->format, c.format) << c.name;
    Picture want = c.picture;
    // GIF has no partial transparency, and a transparent pixel comes back with its colour cleared
    // too, so the expected picture is changed to match.
    if (c.ext == "gif") {
      // The transparent pixel comes back transparent; colours are exact.
      want = to_rgba8(c.picture);
      want.data[0] = want.data[1] = want.data[2] = want.data[3] = 0;
    }
    // These four formats are read back as RGBA whatever was written, so both sides are compared in
    // that layout. The others must keep their own layout, which also checks 16-bit samples byte
    // for byte.
    if (c.ext == "webp" || c.ext == "tga" || c.ext == "ico" || c.ext == "gif") {
      ASSERT_EQ(back->picture.layout, PixelLayout::Rgba8) << c.name;
      EXPECT_EQ(to_rgba8(back->picture).data, to_rgba8(want).data) << c.name;
    } else {
      EXPECT_EQ(back->picture.layout, want.layout) << c.name;
      EXPECT_EQ(back->picture.data, want.data) << c.name;
    }
    EXPECT_EQ(back->picture.width, c.picture.width) << c.name;
    // The outside judges read the same size.
    std::optional<std::string> judged;
    if (c.ext == "webp") {
      // dwebp decodes our file without our own reader taking part, so an error shared by our
      // writer and reader can't hide.
      judged = run_tool({"dwebp", file.string(), "-pam", "-o", (dir / "out.pam").string()});
      ASSERT_TRUE(judged) << c.name;
      auto pam = open_picture(dir / "out.pam");
      EXPECT_FALSE(pam);  // PAM is recognised but not decoded: the judge's own file is checked below
      const std::string text = read_file(dir / "out.pam");
      EXPECT_NE(text.find("WIDTH 37"), std::string::npos);
      EXPECT_NE(text.find("HEIGHT 23"), std::string::npos);
      // A PAM file is a text header followed by raw samples, so its last 37 * 23 * 4 = 3404 bytes
      // are the RGBA pixels.
      EXPECT_EQ(std::string_view(text).substr(text.size() - 37 * 23 * 4),
                std::string_view(reinterpret_cast<const char*>(want.data.data()), want.data.size()));
    } else if (c.ext == "tiff") {
      judged = run_tool({"tiffinfo", file.string()});
      ASSERT_TRUE(judged) << c.name;
      EXPECT_NE(judged->find("Image Width: " + std::to_string(c.picture.width)), std::string::npos) << *judged;
      // Besides the width, this pins that the TIFF writer stores its strips uncompressed.
      EXPECT_NE(judged->find("Compression Scheme: None"), std::string::npos) << *judged;
    } else {
      judged = run_tool({"identify", "-format", "%w %h", file.string()});
      ASSERT_TRUE(judged) << c.name;
      EXPECT_EQ(*judged, std::to_string(c.picture.width) + " " + std::to_string(c.picture.height)) << c.name;
    }
  }
}

// The effort is 30 for pictures with many pixels equal to a neighbour and 20 for noise. The cases
// fix the two sides of the threshold and the sizes too thin to judge.
TEST(Codecs, WebPLosslessEffortFollowsRepeatedNeighbours) {
  std::minstd_rand rng(7);
  // Copies the left neighbour at columns that are nonzero multiples of copy_every. In a 64-pixel
  // row, 20 repeats 3 pixels, 5 repeats 12, 1 repeats the 63 after the first, and 1000 repeats
  // none.
  auto noise = [&](std::uint32_t w, std::uint32_t h, std::uint32_t copy_every) {
    std::vector<std::uint32_t> argb(std::size_t{w} * h);
    for (std::size_t i = 0; i < argb.size(); ++i)
      argb[i] = i % w && i % w % copy_every == 0 ? argb[i - 1] : 0xFF000000u | (rng() & 0xFFFFFFu);
    return argb;
  };
  const struct {
    const char* name;
    std::uint32_t w, h, copy_every;
    float want;
  } cases[] = {
      {"noise", 64, 64, 1000, 20.0f},           {"a twentieth repeated", 64, 64, 20, 20.0f},
      {"a fifth repeated", 64, 64, 5, 30.0f},   {"every pixel repeated", 64, 64, 1, 30.0f},
      {"one row: nothing to judge", 64, 1, 1000, 30.0f}, {"one column", 1, 64, 1000, 30.0f},
  };
  for (const auto& c : cases) {
    const auto argb = noise(c.w, c.h, c.copy_every);
    EXPECT_EQ(webp_lossless_effort(argb.data(), c.w, c.h, c.w), c.want) << c.name;
  }
  // Rows are read at the stride: padding after each row is not looked at.
  auto padded = noise(80, 64, 1000);
  for (std::size_t y = 0; y < 64; ++y)
    for (std::size_t x = 64; x < 80; ++x) padded[y * 80 + x] = 0;
  EXPECT_EQ(webp_lossless_effort(padded.data(), 64, 64, 80), 20.0f);
}

TEST(Codecs, PngPixelsJudgedByImageMagick) {
  TempDir dir;
  Picture p = coordinate_picture(5, 4, PixelLayout::Rgb8);
  write_file(dir / "a.png", *encode_png(p));
  // Asks ImageMagick for the pixel at x 3, y 2, so a swapped channel order or swapped coordinates
  // would show in the answer.
  auto txt = run_tool({"identify", "-format", "%[pixel:p{3,2}]", (dir / "a.png").string()});
  ASSERT_TRUE(txt);
  // x=3, y=2: (3, 2, 3*7+2*13 = 47)
  EXPECT_EQ(*txt, "srgb(3,2,47)");
}

// The writer's files are no larger than ImageMagick's (zlib's level 7, adaptive filters) for the
// same pixels: a noisy gradient with a transparent band, its see-through pixels already white so
// that both write the same bytes.
TEST(Codecs, PngNoLargerThanImageMagicksForTheSamePixels) {
  TempDir dir;
  // The top of a 2400 x 1667 picture: on the gentle slopes of a large picture a weaker deflate
  // level loses, where on a small one it still wins.
  const std::uint32_t w = 2400, h = 560, full_h = 1667;
  Picture p = blank_picture(w, h, PixelLayout::Rgba8);
  // A fixed seed gives the same noise on every run, so the size comparison doesn't change between
  // runs.
  std::minstd_rand rng(100);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = p.data.data() + std::size_t{y} * p.row_bytes();
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = row + x * 4;
      const int n = static_cast<int>(rng() % 24);
      // The noise of 0 to 23 can carry the sum past 255, where it wraps: at the right edge 254 +
      // 23 = 277 is stored as 21.
      px[0] = static_cast<std::uint8_t>(x * 255 / w + n);
      // Scaled by the full height, not by the rows made, so the slope stays as gentle as in the
      // large picture: green reaches 85 before noise at row 559.
      px[1] = static_cast<std::uint8_t>(y * 255 / full_h + n);
      px[2] = static_cast<std::uint8_t>((((x / 64) ^ (y / 64)) & 1) * 180 + n);
      px[3] = x < w / 4 ? 0 : 255;
      if (!px[3]) px[0] = px[1] = px[2] = 255;
    }
  }
  const std::string ours = *encode_png(p);
  write_file(dir / "ours.png", ours);
  // ImageMagick re-encodes the very pixels we wrote, and -strip leaves metadata out of its file,
  // so the sizes compare the compression of the pixels.
  ASSERT_TRUE(run_tool({"convert", (dir / "ours.png").string(), "-strip", (dir / "theirs.png").string()}));
  EXPECT_LE(ours.size(), std::filesystem::file_size(dir / "theirs.png"));
}

// Finds the JPEG markers; returns segment payloads by marker.
std::vector<std::pair<int, std::string>> jpeg_segments(const std::string& j) {
  std::vector<std::pair<int, std::string>> out;
  // Skips the two-byte start marker, which has no length field.
  std::size_t i = 2;
  while (i + 4 <= j.size() && static_cast<unsigned char>(j[i]) == 0xFF) {
    const int m = static_cast<unsigned char>(j[i + 1]);
    // The stored length counts its own two bytes but not the marker. The payload is therefore len
    // - 2 bytes, and the next marker lies 2 + len further on.
    const std::size_t len = (static_cast<unsigned char>(j[i + 2]) << 8) | static_cast<unsigned char>(j[i + 3]);
    out.emplace_back(m, j.substr(i + 4, len - 2));
    // Compressed picture data follows the start of scan without a length, so the walk can't go
    // past it.
    if (m == 0xDA) break;
    i += 2 + len;
  }
  return out;
}

// Checks the written header bytes themselves: a baseline frame, no chroma subsampling, and the
// standard luminance table scaled by quality as libjpeg does it.
TEST(Codecs, JpegIsBaseline444WithScaledStandardTables) {
  static constexpr int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  static constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  for (int quality : {1, 10, 50, 75, 90, 100}) {
    auto j = encode_jpeg(photo(40, 24), quality);
    ASSERT_TRUE(j);
    // Below 50 the scale grows quickly, above it falls in a line to 0. Quality 10 gives 500, so
    // the first entry, 16, becomes 80; quality 75 gives 50, and 16 becomes 8.
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    bool saw_sof0 = false, saw_dqt = false;
    for (auto& [m, body] : jpeg_segments(*j)) {
      EXPECT_NE(m, 0xC2) << "progressive";
      // In the baseline frame header, byte 5 holds the number of components, after one byte of
      // precision and two each for height and width. Three bytes per component follow, the middle
      // one holding the sampling factors; 0x11 means one by one.
      if (m == 0xC0) {
        saw_sof0 = true;
        ASSERT_EQ(static_cast<unsigned char>(body[5]), 3);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(static_cast<unsigned char>(body[6 + c * 3 + 1]), 0x11) << "sampling";
      }
      // Looks at the first table segment alone, which has to carry the luminance table.
      if (m == 0xDB && !saw_dqt) {
        saw_dqt = true;
        ASSERT_EQ(body[0], 0);  // 8-bit table 0: luminance
        for (int k = 0; k < 64; ++k) {
          // The file lists entries in zigzag order while kLuma is written row by row, so the
          // position is translated first. The clamp matters at both ends: quality 1 would give 800
          // for the first entry and becomes 255, quality 100 would give 0 and becomes 1.
          const int want = std::clamp((kLuma[kZigzag[k]] * scale + 50) / 100, 1, 255);
          EXPECT_EQ(static_cast<unsigned char>(body[1 + k]), want) << "quality " << quality << " entry " << k;
        }
      }
    }
    EXPECT_TRUE(saw_sof0);
    EXPECT_TRUE(saw_dqt);
  }
  // Quality is clamped: 0 behaves as 1, 255 as 100.
  EXPECT_EQ(*encode_jpeg(photo(16, 16), 0), *encode_jpeg(photo(16, 16), 1));
  EXPECT_EQ(*encode_jpeg(photo(16, 16), 255), *encode_jpeg(photo(16, 16), 100));
}

TEST(Open, JpegExifOrientationTurnsThePicture) {
  TempDir dir;
  const std::string plain = *encode_jpeg(photo(40, 30), 95);
  for (unsigned o : {1u, 3u, 5u, 6u, 8u}) {
    // The Exif segment goes straight after the two-byte start marker; the rest of the JPEG is
    // unchanged, so differences in the result come from the orientation.
    const std::string with = plain.substr(0, 2) + exif_app1(o) + plain.substr(2);
    write_file(dir / "o.jpg", with);
    auto opened = open_picture(dir / "o.jpg");
    ASSERT_TRUE(opened) << opened.error();
    // Orientations 5 to 8 include a quarter turn or a transposition, so width and height change
    // places; 1 and 3 keep them.
    const bool swaps = o >= 5;
    EXPECT_EQ(opened->picture.width, swaps ? 30u : 40u) << o;
    EXPECT_EQ(opened->picture.height, swaps ? 40u : 30u) << o;
  }
  // Orientation 6 puts the top-left corner at the top right: the red ramp's dark end moves there.
  write_file(dir / "six.jpg", plain.substr(0, 2) + exif_app1(6) + plain.substr(2));
  auto six = open_picture(dir / "six.jpg");
  ASSERT_TRUE(six);
  EXPECT_LT(px(six->picture, 29, 0)[0], 40);  // the source's dark left column is now the top row
  // The source's bright right column becomes the bottom row, so its red end is found at the lower
  // left.
  EXPECT_GT(px(six->picture, 0, 39)[0], 200);
  // Drops the marker and the length, since exif_orientation is given the payload of the segment.
  const std::string app1 = exif_app1(6).substr(4);
  EXPECT_EQ(*exif_orientation({reinterpret_cast<const std::uint8_t*>(app1.data()), app1.size()}), 6u);
}

TEST(Open, SniffingAndMessages) {
  TempDir dir;
  // PNG bytes under a .jpg name: the content decides the format, not the name.
  write_file(dir / "photo.jpg", *encode_png(coordinate_picture(4, 4)));
  auto png_named_jpg = open_picture(dir / "photo.jpg");
  ASSERT_TRUE(png_named_jpg) << png_named_jpg.error();
  EXPECT_EQ(png_named_jpg->format, PictureFormat::Png);

  // TGA has no signature at the start of the file, so the name has to tell: the same bytes open as
  // .TGA, in capitals too, and are refused as .bin.
  const std::string tga = *encode_tga(coordinate_picture(4, 4));
  write_file(dir / "a.TGA", tga);
  write_file(dir / "a.bin", tga);
  EXPECT_TRUE(open_picture(dir / "a.TGA"));
  auto bin = open_picture(dir / "a.bin");
  ASSERT_FALSE(bin);
  EXPECT_TRUE(bin.error().starts_with("Not a picture Ostrolune can open (")) << bin.error();

  write_file(dir / "notes.png", "just some text\n");
  auto notes = open_picture(dir / "notes.png");
  ASSERT_FALSE(notes);
  EXPECT_TRUE(notes.error().starts_with("Not a picture Ostrolune can open (")) << notes.error();
  EXPECT_TRUE(notes.error().ends_with(")"));

  write_file(dir / "empty.png", "");
  EXPECT_TRUE(open_picture(dir / "empty.png").error().starts_with("Not a picture Ostrolune can open ("));
  write_file(dir / "x.heic", "not really");
  // No file has this name, so the plain opening error must come before the advice about HEIC
  // support, which the existing x.heic gets.
  EXPECT_EQ(open_picture(dir / "x.HEIF").error().substr(0, 22), "Couldn't open file: No");
  EXPECT_EQ(open_picture(dir / "x.heic").error(),
            "Linux can't open HEIC photos yet: install HEIF support (libheif) from your distribution's packages");
  EXPECT_TRUE(open_picture(dir / "missing.png").error().starts_with("Couldn't open file: "));

  // Header accepted, pixel data damaged: a decode error, not the fallback.
  std::string cut = *encode_png(photo(64, 64));
  // Half the file keeps the signature and the header whole and loses the end of the pixel data.
  write_file(dir / "cut.png", cut.substr(0, cut.size() / 2));
  auto damaged = open_picture(dir / "cut.png");
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().starts_with("Couldn't decode: ")) << damaged.error();

  // The signatures are checked on bare opening bytes. Those that contain zeros are given with a
  // length, because a literal would stop at the first zero. NotDecoded marks formats that are
  // recognised but not read, and nullopt means no match.
  struct Sig {
    std::string head;
    std::optional<Sniffed> want;
  } sigs[] = {{"\x89PNG\r\n\x1a\n", Sniffed::Png}, {"\xFF\xD8\xFF", Sniffed::Jpeg}, {"GIF87a", Sniffed::Gif},
              {"RIFF1234WEBP", Sniffed::WebP},     {std::string("II*\0", 4), Sniffed::Tiff},
              {"DDS ", Sniffed::NotDecoded},       {"BM", Sniffed::Bmp},
              {std::string("\0\0\1\0", 4), Sniffed::Ico}, {"1234ftypavif", Sniffed::NotDecoded},
              {"P6", Sniffed::NotDecoded},         {"qoif", Sniffed::NotDecoded}, {"hello", std::nullopt}};
  for (const Sig& s : sigs) {
    std::vector<std::uint8_t> b(s.head.begin(), s.head.end());
    EXPECT_EQ(sniff_signature(b), s.want) << s.head;
  }
}

// A 5 x 2 bitmap with a three-colour palette (red, green, blue) and run-length pixels.
std::string rle_bmp(std::uint32_t compression, std::uint16_t bpp, const std::string& pixels) {
  std::string s = "BM";
  // Appends the low n bytes of a value, lowest first, as BMP fields are stored.
  auto put = [&s](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  // The pixels start after the file header, the 40-byte bitmap header and three palette entries of
  // four bytes: 14 + 40 + 12 = 66.
  const std::uint32_t offset = 14 + 40 + 3 * 4;
  put(offset + static_cast<std::uint32_t>(pixels.size()), 4);
  put(0, 4);
  put(offset, 4);
  put(40, 4);
  put(5, 4);
  put(2, 4);
  put(1, 2);
  put(bpp, 2);
  put(compression, 4);
  put(static_cast<std::uint32_t>(pixels.size()), 4);
  put(2835, 4);
  put(2835, 4);
  // The number of palette entries. Left at zero it would stand for a full palette, and the pixel
  // bytes would be read as colours.
  put(3, 4);
  put(0, 4);
  s += std::string("\0\0\xFF\0" "\0\xFF\0\0" "\xFF\0\0\0", 12);  // B G R 0 entries
  return s + pixels;
}

// The stream stores the bottom row first, while the expected indices are listed from the top. In
// the RLE8 case the three literal bytes are followed by one padding byte, because literal runs end
// on an even count; the RLE4 literal fits in two bytes and needs none.
TEST(Open, RunLengthBitmaps) {
  TempDir dir;
  // Palette indices, top row first; a skipped pixel keeps index 0 (red).
  struct Case {
    const char* name;
    std::uint32_t compression;
    std::uint16_t bpp;
    std::string pixels;
    std::array<int, 10> want;
  } cases[] = {
      // bottom row: run of two 1s, literal 2 0 2; end of line; top row: delta 3 right, run of two 2s
      {"rle8.bmp", 1, 8, std::string("\x02\x01" "\x00\x03\x02\x00\x02\x00" "\x00\x00" "\x00\x02\x03\x00" "\x02\x02"
                                     "\x00\x01", 18),
       {0, 0, 0, 2, 2, 1, 1, 2, 0, 2}},
      // bottom row: run of five alternating 1 2; top row: literal 2 1 0, run of two 1s
      {"rle4.bmp", 2, 4, std::string("\x05\x12" "\x00\x00" "\x00\x03\x21\x00" "\x02\x11" "\x00\x01", 12),
       {2, 1, 0, 1, 1, 1, 2, 1, 2, 1}},
  };
  const std::uint8_t colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (const Case& c : cases) {
    write_file(dir / c.name, rle_bmp(c.compression, c.bpp, c.pixels));
    auto opened = open_picture(dir / c.name);
    ASSERT_TRUE(opened) << c.name << ": " << opened.error();
    ASSERT_EQ(opened->picture.width, 5u);
    ASSERT_EQ(opened->picture.height, 2u);
    // The step between pixels depends on the layout the reader chose, so it is asked for rather
    // than assumed. Three channels are then compared.
    const unsigned ch = channel_count(opened->picture.layout);
    for (int i = 0; i < 10; ++i) {
      const std::uint8_t* p = opened->picture.data.data() + static_cast<std::size_t>(i) * ch;
      EXPECT_EQ(std::vector<int>(p, p + 3), std::vector<int>(colours[c.want[i]], colours[c.want[i]] + 3))
          << c.name << " pixel " << i;
    }
  }
  // A stream that ends before its rows: the bitmap's own reason.
  write_file(dir / "short.bmp", rle_bmp(1, 8, std::string("\x02\x01", 2)));
  // The stream holds one run of two pixels and no end mark, far short of the ten pixels the header
  // promises.
  EXPECT_EQ(open_picture(dir / "short.bmp").error(), "Couldn't decode: The bitmap's pixels are cut short");
}

TEST(Open, AFileFailingInItsOwnDecoderGivesThatDecodersReason) {
  TempDir dir;
  std::string png = *encode_png(coordinate_picture(4, 4));
  // The header chunk's CRC starts at byte 29: 8 bytes of signature, 4 of length, 4 of type and 13
  // of data come before it.
  png[29] = static_cast<char>(png[29] ^ 0xFF);  // the header chunk's CRC
  write_file(dir / "bad-crc.png", png);
  auto r = open_picture(dir / "bad-crc.png");
  ASSERT_FALSE(r);
  // "ftyp" belongs to the container of HEIC and AVIF files, so finding it here would mean that
  // another decoder's complaint had replaced the PNG reader's.
  EXPECT_EQ(r.error().find("ftyp"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("CRC"), std::string::npos) << r.error();
}

// Opening a FIFO waits for a writer, and /dev/zero never ends, so both must be refused by file
// type before any reading. A regular file one byte over the limit is refused by its size.
TEST(Open, OnlyRegularFilesOfABoundedSize) {
  TempDir dir;
  ASSERT_EQ(run({"mkfifo", (dir / "pipe.jpg").string()}).code, 0);
  fs::create_symlink("/dev/zero", dir / "zero.png");
  {
    // Sparse: the size is there, the disk blocks are not. A PNG signature in front.
    std::ofstream(dir / "huge.png", std::ios::binary) << "\x89PNG\r\n\x1a\n";
    fs::resize_file(dir / "huge.png", kPictureFileCeiling + 1);
  }
  // Both figures are the same: the file is one byte larger than the limit, and the shift to MiB
  // drops that byte.
  const std::string too_large = fmt::format("This file is too large to open as a picture ({} MiB; the limit is {} MiB)",
                                            kPictureFileCeiling >> 20, kPictureFileCeiling >> 20);
  struct Case {
    const char* name;
    std::string want;
  } cases[] = {
      {"pipe.jpg", "Couldn't open file: it is not a regular file"},
      {"zero.png", "Couldn't open file: it is not a regular file"},
      {"huge.png", too_large},
  };
  for (const Case& c : cases) {
    // Opened on another thread, so that an open that hangs turns into a failed check after 20
    // seconds instead of stopping the whole run.
    auto opening = std::async(std::launch::async, [&] { return open_picture(dir / c.name); });
    // The future of std::async waits for its thread when destroyed, so a stuck reader has to be
    // let go before this scope can end.
    if (opening.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Let a reader stuck on the FIFO go before failing.
      std::ofstream(dir / "pipe.jpg") << "";
      opening.wait();
      ADD_FAILURE() << c.name << " held the caller";
      continue;
    }
    auto r = opening.get();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
  }
}

TEST(Open, CeilingIsCheckedFromTheHeader) {
  TempDir dir;
  std::string png = *encode_png(coordinate_picture(2, 2));
  // IHDR at offset 8: length, "IHDR", width, height ...; claim 20000 x 20000 RGBA (1.6 GB).
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // Width and height are big-endian values at bytes 16 and 20, after the signature, the chunk
  // length and the chunk type.
  png.replace(16, 8, be32(20000) + be32(20000));
  // The CRC covers the 4 type bytes and 13 data bytes from byte 12. Without the new value the file
  // would fail for its checksum before the size was judged.
  png.replace(29, 4, be32(crc32(std::string_view(png).substr(12, 17))));
  write_file(dir / "huge.png", png);
  auto r = open_picture(dir / "huge.png");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "This picture is too large to open (20000 \u00d7 20000 pixels; the limit is 512 MiB)");
}

TEST(Open, GifTakesTheFirstFrameAndWebpAnimationFrameZero) {
  TempDir dir;
  // Two GIF frames made by ImageMagick: only the first (red) is drawn.
  if (run_tool({"convert", "-size", "6x4", "xc:red", "xc:lime", (dir / "anim.gif").string()})) {
    // The canvas size and a pure red pixel show the first frame; the second frame would give red 0
    // and green 255.
    auto g = open_picture(dir / "anim.gif");
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->picture.width, 6u);
    EXPECT_EQ(px(g->picture, 0, 0)[0], 255);
    EXPECT_EQ(px(g->picture, 0, 0)[1], 0);
  }
  // An animated WebP made by the outside tool img2webp when it is there.
  write_file(dir / "f1.png", *encode_png(solid(8, 8, 0, 0, 255)));
  write_file(dir / "f2.png", *encode_png(solid(8, 8, 0, 255, 0)));
  // Without img2webp this part is passed over and the test still succeeds. The first frame is blue
  // and the second green, which the two channel checks below tell apart.
  if (run_tool({"img2webp", "-lossless", (dir / "f1.png").string(), (dir / "f2.png").string(), "-o",
                (dir / "anim.webp").string()})) {
    auto w = open_picture(dir / "anim.webp");
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(px(w->picture, 3, 3)[2], 255);
    EXPECT_EQ(px(w->picture, 3, 3)[1], 0);
  }
}

// A JPEG written with libjpeg in any stored colour space. `ink(x, y, out)` gives each pixel's
// samples in the input space (RGB, or CMYK with 0 as no ink); Adobe-marked four-channel files
// store the inks inverted, as Adobe's writers do.
struct JpegRecipe {
  // The space the caller's samples are in; the field after it is what the file holds, and libjpeg
  // converts between the two.
  J_COLOR_SPACE input = JCS_RGB;   // JCS_RGB or JCS_CMYK
  J_COLOR_SPACE stored = JCS_YCbCr;
  bool adobe_marker = false;
  bool progressive = false;
};
// Compresses row by row into memory with libjpeg. Errors go to libjpeg's standard handler, which
// ends the program, so recipes must be combinations that libjpeg can convert.
std::string write_jpeg_with(const JpegRecipe& how, std::uint32_t w, std::uint32_t h,
                            const std::function<void(std::uint32_t, std::uint32_t, std::uint8_t*)>& ink) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // Starting from null and zero makes libjpeg allocate the buffer itself and enlarge it as needed;
  // the caller frees it at the end.
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  const int channels = how.input == JCS_CMYK ? 4 : 3;
  c.image_width = w;
  c.image_height = h;
  c.input_components = channels;
  c.in_color_space = how.input;
  // The defaults depend on the input space, so that is set first. Choosing the stored space resets
  // the Adobe marker flag, so the recipe's own choice has to come after it.
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, how.stored);
  c.write_Adobe_marker = how.adobe_marker ? TRUE : FALSE;
  jpeg_set_quality(&c, 95, TRUE);
  // The scan script depends on the stored colour space and the number of components, so it is set
  // up after both.
  if (how.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(std::size_t{w} * channels);
  while (c.next_scanline < h) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px_out = row.data() + std::size_t{x} * channels;
      ink(x, c.next_scanline, px_out);
      // Inverts the inks by hand, because libjpeg writes four-channel samples as they are given,
      // whatever the marker says.
      if (channels == 4 && how.adobe_marker)
        for (int k = 0; k < 4; ++k) px_out[k] = static_cast<std::uint8_t>(255 - px_out[k]);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  // Finishing flushes the last bytes and sets the final pointer and size, so the buffer is read
  // after this call and freed once copied.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(mem), size);
  std::free(mem);
  return out;
}

std::vector<std::uint8_t> as_bytes(const std::string& s) { return {s.begin(), s.end()}; }

// CMYK and YCCK files must come out as the same RGB colours, whether the inks are inverted or
// plain, baseline or progressive.
TEST(Open, FourChannelJpegsBecomeRgb) {
  // Left half: cyan ink only; right half: magenta and yellow with half black.
  auto inks = [](std::uint32_t x, std::uint32_t, std::uint8_t* o) {
    // Full cyan leaves no red and full green and blue. On the right, magenta and yellow remove
    // green and blue, and black at 128 leaves red at 255 - 128 = 127.
    const std::uint8_t left[4] = {255, 0, 0, 0}, right[4] = {0, 255, 255, 128};
    std::memcpy(o, x < 16 ? left : right, 4);
  };
  struct Case {
    const char* name;
    JpegRecipe how;
  } cases[] = {
      {"CMYK, Adobe inverted", {JCS_CMYK, JCS_CMYK, true, false}},
      {"YCCK, Adobe inverted", {JCS_CMYK, JCS_YCCK, true, false}},
      {"CMYK, plain", {JCS_CMYK, JCS_CMYK, false, false}},
      {"CMYK, Adobe inverted, progressive", {JCS_CMYK, JCS_CMYK, true, true}},
      {"YCCK, Adobe inverted, progressive", {JCS_CMYK, JCS_YCCK, true, true}},
  };
  for (const Case& c : cases) {
    const auto bytes = as_bytes(write_jpeg_with(c.how, 32, 16, inks));
    auto r = decode_picture_bytes(bytes, "jpg");
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->format, PictureFormat::Jpeg);
    ASSERT_EQ(r->picture.layout, PixelLayout::Rgb8) << c.name;
    // Both samples lie well away from the colour change at x 16, where JPEG would blur them. The
    // margins of 6 allow for its loss.
    const std::uint8_t* cyan = px(r->picture, 4, 8);
    const std::uint8_t* red = px(r->picture, 28, 8);
    EXPECT_LE(cyan[0], 6) << c.name;
    EXPECT_GE(cyan[1], 249) << c.name;
    EXPECT_GE(cyan[2], 249) << c.name;
    EXPECT_NEAR(red[0], 127, 6) << c.name;
    EXPECT_LE(red[1], 6) << c.name;
    EXPECT_LE(red[2], 6) << c.name;
  }
}

// Samples scrambled from each pixel's coordinates, which JPEG can't shrink much.
void noise_ink(std::uint32_t x, std::uint32_t y, std::uint8_t* o) {
  std::uint32_t v = (x * 2654435761u) ^ (y * 40503u);
  for (int k = 0; k < 4; ++k, v >>= 7) o[k] = static_cast<std::uint8_t>(v * 37);
}

// Every row of a row source, or fewer when it fails; `failed` tells which.
struct CollectedRows {
  std::vector<std::uint8_t> bytes;
  std::uint32_t rows = 0;
  bool failed = false;
};
// Copies a row before asking for the next, so a source may hand out the same buffer again. A null
// row before the full height counts as a failure, and the rows read so far are kept.
CollectedRows collect(RowSource& src) {
  CollectedRows out;
  for (std::uint32_t y = 0; y < src.height(); ++y) {
    const std::uint8_t* row = src.next_row();
    if (!row) {
      out.failed = true;
      break;
    }
    out.bytes.insert(out.bytes.end(), row, row + src.row_bytes());
    ++out.rows;
  }
  return out;
}

// A cut file must be refused, not opened with its missing part filled in, which is what libjpeg
// does by default after a mere warning.
TEST(Open, TruncatedJpegIsADecodeFailure) {
  const auto noise = noise_ink;
  struct Case {
    const char* name;
    std::string whole;
  } cases[] = {
      {"baseline", *encode_jpeg(photo(300, 200), 90)},
      {"progressive", write_jpeg_with({JCS_RGB, JCS_YCbCr, false, true}, 300, 200, noise)},
      {"progressive CMYK", write_jpeg_with({JCS_CMYK, JCS_CMYK, true, true}, 300, 200, noise)},
  };
  // A baseline file missing only its end marker holds every row and opens.
  const std::string& baseline = cases[0].whole;
  // The last two bytes are the end marker, so no pixel data is lost by this cut.
  EXPECT_TRUE(decode_picture_bytes(as_bytes(baseline.substr(0, baseline.size() - 2)), "jpg"));
  for (const Case& c : cases) {
    // Shows first that the whole file opens, so the failures below come from the cut alone.
    ASSERT_TRUE(decode_picture_bytes(as_bytes(c.whole), "jpg")) << c.name;
    // Cuts early, in the middle and just before the end; the last one loses the end marker and a
    // few bytes of picture data.
    for (std::size_t keep : {c.whole.size() / 9, c.whole.size() / 2, c.whole.size() - 8}) {
      auto r = decode_picture_bytes(as_bytes(c.whole.substr(0, keep)), "jpg");
      ASSERT_FALSE(r) << c.name << " cut at " << keep;
      EXPECT_EQ(r.error(), "Couldn't decode: Premature end of JPEG file") << c.name << " cut at " << keep;
      // Row by row the rows stop before the end or at the last one (a progressive file is read
      // whole when it starts, so it fails then).
      auto rows = jpeg_rows(as_bytes(c.whole.substr(0, keep)));
      EXPECT_TRUE(!rows || collect(**rows).failed) << c.name << " cut at " << keep << ", row by row";
    }
  }
}

// Reading row by row must give the same bytes as the whole decode across subsampled, progressive,
// four-channel and grey files. The 301 x 199 case has odd sides, so its half-size chroma doesn't
// divide evenly at the right and bottom edges.
TEST(JpegRows, SameRowsAsTheWholeDecode) {
  const auto noise = noise_ink;
  Picture grey = blank_picture(97, 41, PixelLayout::Grey8);
  for (std::size_t i = 0; i < grey.data.size(); ++i) grey.data[i] = static_cast<std::uint8_t>(i * 7);
  struct Case {
    const char* name;
    std::string jpeg;
    PixelLayout layout;
  } cases[] = {
      {"baseline 4:4:4", *encode_jpeg(photo(300, 200), 90), PixelLayout::Rgb8},
      {"4:2:0", write_jpeg_with({JCS_RGB, JCS_YCbCr, false, false}, 301, 199, noise), PixelLayout::Rgb8},
      {"progressive", write_jpeg_with({JCS_RGB, JCS_YCbCr, false, true}, 300, 200, noise), PixelLayout::Rgb8},
      {"YCCK, Adobe inverted", write_jpeg_with({JCS_CMYK, JCS_YCCK, true, false}, 64, 33, noise), PixelLayout::Rgb8},
      {"CMYK, plain, progressive", write_jpeg_with({JCS_CMYK, JCS_CMYK, false, true}, 64, 33, noise), PixelLayout::Rgb8},
      {"grey", *encode_jpeg(grey, 80), PixelLayout::Grey8},
  };
  for (const Case& c : cases) {
    const auto bytes = as_bytes(c.jpeg);
    auto whole = decode_picture_bytes(bytes, "jpg");
    ASSERT_TRUE(whole) << c.name;
    auto rows = jpeg_rows(bytes);
    ASSERT_TRUE(rows) << c.name << ": " << rows.error();
    EXPECT_EQ((*rows)->layout(), c.layout) << c.name;
    EXPECT_EQ((*rows)->width(), whole->picture.width) << c.name;
    EXPECT_EQ((*rows)->height(), whole->picture.height) << c.name;
    const CollectedRows got = collect(**rows);
    EXPECT_FALSE(got.failed) << c.name;
    // Compared inside EXPECT_TRUE, so a mismatch names the case without printing the pixel
    // vectors.
    EXPECT_TRUE(whole->picture.data == got.bytes) << c.name;
    // A source that has given its last row must answer null again, not repeat a row or fail in
    // another way.
    EXPECT_EQ((*rows)->next_row(), nullptr) << c.name << ": a row past the end";
  }
}

TEST(JpegRows, TheHeaderIsCheckedBeforeAnyRow) {
  // The first input has JPEG opening bytes but no usable header, the second is a sound PNG; both
  // must be refused when the reader is set up.
  EXPECT_FALSE(jpeg_rows(as_bytes(std::string("\xFF\xD8\xFF\xE0 not a jpeg"))));
  EXPECT_FALSE(jpeg_rows(as_bytes(*encode_png(solid(4, 4, 1, 2, 3)))));
  // Past the ceiling from the header alone: 40000 x 40000 RGB.
  std::string huge = *encode_jpeg(photo(16, 16), 90);
  // Finds the baseline frame header. After the marker come two bytes of length and one of
  // precision, so height is at offset 5 and width at 7, high byte first.
  const std::size_t sof = huge.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  huge[sof + 5] = static_cast<char>(40000 >> 8);
  huge[sof + 6] = static_cast<char>(40000 & 0xFF);
  huge[sof + 7] = static_cast<char>(40000 >> 8);
  huge[sof + 8] = static_cast<char>(40000 & 0xFF);
  auto refused = jpeg_rows(as_bytes(huge));
  ASSERT_FALSE(refused);
  // 40000 * 40000 * 3 bytes is 4.8 GB, far over the limit, so the refusal has to come when the
  // header is read and not from a failed allocation.
  EXPECT_NE(refused.error().find("too large"), std::string::npos) << refused.error();
}

// Rows that fail after `good` of them.
class FailingRows final : public RowSource {
 public:
  // The base class is built first, so row_bytes() is already valid when it sizes the row. The one
  // row holds scattered values and is handed out again each time.
  FailingRows(std::uint32_t w, std::uint32_t h, std::uint32_t good)
      : RowSource(w, h, PixelLayout::Rgb8), row_(row_bytes()), good_(good) {
    for (std::size_t i = 0; i < row_.size(); ++i) row_[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
  }
  // With good_ at 1 the first call gives the row and the second gives null; with 0 the first call
  // already fails.
  const std::uint8_t* next_row() override { return given_++ < good_ ? row_.data() : nullptr; }

 private:
  std::vector<std::uint8_t> row_;
  std::uint32_t good_, given_ = 0;
};

TEST(JpegRows, EncoderStopsCleanlyWhenItsRowsFail) {
  // The later cuts come after the encoder's output has grown several times.
  for (std::uint32_t good : {0u, 1u, 700u, 1499u}) {
    FailingRows rows(1500, 1500, good);
    auto r = encode_jpeg_rows(rows, 95);
    ASSERT_FALSE(r) << good;
    // The text is the full message for the user, and the cause is the same reason without the
    // opening words.
    EXPECT_EQ(r.error().text, "Couldn't compress: the picture's rows could not be read") << good;
    EXPECT_EQ(r.error().cause, "the picture's rows could not be read") << good;
  }
  // The same source with enough rows must succeed, which ties the failures above to the missing
  // rows and not to the source itself.
  FailingRows whole(1500, 1500, 1500);
  auto r = encode_jpeg_rows(whole, 95);
  ASSERT_TRUE(r) << r.error();
  auto back = decode_picture_bytes(as_bytes(*r), "jpg");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->picture.width, 1500u);
  EXPECT_EQ(back->picture.height, 1500u);
}

// Reads TIFF forms our own writer doesn't make, written by ImageMagick from a gradient that is red
// at the top and blue at the bottom.
TEST(Open, TiffFromAnotherWriter) {
  TempDir dir;
  const std::string im = "/usr/bin/convert-im6.q16";
  if (!fs::exists(im)) GTEST_SKIP() << "ImageMagick is not installed";
  struct Case {
    std::vector<std::string> args;
    std::uint32_t w, h;
  } cases[] = {
      {{"-define", "tiff:tile-geometry=16x16"}, 40, 30},  // tiled, 16-bit: libtiff's RGBA reader
      {{"-type", "palette"}, 40, 30},                     // palette: the same reader
      {{"-orient", "RightTop"}, 30, 40},                  // orientation 6 applied by us
      {{"-compress", "lzw"}, 40, 30},                     // compressed strips: the direct reader
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {im, "-size", "40x30", "gradient:red-blue"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back((dir / "t.tif").string());
    ASSERT_TRUE(run_tool(argv));
    auto t = open_picture(dir / "t.tif");
    ASSERT_TRUE(t) << c.args[0] << ": " << t.error();
    EXPECT_EQ(t->format, PictureFormat::Tiff);
    ASSERT_EQ(t->picture.width, c.w) << c.args[1];
    ASSERT_EQ(t->picture.height, c.h) << c.args[1];
    // Brings the different sample sizes and layouts to one form, so the same colour limits serve
    // every case.
    const Picture rgba = to_rgba8(t->picture);
    // The red end of the gradient is the stored top row: at the top, or at the right once turned.
    const std::uint8_t* red = c.w == 30 ? px(rgba, 29, 5) : px(rgba, 5, 0);
    // A width of 30 marks the turned case, where the stored bottom row has become the left column;
    // otherwise it is still row 29.
    const std::uint8_t* blue = c.w == 30 ? px(rgba, 0, 5) : px(rgba, 5, 29);
    EXPECT_GT(red[0], 200) << c.args[1];
    EXPECT_LT(red[2], 60) << c.args[1];
    EXPECT_GT(blue[2], 200) << c.args[1];
  }
}

// Floating-point TIFFs, which libtiff's RGBA reader refuses ("can not handle images with 64-bit
// samples"): read as stored and judged against ImageMagick's own reading of the same file.
TEST(Open, FloatTiffFromAnotherWriter) {
  TempDir dir;
  const std::string im = "/usr/bin/convert-im6.q16";
  if (!fs::exists(im)) GTEST_SKIP() << "ImageMagick is not installed";
  // The layout is the one the reader must give: half, single and double precision, and grey too,
  // arrive as 32-bit float RGB, and the case with alpha as RGBA. Tiled files and files with
  // separate colour planes are covered as well.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    PixelLayout layout;
  } cases[] = {
      {"rgb64", {"-depth", "64"}, PixelLayout::RgbF32},
      {"rgb32", {"-depth", "32"}, PixelLayout::RgbF32},
      {"rgb16", {"-depth", "16"}, PixelLayout::RgbF32},
      {"grey64", {"-colorspace", "gray", "-depth", "64"}, PixelLayout::RgbF32},
      {"alpha64", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "40%", "+channel", "-depth", "64"},
       PixelLayout::RgbaF32},
      {"tiled32", {"-define", "tiff:tile-geometry=16x16", "-depth", "32"}, PixelLayout::RgbF32},
      {"planes64", {"-interlace", "plane", "-depth", "64"}, PixelLayout::RgbF32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (c.name + ".tif");
    // The quantum setting makes ImageMagick store floating-point samples; without it the depth
    // alone would give integers.
    std::vector<std::string> argv = {im, "-size", "40x30", "gradient:red-blue", "-define", "quantum:format=floating-point"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(file.string());
    core::ProcessSpec make;
    make.argv = argv;
    make.timeout = std::chrono::seconds(60);
    ASSERT_TRUE(core::run_process(make));  // it warns of a tag it doesn't know and exits 1, the file made
    ASSERT_TRUE(fs::exists(file));
    // ImageMagick reads the same file and writes bare 8-bit RGBA to its output, 40 * 30 * 4 = 4800
    // bytes, in the same order as our converted picture.
    const auto judged = run_tool({im, file.string(), "-depth", "8", "rgba:-"});
    ASSERT_TRUE(judged);
    ASSERT_EQ(judged->size(), 40u * 30u * 4u);

    auto t = open_picture(file);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->format, PictureFormat::Tiff);
    EXPECT_EQ(t->picture.layout, c.layout);
    ASSERT_EQ(t->picture.width, 40u);
    ASSERT_EQ(t->picture.height, 30u);
    const Picture rgba = to_rgba8(t->picture);
    int worst = 0;
    for (std::size_t i = 0; i < judged->size(); ++i) {
      // The character is made unsigned before the subtraction, since a sample above 127 could
      // otherwise count as negative. The largest single difference is kept, so one bad pixel can't
      // be averaged away.
      worst = std::max(worst, std::abs(int(rgba.data[i]) - int(static_cast<std::uint8_t>((*judged)[i]))));
    }
    // Two steps of 255 leave room for the two programs rounding floating-point samples
    // differently.
    EXPECT_LE(worst, 2);
  }
}

}  // namespace
}  // namespace ostl::images
