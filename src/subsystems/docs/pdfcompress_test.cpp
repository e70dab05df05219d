/*
 * Checks the compression of pictures inside PDFs at two levels: whole runs of compress_pdfs over
 * PDFs written to a temporary folder, and recompress_pdf_images_worker over job lists built in
 * memory. The whole runs read the output back and look at the picture's stored bytes, size and
 * filter; the worker's JPEGs are compared with ones made from whole decoded pictures, or decoded
 * and sampled. Memory tests start this same program again as a child, hand it the input through an
 * environment variable and read the peak it prints. All pictures are computed, so no fixture files
 * are needed.
 */
#include "docs/pdftools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "core/process.hpp"
#include "core/resident_memory.hpp"
#include "docs/test_support.hpp"
#include "images/images.hpp"
#include "images/picture_pdf.hpp"

namespace ostl::docs {
namespace {

namespace fs = std::filesystem;
using test::expect_checked;

// An image XObject page with the given dictionary entries and stream bytes.
fs::path image_pdf(const test::TempDir& dir, const std::string& name, const std::string& dict, const std::string& data,
                   bool flate = false) {
  // Builds the smallest document that draws one picture: an empty PDF, one image stream, and one
  // page whose contents scale that picture to the full 100 x 100 page.
  QPDF q;
  q.emptyPDF();
  auto img = q.newStream(data);
  auto d = img.getDict();
  // The entries are copied as given and nothing is encoded to match them, so a test can name a
  // filter or a size that the data doesn't fit.
  for (auto& [k, v] : QPDFObjectHandle::parse(dict).getDictAsMap()) d.replaceKey(k, v);
  if (flate) img.replaceStreamData(data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 100 100] >>");
  auto res = QPDFObjectHandle::parse("<< /XObject << >> >>");
  // getKey hands back a handle to the same dictionary, so adding the picture here changes `res`
  // itself.
  res.getKey("/XObject").replaceKey("/Im0", img);
  page.replaceKey("/Resources", res);
  page.replaceKey("/Contents", q.newStream("q 100 0 0 100 0 0 cm /Im0 Do Q"));
  auto root = q.getRoot().getKey("/Pages");
  page.replaceKey("/Parent", root);
  // The empty document's page tree is filled by hand: the page needs its parent, and the parent
  // needs both the child and the matching count, or readers would see no page.
  root.replaceKey("/Kids", QPDFObjectHandle::newArray({q.makeIndirectObject(page)}));
  root.replaceKey("/Count", QPDFObjectHandle::newInteger(1));
  QPDFWriter w(q, (dir.path() / name).c_str());
  w.setCompressStreams(flate);
  // No decoding, and no compression unless asked for, so the picture's bytes reach the file
  // exactly as the test gave them and can be compared later.
  w.setDecodeLevel(qpdf_dl_none);
  w.write();
  return dir.path() / name;
}

// Sums up the first picture of a PDF as its stored bytes, size and filter, parted by bars, so that
// one string comparison covers all three and a test can match just the ending, such as
// "|2400x1600|/DCTDecode". The bytes are raw, with no filter undone. A PDF without a picture gives
// an empty string.
std::string image_raw(const fs::path& pdf) {
  QPDF q;
  q.processFile(pdf.c_str());
  for (auto obj : q.getAllObjects())
    if (obj.isStream() && obj.getDict().getKey("/Subtype").isNameAndEquals("/Image")) {
      auto b = obj.getRawStreamData();
      return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize()) + "|" +
             obj.getDict().getKey("/Width").unparse() + "x" + obj.getDict().getKey("/Height").unparse() + "|" +
             obj.getDict().getKey("/Filter").unparse();
    }
  return {};
}

// The first half follows one large photo through both strengths; the second runs pictures that
// must be passed over and checks that their samples survive.
TEST(CompressPdfs, EligiblePicturesShrinkOthersStayByteIdentical) {
  test::TempDir dir;
  // A noisy 3000 x 2000 photo stored at quality 100.
  auto pic = images::blank_picture(3000, 2000, images::PixelLayout::Rgb8);
  // Multiplying the index by a large odd number and keeping bits 24 to 31 gives noise that repeats
  // on each run. Noise at quality 100 makes a very long JPEG, so the smaller one is bound to be
  // shorter and kept.
  for (std::size_t i = 0; i < pic.data.size(); ++i) pic.data[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
  const std::string jpeg = *images::encode_jpeg(pic, 100);
  const auto photo = image_pdf(dir, "photo.pdf",
                               "<< /Type /XObject /Subtype /Image /Width 3000 /Height 2000 /ColorSpace /DeviceRGB "
                               "/BitsPerComponent 8 /Filter /DCTDecode >>",
                               jpeg);
  auto made = compress_pdfs(std::span(&photo, 1), false);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->created.at(0).filename(), "photo (compressed).pdf");
  EXPECT_THAT(made->message, ::testing::StartsWith("Compressed: "));
  expect_checked(made->created[0]);
  // The normal strength limits the longer side to 2400: 3000 becomes 2400, a ratio of 0.8, and
  // 2000 becomes 1600.
  EXPECT_THAT(image_raw(made->created[0]), ::testing::EndsWith("|2400x1600|/DCTDecode"));
  // A second PDF program has to draw the page without a word on its error output, which shows that
  // the new dictionary and the new data agree.
  EXPECT_EQ(test::run({"pdftoppm", "-r", "5", "-png", made->created[0].string(), (dir.path() / "r").string()}).err, "");
  auto strong = compress_pdfs(std::span(&photo, 1), true);
  // The strong setting limits the longer side to 1600: 2000 x 1600 / 3000 is 1066.67, which rounds
  // to 1067.
  EXPECT_THAT(image_raw(strong->created.at(0)), ::testing::EndsWith("|1600x1067|/DCTDecode"));
  EXPECT_EQ(strong->created[0].filename(), "photo (small).pdf");

  // Ineligible pictures: each comes out with the same stored bytes.
  const std::string rgb(30 * 20 * 3, '\x7f');
  struct Case {
    std::string name, dict, data;
  } cases[] = {
      {"mask", "<< /Subtype /Image /Width 30 /Height 20 /ImageMask true /BitsPerComponent 8 /ColorSpace /DeviceGray >>", rgb},
      {"bits16", "<< /Subtype /Image /Width 30 /Height 20 /BitsPerComponent 16 /ColorSpace /DeviceRGB >>", rgb + rgb},
      {"decode", "<< /Subtype /Image /Width 30 /Height 20 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Decode [1 0 1 0 1 0] >>", rgb},
      {"cmyk", "<< /Subtype /Image /Width 30 /Height 20 /BitsPerComponent 8 /ColorSpace /DeviceCMYK >>", rgb + rgb},
      {"short", "<< /Subtype /Image /Width 30 /Height 20 /BitsPerComponent 8 /ColorSpace /DeviceRGB >>", rgb.substr(1)},
      {"jpx", "<< /Subtype /Image /Width 30 /Height 20 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /JPXDecode >>", rgb},
      {"predictor", "<< /Subtype /Image /Width 30 /Height 20 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode /DecodeParms << /Predictor 12 >> >>", rgb},
  };
  // Being passed over is no failure: each run must still succeed and write its PDF.
  for (const auto& c : cases) {
    const auto src = image_pdf(dir, c.name + ".pdf", c.dict, c.data);
    const std::string before = image_raw(src);
    auto out = compress_pdfs(std::span(&src, 1), false);
    ASSERT_TRUE(out) << c.name;
    const std::string after = image_raw(out->created.at(0));
    // These five were stored without a filter, so their raw bytes change when the writer
    // compresses them, and only the decoded data can be compared with what went in.
    if (c.name == "short" || c.name == "bits16" || c.name == "cmyk" || c.name == "mask" || c.name == "decode") {
      // Unfiltered streams still get the writer's Flate; the samples are unchanged.
      QPDF q;
      q.processFile(out->created[0].c_str());
      for (auto obj : q.getAllObjects())
        if (obj.isStream() && obj.getDict().getKey("/Subtype").isNameAndEquals("/Image")) {
          auto b = obj.getStreamData();
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize()), c.data) << c.name;
          EXPECT_FALSE(obj.getDict().getKey("/Filter").isNameAndEquals("/DCTDecode")) << c.name;
        }
    } else {
      // The other two already name a filter, and the writer decodes nothing, so bytes, size and
      // filter must all match the source. Their data isn't valid for the filter they name, which
      // doesn't matter as long as nobody decodes it.
      EXPECT_EQ(after, before) << c.name;
    }
  }
}

TEST(CompressPdfs, Messages) {
  // A saving counts from one twentieth up: 400 x 20 is 8000, below 10000, so this one is too small
  // to report.
  EXPECT_EQ(compression_message(10000, 9600), "Compressed, but these PDFs were already about as small as they get.");
  // 500 x 20 is exactly 10000, so the saving is reported. Kilobytes round up, which turns 9500
  // bytes into 10 KB and makes both sizes read alike.
  EXPECT_EQ(compression_message(10000, 9500), "Compressed: 10 KB \u2192 10 KB (5% smaller).");
  EXPECT_EQ(compression_message(2500000, 1200000), "Compressed: 2.5 MB \u2192 1.2 MB (52% smaller).");
  // With nothing before and nothing after, 0 is not below 0, so the usual message is built, and
  // the percentage is divided by 1 in place of 0.
  EXPECT_EQ(compression_message(0, 0), "Compressed: 0 KB \u2192 0 KB (0% smaller).");
  // Output larger than the input counts as a saving of 0 rather than wrapping round to a huge
  // unsigned number.
  EXPECT_EQ(compression_message(100, 200), "Compressed, but these PDFs were already about as small as they get.");
}

// ---- pictures inside PDFs are drawn by the page, never by EXIF ----

// A 300 x 200 JPEG, red on the left half and blue on the right, carrying EXIF orientation `o`.
std::string oriented_jpeg(unsigned o) {
  // The left and right halves differ in colour, so a half turn shows up even though it leaves the
  // size at 300 x 200.
  auto pic = images::blank_picture(300, 200, images::PixelLayout::Rgb8);
  for (std::uint32_t y = 0; y < 200; ++y)
    for (std::uint32_t x = 0; x < 300; ++x) {
      std::uint8_t* px = pic.data.data() + (std::size_t{y} * 300 + x) * 3;
      px[0] = x < 150 ? 220 : 20;
      px[2] = x < 150 ? 20 : 220;
    }
  std::string jpeg = *images::encode_jpeg(pic, 100);
  // APP1 "Exif": a little-endian TIFF header and one IFD entry, Orientation (SHORT) = o.
  std::string tiff = std::string("II*\0\x08\0\0\0", 8) + std::string("\x01\0\x12\x01\x03\0\x01\0\0\0", 10);
  // The orientation fills the first byte of a four-byte value field; three zero bytes complete it
  // and four more say that no further directory follows. `o` must fit in one byte.
  tiff += static_cast<char>(o);
  tiff += std::string(3, '\0') + std::string(4, '\0');
  // The explicit length keeps the two zero bytes, which a plain C string would lose.
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  std::string app1 = "\xFF\xE1";
  // The segment's length is big-endian and counts its own two bytes but not the marker: the body
  // is 6 + 26 = 32 bytes, so 34 is written.
  app1 += static_cast<char>((body.size() + 2) >> 8);
  app1 += static_cast<char>((body.size() + 2) & 0xFF);
  // The new segment goes directly after the two-byte start marker, ahead of everything the encoder
  // wrote.
  return jpeg.substr(0, 2) + app1 + body + jpeg.substr(2);
}

// The child below compresses the file this names and prints its peak memory.
constexpr const char* kPeakInputEnv = "OSTL_COMPRESS_PEAK_INPUT";

// Does its work only as a child of compress_peak_kib: the disabled name keeps it out of ordinary
// runs, and without the environment variable it fails at once.
TEST(CompressPdfsChild, DISABLED_PrintPeakMemory) {
  const char* input = std::getenv(kPeakInputEnv);
  ASSERT_NE(input, nullptr);
  const fs::path path = input;
  // Only the compression counts, not what the tests before it held.
  ASSERT_TRUE(core::reset_peak_resident());
  auto made = compress_pdfs(std::span(&path, 1), false);
  ASSERT_TRUE(made) << made.error();
  const auto peak = core::peak_resident_bytes();
  ASSERT_TRUE(peak);
  std::printf("peak %llu\n", static_cast<unsigned long long>(*peak / 1024));
}

// The peak resident memory, in KiB, of a fresh process of this test program that compresses
// `path`; -1 when it could not be measured.
long compress_peak_kib(const fs::path& path) {
  // A process of its own starts with a clean peak, so neither the fixtures built by the calling
  // test nor the tests before it count in the figure.
  core::ProcessSpec spec;
  // The link leads to the running program itself, wherever it was built. The filter picks the
  // child test alone, and the second flag is needed because that test is disabled.
  spec.argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=CompressPdfsChild.*",
               "--gtest_also_run_disabled_tests"};
  spec.env_set[kPeakInputEnv] = path.string();
  spec.timeout = std::chrono::minutes(5);
  auto ran = core::run_process(spec);
  if (!ran || ran->exit_code != 0) return -1;
  // The figure is looked for at the start of a line, after what the test framework prints first.
  // Six characters, the line break included, are skipped, and stol stops at the end of the number.
  const std::size_t at = ran->out.find("\npeak ");
  return at == std::string::npos ? -1 : std::stol(ran->out.substr(at + 6));
}

// Compares two documents that differ only in how often they repeat one picture, 20 and 120 times,
// so the process's own cost drops out of the difference.
TEST(CompressPdfs, MemoryDoesNotGrowWithThePageCount) {
  test::TempDir dir;
  // A noisy picture stored at a low quality: re-encoding it at the normal quality only makes it
  // larger, so no page gets a result and what is measured is what the run holds of the input.
  auto pic = images::blank_picture(1600, 1200, images::PixelLayout::Rgb8);
  for (std::size_t i = 0; i < pic.data.size(); ++i) pic.data[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
  const std::string jpeg = *images::encode_jpeg(pic, 30);
  auto pdf = [&](const char* name, std::size_t pages) {
    const std::vector<images::PdfPicturePage> list(pages, images::PdfPicturePage{1600, 1200, jpeg});
    const fs::path p = dir.path() / name;
    std::ofstream(p, std::ios::binary) << images::picture_pdf_bytes(list);
    return p;
  };
  const fs::path few = pdf("few.pdf", 20), many = pdf("many.pdf", 120);
  // This is the stored size of the 100 added pages, and so the least that memory would grow by if
  // the whole input were held.
  const long extra_input_kib = static_cast<long>((fs::file_size(many) - fs::file_size(few)) / 1024);
  const long few_kib = compress_peak_kib(few), many_kib = compress_peak_kib(many);
  // A failed measurement is -1 and has to stop the test here; otherwise two failures would give a
  // difference of 0 and pass.
  ASSERT_GT(few_kib, 0);
  ASSERT_GT(many_kib, 0);
  // Holding the file or the pictures' stored data would add the whole extra input (twice).
  EXPECT_LT(many_kib - few_kib, extra_input_kib / 4)
      << "few " << few_kib << " KiB, many " << many_kib << " KiB, extra input " << extra_input_kib << " KiB";
}

// What the worker must answer for a job, worked out on whole pictures with the picture engine:
// decode, shrink the longer side to `limit`, bring to the job's components, encode.
struct WholePictureResult {
  std::string jpeg;
  std::uint32_t width = 0, height = 0;
};
// Serves as the reference for jobs that should give a result, and dereferences the decoded picture
// and the JPEG unchecked. Its opener obeys EXIF orientation, so JPEG jobs compared with it must
// carry none.
WholePictureResult whole_picture_result(const PdfImageJob& job, std::uint32_t limit, std::uint8_t quality) {
  images::Picture p;
  if (job.is_jpeg) {
    p = images::decode_picture_bytes(std::span(reinterpret_cast<const std::uint8_t*>(job.data.data()), job.data.size()),
                                     "jpg")
            ->picture;
  } else {
    p = images::blank_picture(job.width, job.height,
                              job.components == 3 ? images::PixelLayout::Rgb8 : images::PixelLayout::Grey8);
    // Copies just what the picture holds, so extra bytes at the end of the samples are ignored;
    // the data must be at least that long.
    std::memcpy(p.data.data(), job.data.data(), p.data.size());
  }
  const std::uint32_t m = std::max(p.width, p.height);
  if (m > limit) {
    const double r = static_cast<double>(limit) / m;
    // A very thin picture must not lose its short side: for 10000 x 1 and a limit of 1600 the
    // ratio is 0.16, the height rounds to 0 and is raised to 1.
    p = images::resize_picture(std::move(p), std::max(1u, static_cast<std::uint32_t>(std::round(p.width * r))),
                               std::max(1u, static_cast<std::uint32_t>(std::round(p.height * r))));
  }
  // A job with one component is left as decoded, so this reference suits such a job only when its
  // picture is grey already.
  if (job.components == 3) p = images::to_rgb8_flat(p);
  return {*images::encode_jpeg(p, quality), p.width, p.height};
}

// A slope in both directions with a small ripple of 0 to 22 on top, different in each channel, so
// that swapped channels, shifted rows or a different way of resizing change the bytes. Sums past
// 255 wrap round.
images::Picture gradient(std::uint32_t w, std::uint32_t h, images::PixelLayout layout) {
  images::Picture p = images::blank_picture(w, h, layout);
  const unsigned ch = images::channel_count(layout);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < ch; ++c)
        p.data[(std::size_t{y} * w + x) * ch + c] =
            static_cast<std::uint8_t>((x * (c + 1) * 255 / w + y * 255 / h + ((x * 31 + y * 17 + c) % 23)) & 0xFF);
  return p;
}

// Holds the row-by-row path to the exact bytes of the whole-picture path, over JPEG and plain
// samples, grey and RGB, shrunk and unshrunk.
TEST(RecompressPdfImages, ResultsAreTheWholePictureOnes) {
  const auto rgb = images::PixelLayout::Rgb8, grey = images::PixelLayout::Grey8;
  auto jpeg_of = [](const images::Picture& p) { return *images::encode_jpeg(p, 95); };
  auto samples_of = [](const images::Picture& p) { return std::string(p.data.begin(), p.data.end()); };
  auto first_half = [](const std::string& s) { return s.substr(0, s.size() / 2); };
  // A stored length of 2 to the 40th is longer than any JPEG made here, so no result is dropped
  // for failing to be smaller.
  const std::uint64_t roomy = std::uint64_t{1} << 40;
  struct Case {
    const char* name;
    std::string data;
    std::uint32_t width, height;
    bool is_jpeg;
    std::uint8_t components;
    std::uint32_t limit;
    // The wanted sizes are worked out by hand: 900 x 150 / 1200 is 112.5, which rounds up to 113.
    std::uint32_t want_width, want_height;  // 0: no result
  } cases[] = {
      {"RGB JPEG shrunk", jpeg_of(gradient(3000, 2000, rgb)), 3000, 2000, true, 3, 2400, 2400, 1600},
      {"RGB JPEG, area step first", jpeg_of(gradient(1200, 900, rgb)), 1200, 900, true, 3, 150, 150, 113},
      {"grey JPEG as RGB", jpeg_of(gradient(500, 300, grey)), 500, 300, true, 3, 400, 400, 240},
      {"grey JPEG kept grey, not resized", jpeg_of(gradient(500, 300, grey)), 500, 300, true, 1, 1000, 500, 300},
      {"RGB samples, longer than needed", samples_of(gradient(640, 480, rgb)) + "tail", 640, 480, false, 3, 320, 320,
       240},
      {"grey strip", samples_of(gradient(10000, 1, grey)), 10000, 1, false, 1, 1600, 1600, 1},
      {"grey 5000 x 3", samples_of(gradient(5000, 3, grey)), 5000, 3, false, 1, 1600, 1600, 1},
      {"RGB samples one byte short", samples_of(gradient(64, 48, rgb)).substr(1), 64, 48, false, 3, 2400, 0, 0},
      {"JPEG cut in its scan", first_half(jpeg_of(gradient(800, 600, rgb))), 800, 600, true, 3, 400, 0, 0},
  };
  std::vector<PdfImageJob> jobs;
  for (std::uint32_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Ids start at 1 and follow the order of the cases, which is how a result is matched to its
    // case later.
    jobs.push_back(PdfImageJob{c.data, PdfObjectId{i + 1, 0}, roomy, c.width, c.height, c.is_jpeg, c.components});
  }
  // One run per limit: the jobs of the others give results this test doesn't look at.
  std::map<std::uint32_t, std::map<std::uint32_t, PdfImageResult>> by_limit;
  for (const Case& c : cases) {
    if (by_limit.count(c.limit)) continue;
    PdfImageWork work;
    work.jobs = jobs;
    work.longest_side = c.limit;
    work.quality = 70;
    std::vector<std::thread> pool;
    // Three threads share one work object: each takes the next index from its atomic counter, so
    // no job is done twice, and adds results under the lock. All must be joined before the results
    // are read without it.
    for (int t = 0; t < 3; ++t) pool.emplace_back([&work] { recompress_pdf_images_worker(work); });
    for (auto& t : pool) t.join();
    // Threads finish in any order, so the results are filed by id rather than by position.
    for (auto& r : work.results) by_limit[c.limit][r.id.number] = std::move(r);
  }
  for (std::uint32_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const auto& results = by_limit[c.limit];
    const auto found = results.find(i + 1);
    if (c.want_width == 0) {
      // Unusable data must leave no entry at all, which is how the caller knows to keep the stored
      // picture.
      EXPECT_EQ(found, results.end()) << c.name;
      continue;
    }
    ASSERT_NE(found, results.end()) << c.name;
    const WholePictureResult want = whole_picture_result(jobs[i], c.limit, 70);
    EXPECT_EQ(want.width, c.want_width) << c.name;
    EXPECT_EQ(want.height, c.want_height) << c.name;
    EXPECT_EQ(found->second.width, c.want_width) << c.name;
    EXPECT_EQ(found->second.height, c.want_height) << c.name;
    // A plain truth check with the two lengths as its message, because a failed string comparison
    // would print whole JPEGs.
    EXPECT_TRUE(found->second.data == want.jpeg) << c.name << ": " << found->second.data.size() << " bytes, whole "
                                                 << want.jpeg.size();
  }
}

// Covers two rules at once: an RGB JPEG whose job asks for one component comes out grey, and a new
// JPEG as long as the stored one is not worth keeping.
TEST(RecompressPdfImages, KeptOnlyWhenStrictlyShorterAndGreyFromRgb) {
  images::Picture orange = images::blank_picture(64, 64, images::PixelLayout::Rgb8);
  for (std::size_t i = 0; i < orange.data.size(); i += 3) {
    orange.data[i] = 200;
    orange.data[i + 1] = 100;
    orange.data[i + 2] = 50;
  }
  PdfImageJob job{*images::encode_jpeg(orange, 100), PdfObjectId{1, 0}, 0, 64, 64, true, 1};
  auto run = [&](std::uint64_t stored_len) {
    job.stored_len = stored_len;
    // Each run needs a fresh work object, since the counter and the results of the last one would
    // carry over and the job would be skipped.
    PdfImageWork work;
    work.jobs = std::span(&job, 1);
    work.longest_side = 2400;
    work.quality = 60;
    recompress_pdf_images_worker(work);
    // A member is not moved out by a plain return, so the move is spelled out to avoid a copy.
    return std::move(work.results);
  };
  const auto first = run(std::uint64_t{1} << 40);
  ASSERT_EQ(first.size(), 1u);
  const std::string& out = first[0].data;
  auto back = images::decode_picture_bytes(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()), "jpg");
  ASSERT_TRUE(back);
  ASSERT_EQ(back->picture.layout, images::PixelLayout::Grey8);
  // 0.299 R + 0.587 G + 0.114 B of (200, 100, 50).
  EXPECT_NEAR(back->picture.data[64 * 32 + 32], 124, 2);
  struct Case {
    std::uint64_t stored_len;
    // The same input gives the same JPEG each time, so the first run's length marks the exact
    // border: equal is dropped, one byte more is kept.
    bool kept;
  } cases[] = {{out.size(), false}, {out.size() + 1, true}};
  for (const Case& c : cases) EXPECT_EQ(run(c.stored_len).size(), c.kept ? 1u : 0u) << c.stored_len << " stored";
}

TEST(CompressPdfs, AWorkerHoldsRowsNotTheWholePicture) {
  test::TempDir dir;
  auto pdf = [&](const char* name, std::uint32_t w, std::uint32_t h) {
    const std::string jpeg = *images::encode_jpeg(gradient(w, h, images::PixelLayout::Rgb8), 30);
    const std::vector<images::PdfPicturePage> pages{images::PdfPicturePage{w, h, jpeg}};
    const fs::path p = dir.path() / name;
    std::ofstream(p, std::ios::binary) << images::picture_pdf_bytes(pages);
    return p;
  };
  // Both files hold a single picture, the large one with 100 times the pixels, so the difference
  // in peaks shows what one picture costs.
  const fs::path small = pdf("small.pdf", 800, 500), large = pdf("large.pdf", 8000, 5000);
  const long small_kib = compress_peak_kib(small), large_kib = compress_peak_kib(large);
  ASSERT_GT(small_kib, 0);
  ASSERT_GT(large_kib, 0);
  // The decoded picture alone takes 8000 x 5000 x 3 bytes (117 MiB).
  const long raster_kib = 8000L * 5000 * 3 / 1024;
  // A quarter of the raster is about 29 MiB, which leaves room for the stored JPEG, the new one
  // and some rows, but not for a whole decoded picture.
  EXPECT_LT(large_kib - small_kib, raster_kib / 4)
      << "small " << small_kib << " KiB, large " << large_kib << " KiB, file " << fs::file_size(large) / 1024 << " KiB";
}

TEST(RecompressPdfImages, ExifOrientationDoesNotTurnThePicture) {
  // Orientation 1 is upright, 3 a half turn, and 6 and 8 quarter turns. The size check would catch
  // the quarter turns, the colour check the half turn.
  for (unsigned o : {1u, 3u, 6u, 8u}) {
    const std::string jpeg = oriented_jpeg(o);
    // The engine's own opener does turn such a file: the fixture carries the tag it should.
    auto opened = images::decode_picture_bytes(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()), "jpg");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->picture.width, o >= 5 ? 200u : 300u) << o;
    PdfImageJob job;
    job.data = jpeg;
    // Ten times the real length, so the size rule can't drop the result and hide what is tested
    // here.
    job.stored_len = jpeg.size() * 10;
    job.width = 300;
    job.height = 200;
    job.is_jpeg = true;
    job.components = 3;
    PdfImageWork work;
    work.jobs = std::span(&job, 1);
    work.longest_side = 150;
    work.quality = 90;
    recompress_pdf_images_worker(work);
    ASSERT_EQ(work.results.size(), 1u) << o;
    EXPECT_EQ(work.results[0].width, 150u) << o;
    EXPECT_EQ(work.results[0].height, 100u) << o;
    const auto& out = work.results[0].data;
    auto back = images::decode_picture_bytes(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()), "jpg");
    ASSERT_TRUE(back);
    auto rgb = images::to_rgb8_flat(back->picture);
    // Row 50 is the middle of the 150 x 100 result. Columns 10 and 140 lie far from the colour
    // border at column 75, where resizing and JPEG loss blend red and blue.
    const std::uint8_t* left = rgb.data.data() + (50 * rgb.width + 10) * 3;
    const std::uint8_t* right = rgb.data.data() + (50 * rgb.width + 140) * 3;
    EXPECT_GT(left[0], left[2]) << o;    // red stays on the left
    EXPECT_GT(right[2], right[0]) << o;  // and blue on the right
  }
  // Through the action: the stored picture's size is kept, not turned to 200 x 300.
  test::TempDir dir;
  const auto src = image_pdf(dir, "turned.pdf",
                             "<< /Type /XObject /Subtype /Image /Width 300 /Height 200 /ColorSpace /DeviceRGB "
                             "/BitsPerComponent 8 /Filter /DCTDecode >>",
                             oriented_jpeg(6));
  auto made = compress_pdfs(std::span(&src, 1), true);
  ASSERT_TRUE(made) << made.error();
  // At 300 x 200 the picture is below the limit of 1600, so the size must stay the same whether
  // the new JPEG is kept or the stored one remains.
  EXPECT_THAT(image_raw(made->created.at(0)), ::testing::EndsWith("|300x200|/DCTDecode"));
}

}  // namespace
}  // namespace ostl::docs
