/*
 * Checks the PDF writer at two levels. The strings from picture_pdf_bytes are compared with
 * offsets, object bodies and trailers worked out by hand, using object_body to cut out one object.
 * Files on disk are then given to outside programs, so convert, qpdf and pdftoppm must be
 * installed for those tests to pass.
 */
#include "images/picture_pdf.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "images/test_support.hpp"

namespace ostl::images {
namespace {

// Gives the text between an object's first line and its endobj, or an empty string when there is
// no such object. The search is plain text, so 2 would also match the end of "12 0 obj"; the files
// here stop at object 8.
std::string object_body(const std::string& pdf, int number) {
  const std::string head = std::to_string(number) + " 0 obj\n";
  auto at = pdf.find(head);
  if (at == std::string::npos) return {};
  at += head.size();
  return pdf.substr(at, pdf.find("\nendobj\n", at) - at);
}

TEST(PicturePdf, OnePageLayoutIsFixedToTheByte) {
  const PdfPicturePage page{1000, 500, std::string(1000, 'J')};
  const std::string pdf = picture_pdf_bytes(std::span(&page, 1));
  EXPECT_EQ(pdf.size(), 1698u);
  EXPECT_EQ(pdf.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  // Object 1 starts at 15, after the 15-byte header. It takes 8 bytes of opening line, 33 of body
  // and 8 of closing line, which puts object 2 at 64.
  const std::size_t starts[] = {15, 64, 121, 251, 345};
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(pdf.substr(starts[n - 1], 8), std::to_string(n) + " 0 obj\n") << n;
  EXPECT_EQ(pdf.substr(1514, 9), "xref\n0 6\n");
  // The table's heading takes 9 bytes from 1514, and each entry is exactly 20 bytes long, as the
  // format requires.
  EXPECT_EQ(pdf.substr(1523, 20), "0000000000 65535 f \n");
  EXPECT_EQ(pdf.substr(1543, 20), "0000000015 00000 n \n");
  EXPECT_NE(pdf.find("trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n1514\n%%EOF\n"), std::string::npos);
  EXPECT_TRUE(pdf.ends_with("%%EOF\n"));
  EXPECT_EQ(object_body(pdf, 4), "<< /Length 44 >>\nstream\nq 794.00 0 0 397.00 24.00 99.00 cm /Im0 Do Q\nendstream");
  EXPECT_EQ(object_body(pdf, 3),
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 842 595] /Resources << /XObject << /Im0 5 0 R >> >> "
            "/Contents 4 0 R >>");
}

TEST(PicturePdf, DrawingFitsThePictureInsideTheMargin) {
  struct Case {
    std::uint32_t w, h;
    std::string_view media, drawing;
  } cases[] = {
      {1000, 500, "[0 0 842 595]", "q 794.00 0 0 397.00 24.00 99.00 cm /Im0 Do Q"},
      {300, 400, "[0 0 595 842]", "q 547.00 0 0 729.33 24.00 56.33 cm /Im0 Do Q"},
      {640, 640, "[0 0 595 842]", "q 547.00 0 0 547.00 24.00 147.50 cm /Im0 Do Q"},
      {1, 1, "[0 0 595 842]", "q 547.00 0 0 547.00 24.00 147.50 cm /Im0 Do Q"},
      {10000, 10, "[0 0 842 595]", "q 794.00 0 0 0.79 24.00 297.10 cm /Im0 Do Q"},
  };
  for (const auto& c : cases) {
    const PdfPicturePage page{c.w, c.h, "x"};
    const std::string pdf = picture_pdf_bytes(std::span(&page, 1));
    EXPECT_NE(object_body(pdf, 3).find(c.media), std::string::npos) << c.w << "x" << c.h;
    EXPECT_EQ(object_body(pdf, 4), "<< /Length " + std::to_string(c.drawing.size()) + " >>\nstream\n" +
                                       std::string(c.drawing) + "\nendstream")
        << c.w << "x" << c.h;
  }
}

TEST(PicturePdf, PageTreeAndEmptyList) {
  const PdfPicturePage pages[] = {{10, 10, "a"}, {10, 10, "b"}};
  const std::string two = picture_pdf_bytes(pages);
  EXPECT_EQ(object_body(two, 2), "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>");
  // Two pages make 2 + 3 * 2 = 8 objects, and the free entry 0 brings the size to 9.
  EXPECT_NE(two.find("<< /Size 9 /Root 1 0 R >>"), std::string::npos);
  const std::string none = picture_pdf_bytes({});
  EXPECT_EQ(object_body(none, 2), "<< /Type /Pages /Kids [] /Count 0 >>");
  EXPECT_NE(none.find("<< /Size 3 /Root 1 0 R >>"), std::string::npos);
  testing::TempDir dir;
  const auto path = dir / "empty.pdf";
  testing::write_file(path, none);
  EXPECT_EQ(testing::run({"qpdf", "--check", path.string()}).code, 0);
}

TEST(PicturePdf, PicturesBecomeCheckedRenderablePages) {
  testing::TempDir dir;
  const auto wide = dir.path() / "wide.png";
  const auto tall = dir.path() / "tall.png";
  ASSERT_EQ(testing::run({"convert", "-size", "120x60", "xc:red", wide.string()}).code, 0);
  ASSERT_EQ(testing::run({"convert", "-size", "30x40", "xc:none", tall.string()}).code, 0);
  const std::filesystem::path pics[] = {wide, tall};
  const auto out = dir.path() / "out.pdf";
  ASSERT_TRUE(pictures_to_pdf(pics, out));
  auto check = testing::run({"qpdf", "--check", out.string()});
  EXPECT_EQ(check.code, 0) << check.out;
  auto render = testing::run({"pdftoppm", "-r", "10", "-png", out.string(), (dir.path() / "r").string()});
  EXPECT_EQ(render.code, 0);
  EXPECT_EQ(render.err, "");
  // A transparent picture shows white: the page renders as white pixels only.
  auto colours = testing::run({"convert", (dir.path() / "r-2.png").string(), "-format", "%k", "info:"});
  // One distinct colour over the whole page shows that the picture can't be told from the white
  // paper around it.
  EXPECT_EQ(colours.out, "1");

  // The good picture comes first, so the failure arrives when one page has already been prepared,
  // and still no file may appear.
  const std::filesystem::path bad[] = {wide, dir.path() / "missing.png"};
  const auto out2 = dir.path() / "out2.pdf";
  auto failed = pictures_to_pdf(bad, out2);
  EXPECT_FALSE(failed);
  EXPECT_FALSE(std::filesystem::exists(out2));
}

}  // namespace
}  // namespace ostl::images
