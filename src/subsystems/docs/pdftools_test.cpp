/*
 * Runs the PDF actions and the loading helpers on small documents and checks the results from
 * outside. Builder functions return whole PDFs as bytes; a test saves them in a temporary folder,
 * passes the paths to an action, then reopens the files listed in the outcome with qpdf or with
 * command-line programs. The programs qpdf, pdftotext, pdfinfo and identify must therefore be
 * available where the tests run. Messages are often compared as whole sentences, so a change of
 * wording in an action has to be made here as well.
 */
#include "docs/pdftools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "docs/test_support.hpp"
#include "runner/output_names.hpp"
#include "docs/textpdf.hpp"

namespace ostl::docs {
namespace {

namespace fs = std::filesystem;
using test::expect_checked;

// A PDF whose page i reads "Page i" (50 lines a page, so each page holds its own words).
std::string text_pages(int pages, const std::string& prefix = "Page") {
  // One entry per text line, with no page breaks: the split into pages comes only from the count.
  // Three pages give 150 entries, with "Page 1", "Page 2" and "Page 3" at indexes 0, 50 and 100.
  std::vector<std::u32string> lines;
  for (int p = 1; p <= pages; ++p) {
    std::string word = prefix + " " + std::to_string(p);
    lines.emplace_back(word.begin(), word.end());
    // Starts at 1 because the word already took the first of the 50 lines; 49 empty ones follow.
    // One more or fewer would shift each later word away from the top of its page.
    for (int k = 1; k < 50; ++k) lines.emplace_back();
  }
  return text_pdf_bytes(lines);
}

// The "-" makes pdftotext write to standard output, which is what comes back here. The exit code
// is not looked at, so a failed run shows up as missing words.
std::string pdftotext(const fs::path& p) { return test::run({"pdftotext", p.string(), "-"}).out; }
// Opens the file with qpdf directly instead of load_pdf, so the count doesn't depend on the code
// under test. An unreadable file throws and fails the calling test.
int page_count(const fs::path& p) {
  QPDF q;
  q.processFile(p.c_str());
  return static_cast<int>(q.getAllPages().size());
}

// Two pages under a node that holds MediaBox, Rotate 90 and Resources; page 2 has Rotate 270.
std::string inherited_tree() {
  // The page tree is built by hand so that the attributes sit on the parent node and nowhere else.
  // Page 1 has neither a box nor an angle of its own, and a tool that drops the parent without
  // copying them down loses both.
  QPDF q;
  q.emptyPDF();
  auto root = q.getRoot().getKey("/Pages");
  root.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 300 200]"));
  root.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
  root.replaceKey("/Resources", q.makeIndirectObject(QPDFObjectHandle::parse("<< >>")));
  std::vector<QPDFObjectHandle> kids;
  for (int i = 0; i < 2; ++i) {
    auto page = QPDFObjectHandle::parse("<< /Type /Page >>");
    page.replaceKey("/Parent", root);
    page.replaceKey("/Contents", q.newStream("0 0 m 10 10 l S"));
    // The second page's own 270 must win over the parent's 90, which gives the tests the pair 90
    // and 270 to look for.
    if (i == 1) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(270));
    kids.push_back(q.makeIndirectObject(page));
  }
  root.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
  root.replaceKey("/Count", QPDFObjectHandle::newInteger(2));
  QPDFWriter w(q);
  w.setOutputMemory();
  w.write();
  auto b = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

// Walks through the ways a load can fail, and the encrypted file that must still open. Where the
// wording is the library's, only the start of the message is compared; "IO error" and "invalid
// password" are compared in full.
TEST(LoadPdf, FailuresNameTheFile) {
  test::TempDir dir;
  EXPECT_EQ(load_pdf(dir.path() / "a.pdf").error(), "Couldn't open a.pdf: IO error");
  const auto junk = dir.write("junk.pdf", "not a pdf at all");
  EXPECT_THAT(load_pdf(junk).error(), ::testing::StartsWith("Couldn't open junk.pdf: "));
  const auto plain = dir.write("plain.pdf", text_pages(1));
  const auto locked = dir.path() / "locked.pdf";
  ASSERT_EQ(test::run({"qpdf", "--encrypt", "user", "owner", "256", "--", plain.string(), locked.string()}).code, 0);
  EXPECT_EQ(load_pdf(locked).error(), "Couldn't open locked.pdf: invalid password");
  const auto owner_only = dir.path() / "owner.pdf";
  ASSERT_EQ(test::run({"qpdf", "--encrypt", "", "owner", "256", "--", plain.string(), owner_only.string()}).code, 0);
  EXPECT_TRUE(load_pdf(owner_only));  // no user password: anyone may open it
  const std::string whole = text_pages(2);
  const auto cut = dir.write("cut.pdf", whole.substr(0, whole.size() / 3));
  // A file cut to its first third may be repaired by qpdf or refused, and both are accepted. Only
  // the form of the message is fixed when it is refused.
  auto truncated = load_pdf(cut);
  if (!truncated) {
    EXPECT_THAT(truncated.error(), ::testing::StartsWith("Couldn't open cut.pdf: "));
  }
}

// A free name comes back unchanged; a taken one gets the first free number, counting from 2. With
// "Scan - page 1.pdf" and its "(2)" present the answer is "(3)". Only the last dot starts the
// extension, so "archive.tar.gz" becomes "archive.tar (2).gz".
TEST(UniquePath, NumbersBeforeTheLastDot) {
  test::TempDir dir;
  EXPECT_EQ(runner::unique_path(dir.path() / "free.pdf"), dir.path() / "free.pdf");
  dir.write("Scan - page 1.pdf", "");
  dir.write("Scan - page 1 (2).pdf", "");
  EXPECT_EQ(runner::unique_path(dir.path() / "Scan - page 1.pdf"), dir.path() / "Scan - page 1 (3).pdf");
  dir.write("archive.tar.gz", "");
  EXPECT_EQ(runner::unique_path(dir.path() / "archive.tar.gz"), dir.path() / "archive.tar (2).gz");
}

// The page has no attributes, its parent has only Rotate 90, and the grandparent has Rotate 180
// and a MediaBox. The climb must therefore take the angle from the first level and the box from
// the second.
TEST(InheritedAttributes, NearestAncestorWinsAndLoopsEnd) {
  QPDF q;
  q.emptyPDF();
  // Each node is made indirect before it is linked, because the climb follows only indirect
  // parents and tells nodes apart by their object ids.
  auto grand = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages /MediaBox [0 0 1 1] /Rotate 180 >>"));
  auto parent = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages /Rotate 90 >>"));
  parent.replaceKey("/Parent", grand);
  auto page = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
  page.replaceKey("/Parent", parent);
  // Objects newly made in a document have generation 0, so only the number has to be read.
  auto id = PdfObjectId{static_cast<std::uint32_t>(page.getObjGen().getObj()), 0};
  auto eff = copy_inherited_page_attributes(q, id);
  ASSERT_TRUE(eff);
  EXPECT_EQ(eff->getKey("/Rotate").getIntValue(), 90);
  EXPECT_EQ(eff->getKey("/MediaBox").unparse(), "[ 0 0 1 1 ]");
  EXPECT_FALSE(page.hasKey("/Rotate"));  // the document is not changed
  grand.replaceKey("/Parent", parent);   // a loop in the tree
  // The climb now goes page, parent, grandparent, parent again. The repeated id ends it, and the
  // values gathered so far are still returned as a success.
  EXPECT_TRUE(copy_inherited_page_attributes(q, id));
  // qpdf gives a null object for a number the document doesn't have. That is not a dictionary, so
  // the call reports an error.
  EXPECT_FALSE(copy_inherited_page_attributes(q, PdfObjectId{9999, 0}));
}

// Output order follows the selection and then the page number: indexes 0 to 2 come from the first
// file, 3 and 4 from the second. The name already in use must get a number, and the file holding
// it must stay as it was.
TEST(SplitPdfs, OnePageFilePerPage) {
  test::TempDir dir;
  const auto report = dir.write("Report.pdf", text_pages(3));
  const auto upper = dir.write("SCAN.PDF", text_pages(2, "Scan"));
  dir.write("Report - page 2.pdf", "taken");
  const fs::path both[] = {report, upper};
  auto made = split_pdfs(both);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->message, "Split into 5 page files.");
  ASSERT_EQ(made->created.size(), 5u);
  EXPECT_EQ(made->created[1].filename(), "Report - page 2 (2).pdf");
  // The source ends in ".PDF" in capitals, yet it is accepted and its page files end in ".pdf".
  EXPECT_EQ(made->created[4].filename(), "SCAN - page 2.pdf");
  EXPECT_EQ(test::TempDir::read(dir.path() / "Report - page 2.pdf"), "taken");
  const char* words[] = {"Page 1", "Page 2", "Page 3", "Scan 1", "Scan 2"};
  for (std::size_t i = 0; i < 5; ++i) {
    expect_checked(made->created[i]);
    EXPECT_EQ(page_count(made->created[i]), 1);
    const std::string text = pdftotext(made->created[i]);
    EXPECT_NE(text.find(words[i]), std::string::npos) << made->created[i];
    for (std::size_t j = 0; j < 5; ++j) {
      // Compares only words from the same source, told apart by their first letter, P or S. This
      // shows that a page file doesn't carry its neighbours' text.
      if (j != i && words[j][0] == words[i][0]) {
        EXPECT_EQ(text.find(words[j]), std::string::npos);
      }
    }
  }
  // An empty selection is a success with nothing made, not an error.
  EXPECT_EQ(split_pdfs({})->message, "Split into 0 page files.");
}

TEST(SplitPdfs, InheritedAttributesStayInForce) {
  test::TempDir dir;
  const auto src = dir.write("tree.pdf", inherited_tree());
  auto made = split_pdfs(std::span(&src, 1));
  ASSERT_TRUE(made);
  ASSERT_EQ(made->created.size(), 2u);
  const long long turns[] = {90, 270};
  for (std::size_t i = 0; i < 2; ++i) {
    QPDF q;
    q.processFile(made->created[i].c_str());
    std::vector<QPDFObjectHandle> pages = q.getAllPages();
    ASSERT_EQ(pages.size(), 1u);
    // Reads the attributes through the inheritance helper, so the test holds whether the split
    // puts them on the page or leaves them on a tree node. The box is printed resolved because it
    // may be stored as a separate object.
    auto eff = copy_inherited_page_attributes(
        q, PdfObjectId{static_cast<std::uint32_t>(pages[0].getObjGen().getObj()), 0});
    ASSERT_TRUE(eff);
    EXPECT_EQ(eff->getKey("/MediaBox").unparseResolved(), "[ 0 0 300 200 ]");
    EXPECT_EQ(eff->getKey("/Rotate").getIntValue(), turns[i]);
    EXPECT_TRUE(eff->getKey("/Resources").isDictionary());
    // The source's node says 2, and a page file must have a tree that counts its single page.
    EXPECT_EQ(q.getRoot().getKey("/Pages").getKey("/Count").getIntValue(), 1);
  }
}

// The picture between the two PDFs is skipped without an error, so two files with two pages each
// make four pages. Indexes 2 and 3 are the pages of the second PDF, and the output is named after
// the first.
TEST(MergePdfs, PagesInSelectionOrderWithInheritedAttributes) {
  test::TempDir dir;
  const auto a = dir.write("a.pdf", text_pages(2, "Alpha"));
  const auto b = dir.write("b.pdf", inherited_tree());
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
  // Read from the page's own dictionary, unlike in the split test: getKey doesn't look at parents,
  // so a merge must copy inherited values onto each page.
  EXPECT_EQ(pages[2].getKey("/MediaBox").unparse(), "[ 0 0 300 200 ]");
  EXPECT_EQ(pages[2].getKey("/Rotate").getIntValue(), 90);
  EXPECT_EQ(pages[3].getKey("/Rotate").getIntValue(), 270);
  auto catalog = q.getRoot();
  EXPECT_EQ(catalog.getKeys(), (std::set<std::string>{"/Pages", "/Type"}));
  EXPECT_NE(pdftotext(made->created[0]).find("Alpha 2"), std::string::npos);

  // The same path twice counts as two inputs and its pages appear twice; duplicates are not
  // removed.
  const fs::path twice[] = {a, a};
  EXPECT_EQ(merge_pdfs(twice)->message, "Merged 2 PDFs (4 pages).");
  // The minimum of two is counted after other file types are left out, so one PDF and one picture
  // are too few.
  const fs::path one[] = {a, pic};
  EXPECT_EQ(merge_pdfs(one).error(), "Select two or more PDFs to merge");
}

// The angle in the id is added to each page's effective angle, inherited or its own, and the sum
// is brought into 0 to 359. With 90, the pages go from 90 to 180 and from 270 to 360, which is 0.
TEST(RotatePdfs, AnglesAddModulo360) {
  test::TempDir dir;
  const auto src = dir.write("scan.pdf", inherited_tree());
  // An empty or unreadable angle acts as 90. The two extremes of a 64-bit integer check that the
  // sum doesn't overflow: the largest leaves 7 modulo 360, so 90 and 270 become 97 and 277; the
  // smallest leaves -8, giving 82 and 262.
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
    // The new angle belongs on the pages while the shared node keeps its 90. If the node were
    // turned too, a page without its own angle would depend on both changes.
    EXPECT_EQ(q.getRoot().getKey("/Pages").getKey("/Rotate").getIntValue(), 90);
  }
  // The seven runs above left their outputs in the same folder, so this eighth one is numbered 8.
  // Adding a case to the table changes this number.
  EXPECT_EQ(fs::path(rotate_pdfs("pdfx:rot:90", std::span(&src, 1))->created[0]).filename(), "scan (rotated 8).pdf");
  EXPECT_EQ(rotate_pdfs("pdfx:rot:90", {})->message, "Rotated 0 PDFs.");
}

// Each page's text ends with a blank line, and line ends are CR LF. One PDF without text fails the
// whole call even when another in the selection has some, and the message names the file at fault.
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
  EXPECT_EQ(pdfs_to_text(both).error(), "scan.pdf has no text to copy out. It may be scanned pictures of pages.");
}

// Page pictures follow the same naming rule as page files: a taken name gets a number and the rest
// keep theirs. The pixel width of 1190 is what render_width gives for a page 595.3 points wide.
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
  // Each pair tests one rule of the width. 793.7 doubles to 1587.4 and is cut to 1587, and 595.3
  // doubles to 1190.6 and is cut to 1190, not rounded up. 80 gives 160, raised to 200; 4000 gives
  // 8000, lowered to 6000.
  struct W {
    double pt;
    std::uint32_t px;
  } widths[] = {{612, 1224}, {793.7, 1587}, {80, 200}, {5000, 6000}, {595.3, 1190}, {50, 200}, {4000, 6000}};
  for (const auto& w : widths) EXPECT_EQ(render_width(w.pt), w.px) << w.pt;
}

// ---- faults found in use ----

std::string written(QPDF& q) {
  QPDFWriter w(q);
  w.setOutputMemory();
  w.write();
  auto b = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

std::size_t count_of(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  // Moves on by one character after each hit, so overlapping matches count too: "aa" occurs twice
  // in "aaa".
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// what() on a qpdf exception already starts with the input's name, and pdf_open_error adds the
// name itself. The name must therefore occur exactly once, and some text must remain after the
// prefix so that the reason isn't lost.
TEST(LoadPdf, TheLibraryTextDoesNotNameTheFileAgain) {
  test::TempDir dir;
  const std::string whole = text_pages(1);
  // Four kinds of damage: no PDF at all, no bytes, a lone object without a cross-reference table,
  // and a document whose final offset is replaced by 999999.
  const std::pair<std::string, std::string> cases[] = {
      {"junk.pdf", "not a pdf at all"},
      {"empty.pdf", ""},
      {"noxref.pdf", "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n"},
      {"bad trailer.pdf", whole.substr(0, whole.find("startxref")) + "startxref\n999999\n%%EOF"},
  };
  for (const auto& [name, bytes] : cases) {
    auto loaded = load_pdf(dir.write(name, bytes));
    ASSERT_FALSE(loaded) << name;
    EXPECT_THAT(loaded.error(), ::testing::StartsWith("Couldn't open " + name + ": ")) << loaded.error();
    EXPECT_EQ(count_of(loaded.error(), name), 1u) << loaded.error();
    EXPECT_GT(loaded.error().size(), ("Couldn't open " + name + ": ").size()) << name;
  }
}

// A three-page source made the way typesetters make them: one resource dictionary shared by every
// page holding each page's picture, a structure tree, outlines, named destinations and a link from
// page 1 to page 3. Page i shows the picture Im<i> of 20,000 bytes of its own.
std::string document_with_structure() {
  QPDF q;
  q.emptyPDF();
  auto root = q.getRoot().getKey("/Pages");
  auto xobjects = QPDFObjectHandle::newDictionary();
  std::vector<QPDFObjectHandle> pages;
  for (int i = 1; i <= 3; ++i) {
    // 20,000 bytes are exactly 100 by 200 samples of 8-bit gray, matching the dictionary below.
    // Every byte is the page's digit, so the first byte alone tells later which picture it is.
    std::string samples(20000, static_cast<char>('0' + i));
    auto img = q.newStream(samples);
    img.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    img.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    img.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(100));
    img.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(200));
    img.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    img.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    xobjects.replaceKey("/Im" + std::to_string(i), img);
  }
  // One indirect dictionary is shared by all three pages and names all three pictures. Copying a
  // page with its resources as they stand would bring along the two pictures it never draws.
  auto resources = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
  resources.replaceKey("/XObject", xobjects);
  for (int i = 1; i <= 3; ++i) {
    auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 200] /StructParents 0 >>");
    page.replaceKey("/Parent", root);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", q.newStream("q 100 0 0 200 0 0 cm /Im" + std::to_string(i) + " Do Q"));
    pages.push_back(q.makeIndirectObject(page));
  }
  auto link = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] >>");
  // The destination points straight at the third page object, so following every reference from
  // page 1 would also pull in page 3.
  link.replaceKey("/Dest", QPDFObjectHandle::newArray({pages[2], QPDFObjectHandle::newName("/Fit")}));
  pages[0].replaceKey("/Annots", QPDFObjectHandle::newArray({q.makeIndirectObject(link)}));
  root.replaceKey("/Kids", QPDFObjectHandle::newArray(pages));
  root.replaceKey("/Count", QPDFObjectHandle::newInteger(3));
  // A structure tree with many elements per page, as tagged documents have.
  auto tree = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /StructTreeRoot >>"));
  std::vector<QPDFObjectHandle> elems;
  // 300 elements are dealt out in turn, 100 to each page, numbered 0 to 99 by k / 3. Each one
  // points to its page, so keeping the tree would keep every page reachable.
  for (int k = 0; k < 300; ++k) {
    auto e = QPDFObjectHandle::parse("<< /Type /StructElem /S /P >>");
    e.replaceKey("/P", tree);
    e.replaceKey("/Pg", pages[static_cast<std::size_t>(k % 3)]);
    e.replaceKey("/K", QPDFObjectHandle::newInteger(k / 3));
    elems.push_back(q.makeIndirectObject(e));
  }
  tree.replaceKey("/K", QPDFObjectHandle::newArray(elems));
  q.getRoot().replaceKey("/StructTreeRoot", tree);
  q.getRoot().replaceKey("/MarkInfo", QPDFObjectHandle::parse("<< /Marked true >>"));
  auto outlines = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines /Count 3 >>"));
  std::vector<QPDFObjectHandle> items;
  for (int i = 0; i < 3; ++i) {
    auto item = QPDFObjectHandle::parse("<< /Title (Chapter) >>");
    item.replaceKey("/Parent", outlines);
    item.replaceKey("/Dest", QPDFObjectHandle::newArray({pages[static_cast<std::size_t>(i)], QPDFObjectHandle::newName("/Fit")}));
    items.push_back(q.makeIndirectObject(item));
  }
  // Neighbours can be linked only once all items exist as indirect objects. The first has no Prev
  // and the last no Next, which marks the ends of the chain.
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) items[i].replaceKey("/Prev", items[i - 1]);
    if (i < 2) items[i].replaceKey("/Next", items[i + 1]);
  }
  outlines.replaceKey("/First", items[0]);
  outlines.replaceKey("/Last", items[2]);
  q.getRoot().replaceKey("/Outlines", outlines);
  auto dests = QPDFObjectHandle::newArray();
  for (int i = 0; i < 3; ++i) {
    // Keys in a PDF name tree must be in sorted order; p1, p2, p3 are added that way.
    dests.appendItem(QPDFObjectHandle::newString("p" + std::to_string(i + 1)));
    dests.appendItem(QPDFObjectHandle::newArray({pages[static_cast<std::size_t>(i)], QPDFObjectHandle::newName("/Fit")}));
  }
  auto names = QPDFObjectHandle::newDictionary();
  auto dest_tree = QPDFObjectHandle::newDictionary();
  dest_tree.replaceKey("/Names", dests);
  names.replaceKey("/Dests", q.makeIndirectObject(dest_tree));
  q.getRoot().replaceKey("/Names", names);
  return written(q);
}

// Each page file must have a bare catalog, its own picture and very few objects. The limits of 6
// and 7 leave room for one object beyond those listed next to them, far below the 300 structure
// elements in the source.
TEST(SplitPdfs, PageFilesHoldOnlyWhatTheirPageUses) {
  test::TempDir dir;
  const auto src = dir.write("Manual.pdf", document_with_structure());
  auto made = split_pdfs(std::span(&src, 1));
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->created.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& file = made->created[i];
    expect_checked(file);
    QPDF q;
    q.processFile(file.c_str());
    ASSERT_EQ(q.getAllPages().size(), 1u);
    EXPECT_EQ(q.getRoot().getKeys(), (std::set<std::string>{"/Pages", "/Type"})) << file;
    std::vector<std::string> images;
    // Looks through all objects, not just those the page names, so an unused picture left in the
    // file is found too. getStreamData undoes Flate compression, which keeps the first byte
    // readable as the digit.
    for (auto obj : q.getAllObjects())
      if (obj.isStream() && obj.getDict().getKey("/Subtype").isNameAndEquals("/Image"))
        images.push_back(std::string(1, static_cast<char>(obj.getStreamData()->getBuffer()[0])));
    EXPECT_EQ(images, std::vector<std::string>{std::string(1, static_cast<char>('1' + i))}) << file;
    // The page, its tree, its content and picture, the catalog; a link's annotation on page 1.
    EXPECT_LE(q.getObjectCount(), i == 0 ? 7u : 6u) << file;
  }
  // The link from page 1 to page 3 is kept, with its destination gone from this file.
  QPDF first;
  first.processFile(made->created[0].c_str());
  std::vector<QPDFObjectHandle> first_pages = first.getAllPages();
  // The annotation must survive, but the page it led to is not in this file, so the first item of
  // its destination has to read as null.
  auto annots = first_pages.at(0).getKey("/Annots");
  ASSERT_TRUE(annots.isArray());
  EXPECT_TRUE(annots.getArrayItem(0).getKey("/Dest").getArrayItem(0).isNull());
}

// A one-page form with a text field `name`, filled with `value`.
std::string fillable(const std::string& name, const std::string& value) {
  QPDF q;
  q.emptyPDF();
  auto root = q.getRoot().getKey("/Pages");
  // Made indirect at once because page and field refer to each other: the field's P names the page
  // and the page's Annots lists the field.
  auto page = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 300 300] >>"));
  page.replaceKey("/Parent", root);
  page.replaceKey("/Contents", q.newStream("BT ET"));
  auto field = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /FT /Tx /Rect [10 10 200 40] /F 4 >>");
  field.replaceKey("/T", QPDFObjectHandle::newUnicodeString(name));
  field.replaceKey("/V", QPDFObjectHandle::newUnicodeString(value));
  field.replaceKey("/P", page);
  // Field and widget are one dictionary here. It becomes indirect before it is listed, so that
  // Annots and Fields refer to the same object and not to two separate copies.
  field = q.makeIndirectObject(field);
  page.replaceKey("/Annots", QPDFObjectHandle::newArray({field}));
  root.replaceKey("/Kids", QPDFObjectHandle::newArray({page}));
  root.replaceKey("/Count", QPDFObjectHandle::newInteger(1));
  auto form = QPDFObjectHandle::parse("<< /DA (/Helv 0 Tf 0 g) >>");
  form.replaceKey("/Fields", QPDFObjectHandle::newArray({field}));
  q.getRoot().replaceKey("/AcroForm", form);
  return written(q);
}

// A merge must carry over both halves of a form: the fields in the document's form and the widgets
// on the pages. A plain PDF between two forms must not break this, and two fields with one name
// must end up with different names.
TEST(MergePdfs, FormFieldsKeepWorking) {
  test::TempDir dir;
  const auto a = dir.write("a.pdf", fillable("name", "Ada"));
  const auto b = dir.write("b.pdf", fillable("city", "Paris"));
  const auto plain = dir.write("plain.pdf", text_pages(1));
  struct Case {
    std::vector<fs::path> inputs;
    std::set<std::string> names;
  } cases[] = {
      {{a, b}, {"name", "city"}},
      {{a, plain, b}, {"name", "city"}},
      // The same form twice: the second copy's field gets a name of its own.
      {{a, a}, {"name", "name+1"}},
  };
  for (const auto& c : cases) {
    auto made = merge_pdfs(c.inputs);
    ASSERT_TRUE(made) << made.error();
    const auto out = made->created.at(0);
    expect_checked(out);
    EXPECT_THAT(test::run({"pdfinfo", out.string()}).out, ::testing::ContainsRegex("Form: +AcroForm"));
    QPDF q;
    q.processFile(out.c_str());
    QPDFAcroFormDocumentHelper forms(q);
    std::set<std::string> names;
    std::size_t widgets = 0;
    for (auto& f : forms.getFormFields()) names.insert(f.getFullyQualifiedName());
    for (auto& page : QPDFPageDocumentHelper(q).getAllPages())
      for (auto& w : forms.getWidgetAnnotationsForPage(page)) {
        // Each widget has to lead back to a field of the merged form. As every source field has a
        // single widget, the total must equal the number of names.
        ++widgets;
        EXPECT_FALSE(forms.getFieldForAnnotation(w).isNull());
      }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(widgets, c.names.size());
  }
}

// An owner password only (anyone may open the file) and a user password (only its holder may).
struct LockedFiles {
  fs::path owner, user;
};
LockedFiles locked_files(const test::TempDir& dir) {
  const auto plain = dir.write("plain-src.pdf", text_pages(2));
  LockedFiles out{dir.path() / "owner.pdf", dir.path() / "user.pdf"};
  // Printing is forbidden here so that the permissions differ from the defaults and a lost lock
  // can be seen. EXPECT is used because Google Test's ASSERT macros work only in functions that
  // return void.
  EXPECT_EQ(test::run({"qpdf", "--encrypt", "", "secret", "256", "--print=none", "--", plain.string(), out.owner.string()}).code, 0);
  EXPECT_EQ(test::run({"qpdf", "--encrypt", "user", "secret", "256", "--", plain.string(), out.user.string()}).code, 0);
  return out;
}

std::string encryption_of(const fs::path& p) {
  auto r = test::run({"qpdf", "--show-encryption", p.string()});
  std::string kept;
  std::size_t start = 0;
  // The method and the permissions; the keys differ from file to file.
  while (start < r.out.size()) {
    // The last line may lack a newline; it is then taken up to the end of the text and the loop
    // stops.
    auto end = r.out.find('\n', start);
    std::string line = r.out.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.find("key") == std::string::npos && line.find("password") == std::string::npos) kept += line + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return kept;
}

// Runs each action on both files. The one with only an owner password must work, and PDF outputs
// must show the same method and permissions as the source. The one with a user password must fail
// with the same message from every action.
TEST(EncryptedPdfs, OwnerLockedFilesOpenAndOutputsKeepTheLock) {
  test::TempDir dir;
  const auto files = locked_files(dir);
  const std::string lock = encryption_of(files.owner);
  // Makes sure the reference text really describes a lock. If the program had printed nothing, two
  // empty texts would compare as equal further down.
  ASSERT_NE(lock.find("P = "), std::string::npos) << lock;
  ASSERT_NE(lock.find("print low resolution: not allowed"), std::string::npos) << lock;
  struct Case {
    std::string name;
    // The actions take different arguments, so each is wrapped in a call that needs only the
    // paths.
    std::function<runner::Outcome(std::span<const fs::path>)> run;
    bool keeps_lock;
  } cases[] = {
      {"split", [](std::span<const fs::path> p) { return split_pdfs(p); }, true},
      {"rotate", [](std::span<const fs::path> p) { return rotate_pdfs("pdfx:rot:90", p); }, true},
      {"compress", [](std::span<const fs::path> p) { return compress_pdfs(p, false); }, true},
      {"text", [](std::span<const fs::path> p) { return pdfs_to_text(p); }, false},
  };
  for (const auto& c : cases) {
    auto made = c.run(std::span(&files.owner, 1));
    ASSERT_TRUE(made) << c.name << ": " << made.error();
    ASSERT_FALSE(made->created.empty()) << c.name;
    for (const auto& out : made->created) {
      if (c.keeps_lock) {
        expect_checked(out);
        EXPECT_EQ(encryption_of(out), lock) << c.name;
        // The text must still come out of the encrypted output without giving a password.
        EXPECT_NE(pdftotext(out).find("Page"), std::string::npos) << c.name;
      } else {
        EXPECT_NE(test::TempDir::read(out).find("Page 1"), std::string::npos) << c.name;
      }
    }
    EXPECT_EQ(c.run(std::span(&files.user, 1)).error(), "Couldn't open user.pdf: invalid password") << c.name;
  }
  const fs::path both[] = {files.owner, files.owner};
  auto merged = merge_pdfs(both);
  ASSERT_TRUE(merged) << merged.error();
  expect_checked(merged->created.at(0));
  EXPECT_EQ(page_count(merged->created[0]), 4);
  // One file that can't be opened fails the whole merge, and the message names that file even
  // though it isn't the first.
  const fs::path with_user[] = {files.owner, files.user};
  EXPECT_EQ(merge_pdfs(with_user).error(), "Couldn't open user.pdf: invalid password");
}

}  // namespace
}  // namespace ostl::docs
