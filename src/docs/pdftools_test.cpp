/*
 * Exercises the PDF operations end to end: helpers build small documents in memory or in a
 * temporary directory, the operation under test runs on them, and the result is opened again with
 * qpdf or handed to command-line tools. Text documents carry one known word per page, so a page
 * can be recognised after splitting or merging. The tree document keeps attributes on the parent
 * node, which shows whether inheritance survives an operation. Picture documents are compared
 * through their stored bytes, size and filter. The tools qpdf, pdftotext, pdftoppm and identify
 * have to be installed.
 */
#include "docs/pdftools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "docs/test_support.hpp"
#include "docs/textpdf.hpp"
#include "images/images.hpp"

namespace ostl::docs {
namespace {

namespace fs = std::filesystem;

// A PDF whose page i reads "Page i" (50 lines a page, so each page holds its own words).
std::string text_pages(int pages, const std::string& prefix = "Page") {
  std::vector<std::u32string> lines;
  for (int p = 1; p <= pages; ++p) {
    std::string word = prefix + " " + std::to_string(p);
    // Widening char to char32_t one by one is right for ASCII prefixes; a multi-byte UTF-8 letter
    // would turn into several wrong characters.
    lines.emplace_back(word.begin(), word.end());
    // Starts at 1 because the word line is the first of the 50. With fewer blank lines the next
    // word would land on the same page and the page counts below would be off.
    for (int k = 1; k < 50; ++k) lines.emplace_back();
  }
  return text_pdf_bytes(lines);
}

// The "-" sends the text to standard output. The exit code is dropped, so a failed run shows up as
// missing words in the caller's checks.
std::string pdftotext(const fs::path& p) { return test::run({"pdftotext", p.string(), "-"}).out; }
// qpdf throws when it can't read the file, so a damaged result ends the test with an exception and
// not with a wrong count.
int page_count(const fs::path& p) {
  QPDF q;
  q.processFile(p.c_str());
  return static_cast<int>(q.getAllPages().size());
}
// qpdf --check exits with 0 when it has neither errors nor warnings, so a file that qpdf merely
// had to repair fails here too.
void expect_checked(const fs::path& p) {
  auto r = test::run({"qpdf", "--check", p.string()});
  EXPECT_EQ(r.code, 0) << p << r.out << r.err;
}

// Two pages under a node that holds MediaBox, Rotate 90 and Resources; page 2 has Rotate 270.
std::string inherited_tree() {
  QPDF q;
  q.emptyPDF();
  auto root = q.getRoot().getKey("/Pages");
  root.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 300 200]"));
  root.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
  root.replaceKey("/Resources", q.makeIndirectObject(QPDFObjectHandle::parse("<< >>")));
  std::vector<QPDFObjectHandle> kids;
  for (int i = 0; i < 2; ++i) {
    auto page = QPDFObjectHandle::parse("<< /Type /Page >>");
    // The root is an indirect object, so this stores a reference to the node and not a copy of it.
    page.replaceKey("/Parent", root);
    page.replaceKey("/Contents", q.newStream("0 0 m 10 10 l S"));
    // The page's own value hides the 90 above it, so the effective rotations are 90 and 270.
    if (i == 1) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(270));
    kids.push_back(q.makeIndirectObject(page));
  }
  root.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
  root.replaceKey("/Count", QPDFObjectHandle::newInteger(2));
  QPDFWriter w(q);
  // Memory output has to be chosen before write, and the buffer can be fetched only afterwards.
  w.setOutputMemory();
  w.write();
  auto b = w.getBufferSharedPointer();
  // The length is passed along because PDF data can hold zero bytes, at which a plain C string
  // would end.
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

TEST(LoadPdf, FailuresNameTheFile) {
  test::TempDir dir;
  EXPECT_EQ(load_pdf(dir.path() / "a.pdf").error(), "Couldn't open a.pdf: IO error");
  const auto junk = dir.write("junk.pdf", "not a pdf at all");
  EXPECT_THAT(load_pdf(junk).error(), ::testing::StartsWith("Couldn't open junk.pdf: "));
  const auto plain = dir.write("plain.pdf", text_pages(1));
  const auto locked = dir.path() / "locked.pdf";
  // This file can't be opened without the user password, so qpdf itself refuses it.
  ASSERT_EQ(test::run({"qpdf", "--encrypt", "user", "owner", "256", "--", plain.string(), locked.string()}).code, 0);
  EXPECT_THAT(load_pdf(locked).error(), ::testing::StartsWith("Couldn't open locked.pdf: "));
  const auto owner_only = dir.path() / "owner.pdf";
  // With an empty user password qpdf can open the file unaided, so the refusal has to come from a
  // separate test for encryption.
  ASSERT_EQ(test::run({"qpdf", "--encrypt", "", "owner", "256", "--", plain.string(), owner_only.string()}).code, 0);
  EXPECT_EQ(load_pdf(owner_only).error(), "Couldn't open owner.pdf: the file is encrypted");
  const std::string whole = text_pages(2);
  // The first third lacks the cross-reference data at the end. qpdf may still rebuild something
  // from the rest, so success is accepted and just the form of an error is checked.
  const auto cut = dir.write("cut.pdf", whole.substr(0, whole.size() / 3));
  auto truncated = load_pdf(cut);
  if (!truncated) {
    EXPECT_THAT(truncated.error(), ::testing::StartsWith("Couldn't open cut.pdf: "));
  }
}

TEST(UniquePath, NumbersBeforeTheLastDot) {
  test::TempDir dir;
  EXPECT_EQ(unique_path(dir.path() / "free.pdf"), dir.path() / "free.pdf");
  // The plain name and number 2 are both taken, so the search goes on to 3.
  dir.write("Scan - page 1.pdf", "");
  dir.write("Scan - page 1 (2).pdf", "");
  EXPECT_EQ(unique_path(dir.path() / "Scan - page 1.pdf"), dir.path() / "Scan - page 1 (3).pdf");
  dir.write("archive.tar.gz", "");
  EXPECT_EQ(unique_path(dir.path() / "archive.tar.gz"), dir.path() / "archive.tar (2).gz");
}

TEST(InheritedAttributes, NearestAncestorWinsAndLoopsEnd) {
  QPDF q;
  q.emptyPDF();
  // The chain is page, parent, grand. Rotate 90 on parent is met before 180 on grand, while
  // MediaBox has to come from two levels up.
  auto grand = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages /MediaBox [0 0 1 1] /Rotate 180 >>"));
  auto parent = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages /Rotate 90 >>"));
  parent.replaceKey("/Parent", grand);
  auto page = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
  page.replaceKey("/Parent", parent);
  auto id = PdfObjectId{static_cast<std::uint32_t>(page.getObjGen().getObj()), 0};
  auto eff = copy_inherited_page_attributes(q, id);
  ASSERT_TRUE(eff);
  EXPECT_EQ(eff->getKey("/Rotate").getIntValue(), 90);
  EXPECT_EQ(eff->getKey("/MediaBox").unparse(), "[ 0 0 1 1 ]");
  EXPECT_FALSE(page.hasKey("/Rotate"));  // the document is not changed
  grand.replaceKey("/Parent", parent);   // a loop in the tree
  // Parent now leads to grand and grand back to parent, so a walk that stopped only at a missing
  // Parent would not return.
  EXPECT_TRUE(copy_inherited_page_attributes(q, id));
  EXPECT_FALSE(copy_inherited_page_attributes(q, PdfObjectId{9999, 0}));
}

TEST(SplitPdfs, OnePageFilePerPage) {
  test::TempDir dir;
  const auto report = dir.write("Report.pdf", text_pages(3));
  const auto upper = dir.write("SCAN.PDF", text_pages(2, "Scan"));
  // Takes the name that page 2 of the report would get. The split has to move on to "(2)" and
  // leave this file's content alone.
  dir.write("Report - page 2.pdf", "taken");
  const fs::path both[] = {report, upper};
  auto made = split_pdfs(both);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->message, "Split into 5 page files.");
  ASSERT_EQ(made->created.size(), 5u);
  EXPECT_EQ(made->created[1].filename(), "Report - page 2 (2).pdf");
  // Index 4 is the second scan page, after three report pages. The extension comes out in lower
  // case though the source has it in capitals.
  EXPECT_EQ(made->created[4].filename(), "SCAN - page 2.pdf");
  EXPECT_EQ(test::TempDir::read(dir.path() / "Report - page 2.pdf"), "taken");
  const char* words[] = {"Page 1", "Page 2", "Page 3", "Scan 1", "Scan 2"};
  for (std::size_t i = 0; i < 5; ++i) {
    expect_checked(made->created[i]);
    EXPECT_EQ(page_count(made->created[i]), 1);
    const std::string text = pdftotext(made->created[i]);
    EXPECT_NE(text.find(words[i]), std::string::npos) << made->created[i];
    for (std::size_t j = 0; j < 5; ++j) {
      // Words are compared within one source, told apart by the first letter: P for the report, S
      // for the scan. For "Page 1" this checks that "Page 2" and "Page 3" are absent, so a split
      // page doesn't keep its neighbours' text.
      if (j != i && words[j][0] == words[i][0]) {
        EXPECT_EQ(text.find(words[j]), std::string::npos);
      }
    }
  }
  EXPECT_EQ(split_pdfs({})->message, "Split into 0 page files.");
}

TEST(SplitPdfs, InheritedAttributesStayThroughTheTree) {
  test::TempDir dir;
  const auto src = dir.write("tree.pdf", inherited_tree());
  auto made = split_pdfs(std::span(&src, 1));
  ASSERT_TRUE(made);
  ASSERT_EQ(made->created.size(), 2u);
  QPDF q;
  q.processFile(made->created[0].c_str());
  auto pages = q.getAllPages();
  ASSERT_EQ(pages.size(), 1u);
  // hasKey looks at the page's own dictionary, so this shows that the box was left on the tree
  // node and not copied down.
  EXPECT_FALSE(pages[0].hasKey("/MediaBox"));
  auto root = q.getRoot().getKey("/Pages");
  // The count has to follow the removed page, or it would promise a page that isn't there.
  EXPECT_EQ(root.getKey("/Count").getIntValue(), 1);
  EXPECT_EQ(root.getKey("/Rotate").getIntValue(), 90);
}

TEST(MergePdfs, PagesInSelectionOrderWithInheritedAttributes) {
  test::TempDir dir;
  const auto a = dir.write("a.pdf", text_pages(2, "Alpha"));
  const auto b = dir.write("b.pdf", inherited_tree());
  // A picture in the selection is passed over, so the result counts two PDFs with 2 + 2 pages.
  const auto pic = dir.write("x.png", "");
  const fs::path sel[] = {a, pic, b};
  auto made = merge_pdfs(sel);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->message, "Merged 2 PDFs (4 pages).");
  ASSERT_EQ(made->created.size(), 1u);
  EXPECT_EQ(made->created[0].filename(), "a (merged).pdf");
  expect_checked(made->created[0]);
  QPDF q;
  q.processFile(made->created[0].c_str());
  EXPECT_EQ(q.getPDFVersion(), "1.7");
  auto pages = q.getAllPages();
  ASSERT_EQ(pages.size(), 4u);
  // Index 2 is the first page of b.pdf. Under a new tree it no longer has its old parent, so the
  // inherited values must now stand on the page itself.
  EXPECT_EQ(pages[2].getKey("/MediaBox").unparse(), "[ 0 0 300 200 ]");
  EXPECT_EQ(pages[2].getKey("/Rotate").getIntValue(), 90);
  EXPECT_EQ(pages[3].getKey("/Rotate").getIntValue(), 270);
  auto catalog = q.getRoot();
  EXPECT_EQ(catalog.getKeys(), (std::set<std::string>{"/Pages", "/Type"}));
  EXPECT_NE(pdftotext(made->created[0]).find("Alpha 2"), std::string::npos);

  const fs::path twice[] = {a, a};
  EXPECT_EQ(merge_pdfs(twice)->message, "Merged 2 PDFs (4 pages).");
  const fs::path one[] = {a, pic};
  EXPECT_EQ(merge_pdfs(one).error(), "Select two or more PDFs to merge");
}

TEST(RotatePdfs, AnglesAddModulo360) {
  test::TempDir dir;
  const auto src = dir.write("scan.pdf", inherited_tree());
  // The pages start at 90 and 270. A turn of 270 gives 360 and 540, so 0 and 180; -90 gives the
  // same. An angle that can't be read counts as 90. The largest 64-bit value leaves 7 after
  // division by 360, hence 97 and 277, and the smallest leaves -8, hence 82 and 262. Adding 90 to
  // the largest before reducing it would overflow.
  struct Case {
    std::string id;
    long long first, second;
  } cases[] = {{"pdfx:rot:90", 180, 0},  {"pdfx:rot:270", 0, 180},  {"pdfx:rot:-90", 0, 180},
               {"pdfx:rot:", 180, 0},    {"pdfx:rot:x", 180, 0},    {"pdfx:rot:9223372036854775807", 97, 277},
               {"pdfx:rot:-9223372036854775808", 82, 262}};
  for (const auto& c : cases) {
    auto made = rotate_pdfs(c.id, std::span(&src, 1));
    ASSERT_TRUE(made) << c.id;
    EXPECT_EQ(made->message, "Rotated 1 PDF.");
    QPDF q;
    q.processFile(made->created.at(0).c_str());
    auto pages = q.getAllPages();
    EXPECT_EQ(pages[0].getKey("/Rotate").getIntValue(), c.first) << c.id;
    EXPECT_EQ(pages[1].getKey("/Rotate").getIntValue(), c.second) << c.id;
    // The turn is written to the pages, so the shared node keeps its 90.
    EXPECT_EQ(q.getRoot().getKey("/Pages").getKey("/Rotate").getIntValue(), 90);
  }
  // The seven cases above left "(rotated)" to "(rotated 7)" beside the source, so this run gets 8.
  // Adding a case shifts the number.
  EXPECT_EQ(fs::path(rotate_pdfs("pdfx:rot:90", std::span(&src, 1))->created[0]).filename(), "scan (rotated 8).pdf");
  EXPECT_EQ(rotate_pdfs("pdfx:rot:90", {})->message, "Rotated 0 PDFs.");
}

TEST(PdfsToText, PagesJoinedAndScansRefused) {
  test::TempDir dir;
  const auto report = dir.write("report.pdf", text_pages(2, "Word"));
  dir.write("report.txt", "taken");
  auto made = pdfs_to_text(std::span(&report, 1));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->message, "Copied the text out of 1 PDF.");
  EXPECT_EQ(made->created.at(0).filename(), "report (2).txt");
  EXPECT_EQ(test::TempDir::read(made->created[0]), "Word 1\r\n\r\nWord 2\r\n\r\n");
  const auto scan = dir.write("scan.pdf", inherited_tree());
  const fs::path both[] = {report, scan};
  // The tree document just draws a line, so it has no words. One such file fails the whole call,
  // although report.pdf has text.
  EXPECT_EQ(pdfs_to_text(both).error(), "scan.pdf has no text to copy out. It may be scanned pictures of pages.");
}

// An image XObject page with the given dictionary entries and stream bytes.
fs::path image_pdf(const test::TempDir& dir, const std::string& name, const std::string& dict, const std::string& data,
                   bool flate = false) {
  QPDF q;
  q.emptyPDF();
  auto img = q.newStream(data);
  auto d = img.getDict();
  for (auto& [k, v] : QPDFObjectHandle::parse(dict).getDictAsMap()) d.replaceKey(k, v);
  if (flate) img.replaceStreamData(data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 100 100] >>");
  auto res = QPDFObjectHandle::parse("<< /XObject << >> >>");
  // The handle from getKey shares its dictionary with res, so the new entry shows up in res.
  res.getKey("/XObject").replaceKey("/Im0", img);
  page.replaceKey("/Resources", res);
  page.replaceKey("/Contents", q.newStream("q 100 0 0 100 0 0 cm /Im0 Do Q"));
  auto root = q.getRoot().getKey("/Pages");
  page.replaceKey("/Parent", root);
  root.replaceKey("/Kids", QPDFObjectHandle::newArray({q.makeIndirectObject(page)}));
  root.replaceKey("/Count", QPDFObjectHandle::newInteger(1));
  QPDFWriter w(q, (dir.path() / name).c_str());
  // With flate false, these two settings keep the writer from compressing or decoding the stream.
  // The bytes stay as given, even when the Filter entry names a coding they don't have.
  w.setCompressStreams(flate);
  w.setDecodeLevel(qpdf_dl_none);
  w.write();
  return dir.path() / name;
}

// Joins the stored bytes, the size and the filter, ending for example in "|2400x1600|/DCTDecode".
// Callers compare the whole string to prove that nothing changed, or its end to check a new size.
// The first image found counts; a document without one gives an empty string.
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

TEST(CompressPdfs, EligiblePicturesShrinkOthersStayByteIdentical) {
  test::TempDir dir;
  // A noisy 3000 x 2000 photo stored at quality 100.
  auto pic = images::blank_picture(3000, 2000, images::PixelLayout::Rgb8);
  // Multiplying the index by a large odd number and keeping bits 24 to 31 gives noise: the first
  // bytes are 0, 158 and 60. Noise compresses badly, so the quality-100 original is large.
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
  EXPECT_THAT(image_raw(made->created[0]), ::testing::EndsWith("|2400x1600|/DCTDecode"));
  // Rendering makes another program decode the new picture; an empty error stream means it had no
  // complaint.
  EXPECT_EQ(test::run({"pdftoppm", "-r", "5", "-png", made->created[0].string(), (dir.path() / "r").string()}).err, "");
  auto strong = compress_pdfs(std::span(&photo, 1), true);
  // The stronger setting brings the width to 1600, and 2000 x 1600 / 3000 = 1066.7 rounds to 1067.
  EXPECT_THAT(image_raw(strong->created.at(0)), ::testing::EndsWith("|1600x1067|/DCTDecode"));
  EXPECT_EQ(strong->created[0].filename(), "photo (small).pdf");

  // Ineligible pictures: each comes out with the same stored bytes.
  const std::string rgb(30 * 20 * 3, '\x7f');
  // The rgb string holds 30 x 20 x 3 = 1800 bytes, exactly one 8-bit RGB picture. The bits16 row
  // doubles it to 3600, and the short row drops a byte to 1799.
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
  for (const auto& c : cases) {
    const auto src = image_pdf(dir, c.name + ".pdf", c.dict, c.data);
    const std::string before = image_raw(src);
    auto out = compress_pdfs(std::span(&src, 1), false);
    ASSERT_TRUE(out) << c.name;
    const std::string after = image_raw(out->created.at(0));
    // The jpx and predictor rows already name a filter, so those two take the else branch and are
    // compared as stored.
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
      EXPECT_EQ(after, before) << c.name;
    }
  }
}

TEST(CompressPdfs, Messages) {
  EXPECT_EQ(compression_message(10000, 9600), "Compressed, but these PDFs were already about as small as they get.");
  // Saving 5% is enough, where the 4% above was not. Sizes are rounded, so 9500 bytes also show as
  // 10 KB.
  EXPECT_EQ(compression_message(10000, 9500), "Compressed: 10 KB \u2192 10 KB (5% smaller).");
  EXPECT_EQ(compression_message(2500000, 1200000), "Compressed: 2.5 MB \u2192 1.2 MB (52% smaller).");
  // A total of zero has no percentage, so it must not lead to a division by zero.
  EXPECT_EQ(compression_message(0, 0), "Compressed: 0 KB \u2192 0 KB (0% smaller).");
  EXPECT_EQ(compression_message(100, 200), "Compressed, but these PDFs were already about as small as they get.");
}

TEST(PagesToPictures, EveryPageBecomesAPicture) {
  test::TempDir dir;
  const auto report = dir.write("Report.pdf", text_pages(3));
  dir.write("Report - page 1.png", "taken");
  auto made = pdf_pages_to_pictures(std::span(&report, 1), "png");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->message, "Saved 3 page pictures.");
  ASSERT_EQ(made->created.size(), 3u);
  EXPECT_EQ(made->created[0].filename(), "Report - page 1 (2).png");
  EXPECT_EQ(made->created[2].filename(), "Report - page 3.png");
  auto id = test::run({"identify", "-format", "%m %w %h\n", made->created[0].string()});
  EXPECT_EQ(id.out, "PNG 1190 1684\n");
  auto jpg = pdf_pages_to_pictures(std::span(&report, 1), "jpg");
  ASSERT_TRUE(jpg);
  auto jid = test::run({"identify", "-format", "%m %w %[channels]\n", jpg->created.at(0).string()});
  EXPECT_EQ(jid.out, "JPEG 1190 srgb\n");
  const auto junk = dir.write("junk.pdf", "nope");
  EXPECT_THAT(pdf_pages_to_pictures(std::span(&junk, 1), "png").error(), ::testing::StartsWith("Couldn't read the PDF: "));
  EXPECT_EQ(pdf_pages_to_pictures({}, "png")->message, "Saved 0 page pictures.");
  // The width is twice the points, cut to a whole number and held between 200 and 6000: 595.3
  // gives 1190.6 and so 1190, 80 gives 160 and so 200, 5000 gives 10000 and so 6000.
  struct W {
    double pt;
    std::uint32_t px;
  } widths[] = {{612, 1224}, {793.7, 1587}, {80, 200}, {5000, 6000}, {595.3, 1190}, {50, 200}, {4000, 6000}};
  for (const auto& w : widths) EXPECT_EQ(render_width(w.pt), w.px) << w.pt;
}

}  // namespace
}  // namespace ostl::docs
