// Bench driver for the PDF tools (bench/pdf/run uses it).
//   gen <folder>                  writes book.pdf (500 text pages), parts/part01..50.pdf (10 pages
//                                 each), photos.pdf (40 pages of 3000x2000 photos) and manual.pdf
//                                 (1,600 tagged pages with outlines, named destinations and links)
//   gen-real <folder> <photos>    writes real.pdf: every JPEG under <photos> (sorted by path) as
//                                 stored, one a page, the list three times over
//   split <file>                  split_pdfs
//   merge <files...>              merge_pdfs
//   compress <normal|strong> <file>  compress_pdfs
// A run prints "<seconds> <peak RSS in KiB>" on stdout, or the failure on stderr.
#include <sys/resource.h>

#include <chrono>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "images/picture_pdf.hpp"
#include "docs/pdftools.hpp"
#include "docs/textpdf.hpp"
#include "images/images.hpp"

namespace fs = std::filesystem;
using namespace ostl;

namespace {

// The stream is a temporary, so it is flushed and closed at the end of the statement; an existing
// file is replaced.
void save(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Writes 50 numbered lines for each page asked for. The same seed gives the same words, so
// repeated runs measure the same text.
std::string text_pdf(int pages, int seed) {
  std::minstd_rand rng(static_cast<unsigned>(seed));
  static const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit",
                                "sed", "do", "eiusmod", "tempor", "incididunt", "ut", "labore", "et", "dolore",
                                "magna", "aliqua", "report", "quarterly", "figures", "invoice", "total"};
  std::string text;
  for (int line = 0; line < pages * 50; ++line) {
    std::string l = std::to_string(line + 1) + ".";
    // Words are added until the line has at least 80 characters. At 79, a space and "consectetur"
    // make 91, which the cut to 90 below trims.
    while (l.size() < 80) {
      l += ' ';
      l += words[rng() % std::size(words)];
    }
    text += l.substr(0, 90);
    text += '\n';
  }
  return docs::text_pdf_bytes(docs::text_display_lines(text));
}

// A manual as typesetters make them: text pages, a structure tree of 40 elements a page, an
// outline entry and a named destination for every page, a link from each page to the next, all
// in object streams. Split naively, every page file would carry the whole tree.
std::string manual_pdf(int pages) {
  // QPDF reads from this buffer without taking ownership, so it must outlive q; being declared
  // first, it is destroyed last.
  const std::string base = text_pdf(pages, 7);
  QPDF q;
  q.processMemoryFile("manual", base.data(), base.size());
  const std::vector<QPDFObjectHandle> all = q.getAllPages();
  auto catalog = q.getRoot();
  // Indirect, because every element points back to it through /P while it lists them in /K; as
  // direct objects the two would nest without end.
  auto tree = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /StructTreeRoot >>"));
  auto kids = QPDFObjectHandle::newArray();
  auto outlines = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
  auto dests = QPDFObjectHandle::newArray();
  QPDFObjectHandle prev;
  for (std::size_t i = 0; i < all.size(); ++i) {
    QPDFObjectHandle page = all[i];
    page.replaceKey("/StructParents", QPDFObjectHandle::newInteger(static_cast<long long>(i)));
    for (int k = 0; k < 40; ++k) {
      auto e = QPDFObjectHandle::parse("<< /Type /StructElem /S /P >>");
      e.replaceKey("/P", tree);
      e.replaceKey("/Pg", page);
      e.replaceKey("/K", QPDFObjectHandle::newInteger(k));
      // Each element is an object of its own: 1,600 pages give 64,000 of them, all direct children
      // of the one root.
      kids.appendItem(q.makeIndirectObject(e));
    }
    auto fit = QPDFObjectHandle::newArray({page, QPDFObjectHandle::newName("/Fit")});
    auto item = QPDFObjectHandle::newDictionary();
    item.replaceKey("/Title", QPDFObjectHandle::newString("Section " + std::to_string(i + 1)));
    item.replaceKey("/Parent", outlines);
    item.replaceKey("/Dest", fit);
    // Made indirect before the linking below, since neighbours refer to each other through /Next
    // and /Prev. The handle is reassigned so that the later /Prev goes into the indirect object.
    item = q.makeIndirectObject(item);
    // prev is unset only on the first page, whose entry becomes the outline's /First; each later
    // entry is chained to the one before.
    if (prev.isInitialized()) {
      prev.replaceKey("/Next", item);
      item.replaceKey("/Prev", prev);
    } else {
      outlines.replaceKey("/First", item);
    }
    prev = item;
    dests.appendItem(QPDFObjectHandle::newString("page." + std::to_string(i + 1)));
    dests.appendItem(fit);
    // The last page has no next page and so gets no link: 1,600 pages carry 1,599.
    if (i + 1 < all.size()) {
      auto link = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [56 60 200 72] /Border [0 0 0] >>");
      link.replaceKey("/Dest", QPDFObjectHandle::newArray({all[i + 1], QPDFObjectHandle::newName("/Fit")}));
      page.replaceKey("/Annots", QPDFObjectHandle::newArray({q.makeIndirectObject(link)}));
    }
  }
  // prev now holds the last page's entry, so this relies on the document having at least one page.
  outlines.replaceKey("/Last", prev);
  outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(all.size())));
  tree.replaceKey("/K", kids);
  // The writer outputs what it can reach from the trailer, so the structure elements get into the
  // file only through this key.
  catalog.replaceKey("/StructTreeRoot", tree);
  catalog.replaceKey("/MarkInfo", QPDFObjectHandle::parse("<< /Marked true >>"));
  catalog.replaceKey("/Outlines", outlines);
  auto dest_tree = QPDFObjectHandle::newDictionary();
  dest_tree.replaceKey("/Names", dests);
  auto names = QPDFObjectHandle::newDictionary();
  names.replaceKey("/Dests", q.makeIndirectObject(dest_tree));
  catalog.replaceKey("/Names", names);
  QPDFWriter w(q);
  // The output has to be chosen before write(), and the buffer can be fetched only after it.
  w.setOutputMemory();
  w.setObjectStreamMode(qpdf_o_generate);
  w.write();
  auto buf = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

// A photo-like picture: smooth shapes and gradients with fine grain, so JPEG sizes come out
// close to a camera's.
images::Picture photo(std::uint32_t w, std::uint32_t h, unsigned seed) {
  images::Picture p = images::blank_picture(w, h, images::PixelLayout::Rgb8);
  std::minstd_rand rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // Centre and radius are in pixels, the colour channels run from 0 to 1. For a width of 3000 the
  // radius falls between 150 and 1050.
  struct Blob {
    double x, y, r, c[3];
  };
  std::vector<Blob> blobs;
  for (int i = 0; i < 24; ++i)
    blobs.push_back({u(rng) * w, u(rng) * h, (0.05 + u(rng) * 0.3) * w, {u(rng), u(rng), u(rng)}});
  // Radians per pixel, from 0.002 to 0.012: across 3000 pixels that makes about one to six waves.
  const double fx = 0.002 + u(rng) * 0.01, fy = 0.002 + u(rng) * 0.01;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = p.data.data() + std::size_t{y} * p.row_bytes();
    for (std::uint32_t x = 0; x < w; ++x) {
      double c[3] = {0.35 + 0.2 * std::sin(x * fx), 0.4 + 0.2 * std::sin(y * fy), 0.45};
      for (const Blob& b : blobs) {
        const double dx = x - b.x, dy = y - b.y, d2 = (dx * dx + dy * dy) / (b.r * b.r);
        if (d2 < 1.0) {
          // The blend is 0.6 at the centre and fades to 0 at the rim, so blobs have no hard edge;
          // halfway out d2 is 0.25 and k is 0.45. Blobs are laid over each other in list order, so
          // that order affects the colour.
          const double k = (1.0 - d2) * 0.6;
          for (int i = 0; i < 3; ++i) c[i] = c[i] * (1 - k) + b.c[i] * k;
        }
      }
      // Texture: a few octaves of ripples plus grain.
      const double tex = 0.04 * std::sin(x * 0.21 + y * 0.13) + 0.03 * std::sin(x * 0.047 - y * 0.071);
      for (int i = 0; i < 3; ++i) {
        // From -8 to 8, drawn anew for each channel, so the grain varies in colour as well as
        // brightness.
        const int grain = static_cast<int>(rng() % 17) - 8;
        const double v = (c[i] + tex) * 255.0 + grain;
        // The clamp is needed: a dark blob over red 0.15 can leave 0.06, and with ripples of -0.07
        // and grain of -8 the value is about -10.6. Converting a double outside the byte's range
        // is undefined.
        row[x * 3 + i] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
      }
    }
  }
  return p;
}

int generate(const fs::path& dir) {
  fs::create_directories(dir / "parts");
  save(dir / "book.pdf", text_pdf(500, 1));
  for (int i = 1; i <= 50; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "part%02d.pdf", i);
    // Seeds 101 to 150 give each part its own text, different from the book's seed 1.
    save(dir / "parts" / name, text_pdf(10, 100 + i));
  }
  // Sized up front so that each worker assigns only its own elements and the vector never
  // reallocates; that is why no lock is needed.
  std::vector<images::PdfPicturePage> pages(40);
  std::vector<std::thread> workers;
  // hardware_concurrency() may return 0, which would leave no workers and a step of 0.
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < n; ++t)
    workers.emplace_back([&, t] {
      // Pages are dealt out in turn: with 8 workers, worker 3 makes pages 3, 11, 19, 27 and 35. t
      // is captured by value because the loop goes on changing it. The photo's seed depends on the
      // page alone, so the thread count doesn't alter the pictures.
      for (std::size_t i = t; i < pages.size(); i += n) {
        auto jpeg = images::encode_jpeg(photo(3000, 2000, static_cast<unsigned>(i + 7)), 90);
        pages[i] = {3000, 2000, jpeg ? *jpeg : std::string()};
      }
    });
  // All workers must be done before pages is read below, and a thread still joinable when
  // destroyed ends the program.
  for (auto& w : workers) w.join();
  save(dir / "photos.pdf", images::picture_pdf_bytes(pages));
  save(dir / "manual.pdf", manual_pdf(1600));
  return 0;
}

// Camera and wallpaper photos as they are stored (baseline and progressive, any sampling), so
// the compression rows also see pictures our generator doesn't make.
int generate_real(const fs::path& dir, const fs::path& photos) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(photos)) {
    std::string ext = e.path().extension().string();
    // Lets ".JPG" through as well. The cast matters because tolower is undefined for negative char
    // values.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (e.is_regular_file() && (ext == ".jpg" || ext == ".jpeg")) files.push_back(e.path());
  }
  // Directory iteration has no set order; sorting keeps the page order the same from run to run.
  std::sort(files.begin(), files.end());
  std::vector<images::PdfPicturePage> once;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Decoded only to learn the size and layout; the page gets the file's original bytes. Files
    // that fail to decode or aren't RGB are left out.
    auto opened = images::decode_picture_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()), "jpg");
    if (!opened || opened->picture.layout != images::PixelLayout::Rgb8) continue;
    once.push_back({opened->picture.width, opened->picture.height, std::move(jpeg)});
  }
  if (once.empty()) {
    std::fprintf(stderr, "no RGB JPEG photos under %s\n", photos.c_str());
    return 1;
  }
  std::vector<images::PdfPicturePage> pages;
  // Whole rounds, not each photo three times in a row: photos A and B give A B A B A B.
  for (int round = 0; round < 3; ++round) pages.insert(pages.end(), once.begin(), once.end());
  fs::create_directories(dir);
  save(dir / "real.pdf", images::picture_pdf_bytes(pages));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "gen") return generate(args[1]);
  if (args.size() == 3 && args[0] == "gen-real") return generate_real(args[1], args[2]);
  std::vector<fs::path> files;
  // compress takes its level before the files, so "compress strong a.pdf" starts at index 2 and
  // "split a.pdf" at 1.
  const std::size_t first = args.size() >= 1 && args[0] == "compress" ? 2 : 1;
  for (std::size_t i = first; i < args.size(); ++i) files.emplace_back(args[i]);
  // This also guards args[1] below: "compress strong" without a file stops here.
  if (args.empty() || files.empty()) {
    std::fprintf(stderr, "usage: bench_pdf gen <dir> | gen-real <dir> <photos> | split <file> | merge <files...> | compress <normal|strong> <file>\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  runner::Outcome out;
  if (args[0] == "split") out = docs::split_pdfs(files);
  else if (args[0] == "merge") out = docs::merge_pdfs(files);
  else if (args[0] == "compress") out = docs::compress_pdfs(files, args[1] == "strong");
  else return 2;
  // Taken before anything is printed, so the time covers the tool call and not the argument
  // handling or output.
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!out) {
    std::fprintf(stderr, "%s\n", out.error().c_str());
    return 1;
  }
  rusage ru{};
  // The peak covers the whole process since its start, which is why one run does one operation.
  // Linux gives ru_maxrss in KiB.
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%.3f %ld\n", secs, ru.ru_maxrss);
  return 0;
}
