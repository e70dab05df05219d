// The picture PDF writer: fixed object numbers (catalog 1, page tree 2, then page, content and
// image per picture), byte offsets recorded as each object is emitted.
#include "images/picture_pdf.hpp"

#include <charconv>
#include <string_view>

#include <fmt/format.h>

namespace ostl::images {

namespace {

void write_pdf_object(std::vector<std::uint64_t>& offsets, std::string& buf, std::size_t number,
                      std::string_view body) {
  offsets[number] = buf.size();
  buf += fmt::format("{} 0 obj\n", number);
  buf += body;
  buf += "\nendobj\n";
}

// Fixed notation with two decimals, independent of the locale.
std::string two_decimals(double v) {
  char tmp[64];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::fixed, 2);
  return std::string(tmp, r.ptr);
}

struct Fit {
  int page_w, page_h;
  std::string drawing;
};

Fit fit_page(std::uint32_t w, std::uint32_t h) {
  const bool landscape = w > h;
  const int pw = landscape ? 842 : 595;
  const int ph = landscape ? 595 : 842;
  // A 0-pixel side never comes from a decoded picture; treat it as 1 so the numbers stay finite.
  const double dw_px = w == 0 ? 1.0 : static_cast<double>(w);
  const double dh_px = h == 0 ? 1.0 : static_cast<double>(h);
  const double s = std::min((pw - 48) / dw_px, (ph - 48) / dh_px);
  const double dw = s * dw_px, dh = s * dh_px;
  const double left = (pw - dw) * 0.5, bottom = (ph - dh) * 0.5;
  return {pw, ph,
          fmt::format("q {} 0 0 {} {} {} cm /Im0 Do Q", two_decimals(dw), two_decimals(dh), two_decimals(left),
                      two_decimals(bottom))};
}

}  // namespace

std::string picture_pdf_bytes(std::span<const PdfPicturePage> pages) {
  const std::size_t n = pages.size();
  std::vector<std::uint64_t> offsets(3 * n + 3, 0);
  std::string buf;
  std::size_t jpeg_total = 0;
  for (const auto& p : pages) jpeg_total += p.jpeg.size();
  buf.reserve(jpeg_total + 512 * (n + 1));

  buf += "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  write_pdf_object(offsets, buf, 1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) kids += ' ';
    kids += fmt::format("{} 0 R", 3 * i + 3);
  }
  write_pdf_object(offsets, buf, 2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, n));

  for (std::size_t i = 0; i < n; ++i) {
    const PdfPicturePage& page = pages[i];
    const Fit fit = fit_page(page.width, page.height);
    write_pdf_object(offsets, buf, 3 * i + 3,
                     fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /XObject << /Im0 {} "
                                 "0 R >> >> /Contents {} 0 R >>",
                                 fit.page_w, fit.page_h, 3 * i + 5, 3 * i + 4));
    write_pdf_object(offsets, buf, 3 * i + 4,
                     fmt::format("<< /Length {} >>\nstream\n{}\nendstream", fit.drawing.size(), fit.drawing));
    std::string image = fmt::format(
        "<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB /BitsPerComponent 8 "
        "/Filter /DCTDecode /Length {} >>\nstream\n",
        page.width, page.height, page.jpeg.size());
    // Emitted in place rather than through a joined body, so the JPEG is copied once.
    offsets[3 * i + 5] = buf.size();
    buf += fmt::format("{} 0 obj\n", 3 * i + 5);
    buf += image;
    buf += page.jpeg;
    buf += "\nendstream";
    buf += "\nendobj\n";
  }

  const std::size_t xref = buf.size();
  buf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", 3 * n + 3);
  for (std::size_t k = 1; k < offsets.size(); ++k) buf += fmt::format("{:010} 00000 n \n", offsets[k]);
  buf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", 3 * n + 3, xref);
  return buf;
}

}  // namespace ostl::images
