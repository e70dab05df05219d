/*
 * Checks picture conversion from the option JSON through to the files on disk: output names, error
 * texts, pixel fidelity, reduced-scale JPEG decoding, the search for a byte budget and the
 * parallel pool. Tests that convert files write a generated picture into their own TempDir, run
 * convert_one_image or convert_pictures_parallel on it, and reopen the path in the result with
 * open_picture. Expected output names depend on what earlier conversions left in the same
 * directory, so the order of cases within a test matters. The quality search is run against model
 * encoders whose sizes are known in advance, which lets the exact probes be checked.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <set>

#include "images/budget.hpp"
#include "images/pixel_budget.hpp"
#include <cmath>
#include <thread>
#include "images/images.hpp"
#include "images/test_support.hpp"
#include "runner/tool_tree.hpp"

namespace ostl::images {
namespace {

using namespace testing;
using Json = nlohmann::ordered_json;

TEST(ImageOptionsJson, ReadsAndRefuses) {
  auto ok = [](const char* text) { return image_options_from_json(Json::parse(text)); };
  auto minimal = ok(R"({"format":"png","quality":85})");
  ASSERT_TRUE(minimal);
  // With only format and quality given, the optional settings have to be absent, not zero: a
  // target_bytes of 0 is a real request, which the budget test expects to fail.
  EXPECT_FALSE(minimal->max_width || minimal->target_bytes || minimal->scale || minimal->crop || minimal->pad ||
               minimal->transform || minimal->effect || minimal->tag);
  // The refusals pin the ranges: quality is an integer that must be present, so 85.0, -1 and 300
  // fail while 0 passes. 4294967296 is one past the largest 32-bit width, whereas the largest
  // 64-bit targetBytes is accepted. Null counts as absent and unknown keys are ignored. "PNG"
  // passes because the format name is not checked at this stage; the conversion refuses it later.
  // In the array form quality sits third, so two elements are too few.
  struct Case {
    const char* json;
    bool accepted;
  } cases[] = {
      {R"({"quality":85})", false},
      {R"({"format":"png"})", false},
      {R"({"format":"png","quality":300})", false},
      {R"({"format":"png","quality":85.0})", false},
      {R"({"format":"png","quality":-1})", false},
      {R"({"format":"png","quality":0})", true},
      {R"({"format":"png","quality":85,"scale":1})", true},
      {R"({"format":"png","quality":85,"crop":[1]})", false},
      {R"({"format":"png","quality":85,"crop":[1,2,3]})", false},
      {R"({"format":"png","quality":85,"crop":[0,9]})", true},
      {R"({"format":"png","quality":85,"maxWidth":null,"other":1})", true},
      {R"({"format":"PNG","quality":85})", true},
      {R"({"format":7,"quality":85})", false},
      {R"({"format":"png","quality":85,"targetBytes":18446744073709551615})", true},
      {R"({"format":"png","quality":85,"maxWidth":4294967296})", false},
      {R"(["png",null,85])", true},
      {R"(["png",null])", false},
      {R"(["png",1920,85,null,"rot90"])", true},
  };
  for (const Case& c : cases) EXPECT_EQ(bool(ok(c.json)), c.accepted) << c.json;
  // The array form is positional: index 1 is the width, 4 the transform, 5 the scale and 9 the
  // tag, and a null holds the place of a setting left out.
  auto arr = ok(R"(["jpg",1920,85,null,"rot90",0.5,[1,1],null,"bw","t"])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->max_width, 1920u);
  EXPECT_EQ(arr->transform, "rot90");
  EXPECT_FLOAT_EQ(*arr->scale, 0.5f);
  EXPECT_EQ(arr->tag, "t");
  ConvertResult r{"in.png", std::nullopt, "bad", 10, 0};
  // The dump is compared as text, so key names and their order are part of what is checked, and a
  // missing output must appear as null instead of being dropped.
  EXPECT_EQ(convert_result_json(r).dump(), R"({"input":"in.png","output":null,"error":"bad","bytesBefore":10,"bytesAfter":0})");
  EXPECT_EQ(convert_results_json({}).dump(), "[]");
}

TEST(Convert, FormatsNamesAndErrors) {
  TempDir dir;
  // Zero alpha over a colour lets one pixel tell apart the formats that keep transparency from
  // those that must be flattened onto white.
  Picture alpha = solid(30, 20, 0, 0, 255, 0);  // fully transparent
  write_file(dir / "photo.png", *encode_png(alpha));
  const std::string in = (dir / "photo.png").string();
  // Rows depend on the ones before them, since outputs stay in the directory. "png" would land on
  // the input itself and becomes "photo (copy).png"; "jpeg" also writes .jpg, finds photo.jpg
  // taken by the row before and becomes "photo (2).jpg"; "same" keeps PNG and is the second copy.
  // Format names are matched exactly, so "PNG" and "tif" fail.
  struct Case {
    std::string format;
    std::string want_name;  // empty: fails
    std::string error;
  } cases[] = {
      {"png", "photo (copy).png", ""},   {"jpg", "photo.jpg", ""},      {"jpeg", "photo (2).jpg", ""},
      {"gif", "photo.gif", ""},          {"webp", "photo.webp", ""},    {"tiff", "photo.tiff", ""},
      {"bmp", "photo.bmp", ""},          {"ico", "photo.ico", ""},      {"tga", "photo.tga", ""},
      {"same", "photo (copy 2).png", ""}, {"PNG", "", "Unknown output format: PNG"},
      {"tif", "", "Unknown output format: tif"}, {"", "", "Unknown output format: "},
  };
  for (const Case& c : cases) {
    ConvertResult r = convert_one_image(in, image_options_for_format(c.format));
    EXPECT_EQ(r.input, in);
    // The input's size is reported even when the format is refused, so this check comes before the
    // split between failing and succeeding rows.
    EXPECT_EQ(r.bytes_before, fs::file_size(dir / "photo.png"));
    if (c.want_name.empty()) {
      EXPECT_FALSE(r.output) << c.format;
      EXPECT_EQ(r.error, c.error) << c.format;
      EXPECT_EQ(r.bytes_after, 0u);
      continue;
    }
    ASSERT_TRUE(r.output) << c.format << ": " << r.error.value_or("");
    EXPECT_EQ(fs::path(*r.output).filename().string(), c.want_name) << c.format;
    EXPECT_EQ(r.bytes_after, fs::file_size(*r.output));
    auto back = open_picture(*r.output);
    ASSERT_TRUE(back) << c.format;
    const Picture rgba = to_rgba8(back->picture);
    // Transparent stays transparent where the format carries alpha, else turns white.
    const bool keeps_alpha = c.format != "jpg" && c.format != "jpeg" && c.format != "bmp";
    if (keeps_alpha) {
      EXPECT_EQ(rgba.data[3], 0) << c.format;
    } else {
      // The threshold of 250 rather than 255 leaves room for JPEG loss around white.
      EXPECT_GE(rgba.data[0], 250) << c.format;
    }
  }
  // The icon is fitted within 256 x 256.
  struct Ico {
    // Columns are the input size and the expected icon size. 1000 x 500 is scaled by 0.256 to 256
    // x 128. For 256 x 300 the height is the limit: 256 * 256 / 300 = 218.45, which gives 218.
    // Pictures that already fit are not enlarged.
    std::uint32_t w, h, ow, oh;
  } icons[] = {{1000, 500, 256, 128}, {256, 300, 218, 256}, {200, 100, 200, 100}, {256, 256, 256, 256}};
  for (const Ico& i : icons) {
    // The input is overwritten on each pass while the earlier icons stay, so the result has to be
    // read through r.output and not through a fixed name.
    write_file(dir / "big.png", *encode_png(blank_picture(i.w, i.h, PixelLayout::Rgb8)));
    ConvertResult r = convert_one_image((dir / "big.png").string(), image_options_for_format("ico"));
    ASSERT_TRUE(r.output);
    auto back = open_picture(*r.output);
    EXPECT_EQ(back->picture.width, i.ow);
    EXPECT_EQ(back->picture.height, i.oh);
  }
  ConvertResult missing = convert_one_image((dir / "nope.png").string(), image_options_for_format("png"));
  EXPECT_EQ(missing.bytes_before, 0u);
  // Only the prefix is compared, because the rest of the message is the system's own error text.
  EXPECT_TRUE(missing.error->starts_with("Couldn't open file: "));
  // An encoder failure leaves no file behind.
  write_file(dir / "wide.png", *encode_png(blank_picture(70000, 1, PixelLayout::Grey8)));
  // GIF stores its sides in 16 bits, so a width of 70,000 is above the 65,535 it can hold and the
  // encoder has to refuse it.
  ConvertResult wide = convert_one_image((dir / "wide.png").string(), image_options_for_format("gif"));
  EXPECT_EQ(wide.error, "Couldn't save: The Image's dimensions are either too small or too large");
  EXPECT_FALSE(fs::exists(dir / "wide.gif"));
  // Looks for leftover temporary files from every conversion above, the failed one included.
  for (auto& e : fs::directory_iterator(dir.path())) EXPECT_FALSE(e.path().filename().string().ends_with(".tmp"));
}

// Peak signal-to-noise ratio in decibels over the raw bytes. The loop runs over a's length and
// indexes b with it, so both pictures must have the same size and layout; the caller asserts the
// sizes first. A mean squared error of 1 gives about 48.1 dB.
double psnr(const Picture& a, const Picture& b) {
  double se = 0;
  for (std::size_t i = 0; i < a.data.size(); ++i) se += std::pow(double(a.data[i]) - double(b.data[i]), 2);
  // Identical pictures would divide by zero below, so they get a fixed high score instead.
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(a.data.size()) / se);
}

// A JPEG that is shrunk is decoded at the smallest DCT scale (M/8) that gives the target's size
// or 1.5 times it, read in the upright sides; the edits bring it to the size they compute from the
// whole picture, within a small distance of the full decode's result.
TEST(Convert, ShrinksDecodeJpegsAtAReducedScale) {
  TempDir dir;
  // Smooth shading under soft detail, as in a photo: the scaled inverse DCT and the resize's cubic
  // filter part ways only on detail at the pixel scale (per-pixel noise gives 25 to 35 dB).
  auto shaded = [](std::uint32_t w, std::uint32_t h) {
    Picture p = blank_picture(w, h, PixelLayout::Rgb8);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* d = p.data.data() + (std::size_t{y} * w + x) * 3;
        const double ripple = 40 * std::sin(x / 9.0) * std::cos(y / 13.0);
        // The sum runs from about -10 to 270, and converting a double outside the range of uint8_t
        // is undefined, hence the clamp before the cast.
        d[0] = static_cast<std::uint8_t>(std::clamp(x * 200.0 / w + ripple + 30, 0.0, 255.0));
        d[1] = static_cast<std::uint8_t>(std::clamp(y * 200.0 / h - ripple + 30, 0.0, 255.0));
        d[2] = static_cast<std::uint8_t>(std::clamp(128 + 60 * std::sin((x + y) / 17.0), 0.0, 255.0));
      }
    return p;
  };
  const std::string wide = *encode_jpeg(shaded(1000, 800), 92), tall = *encode_jpeg(shaded(1000, 400), 92);
  // The second file is stored 1000 x 400 and turned upright to 400 x 1000 by its orientation.
  write_file(dir / "wide.jpg", wide);
  // The first two bytes are the JPEG start marker. The EXIF segment has to follow it directly, so
  // the file is cut there and rejoined around it.
  write_file(dir / "tall.jpg", tall.substr(0, 2) + exif_app1(6) + tall.substr(2));
  struct Case {
    const char* file;
    std::optional<std::uint32_t> max_width;
    std::optional<float> scale;
    std::uint32_t want_w, want_h;
    // To 50 wide, 1.5 times is 75, and the smallest scale, 1/8, already gives 125. To 400 the goal
    // is 600: 4/8 gives 500, too small and not an exact hit, so 5/8 gives 625. To 500 and 750, 4/8
    // and 6/8 hit exactly and need no margin. To 900 neither rule is met below full size, so 1000
    // is decoded. The tall file counts its upright width of 400, where 2/8 and 3/8 hit 100 and
    // 150.
    std::uint32_t decoded_w;  // upright width of the scaled decode
  } cases[] = {
      {"wide.jpg", 50, std::nullopt, 50, 40, 125},    {"wide.jpg", 24, std::nullopt, 24, 19, 125},
      {"wide.jpg", std::nullopt, 0.05f, 50, 40, 125}, {"wide.jpg", std::nullopt, 0.5f, 500, 400, 500},
      {"wide.jpg", 400, std::nullopt, 400, 320, 625}, {"wide.jpg", 750, std::nullopt, 750, 600, 750},
      {"wide.jpg", 900, std::nullopt, 900, 720, 1000}, {"tall.jpg", 100, std::nullopt, 100, 250, 100},
      {"tall.jpg", 150, std::nullopt, 150, 375, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} to {}", c.file, c.want_w));
    ImageOptions o = image_options_for_format("png");
    o.max_width = c.max_width;
    o.scale = c.scale;
    // The decoder asks for the target through the same options the edits use, so both agree on the
    // final size.
    const ShrinkTarget shrink = [&o](std::uint32_t w, std::uint32_t h) { return shrink_size(w, h, o); };
    auto scaled = open_picture(dir / c.file, shrink);
    auto whole = open_picture(dir / c.file);
    ASSERT_TRUE(scaled && whole);
    // The full size must be that of the unreduced picture even though fewer pixels were decoded.
    EXPECT_EQ(scaled->full_width, whole->picture.width);
    EXPECT_EQ(scaled->full_height, whole->picture.height);
    EXPECT_EQ(scaled->picture.width, c.decoded_w);
    // The full sides are handed over because the raster is already reduced. Without them a scale
    // of 0.05 would be taken of 125 pixels and give about 6, not the 50 it gives of 1000.
    const Picture a = apply_picture_edits(std::move(scaled->picture), o, true, scaled->full_width, scaled->full_height);
    const Picture b = apply_picture_edits(std::move(whole->picture), o, true);
    ASSERT_EQ(a.width, c.want_w);
    ASSERT_EQ(a.height, c.want_h);
    ASSERT_EQ(b.width, c.want_w);
    ASSERT_EQ(b.height, c.want_h);
    // 38 dB allows a mean squared error of about 10, or roughly 3 levels per sample.
    EXPECT_GT(psnr(a, b), 38.0);
    // Runs the same options through the whole conversion, to show that the reduced decode is
    // joined up correctly there too.
    ConvertResult r = convert_one_image((dir / c.file).string(), o);
    ASSERT_TRUE(r.output) << *r.error;
    auto out = open_picture(*r.output);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->picture.width, c.want_w);
    EXPECT_EQ(out->picture.height, c.want_h);
    // Several cases share one input name, so each output is removed to leave its name free for the
    // next.
    fs::remove(*r.output);
  }
}

// Fully transparent pixels carry no colour into a PNG; the visible pixels are kept exactly.
TEST(Convert, PngDropsTheColourOfTransparentPixels) {
  Picture p = coordinate_picture(64, 32);
  // Pixels take 4 bytes, so a step of 8 clears the alpha of every second pixel and leaves its
  // neighbour untouched for comparison.
  for (std::size_t i = 0; i < p.data.size(); i += 8) p.data[i + 3] = 0;
  auto png = encode_png(p);
  ASSERT_TRUE(png);
  auto back = decode_picture_bytes({reinterpret_cast<const std::uint8_t*>(png->data()), png->size()}, "png");
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->picture.data.size(), p.data.size());
  for (std::size_t i = 0; i < p.data.size(); i += 4) {
    if (p.data[i + 3] == 0) {
      // A hidden pixel has to come back as white with zero alpha, whatever colour it had before.
      EXPECT_EQ(std::vector<int>(back->picture.data.begin() + i, back->picture.data.begin() + i + 4),
                (std::vector<int>{255, 255, 255, 0}));
    } else {
      ASSERT_TRUE(std::equal(p.data.begin() + i, p.data.begin() + i + 4, back->picture.data.begin() + i)) << i;
    }
  }
}

TEST(Convert, SixteenBitStaysAndQualityClamped) {
  TempDir dir;
  Picture g = blank_picture(9, 9, PixelLayout::Grey16);
  // The values reach 80 * 800 = 64,000, so they fit 16 bits, and their low bytes vary, so a detour
  // through 8 bits would show up in the byte comparison below.
  for (std::size_t i = 0; i < 81; ++i) g.samples<std::uint16_t>()[i] = static_cast<std::uint16_t>(i * 800);
  write_file(dir / "g.png", *encode_png(g));
  for (const char* f : {"png", "tiff"}) {
    ConvertResult r = convert_one_image((dir / "g.png").string(), image_options_for_format(f));
    ASSERT_TRUE(r.output);
    auto back = open_picture(*r.output);
    EXPECT_EQ(back->picture.layout, PixelLayout::Grey16) << f;
    EXPECT_EQ(back->picture.data, g.data) << f;
  }
  write_file(dir / "p.png", *encode_png(photo(64, 48)));
  ImageOptions q0 = image_options_for_format("jpg");
  q0.quality = 0;
  ImageOptions q1 = q0;
  q1.quality = 1;
  ConvertResult a = convert_one_image((dir / "p.png").string(), q0);
  ConvertResult b = convert_one_image((dir / "p.png").string(), q1);
  // Quality 0 is raised to 1, so both files must match byte for byte. They can be compared because
  // the second conversion gets a new name instead of replacing the first.
  EXPECT_EQ(read_file(*a.output), read_file(*b.output));
}

// ---- the byte-budget search ----

TEST(Budget, OutputsFitAndEdgeCases) {
  TempDir dir;
  write_file(dir / "p.png", *encode_png(photo(600, 400)));
  const std::string in = (dir / "p.png").string();
  // Budgets are set relative to the size at quality 90, so they run from far more than enough down
  // to a fortieth, whatever size the encoder produces.
  const std::size_t q90 = encode_jpeg(photo(600, 400), 90)->size();
  for (std::uint64_t budget : {std::uint64_t{q90} * 10, std::uint64_t{q90} / 2, std::uint64_t{q90} / 6,
                               std::uint64_t{q90} / 40, std::uint64_t{3000}}) {
    // WebP is asked for, yet a budget makes the output a JPEG, as the extension check below shows.
    ImageOptions o = image_options_for_format("webp");
    o.target_bytes = budget;
    ConvertResult r = convert_one_image(in, o);
    ASSERT_TRUE(r.output) << budget << ": " << r.error.value_or("");
    EXPECT_TRUE(r.output->ends_with(".jpg"));
    EXPECT_LE(fs::file_size(*r.output), budget);
    if (budget > q90) {
      // When the budget exceeds the size at quality 90, the output must be exactly that encode,
      // with no further loss and no higher quality.
      EXPECT_EQ(read_file(*r.output), *encode_jpeg(to_rgb8_flat(photo(600, 400)), 90));
    }
  }
  ImageOptions zero = image_options_for_format("jpg");
  // A budget of 0 is set, not absent, so it has to fail instead of being read as no limit.
  zero.target_bytes = 0;
  EXPECT_EQ(convert_one_image(in, zero).error, "Couldn't get it that small");
  write_file(dir / "thin.png", *encode_png(photo(50, 2000)));
  ImageOptions tiny = image_options_for_format("jpg");
  // Where no acceptable encode fits, the conversion must report failure and not write a file above
  // the budget.
  tiny.target_bytes = 100;
  EXPECT_EQ(convert_one_image((dir / "thin.png").string(), tiny).error, "Couldn't get it that small");
  // A JPEG given a budget and no tag gets "copy" in its name.
  write_file(dir / "c.jpg", *encode_jpeg(photo(40, 40), 90));
  ImageOptions big = image_options_for_format("jpg");
  big.target_bytes = 1'000'000;
  EXPECT_EQ(fs::path(*convert_one_image((dir / "c.jpg").string(), big).output).filename(), "c (copy).jpg");
}

TEST(Budget, ProbeSequenceWithAModelEncoder) {
  // A model whose size grows by four times from quality 35 to 90, geometrically.
  auto model = [](double s35) {
    // s35 is captured by value because the returned encoder outlives the call that made it.
    return [s35](int q) -> std::expected<std::string, std::string> {
      // At quality 35 the exponent is 0 and the size is s35; at 90 it is 1 and the size is four
      // times that.
      return std::string(static_cast<std::size_t>(s35 * std::pow(4.0, (q - 35) / 55.0)), 'x');
    };
  };
  // Sizes are for s35 = 100,000. A budget of 100,000 / 0.96 is 96 % filled by quality 35 itself,
  // so nothing is probed. For 399,999 the estimate rounds to 90, but the expected probe is 89,
  // whose size of about 390,000 fits within 5 %. For 120,000, ln 1.2 / ln 4 = 0.13 of the 55 steps
  // leads to 42.
  struct Case {
    double s35, budget;
    std::vector<int> probes;
  } cases[] = {
      // The worked example: t = ln 2 / ln 4 = 0.5, q = 62.5 -> 63.
      {100000, 200000, {63, 62}},  // 63 gives 202,540: too big; 62 gives 197,500: within 5 %
      {100000, 100000 / 0.96, {}},      // quality 35 is already within 5 %
      {100000, 399999, {89}},
      {100000, 120000, {42}},  // 119,290 fits and is within 5 %
  };
  for (const Case& c : cases) {
    std::vector<int> probed;
    // The encode at quality 35 is passed in ready-made, which is why 35 is absent from the probe
    // lists. The 4.0 is the growth from quality 35 to 90 that the model really has.
    auto best = search_quality(c.budget, std::string(static_cast<std::size_t>(c.s35), 'x'), 4.0, model(c.s35), &probed);
    ASSERT_TRUE(best);
    EXPECT_EQ(probed, c.probes) << c.budget;
    EXPECT_LE(best->size(), c.budget);
    EXPECT_LE(probed.size(), 6u);
  }
  // Never more than six probes, and failures of the encoder pass through.
  std::vector<int> probed;
  // The size jumps from 10 to 1000 at quality 36, so estimates from smooth growth keep missing and
  // the cap on probes has to end the search. A result is still expected, since the quality 35
  // encode fits.
  auto stubborn = [](int q) -> std::expected<std::string, std::string> { return std::string(q < 36 ? 10 : 1000, 'x'); };
  EXPECT_TRUE(search_quality(500, std::string(10, 'x'), 100.0, stubborn, &probed));
  EXPECT_LE(probed.size(), 6u);
  // Ten bytes are far from 95 % of the budget of 500, so the search has to call the encoder and
  // meets its error.
  auto broken = [](int) -> std::expected<std::string, std::string> { return std::unexpected(std::string("Couldn't compress: x")); };
  EXPECT_EQ(search_quality(500, std::string(10, 'x'), 100.0, broken).error(), "Couldn't compress: x");
}

// ---- the pool ----

TEST(Pool, SixteenCopiesAtOnceGiveDistinctFiles) {
  TempDir dir;
  write_file(dir / "one.png", *encode_png(photo(200, 150)));
  std::vector<std::string> paths(16, (dir / "one.png").string());
  // A text file in the middle shows that one failure leaves its neighbours alone and that results
  // keep the order of the inputs.
  paths.insert(paths.begin() + 5, (dir / "notes.txt").string());
  write_file(dir / "notes.txt", "hello");
  std::mutex m;
  std::vector<std::size_t> seen;
  PixelBudget budget;
  auto results = convert_pictures_parallel(paths, image_options_for_format("webp"), budget, [&](std::size_t d, std::size_t n) {
    // Progress may be reported from several workers at once, and both seen and the checks are
    // shared, so the callback locks.
    std::lock_guard g(m);
    EXPECT_EQ(n, 17u);
    seen.push_back(d);
  });
  ASSERT_EQ(results.size(), 17u);
  std::set<std::string> outputs;
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].input, paths[i]);
    if (i == 5) {
      EXPECT_FALSE(results[i].output);
      EXPECT_TRUE(results[i].error->starts_with("Not a picture Ostrolune can open (")) << *results[i].error;
      continue;
    }
    ASSERT_TRUE(results[i].output) << results[i].error.value_or("");
    outputs.insert(*results[i].output);
    EXPECT_TRUE(open_picture(*results[i].output));
  }
  // The set drops duplicates, so 16 entries mean that no two workers claimed the same name for the
  // same input.
  EXPECT_EQ(outputs.size(), 16u);
  std::vector<std::size_t> sorted = seen;
  // Calls may arrive out of order, so the counts are sorted first; each value from 1 to 17 must
  // then occur exactly once.
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], i + 1);
  EXPECT_EQ(sorted.size(), 17u);
  // All reservations must be given back by the time the call returns, the one for the failed input
  // included.
  EXPECT_EQ(budget.in_flight(), 0u);

  std::size_t calls = 0;
  EXPECT_TRUE(convert_pictures_parallel({}, image_options_for_format("png"), budget, [&](std::size_t, std::size_t) { ++calls; })
                  .empty());
  // An empty list must return at once without reporting progress.
  EXPECT_EQ(calls, 0u);
}

TEST(Pool, PixelBudgetBoundsWhatIsInFlight) {
  TempDir dir;
  write_file(dir / "p.png", *encode_png(photo(300, 200)));
  // Each picture reserves twice its 180,000 raster bytes; a budget of 400,000 lets one run at a time.
  PixelBudget budget(400'000);
  std::atomic<std::uint64_t> peak{0};
  std::atomic<bool> running{true};
  std::thread sampler([&] {
    while (running) {
      // The read and the store are separate steps, which is enough because only this thread writes
      // peak.
      peak = std::max<std::uint64_t>(peak, budget.in_flight());
      std::this_thread::yield();
    }
  });
  std::vector<std::string> paths(8, (dir / "p.png").string());
  auto results = convert_pictures_parallel(paths, image_options_for_format("png"), budget);
  // Must be cleared before the join, or the sampler would loop on and the join would not return.
  running = false;
  sampler.join();
  for (auto& r : results) EXPECT_TRUE(r.output);
  // A peak above zero shows that the sampler saw work in flight, so the upper bound below was
  // really put to the test.
  EXPECT_GT(peak.load(), 0u);
  EXPECT_LE(peak.load(), 400'000u);
}

}  // namespace
}  // namespace ostl::images
