// PDF compression: picture recompression on a worker pool (each picture decoded, shrunk and
// encoded row by row), then pruning, empty page contents dropped and unfiltered streams
// compressed.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <zlib.h>

#include "core/files.hpp"
#include "core/scratch_file.hpp"
#include "core/worker_pool.hpp"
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
  out.resize(std::min<std::size_t>(limit, std::max<std::size_t>(in.size() * 4, 1 << 16)));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::size_t have = 0;
  int rc = Z_OK;
  while (have < limit) {
    if (have == out.size()) out.resize(std::min(limit, out.size() * 2));
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - have, 1u << 30));
    const uInt before = zs.avail_out;
    rc = inflate(&zs, Z_NO_FLUSH);
    have += before - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) break;
    if (zs.avail_in == 0 && zs.avail_out != 0) break;
  }
  inflateEnd(&zs);
  if (rc != Z_OK && rc != Z_STREAM_END && have == 0) return std::nullopt;
  if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR) return std::nullopt;
  out.resize(have);
  return out;
}

// The grey of one RGB pixel.
std::uint8_t grey_of(const std::uint8_t* px) {
  return static_cast<std::uint8_t>((299u * px[0] + 587u * px[1] + 114u * px[2] + 500u) / 1000u);
}

images::Picture to_grey8(const images::Picture& p) {
  if (p.layout == images::PixelLayout::Grey8) return p;
  images::Picture rgb = images::to_rgb8_flat(p);
  images::Picture g = images::blank_picture(rgb.width, rgb.height, images::PixelLayout::Grey8);
  for (std::size_t i = 0; i < g.pixel_count(); ++i) g.data[i] = grey_of(rgb.data.data() + 3 * i);
  return g;
}

std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return std::nullopt;
  return a * b;
}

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
    if (marker == 0xDA || marker == 0xD9 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
      break;
    const std::size_t len = static_cast<std::size_t>(byte(at + 2)) << 8 | byte(at + 3);
    if (len < 2 || at + 2 + len > jpeg.size()) break;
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

// The size a picture is shrunk to so that its longer side is `limit`, when it is longer.
std::optional<std::pair<std::uint32_t, std::uint32_t>> shrunk_size(std::uint32_t w, std::uint32_t h,
                                                                   std::uint32_t limit) {
  const std::uint32_t m = std::max(w, h);
  if (m <= limit) return std::nullopt;
  const double r = static_cast<double>(limit) / m;
  auto side = [&](std::uint32_t v) {
    const double s = std::round(v * r);
    return static_cast<std::uint32_t>(std::clamp(s, 1.0, 4294967295.0));
  };
  return std::pair{side(w), side(h)};
}

// The rows of a sample job's data, which holds at least width x height pixels.
class SampleRows final : public images::RowSource {
 public:
  explicit SampleRows(const PdfImageJob& job)
      : RowSource(job.width, job.height, job.components == 3 ? images::PixelLayout::Rgb8 : images::PixelLayout::Grey8),
        data_(reinterpret_cast<const std::uint8_t*>(job.data.data())) {}
  const std::uint8_t* next_row() override {
    if (y_ >= height()) return nullptr;
    return data_ + std::size_t{y_++} * row_bytes();
  }

 private:
  const std::uint8_t* data_;
  std::uint32_t y_ = 0;
};

// Grey rows as RGB, or RGB rows as grey, as to_rgb8_flat and to_grey8 convert them.
class ConvertedRows final : public images::RowSource {
 public:
  ConvertedRows(std::unique_ptr<images::RowSource> src, images::PixelLayout to)
      : RowSource(src->width(), src->height(), to), src_(std::move(src)), row_(row_bytes()) {}
  const std::uint8_t* next_row() override {
    const std::uint8_t* in = src_->next_row();
    if (!in) return nullptr;
    std::uint8_t* out = row_.data();
    if (layout() == images::PixelLayout::Rgb8)
      for (std::uint32_t x = 0; x < width(); ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
    else
      for (std::uint32_t x = 0; x < width(); ++x) out[x] = grey_of(in + 3 * x);
    return out;
  }

 private:
  std::unique_ptr<images::RowSource> src_;
  std::vector<std::uint8_t> row_;
};

// The whole-picture road, for stored data that the JPEG rows can't start on: the picture
// opener also knows the other formats a writer may have put in a DCT stream.
std::optional<PdfImageResult> recompress_opened(const PdfImageJob& job, std::uint32_t limit, std::uint8_t quality) {
  const std::string plain = without_exif(job.data);
  auto decoded =
      images::decode_picture_bytes(std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()), "jpg");
  if (!decoded) return std::nullopt;
  images::Picture picture = std::move(decoded->picture);
  if (auto size = shrunk_size(picture.width, picture.height, limit))
    picture = images::resize_picture(std::move(picture), size->first, size->second);
  picture = job.components == 3 ? images::to_rgb8_flat(picture) : to_grey8(picture);
  auto jpeg = images::encode_jpeg(picture, quality);
  if (!jpeg || jpeg->size() >= job.stored_len) return std::nullopt;
  return PdfImageResult{job.id, std::move(*jpeg), picture.width, picture.height};
}

// One job, streamed: rows are decoded, shrunk, converted and encoded as the encoder asks for
// them, so a worker holds a few rows of the picture and its new JPEG, not whole rasters.
std::optional<PdfImageResult> recompress_one(const PdfImageJob& job, std::uint32_t limit, std::uint8_t quality) {
  std::unique_ptr<images::RowSource> rows;
  if (job.is_jpeg) {
    // A picture inside a PDF is drawn by the page's matrix: the rows come as stored, whatever
    // EXIF orientation the data carries.
    auto opened = images::jpeg_rows(std::span(reinterpret_cast<const std::uint8_t*>(job.data.data()), job.data.size()));
    if (!opened) return recompress_opened(job, limit, quality);
    rows = std::move(*opened);
  } else {
    auto need = checked_mul(std::uint64_t{job.width} * job.height, job.components == 3 ? 3 : 1);
    if (!need || job.data.size() < *need) return std::nullopt;
    rows = std::make_unique<SampleRows>(job);
  }
  if (auto size = shrunk_size(rows->width(), rows->height(), limit))
    rows = images::resized_rows(std::move(rows), size->first, size->second);
  const auto layout = job.components == 3 ? images::PixelLayout::Rgb8 : images::PixelLayout::Grey8;
  if (rows->layout() != layout) rows = std::make_unique<ConvertedRows>(std::move(rows), layout);
  auto jpeg = images::encode_jpeg_rows(*rows, quality);
  if (!jpeg || jpeg->size() >= job.stored_len) return std::nullopt;
  return PdfImageResult{job.id, std::move(*jpeg), rows->width(), rows->height()};
}

}  // namespace

namespace {

// One job of the list; one that doesn't shrink leaves nothing.
void recompress_pdf_image(PdfImageWork& work, std::size_t index) {
  try {
    auto result = recompress_one(work.jobs[index], work.longest_side, work.quality);
    if (!result) return;
    std::lock_guard g(work.results_mu);
    work.results.push_back(std::move(*result));
  } catch (const std::exception&) {
    // A picture that can't be handled stays as it is.
  }
}

}  // namespace

void recompress_pdf_images_worker(PdfImageWork& work) {
  for (std::uint64_t index = work.next.fetch_add(1); index < work.jobs.size(); index = work.next.fetch_add(1))
    recompress_pdf_image(work, static_cast<std::size_t>(index));
}

namespace {

// What makes a stream a picture job, read from its dictionary only; the data is fetched later.
struct ImageCandidate {
  QPDFObjectHandle obj;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t components = 3;
};

std::vector<ImageCandidate> image_candidates(QPDF& doc) {
  std::map<QPDFObjGen, long long> components;
  const std::vector<QPDFObjectHandle> objects = doc.getAllObjects();
  for (QPDFObjectHandle obj : objects) {
    if (!obj.isStream()) continue;
    QPDFObjectHandle n = obj.getDict().getKey("/N");
    if (n.isInteger()) components[obj.getObjGen()] = n.getIntValue();
  }
  std::vector<ImageCandidate> found;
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
      if (it != components.end() && (it->second == 3 || it->second == 1)) comps = static_cast<int>(it->second);
    }
    if (comps == 0) continue;
    if (d.hasKey("/Decode")) continue;
    QPDFObjectHandle w = d.getKey("/Width"), h = d.getKey("/Height");
    if (!w.isInteger() || !h.isInteger()) continue;
    const auto width = static_cast<std::uint32_t>(static_cast<std::uint64_t>(w.getIntValue()));
    const auto height = static_cast<std::uint32_t>(static_cast<std::uint64_t>(h.getIntValue()));
    if (width == 0 || height == 0) continue;
    found.push_back(ImageCandidate{obj, width, height, static_cast<std::uint8_t>(comps)});
  }
  return found;
}

// The job of one candidate with its data read from the file, or nothing when its filters or
// data rule it out.
std::optional<PdfImageJob> image_job(const ImageCandidate& c) {
  QPDFObjectHandle obj = c.obj;
  QPDFObjectHandle d = obj.getDict();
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
      auto need = checked_mul(std::uint64_t{c.width} * c.height, c.components == 3 ? 3 : 1);
      if (!need || *need > images::kPictureByteCeiling) return std::nullopt;
      auto inflated = inflate_capped(raw, static_cast<std::size_t>(*need));
      if (!inflated) return std::nullopt;
      job.data = std::move(*inflated);
    } else {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  job.id = PdfObjectId{static_cast<std::uint32_t>(obj.getObjGen().getObj()),
                       static_cast<std::uint16_t>(obj.getObjGen().getGen())};
  job.width = c.width;
  job.height = c.height;
  job.components = c.components;
  return job;
}

// The kept JPEGs of one document, parked in a scratch file until the writer asks for them, so
// that they don't add up in memory over a long document.
class JpegSpill final : public QPDFObjectHandle::StreamDataProvider {
 public:
  explicit JpegSpill(core::ScratchFile file) : file_(std::move(file)) {}

  // A scratch file on the file system of `folder`, or nothing when it can't hold one.
  static std::shared_ptr<JpegSpill> open_in(const fs::path& folder) {
    if (folder.empty()) return nullptr;
    auto file = core::ScratchFile::open_in(folder);
    return file ? std::make_shared<JpegSpill>(std::move(*file)) : nullptr;
  }
  // False when the bytes could not be parked: they stay in memory then.
  bool add(QPDFObjGen og, std::string_view bytes) {
    auto at = file_.append(bytes);
    if (!at) return false;
    parts_[og] = {*at, bytes.size()};
    return true;
  }
  void provideStreamData(QPDFObjGen const& og, Pipeline* out) override {
    auto it = parts_.find(og);
    if (it == parts_.end()) throw std::runtime_error("picture data missing");
    std::vector<unsigned char> chunk(1 << 16);
    auto [at, left] = it->second;
    while (left > 0) {
      auto n = file_.read_at(at, chunk.data(), std::min(left, chunk.size()));
      if (!n || *n == 0) throw std::runtime_error("picture data unreadable");
      out->write(chunk.data(), *n);
      at += *n;
      left -= *n;
    }
    out->finish();
  }

 private:
  core::ScratchFile file_;
  std::map<QPDFObjGen, std::pair<std::uint64_t, std::size_t>> parts_;
};

void apply_result(QPDF& doc, PdfImageResult& r, const std::shared_ptr<JpegSpill>& spill) {
  QPDFObjectHandle obj = doc.getObject(QPDFObjGen(static_cast<int>(r.id.number), r.id.generation));
  if (!obj.isStream()) return;
  QPDFObjectHandle d = obj.getDict();
  if (spill && spill->add(obj.getObjGen(), r.data))
    obj.replaceStreamData(spill, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
  else
    obj.replaceStreamData(r.data, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
  d.removeKey("/DecodeParms");
  d.replaceKey("/Width", QPDFObjectHandle::newInteger(r.width));
  d.replaceKey("/Height", QPDFObjectHandle::newInteger(r.height));
  std::string().swap(r.data);
}

}  // namespace

std::vector<PdfImageJob> pdf_image_jobs(QPDF& doc) {
  std::vector<PdfImageJob> jobs;
  for (const ImageCandidate& c : image_candidates(doc))
    if (auto job = image_job(c)) jobs.push_back(std::move(*job));
  return jobs;
}

void recompress_pdf_images(QPDF& doc, std::uint32_t longest_side, std::uint8_t quality, const fs::path& spill_folder) {
  const std::vector<ImageCandidate> candidates = image_candidates(doc);
  std::shared_ptr<JpegSpill> spill;
  const std::size_t count = core::worker_count(candidates.size());
  // The pictures go through the pool a few at a time, each round's stored data, rasters and
  // results released before the next is read, so memory follows the pool's width rather than
  // the document's picture count. Two jobs a worker keep a big picture from idling the rest.
  const std::size_t round = 2 * count;
  for (std::size_t at = 0; at < candidates.size();) {
    std::vector<PdfImageJob> jobs;
    for (; at < candidates.size() && jobs.size() < round; ++at)
      if (auto job = image_job(candidates[at])) jobs.push_back(std::move(*job));
    if (jobs.empty()) continue;
    PdfImageWork work;
    work.jobs = jobs;
    work.longest_side = longest_side;
    work.quality = quality;
    // A thread that can't be started leaves its pictures to the others; nothing here fails.
    (void)core::run_jobs("pdf-pictures", jobs.size(), count,
                         [&work](std::size_t i) { recompress_pdf_image(work, i); });
    jobs.clear();
    if (!spill && !work.results.empty()) spill = JpegSpill::open_in(spill_folder);
    for (auto& r : work.results) apply_result(doc, r, spill);
  }
}

std::string compression_message(std::uint64_t before, std::uint64_t after) {
  const std::uint64_t saved = before >= after ? before - after : 0;
  if (saved * 20 < before) return "Compressed, but these PDFs were already about as small as they get.";
  auto size_text = [](std::uint64_t b) {
    if (b <= 1000000) return fmt::format("{} KB", (b + 999) / 1000);
    return fmt::format("{:.1f} MB", static_cast<double>(b) / 1e6);
  };
  return fmt::format("Compressed: {} \u2192 {} ({}% smaller).", size_text(before), size_text(after),
                     saved * 100 / (before == 0 ? 1 : before));
}

namespace {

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
      if (kept.size() != static_cast<std::size_t>(contents.getArrayNItems())) contents.setArrayFromVector(kept);
    }
  }
}

// Writes the document straight into a temporary beside `first` and publishes it under the
// first free name: the output never sits in memory whole. The writer keeps only what the
// trailer reaches and compresses unfiltered streams.
std::expected<fs::path, std::string> write_pdf_file(QPDF& doc, const fs::path& first,
                                                    const std::function<fs::path(int)>& name) {
  const fs::path tmp = core::files::temp_sibling(first);
  if (auto made = core::files::create_exclusive(tmp, {}); !made) return std::unexpected(made.error());
  try {
    QPDFWriter w(doc, tmp.c_str());
    w.setDecodeLevel(qpdf_dl_none);
    w.setCompressStreams(true);
    w.write();
  } catch (const std::exception& e) {
    std::error_code ec;
    fs::remove(tmp, ec);
    return std::unexpected(pdf_library_text(e));
  }
  return core::files::publish(tmp, name);
}

std::uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto s = fs::file_size(p, ec);
  return ec ? 0 : s;
}

}  // namespace

runner::Outcome compress_pdfs(std::span<const fs::path> paths, bool strong) {
  const std::uint32_t side = strong ? 1600 : 2400;
  const std::uint8_t quality = strong ? 62 : 82;
  const char* tag = strong ? "small" : "compressed";
  std::uint64_t before = 0, after = 0;
  runner::RunResult result;
  for (const auto& path : paths) {
    // Stream data is read from the file one picture at a time rather than held whole.
    auto loaded = load_pdf_from_file(path);
    if (!loaded) return std::unexpected(loaded.error());
    QPDF& doc = **loaded;
    const fs::path first = runner::converted_output_path(path, "pdf", tag);
    try {
      recompress_pdf_images(doc, side, quality, first.parent_path());
      drop_empty_page_contents(doc);
    } catch (const std::exception& e) {
      return std::unexpected(fmt::format("Couldn't open {}: {}", name_text(path), pdf_library_text(e)));
    }
    auto written = write_pdf_file(doc, first, [&](int n) {
      return n == 0 ? first : runner::converted_output_path(path, "pdf", tag);
    });
    if (!written) return std::unexpected(fmt::format("Couldn't save {}: {}", name_text(first), written.error()));
    before += size_or_zero(path);
    after += size_or_zero(*written);
    result.created.push_back(*written);
  }
  result.message = compression_message(before, after);
  return result;
}

}  // namespace ostl::docs
