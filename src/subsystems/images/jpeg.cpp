// JPEG: reading (CMYK inks, the EXIF orientation, reduced-scale decoding for a shrink) and
// baseline 4:4:4 writing.
#include "images/jpeg.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <fmt/format.h>

#include "images/exif.hpp"

namespace ostl::images {

namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool data_ended = false;
};
void jpeg_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}
// Warnings are ignored, except running out of data: libjpeg pads what is missing with grey and
// calls the picture decoded. A sequential file fails when a row needed bytes past the end (one
// missing only its end marker is whole); a progressive one fails at any premature end.
void jpeg_warning(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  const int code = cinfo->err->msg_code;
  const bool progressive = cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->progressive_mode;
  if (code == JWRN_JPEG_EOF) err->data_ended = true;
  if ((code == JWRN_JPEG_EOF && progressive) || (code == JWRN_HIT_MARKER && err->data_ended)) {
    cinfo->err->msg_code = JWRN_JPEG_EOF;
    jpeg_error_exit(cinfo);
  }
}

// Four-channel JPEGs come from print workflows. Adobe's writers store every ink inverted (0 is
// full ink) and mark the file with their APP14 marker; other writers store the inks as they are.
void cmyk_row_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::uint32_t width, bool inverted) {
  for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned v = inverted ? cmyk[c] : 255u - cmyk[c];
      rgb[c] = static_cast<std::uint8_t>((v * k + 127) / 255);
    }
  }
}

// The DCT scale M/8 at which a picture that will be shrunk is decoded, or 8 for a full decode: the
// smallest whose output has exactly the target's size, or covers it by half as much again. The
// decoder's scaled inverse DCT then does most of the reduction at a fraction of the full decode's
// time and memory; a scaled decode just above the target would leave the resize too little
// reduction to hide the scaled transform's aliasing.
unsigned jpeg_scale_eighths(std::uint32_t w, std::uint32_t h, unsigned orientation, const ShrinkTarget* shrink) {
  if (!shrink || !*shrink) return 8;
  const bool swap = orientation >= 5;
  auto target = (*shrink)(swap ? h : w, swap ? w : h);
  if (!target) return 8;
  const std::uint64_t tw = swap ? target->second : target->first, th = swap ? target->first : target->second;
  for (unsigned m = 1; m < 8; ++m) {
    const std::uint64_t sw = (std::uint64_t{w} * m + 7) / 8, sh = (std::uint64_t{h} * m + 7) / 8;
    if ((sw == tw && sh == th) || (2 * sw >= 3 * tw && 2 * sh >= 3 * th)) return m;
  }
  return 8;
}

}  // namespace

DecodeResult decode_jpeg(std::span<const std::uint8_t> bytes, const ShrinkTarget* shrink, PixelScope* pixels) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  Picture pic;
  std::vector<std::uint8_t> exif;
  std::optional<CodecError> early;
  volatile bool header_done = false;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_error_exit;
  err.mgr.emit_message = jpeg_warning;
  std::vector<std::uint8_t> ink_row;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    if (!header_done) return std::unexpected(setup_error(err.message));
    return std::unexpected(decode_error(err.message));
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = static_cast<long>(kPictureByteCeiling);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      exif.assign(m->data, m->data + m->data_length);
      break;
    }
  }
  const bool grey = cinfo.num_components == 1;
  // libjpeg turns YCCK into CMYK but has no conversion from either to RGB: that is ours.
  const bool inks = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = grey ? JCS_GRAYSCALE : inks ? JCS_CMYK : JCS_RGB;
  unsigned orientation = 1;
  if (!exif.empty()) {
    auto o = exif_orientation(exif);
    if (!o) {
      jpeg_destroy_decompress(&cinfo);
      return std::unexpected(CodecError{CodecStage::Orientation, o.error()});
    }
    orientation = *o;
  }
  const unsigned eighths = jpeg_scale_eighths(cinfo.image_width, cinfo.image_height, orientation, shrink);
  cinfo.scale_num = eighths;
  cinfo.scale_denom = 8;
  jpeg_calc_output_dimensions(&cinfo);
  {
    auto made = allocate_raster(cinfo.output_width, cinfo.output_height, grey ? PixelLayout::Grey8 : PixelLayout::Rgb8, pixels);
    if (!made) early = made.error();
    else pic = std::move(*made);
  }
  if (early) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(*early);
  }
  header_done = true;
  jpeg_start_decompress(&cinfo);
  if (inks) ink_row.resize(std::size_t{cinfo.output_width} * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    std::uint8_t* out = pic.data.data() + std::size_t{cinfo.output_scanline} * pic.row_bytes();
    JSAMPROW row = inks ? ink_row.data() : out;
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (inks) cmyk_row_to_rgb(ink_row.data(), out, cinfo.output_width, cinfo.saw_Adobe_marker);
  }
  const std::uint32_t full_w = cinfo.image_width, full_h = cinfo.image_height;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (eighths == 8) return Decoded{std::move(pic), orientation};
  return Decoded{std::move(pic), orientation, false, full_w, full_h};
}

namespace {

// The decoder of jpeg_rows. libjpeg's errors jump back into the function that called it, so each
// call into the library is made from a small function holding no C++ objects.
struct JpegReader {
  jpeg_decompress_struct cinfo;
  JpegError err;
  bool created = false;
  bool inks = false;
  bool grey = false;
};

bool jpeg_reader_open(JpegReader* r, const std::uint8_t* data, std::size_t size) {
  r->cinfo.err = jpeg_std_error(&r->err.mgr);
  r->err.mgr.error_exit = jpeg_error_exit;
  r->err.mgr.emit_message = jpeg_warning;
  if (setjmp(r->err.jump)) return false;
  jpeg_create_decompress(&r->cinfo);
  r->created = true;
  r->cinfo.mem->max_memory_to_use = static_cast<long>(kPictureByteCeiling);
  jpeg_mem_src(&r->cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&r->cinfo, TRUE);
  r->grey = r->cinfo.num_components == 1;
  r->inks = r->cinfo.jpeg_color_space == JCS_CMYK || r->cinfo.jpeg_color_space == JCS_YCCK;
  r->cinfo.out_color_space = r->grey ? JCS_GRAYSCALE : r->inks ? JCS_CMYK : JCS_RGB;
  jpeg_calc_output_dimensions(&r->cinfo);
  return true;
}
bool jpeg_reader_start(JpegReader* r) {
  if (setjmp(r->err.jump)) return false;
  jpeg_start_decompress(&r->cinfo);
  return true;
}
// Reads one scanline; after the last one the decompression is finished, which can still fail.
bool jpeg_reader_row(JpegReader* r, std::uint8_t* row) {
  if (setjmp(r->err.jump)) return false;
  JSAMPROW rows[1] = {row};
  jpeg_read_scanlines(&r->cinfo, rows, 1);
  if (r->cinfo.output_scanline == r->cinfo.output_height) jpeg_finish_decompress(&r->cinfo);
  return true;
}

class JpegRows final : public RowSource {
 public:
  JpegRows(std::unique_ptr<JpegReader> reader, std::uint32_t w, std::uint32_t h, PixelLayout layout)
      : RowSource(w, h, layout), r_(std::move(reader)), row_(row_bytes()) {
    if (r_->inks) ink_row_.resize(std::size_t{w} * 4);
  }
  ~JpegRows() override { jpeg_destroy_decompress(&r_->cinfo); }
  const std::uint8_t* next_row() override {
    if (failed_ || r_->cinfo.output_scanline >= r_->cinfo.output_height) return nullptr;
    if (!jpeg_reader_row(r_.get(), r_->inks ? ink_row_.data() : row_.data())) {
      failed_ = true;
      return nullptr;
    }
    if (r_->inks) cmyk_row_to_rgb(ink_row_.data(), row_.data(), width(), r_->cinfo.saw_Adobe_marker);
    return row_.data();
  }

 private:
  std::unique_ptr<JpegReader> r_;
  std::vector<std::uint8_t> row_, ink_row_;
  bool failed_ = false;
};

}  // namespace

std::expected<std::unique_ptr<RowSource>, std::string> jpeg_rows(std::span<const std::uint8_t> bytes) {
  auto r = std::make_unique<JpegReader>();
  auto fail = [&](std::string text) -> std::expected<std::unique_ptr<RowSource>, std::string> {
    if (r->created) jpeg_destroy_decompress(&r->cinfo);
    return std::unexpected(std::move(text));
  };
  if (!jpeg_reader_open(r.get(), bytes.data(), bytes.size())) return fail(r->err.message);
  const std::uint32_t w = r->cinfo.output_width, h = r->cinfo.output_height;
  const PixelLayout layout = r->grey ? PixelLayout::Grey8 : PixelLayout::Rgb8;
  if (w == 0 || h == 0) return fail("bad picture size");
  if (raster_bytes(w, h, layout) > kPictureByteCeiling)
    return fail(fmt::format("This picture is too large to open ({} \u00d7 {} pixels; the limit is 512 MiB)", w, h));
  if (!jpeg_reader_start(r.get())) return fail(r->err.message);
  return std::make_unique<JpegRows>(std::move(r), w, h, layout);
}

namespace {

struct JpegErr {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};
void jpeg_write_error_exit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

// The encoder's output grows in a string. (libjpeg's memory destination hands its buffer back
// only when the picture is finished, so a picture abandoned half-way would leak or free it twice.)
struct StringDest {
  jpeg_destination_mgr pub;
  std::string* out;
};
void string_dest_init(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<StringDest*>(cinfo->dest);
  d->out->resize(std::size_t{1} << 16);
  d->pub.next_output_byte = reinterpret_cast<JOCTET*>(d->out->data());
  d->pub.free_in_buffer = d->out->size();
}
boolean string_dest_grow(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<StringDest*>(cinfo->dest);
  const std::size_t used = d->out->size();
  bool grown = true;
  try {
    d->out->resize(used * 2);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  if (!grown) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
  d->pub.next_output_byte = reinterpret_cast<JOCTET*>(d->out->data() + used);
  d->pub.free_in_buffer = d->out->size() - used;
  return TRUE;
}
void string_dest_term(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<StringDest*>(cinfo->dest);
  d->out->resize(d->out->size() - d->pub.free_in_buffer);
}

struct JpegJob {
  RowSource* src;
  int quality;
  std::string out;
  StringDest dest{};
  JpegErr err;
};

// Everything the error jump may cross lives in the job, reached through one pointer.
bool run_jpeg(JpegJob* job) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&job->err.mgr);
  job->err.mgr.error_exit = jpeg_write_error_exit;
  if (setjmp(job->err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  job->dest.pub.init_destination = string_dest_init;
  job->dest.pub.empty_output_buffer = string_dest_grow;
  job->dest.pub.term_destination = string_dest_term;
  job->dest.out = &job->out;
  cinfo.dest = &job->dest.pub;
  cinfo.image_width = job->src->width();
  cinfo.image_height = job->src->height();
  const bool grey = job->src->layout() == PixelLayout::Grey8;
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, job->quality, TRUE);
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(job->src->next_row());
    if (!row) {
      std::snprintf(job->err.message, sizeof job->err.message, "the picture's rows could not be read");
      jpeg_destroy_compress(&cinfo);
      return false;
    }
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

std::expected<std::string, core::Error> encode_jpeg_rows(RowSource& rows, int quality) {
  auto failed = [](std::string cause) {
    return std::unexpected(core::Error(core::ErrorKind::Failed, fmt::format("Couldn't compress: {}", cause), cause));
  };
  if (rows.layout() != PixelLayout::Rgb8 && rows.layout() != PixelLayout::Grey8)
    return failed("rows must be 8-bit grey or RGB");
  JpegJob job{&rows, std::clamp(quality, 1, 100)};
  if (rows.width() > 65500 || rows.height() > 65500 || !rows.width() || !rows.height())
    return failed("Maximum supported image dimension is 65500 pixels");
  if (!run_jpeg(&job)) return failed(job.err.message);
  job.out.shrink_to_fit();
  return std::move(job.out);
}

std::expected<std::string, core::Error> encode_jpeg(const Picture& picture, int quality) {
  Picture converted;
  const bool direct = picture.layout == PixelLayout::Rgb8 || picture.layout == PixelLayout::Grey8;
  if (!direct) converted = to_rgb8_flat(picture);
  auto rows = picture_rows(direct ? picture : converted);
  return encode_jpeg_rows(*rows, quality);
}

}  // namespace ostl::images
