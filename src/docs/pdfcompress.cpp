// PDF compression: picture recompression on a worker pool, then pruning, empty page contents
// dropped and unfiltered streams compressed.
#include <algorithm>
#include <cmath>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <zlib.h>

#include "core/threads.hpp"
#include "docs/io.hpp"
#include "docs/pdftools.hpp"
#include "images/images.hpp"
#include "runner/output_names.hpp"

namespace ostl::docs {

namespace {

// Inflates zlib data, stopping as soon as `limit` bytes are out (a stream can't blow up memory
// past what the picture needs).
std::optional<std::string> inflate_capped(std::string_view in, std::size_t limit) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::nullopt;
  std::string out;
  // The buffer starts at four times the input but at least 64 KiB, and not above the limit. For
  // 10,000 bytes in and a limit of 6,000,000 it starts at 65,536 and doubles when full.
  out.resize(std::min<std::size_t>(limit, std::max<std::size_t>(in.size() * 4, 1 << 16)));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::size_t have = 0;
  int rc = Z_OK;
  while (have < limit) {
    if (have == out.size()) out.resize(std::min(limit, out.size() * 2));
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    // zlib counts output space in a 32-bit uInt, so one call is offered at most 1 GiB.
    zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - have, 1u << 30));
    const uInt before = zs.avail_out;
    rc = inflate(&zs, Z_NO_FLUSH);
    have += before - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) break;
    // Input used up with output room to spare means the stream ended early; another call could
    // make no progress.
    if (zs.avail_in == 0 && zs.avail_out != 0) break;
  }
  inflateEnd(&zs);
  // A stream that ends early keeps what came out, and the worker's size check later rejects it if
  // it is too short. Corrupt data or lack of memory discards the output altogether.
  if (rc != Z_OK && rc != Z_STREAM_END && have == 0) return std::nullopt;
  if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR) return std::nullopt;
  out.resize(have);
  return out;
}

// The weights add up to 1000 and the 500 rounds to nearest: pure red gives (299 * 255 + 500) /
// 1000 = 76, and white stays 255.
images::Picture to_grey8(const images::Picture& p) {
  if (p.layout == images::PixelLayout::Grey8) return p;
  images::Picture rgb = images::to_rgb8_flat(p);
  images::Picture g = images::blank_picture(rgb.width, rgb.height, images::PixelLayout::Grey8);
  for (std::size_t i = 0; i < g.pixel_count(); ++i) {
    const std::uint8_t* px = rgb.data.data() + 3 * i;
    g.data[i] = static_cast<std::uint8_t>((299u * px[0] + 587u * px[1] + 114u * px[2] + 500u) / 1000u);
  }
  return g;
}

// Dividing first detects overflow before it happens; the test for zero keeps the division valid.
std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return std::nullopt;
  return a * b;
}

// /Filter may be one name or an array of names. An empty result is what the caller takes to mean
// unfiltered data.
std::vector<std::string> filter_names(QPDFObjectHandle f) {
  std::vector<std::string> names;
  if (f.isName()) names.push_back(f.getName());
  if (f.isArray())
    for (auto& e : f.getArrayAsVector())
      if (e.isName()) names.push_back(e.getName());
  return names;
}

// The JPEG without its EXIF segments. A picture inside a PDF is drawn by the page's matrix: an
// orientation tag left in the data must not turn it when it is decoded.
std::string without_exif(std::string_view jpeg) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(jpeg[i]); };
  if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::string(jpeg);
  std::string out(jpeg.substr(0, 2));
  std::size_t at = 2;
  // Marker segments up to the first scan; the scan and what follows are copied as they are.
  while (at + 4 <= jpeg.size() && byte(at) == 0xFF) {
    const unsigned char marker = byte(at + 1);
    // These markers either end the header part or carry no length field, so the walk can't step
    // over them as segments.
    if (marker == 0xDA || marker == 0xD9 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
      break;
    // The length counts its own two bytes but not the two marker bytes, so a length of 16 means 18
    // bytes to copy or skip. A length below 2 or past the end stops the walk and the rest is
    // copied unchanged.
    const std::size_t len = static_cast<std::size_t>(byte(at + 2)) << 8 | byte(at + 3);
    if (len < 2 || at + 2 + len > jpeg.size()) break;
    // Eight is the two length bytes plus the six-byte EXIF signature. Other data under the same
    // marker, such as XMP, is kept.
    const bool exif = marker == 0xE1 && len >= 8 && jpeg.substr(at + 4, 6) == std::string_view("Exif\0\0", 6);
    if (!exif) out += jpeg.substr(at, 2 + len);
    at += 2 + len;
  }
  out += jpeg.substr(at);
  return out;
}

std::string buffer_text(const std::shared_ptr<Buffer>& b) {
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

}  // namespace

// Can run on several threads at once: the atomic counter gives each job to one worker, the jobs
// are only read, and results are appended under the mutex. Results therefore arrive in no fixed
// order and carry the object id. Skipped or failed jobs leave no result, so their pictures stay
// untouched.
void recompress_pdf_images_worker(PdfImageWork& work) {
  for (;;) {
    const std::uint64_t index = work.next.fetch_add(1);
    if (index >= work.jobs.size()) return;
    const PdfImageJob& job = work.jobs[index];
    try {
      images::Picture picture;
      if (job.is_jpeg) {
        const std::string plain = without_exif(job.data);
        auto decoded = images::decode_picture_bytes(
            std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()), "jpg");
        if (!decoded) continue;
        picture = std::move(decoded->picture);
      } else {
        auto need = checked_mul(std::uint64_t{job.width} * job.height, job.components == 3 ? 3 : 1);
        // Raw samples must cover the whole picture; surplus bytes at the end are ignored by the
        // copy below.
        if (!need || job.data.size() < *need) continue;
        picture = images::blank_picture(job.width, job.height,
                                        job.components == 3 ? images::PixelLayout::Rgb8 : images::PixelLayout::Grey8);
        std::copy_n(job.data.data(), *need, reinterpret_cast<char*>(picture.data.data()));
      }
      const std::uint32_t m = std::max(picture.width, picture.height);
      // Pictures are only ever scaled down. With a longest side of 1600, 4000 x 3000 gives a ratio
      // of 0.4 and becomes 1600 x 1200. The lower clamp matters for thin strips: 10000 x 2 would
      // round to a height of 0 and is held at 1.
      if (m > work.longest_side) {
        const double r = static_cast<double>(work.longest_side) / m;
        auto side = [&](std::uint32_t v) {
          const double s = std::round(v * r);
          return static_cast<std::uint32_t>(std::clamp(s, 1.0, 4294967295.0));
        };
        picture = images::resize_picture(std::move(picture), side(picture.width), side(picture.height));
      }
      // The channel count must match the /ColorSpace entry, which stays in the PDF as it was.
      picture = job.components == 3 ? images::to_rgb8_flat(picture) : to_grey8(picture);
      auto jpeg = images::encode_jpeg(picture, work.quality);
      // stored_len is the size of the stream as stored, still compressed, so a new JPEG is kept
      // only when it makes the file's data smaller.
      if (!jpeg || jpeg->size() >= job.stored_len) continue;
      std::lock_guard g(work.results_mu);
      work.results.push_back(PdfImageResult{job.id, std::move(*jpeg), picture.width, picture.height});
    } catch (const std::exception&) {
      // A picture that can't be handled stays as it is.
    }
  }
}

// Selects the pictures the workers can handle and copies their data out, so that workers need no
// access to the QPDF document. What doesn't fit is passed over and stays unchanged: stencil masks,
// depths other than 8 bits, other color spaces and other filter chains.
std::vector<PdfImageJob> pdf_image_jobs(QPDF& doc) {
  // Component counts of ICC profiles are collected in a pass of their own, because a picture may
  // come before the profile it refers to.
  std::map<QPDFObjGen, long long> components;
  const std::vector<QPDFObjectHandle> objects = doc.getAllObjects();
  for (QPDFObjectHandle obj : objects) {
    if (!obj.isStream()) continue;
    QPDFObjectHandle n = obj.getDict().getKey("/N");
    if (n.isInteger()) components[obj.getObjGen()] = n.getIntValue();
  }
  std::vector<PdfImageJob> jobs;
  for (QPDFObjectHandle obj : objects) {
    if (!obj.isStream()) continue;
    QPDFObjectHandle d = obj.getDict();
    if (!d.getKey("/Subtype").isNameAndEquals("/Image")) continue;
    QPDFObjectHandle mask = d.getKey("/ImageMask");
    if (mask.isBool() && mask.getBoolValue()) continue;
    QPDFObjectHandle bpc = d.getKey("/BitsPerComponent");
    if (!bpc.isInteger() || bpc.getIntValue() != 8) continue;
    QPDFObjectHandle cs = d.getKey("/ColorSpace");
    int comps = 0;
    if (cs.isNameAndEquals("/DeviceRGB")) comps = 3;
    else if (cs.isNameAndEquals("/DeviceGray")) comps = 1;
    else if (cs.isArray() && cs.getArrayNItems() >= 2 && cs.getArrayItem(0).isNameAndEquals("/ICCBased") &&
             cs.getArrayItem(1).isIndirect()) {
      auto it = components.find(cs.getArrayItem(1).getObjGen());
      // Profiles with other counts, such as 4 for CMYK, leave comps at 0 and the picture is
      // skipped.
      if (it != components.end() && (it->second == 3 || it->second == 1)) comps = static_cast<int>(it->second);
    }
    if (comps == 0) continue;
    // A /Decode array remaps sample values, which the recompression doesn't apply.
    if (d.hasKey("/Decode")) continue;
    QPDFObjectHandle w = d.getKey("/Width"), h = d.getKey("/Height");
    if (!w.isInteger() || !h.isInteger()) continue;
    const auto width = static_cast<std::uint32_t>(static_cast<std::uint64_t>(w.getIntValue()));
    const auto height = static_cast<std::uint32_t>(static_cast<std::uint64_t>(h.getIntValue()));
    if (width == 0 || height == 0) continue;
    const std::vector<std::string> filters = filter_names(d.getKey("/Filter"));
    PdfImageJob job;
    try {
      std::string raw = buffer_text(obj.getRawStreamData());
      job.stored_len = raw.size();
      if (filters.size() == 1 && filters[0] == "/DCTDecode") {
        job.is_jpeg = true;
        job.data = std::move(raw);
      } else if (filters.empty()) {
        job.data = std::move(raw);
      } else if (filters.size() == 1 && filters[0] == "/FlateDecode" && !d.hasKey("/DecodeParms")) {
        // The exact sample size serves as the inflate limit: 4000 x 3000 in RGB needs 36,000,000
        // bytes. Anything above the picture ceiling is skipped before memory is taken.
        auto need = checked_mul(std::uint64_t{width} * height, comps == 3 ? 3 : 1);
        if (!need || *need > images::kPictureByteCeiling) continue;
        auto inflated = inflate_capped(raw, static_cast<std::size_t>(*need));
        if (!inflated) continue;
        job.data = std::move(*inflated);
      } else {
        continue;
      }
    } catch (const std::exception&) {
      continue;
    }
    job.id = PdfObjectId{static_cast<std::uint32_t>(obj.getObjGen().getObj()),
                         static_cast<std::uint16_t>(obj.getObjGen().getGen())};
    job.width = width;
    job.height = height;
    job.components = static_cast<std::uint8_t>(comps);
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// The document is read before the workers start and changed after they have been joined, both on
// the calling thread. The workers hold a reference to the local work object, so they must finish
// before this function returns.
void recompress_pdf_images(QPDF& doc, std::uint32_t longest_side, std::uint8_t quality) {
  const std::vector<PdfImageJob> jobs = pdf_image_jobs(doc);
  PdfImageWork work;
  work.jobs = jobs;
  work.longest_side = longest_side;
  work.quality = quality;
  unsigned cpus = std::thread::hardware_concurrency();
  if (cpus == 0) cpus = 4;
  // No more threads than jobs: 3 pictures on 8 processors get 3 workers. Without pictures one
  // worker starts and returns at once.
  const std::size_t count = std::max<std::size_t>(1, std::min<std::size_t>(cpus, jobs.size()));
  {
    std::vector<core::Thread> workers;
    for (std::size_t i = 0; i < count; ++i) {
      try {
        workers.push_back(core::spawn_thread("pdf-pictures", [&work] { recompress_pdf_images_worker(work); }));
      } catch (const std::exception&) {
        break;  // the workers already started take the remaining jobs
      }
    }
    // If not even one thread could be started, the calling thread does the work itself.
    if (workers.empty()) recompress_pdf_images_worker(work);
    for (auto& t : workers) t.join();
  }
  for (auto& r : work.results) {
    QPDFObjectHandle obj = doc.getObject(QPDFObjGen(static_cast<int>(r.id.number), r.id.generation));
    if (!obj.isStream()) continue;
    QPDFObjectHandle d = obj.getDict();
    // The data, filter and dimensions must change together, or a viewer would decode the JPEG with
    // the old settings. Old decode parameters belonged to the former filter.
    obj.replaceStreamData(r.data, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
    d.removeKey("/DecodeParms");
    d.replaceKey("/Width", QPDFObjectHandle::newInteger(r.width));
    d.replaceKey("/Height", QPDFObjectHandle::newInteger(r.height));
  }
}

std::string compression_message(std::uint64_t before, std::uint64_t after) {
  const std::uint64_t saved = before >= after ? before - after : 0;
  // Savings under 5% get the plain message: from 1,000,000 to 960,000 bytes, 40,000 * 20 = 800,000
  // is less than before. Growth counts as a saving of 0. When both totals are 0 the test fails,
  // which is why the percentage below guards its divisor.
  if (saved * 20 < before) return "Compressed, but these PDFs were already about as small as they get.";
  auto size_text = [](std::uint64_t b) {
    // Kilobytes round up, so 1 byte shows as 1 KB; the switch to MB comes above 1,000,000 bytes.
    if (b <= 1000000) return fmt::format("{} KB", (b + 999) / 1000);
    return fmt::format("{:.1f} MB", static_cast<double>(b) / 1e6);
  };
  return fmt::format("Compressed: {} \u2192 {} ({}% smaller).", size_text(before), size_text(after),
                     saved * 100 / (before == 0 ? 1 : before));
}

namespace {

// Looks at the stored size, before any decoding. A stream that can't be read counts as not empty,
// so its page keeps it.
bool empty_stream(QPDFObjectHandle h) {
  if (!h.isStream()) return false;
  try {
    return h.getRawStreamData()->getSize() == 0;
  } catch (const std::exception&) {
    return false;
  }
}

// Drops page contents that hold nothing; resources and anything else stay.
void drop_empty_page_contents(QPDF& doc) {
  for (QPDFObjectHandle page : doc.getAllPages()) {
    QPDFObjectHandle contents = page.getKey("/Contents");
    if (empty_stream(contents)) {
      page.removeKey("/Contents");
    } else if (contents.isArray()) {
      std::vector<QPDFObjectHandle> kept;
      for (auto& c : contents.getArrayAsVector())
        if (!empty_stream(c)) kept.push_back(c);
      // The array is written back only when something was dropped; if nothing is left, it stays as
      // an empty array.
      if (kept.size() != static_cast<std::size_t>(contents.getArrayNItems())) contents.setArrayFromVector(kept);
    }
  }
}

std::uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto s = fs::file_size(p, ec);
  return ec ? 0 : s;
}

}  // namespace

// Handles the files one after another and returns at the first failure; outputs published for
// earlier paths stay on disk. The strong setting lowers both the longest picture side and the JPEG
// quality, and gives the output another tag.
runner::Outcome compress_pdfs(std::span<const fs::path> paths, bool strong) {
  const std::uint32_t side = strong ? 1600 : 2400;
  const std::uint8_t quality = strong ? 62 : 82;
  const char* tag = strong ? "small" : "compressed";
  std::uint64_t before = 0, after = 0;
  runner::RunResult result;
  for (const auto& path : paths) {
    auto loaded = load_pdf(path);
    if (!loaded) return std::unexpected(loaded.error());
    QPDF& doc = **loaded;
    try {
      recompress_pdf_images(doc, side, quality);
      drop_empty_page_contents(doc);
    } catch (const std::exception& e) {
      return std::unexpected(fmt::format("Couldn't open {}: {}", name_text(path), pdf_library_text(e)));
    }
    // The writer keeps only what the trailer reaches and compresses unfiltered streams.
    auto bytes = pdf_document_bytes(doc);
    const fs::path first = runner::converted_output_path(path, "pdf", tag);
    if (!bytes) return std::unexpected(fmt::format("Couldn't save {}: {}", name_text(first), bytes.error()));
    // Number 0 uses the name already computed, the one the error texts mention; later numbers have
    // the output name worked out afresh.
    auto written = publish_bytes(first, *bytes, [&](int n) {
      return n == 0 ? first : runner::converted_output_path(path, "pdf", tag);
    });
    if (!written) return std::unexpected(fmt::format("Couldn't save {}: {}", name_text(first), written.error()));
    // Both totals come from sizes on disk, summed over the files for one message; a size that
    // can't be read adds 0.
    before += size_or_zero(path);
    after += size_or_zero(*written);
    result.created.push_back(*written);
  }
  result.message = compression_message(before, after);
  return result;
}

}  // namespace ostl::docs
