// Opening pictures: sniffing, the codec path over the file's bytes, orientation, and the system
// codec (libheif) as the second attempt.
#include "images/decode.hpp"

#include <cerrno>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <exiv2/exiv2.hpp>
#include <fmt/format.h>
#include <gif_lib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "core/files.hpp"
#include "core/memory.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "images/bmp_ico_tga.hpp"
#include "images/images.hpp"
#include "images/pixels.hpp"
#include "platform/words.hpp"

namespace ostl::images {

// ---- pixel budget ----

namespace {

// The process-wide count of bytes that open pictures may use. The mutex guards both numbers, and
// freed is signalled when a scope gives its share back, so that waiting threads test the limit
// again. The starting limit is 1 GiB.
struct Budget {
  std::mutex mutex;
  std::condition_variable freed;
  std::uint64_t limit = 1ull << 30;
  std::uint64_t in_flight = 0;
};
Budget& budget() {
  static Budget b;
  return b;
}
// What one PixelScope has taken from the budget so far, and the extra bytes per pixel its caller
// expects to need later. The held sum is what the destructor gives back, so it must grow in step
// with in_flight.
struct ScopeState {
  std::uint64_t held = 0;
  std::uint64_t extra_per_pixel = 0;
};
// Null outside a PixelScope, and reserve_pixels then counts nothing. Being per thread, it ties a
// reservation to the scope opened on the same thread, so decoding has to run on the thread that
// made the scope.
thread_local ScopeState* tl_scope = nullptr;

}  // namespace

PixelScope::PixelScope(std::uint64_t extra_per_pixel) {
  // glibc raises its mmap threshold up to 32 MiB after large frees, after which the encoders'
  // multi-megabyte blocks come from per-thread arenas that keep them once freed; a fixed
  // threshold sends them back to the system, so what the budget counts is what the process holds.
  static const bool fixed_threshold = [] { return core::fix_mmap_threshold(1 << 20); }();
  (void)fixed_threshold;
  // A scope starts with nothing held. The reservation comes later, from reserve_pixels, once a
  // decoder has read the picture's size from its header.
  tl_scope = new ScopeState{0, extra_per_pixel};
}
// Returns everything the scope reserved in one step. The subtraction happens under the lock and
// the wake-up after it, and all waiters are woken because the freed share may be enough for
// several smaller pictures.
PixelScope::~PixelScope() {
  Budget& b = budget();
  {
    std::lock_guard lock(b.mutex);
    b.in_flight -= tl_scope->held;
  }
  b.freed.notify_all();
  delete tl_scope;
  tl_scope = nullptr;
}

// Blocks the calling thread until the picture fits in the budget, then books it on the current
// scope. With bytes = 4,000,000, pixels = 1,000,000 and 4 extra bytes per pixel, it books 2 *
// 4,000,000 + 4,000,000 = 12,000,000.
void reserve_pixels(std::uint64_t bytes, std::uint64_t pixels) {
  if (!tl_scope) return;
  // The decoded raster plus about one working copy of it, and what the encoder will add.
  const std::uint64_t extra = pixels > UINT64_MAX / 64 ? UINT64_MAX / 4 : pixels * tl_scope->extra_per_pixel;
  // Both terms are capped before the addition, the raster at the picture ceiling and the extra at
  // a quarter of the 64-bit range, so the sum can't wrap round to a small number.
  const std::uint64_t want = std::min<std::uint64_t>(bytes, kPictureByteCeiling) * 2 + std::min(extra, UINT64_MAX / 4);
  Budget& b = budget();
  std::unique_lock lock(b.mutex);
  // A lone picture larger than the budget still runs, alone.
  if (tl_scope->held == 0) b.freed.wait(lock, [&] { return b.in_flight == 0 || b.in_flight + want <= b.limit; });
  // Only a scope's first reservation waits. A second one, such as the system codec's after one of
  // our decoders had already allocated, is added at once: two scopes that each held a share and
  // waited for the other's would never wake.
  b.in_flight += want;
  tl_scope->held += want;
}
void set_pixel_budget(std::uint64_t bytes) {
  std::lock_guard lock(budget().mutex);
  budget().limit = bytes;
}
std::uint64_t pixels_in_flight() {
  std::lock_guard lock(budget().mutex);
  return budget().in_flight;
}

// ---- sniffing ----

std::optional<Sniffed> sniff_signature(std::span<const std::uint8_t> h) {
  // Compares the header with a signature placed at an offset. A header too short for the signature
  // is simply no match, and -1 stands for a byte that may have any value.
  auto starts = [&](std::initializer_list<int> sig, std::size_t at = 0) {
    if (h.size() < at + sig.size()) return false;
    std::size_t i = at;
    for (int b : sig) {
      if (b >= 0 && h[i] != b) return false;
      ++i;
    }
    return true;
  };
  if (starts({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})) return Sniffed::Png;
  if (starts({0xFF, 0xD8, 0xFF})) return Sniffed::Jpeg;
  if (starts({'G', 'I', 'F', '8', '9', 'a'}) || starts({'G', 'I', 'F', '8', '7', 'a'})) return Sniffed::Gif;
  // The four wildcards cover the RIFF length field, which differs from file to file. The form name
  // after it separates WebP from other RIFF files.
  if (starts({'R', 'I', 'F', 'F', -1, -1, -1, -1, 'W', 'E', 'B', 'P'})) return Sniffed::WebP;
  if (starts({0x4D, 0x4D, 0x00, 0x2A}) || starts({0x49, 0x49, 0x2A, 0x00})) return Sniffed::Tiff;
  // NotDecoded means the format was recognised but none of the decoders here reads it. That
  // differs from nullopt, which lets the extension decide.
  if (starts({'D', 'D', 'S', ' '})) return Sniffed::NotDecoded;
  if (starts({'B', 'M'})) return Sniffed::Bmp;
  if (starts({0, 0, 1, 0})) return Sniffed::Ico;
  if (starts({'#', '?', 'R', 'A', 'D', 'I', 'A', 'N', 'C', 'E'})) return Sniffed::NotDecoded;
  // The box type follows a four-byte length, hence the offset of 4.
  if (starts({'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'}, 4)) return Sniffed::NotDecoded;
  if (starts({0x76, 0x2F, 0x31, 0x01}) || starts({'q', 'o', 'i', 'f'})) return Sniffed::NotDecoded;
  if (h.size() >= 2 && h[0] == 'P' && h[1] >= '1' && h[1] <= '7') return Sniffed::NotDecoded;
  if (starts({'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'})) return Sniffed::NotDecoded;
  return std::nullopt;
}

// Used only when the signature says nothing, and the only way to reach the TGA reader, since
// sniff_signature never answers Tga. The comparison is exact, so the extension must come in lower
// case and without its dot.
std::optional<Sniffed> format_from_extension(std::string_view e) {
  if (e == "png" || e == "apng") return Sniffed::Png;
  if (e == "jpg" || e == "jpeg" || e == "jfif") return Sniffed::Jpeg;
  if (e == "gif") return Sniffed::Gif;
  if (e == "webp") return Sniffed::WebP;
  if (e == "tif" || e == "tiff") return Sniffed::Tiff;
  if (e == "tga") return Sniffed::Tga;
  if (e == "bmp") return Sniffed::Bmp;
  if (e == "ico") return Sniffed::Ico;
  for (std::string_view n : {"avif", "dds", "hdr", "exr", "pbm", "pam", "ppm", "pgm", "pnm", "ff", "qoi"})
    if (e == n) return Sniffed::NotDecoded;
  return std::nullopt;
}

// ---- EXIF ----

std::expected<unsigned, std::string> exif_orientation(std::span<const std::uint8_t> exif) {
  // Initialising a function-local static runs once even with several threads, so Exiv2's global
  // log level is set a single time, before the first parse here.
  static const bool muted = [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    return true;
  }();
  (void)muted;
  // A JPEG APP1 segment carries this six-byte prefix before the TIFF structure, and decode_jpeg
  // passes it along. The parser wants the TIFF structure itself, so the prefix is cut off when
  // present.
  if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
  // A TIFF header alone takes 8 bytes. Anything shorter can't hold a tag and counts as upright
  // rather than as an error.
  if (exif.size() < 8) return 1u;
  try {
    Exiv2::ExifData data;
    Exiv2::ExifParser::decode(data, exif.data(), static_cast<std::uint32_t>(exif.size()));
    auto it = data.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == data.end() || it->count() == 0) return 1u;
    const long v = it->toLong();
    // EXIF defines the values 1 to 8. Anything else, 0 or 9 for example, is treated as 1, so later
    // code can rely on that range.
    return v >= 1 && v <= 8 ? static_cast<unsigned>(v) : 1u;
  } catch (const std::exception& e) {
    // An unparsable block is an error, unlike a missing tag. The decoders wrap it as
    // Stage::Orientation, which ends the opening without a try at the system codec.
    return std::unexpected(std::string(e.what()));
  }
}

namespace {

// How far a decoder got, which decides what decode_picture_bytes does next. Setup leads to an
// attempt with libheif; the other three are final. Decode also gets a "Couldn't decode" prefix in
// codec_error_text, while Orientation and Fatal texts are shown as they are.
enum class Stage { Setup, Orientation, Decode, Fatal };
struct CodecError {
  Stage stage;
  std::string text;
};
// What a decoder hands to codec_path: pixels in stored order with the orientation still to be
// applied. A full_width of 0 means the picture was decoded at its own size, and codec_path tests
// that field alone, so both full sizes must be set together.
struct Decoded {
  Picture picture;
  unsigned orientation = 1;
  bool more_frames = false;
  // The stored (not yet oriented) size of the whole picture when it was decoded at a reduced scale.
  std::uint32_t full_width = 0, full_height = 0;
};
using DecodeResult = std::expected<Decoded, CodecError>;

CodecError setup(std::string t) { return {Stage::Setup, std::move(t)}; }
CodecError decode_error(std::string t) { return {Stage::Decode, std::move(t)}; }

// The ceiling check and the budget reservation, from the header's size, before allocating.
std::expected<Picture, CodecError> allocate(std::uint64_t w, std::uint64_t h, PixelLayout layout) {
  // Zero sides and sides beyond 32 bits are refused first, which makes the casts to 32 bits
  // further down lossless.
  if (w == 0 || h == 0 || w > UINT32_MAX || h > UINT32_MAX) return std::unexpected(setup("bad picture size"));
  const std::uint64_t bytes = raster_bytes(w, h, layout);
  if (bytes > kPictureByteCeiling)
    return std::unexpected(CodecError{
        Stage::Fatal, fmt::format("This picture is too large to open ({} \u00d7 {} pixels; the limit is 512 MiB)", w, h)});
  // The reservation comes before the memory is taken, and may wait here for other pictures to
  // finish. It comes after the ceiling check so that a picture which will be refused never holds
  // up the budget.
  reserve_pixels(bytes, w * h);
  try {
    return blank_picture(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), layout);
  } catch (const std::bad_alloc&) {
    return std::unexpected(CodecError{Stage::Fatal, "Not enough memory to open this picture"});
  }
}

// ---- PNG ----

struct PngState {
  // The whole file, borrowed from the caller. pos is the next unread byte and never passes the
  // end, because png_read_mem checks the length before it advances.
  std::span<const std::uint8_t> in;
  std::size_t pos = 0;
  // A fixed buffer, since the error path leaves through longjmp and a string built on the way
  // would not be destroyed.
  char message[256] = {};
  // Volatile because it changes after setjmp and is read after a longjmp; an ordinary local could
  // have an indeterminate value by then.
  volatile bool header_done = false;
  bool more_frames = false;
};

// libpng expects exactly len bytes and has no notion of a short read, so running out must raise an
// error. png_error doesn't return, which is why the copy below needs no other guard.
void png_read_mem(png_structp png, png_bytep out, png_size_t len) {
  auto* st = static_cast<PngState*>(png_get_io_ptr(png));
  if (len > st->in.size() - st->pos) png_error(png, "Unexpected end of file");
  std::memcpy(out, st->in.data() + st->pos, len);
  st->pos += len;
}
// libpng requires that an error handler never returns. The text is copied into the state first,
// where decode_png finds it after the jump.
void png_error_fn(png_structp png, png_const_charp msg) {
  auto* st = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(st->message, sizeof st->message, "%s", msg);
  png_longjmp(png, 1);
}
void png_warning_fn(png_structp, png_const_charp) {}

// Reads the header, sets up the conversions, allocates from the resulting layout and lets libpng
// write straight into the picture's rows. The vectors and the picture are declared ahead of
// setjmp, so a jump back doesn't skip their destructors.
DecodeResult decode_png(std::span<const std::uint8_t> bytes) {
  PngState st;
  st.in = bytes;
  Picture pic;
  std::vector<png_bytep> rows;
  std::optional<CodecError> early;
  volatile unsigned orientation = 1;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, png_error_fn, png_warning_fn);
  if (!png) return std::unexpected(setup("out of memory"));
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::unexpected(setup("out of memory"));
  }
  // Errors raised by libpng below land here. Before header_done they count as Setup, so the system
  // codec still gets a try; afterwards the pixels themselves are damaged and the error is final.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    if (!st.header_done) return std::unexpected(setup(st.message));
    return std::unexpected(decode_error(st.message));
  }
  png_set_read_fn(png, &st, png_read_mem);
  // libpng doesn't know APNG: its animation chunk is kept as an unknown one and only counted.
  static constexpr png_byte kAnimationChunk[] = {'a', 'c', 'T', 'L', '\0'};
  // The name is passed as five bytes, four letters and a terminator, which is the list format
  // libpng expects. This has to be set before png_read_info, or the chunk is gone by the time it
  // is looked for.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kAnimationChunk, 1);
  // libpng's own default stops at a million pixels a side. The limits are lifted to the format's
  // maximum because allocate applies the byte ceiling, with its own message.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  // Caps what a single ancillary chunk may take at 64 MiB, since chunk memory is not part of the
  // pixel budget.
  png_set_chunk_malloc_max(png, 64u << 20);
  png_read_info(png, info);
  {
    png_unknown_chunkp chunks = nullptr;
    const int n = png_get_unknown_chunks(png, info, &chunks);
    // An acTL chunk begins with its frame count as a big-endian 32-bit number. A count of 1 is a
    // still picture, so only 2 or more sets the flag; the size test comes before the four bytes
    // are read.
    for (int i = 0; i < n; ++i)
      if (std::memcmp(chunks[i].name, "acTL", 4) == 0 && chunks[i].size >= 4 &&
          png_get_uint_32(chunks[i].data) > 1)
        st.more_frames = true;
  }
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info), colour = png_get_color_type(png, info);
  // These conversions leave 8 or 16 bits per channel and no palette: palette entries become RGB,
  // 1, 2 and 4-bit grey is widened to 8, and a tRNS chunk becomes a real alpha channel.
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  // PNG stores 16-bit samples with the high byte first. Swapping gives the low byte first, the
  // native order of a little-endian host.
  if (depth == 16) png_set_swap(png);
  // Must come before png_read_update_info. With it set, png_read_image runs the interlace passes
  // itself and fills whole rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Asked after the update, so the answer describes the converted rows and not the file. A palette
  // picture with tRNS reports 4 channels here and takes the last entry of the table, Rgba8.
  const int out_channels = png_get_channels(png, info);
  const bool wide = png_get_bit_depth(png, info) == 16;
  static constexpr PixelLayout k8[] = {PixelLayout::Grey8, PixelLayout::GreyAlpha8, PixelLayout::Rgb8, PixelLayout::Rgba8};
  static constexpr PixelLayout k16[] = {PixelLayout::Grey16, PixelLayout::GreyAlpha16, PixelLayout::Rgb16,
                                        PixelLayout::Rgba16};
  if (out_channels < 1 || out_channels > 4) png_error(png, "Unsupported channel count");
  {
    auto made = allocate(w, h, (wide ? k16 : k8)[out_channels - 1]);
    if (!made) early = made.error();
    else pic = std::move(*made);
  }
  // The error was copied out of the inner block so that the C structures can be released here,
  // after the temporary result is gone.
  if (early) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::unexpected(*early);
  }
  st.header_done = true;
  rows.resize(h);
  // The row pointers aim into the picture's own buffer, so pic must not be moved or resized until
  // png_read_image has finished.
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = pic.data.data() + std::size_t{y} * pic.row_bytes();
  png_read_image(png, rows.data());
  // Reads the chunks after the pixel data as well, because eXIf may stand there.
  png_read_end(png, info);
  png_bytep exif = nullptr;
  png_uint_32 exif_len = 0;
  std::vector<std::uint8_t> exif_copy;
  // The pointer belongs to the info structure and dies with it. The copy lets the structures be
  // destroyed first, so the error return below has nothing left to release.
  if (png_get_eXIf_1(png, info, &exif_len, &exif) && exif && exif_len) exif_copy.assign(exif, exif + exif_len);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!exif_copy.empty()) {
    auto o = exif_orientation(exif_copy);
    if (!o) return std::unexpected(CodecError{Stage::Orientation, o.error()});
    orientation = *o;
  }
  return Decoded{std::move(pic), static_cast<unsigned>(orientation), st.more_frames};
}

// ---- JPEG ----

struct JpegError {
  // Must stay the first member: libjpeg hands back a pointer to mgr, and the callbacks cast it to
  // the whole structure to reach the jump buffer and the message.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool data_ended = false;
};
// libjpeg's default handler ends the process. This one formats the text into the structure and
// jumps back to the setjmp in decode_jpeg, because libjpeg can't continue after error_exit
// returns.
void jpeg_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}
// Warnings are ignored, except running out of data: libjpeg pads what is missing with grey and
// calls the picture decoded. A sequential file fails when a row needed bytes past the end (one
// missing only its end marker is whole); a progressive one fails at any premature end.
void jpeg_warning(j_common_ptr cinfo, int level) {
  // Negative levels are warnings; zero and up are trace messages.
  if (level >= 0) return;
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  const int code = cinfo->err->msg_code;
  const bool progressive = cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->progressive_mode;
  // At the end of the input, libjpeg reports this warning and feeds itself an end marker. That
  // alone is harmless if the rows are complete, so it is only remembered; a later JWRN_HIT_MARKER
  // shows that the entropy decoder did want more data.
  if (code == JWRN_JPEG_EOF) err->data_ended = true;
  if ((code == JWRN_JPEG_EOF && progressive) || (code == JWRN_HIT_MARKER && err->data_ended)) {
    // Puts the end-of-data code back so that the message names the real cause, not the marker that
    // followed from it.
    cinfo->err->msg_code = JWRN_JPEG_EOF;
    jpeg_error_exit(cinfo);
  }
}

// Four-channel JPEGs come from print workflows. Adobe's writers store every ink inverted (0 is
// full ink) and mark the file with their APP14 marker; other writers store the inks as they are.
void cmyk_row_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::uint32_t width, bool inverted) {
  for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    // Both cases are brought to the same meaning, where 255 is no ink. Each colour is then
    // multiplied by the black channel, with 127 added to round to nearest: plain inks of 55 and
    // black 105 give 200 and 150, and (200 * 150 + 127) / 255 = 118.
    const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned v = inverted ? cmyk[c] : 255u - cmyk[c];
      rgb[c] = static_cast<std::uint8_t>((v * k + 127) / 255);
    }
  }
}

// The largest DCT scale divisor that still leaves the resize's area step more than five times
// the target on both sides, or 1.
unsigned jpeg_scale_for(std::uint32_t w, std::uint32_t h, unsigned orientation, const ShrinkTarget* shrink) {
  // No shrink target, or an empty function, means full size.
  if (!shrink || !*shrink) return 1;
  // Orientations 5 to 8 exchange the sides. The callback is asked with the size as displayed, and
  // its answer is turned back to the stored sides for the comparison below.
  const bool swap = orientation >= 5;
  auto target = (*shrink)(swap ? h : w, swap ? w : h);
  if (!target) return 1;
  const std::uint64_t tw = swap ? target->second : target->first, th = swap ? target->first : target->second;
  // The largest divisor is tried first, and the test is strict. For 4000 by 3000 with a target of
  // 100 by 75, d = 8 gives a width of 500, which is not more than 5 * 100, so it fails; d = 4
  // gives 1000 by 750 against 500 by 375 and is chosen.
  for (unsigned d : {8u, 4u, 2u})
    if (5 * tw < (w + d - 1) / d && 5 * th < (h + d - 1) / d) return d;
  return 1;
}

// Reads the header and EXIF first, because the orientation is needed to pick the scale, and the
// scale to size the allocation. cinfo has no owner that frees it, so every early return after its
// creation must call jpeg_destroy_decompress.
DecodeResult decode_jpeg(std::span<const std::uint8_t> bytes, const ShrinkTarget* shrink) {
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
  // Reached again when jpeg_error_exit jumps. As with PNG, header_done separates a file that may
  // still go to the system codec from one whose pixel data failed.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    if (!header_done) return std::unexpected(setup(err.message));
    return std::unexpected(decode_error(err.message));
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = static_cast<long>(kPictureByteCeiling);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // Has to be requested before jpeg_read_header, which otherwise skips the segments. 0xFFFF keeps
  // a segment whole, since a JPEG segment length is a 16-bit number.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  // Other data, XMP for one, also travels in APP1 segments, so the prefix is checked and the first
  // real EXIF segment wins. It is copied because the marker list belongs to cinfo.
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
      return std::unexpected(CodecError{Stage::Orientation, o.error()});
    }
    orientation = *o;
  }
  const unsigned scale = jpeg_scale_for(cinfo.image_width, cinfo.image_height, orientation, shrink);
  // The scale must be set before jpeg_calc_output_dimensions, which fills in the reduced size that
  // allocate uses. From here on output_width and output_height count, not image_width.
  cinfo.scale_num = 1;
  cinfo.scale_denom = scale;
  jpeg_calc_output_dimensions(&cinfo);
  {
    auto made = allocate(cinfo.output_width, cinfo.output_height, grey ? PixelLayout::Grey8 : PixelLayout::Rgb8);
    if (!made) early = made.error();
    else pic = std::move(*made);
  }
  if (early) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(*early);
  }
  header_done = true;
  jpeg_start_decompress(&cinfo);
  // Ink rows have four bytes per pixel and the picture's rows three, so they can't be read in
  // place and pass through this buffer.
  if (inks) ink_row.resize(std::size_t{cinfo.output_width} * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Taken before the read, because jpeg_read_scanlines advances output_scanline and the row
    // would then be off by one.
    std::uint8_t* out = pic.data.data() + std::size_t{cinfo.output_scanline} * pic.row_bytes();
    JSAMPROW row = inks ? ink_row.data() : out;
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (inks) cmyk_row_to_rgb(ink_row.data(), out, cinfo.output_width, cinfo.saw_Adobe_marker);
  }
  // Saved before cinfo is destroyed. Callers get the size of the whole picture even when only a
  // reduced one was decoded.
  const std::uint32_t full_w = cinfo.image_width, full_h = cinfo.image_height;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (scale == 1) return Decoded{std::move(pic), orientation};
  return Decoded{std::move(pic), orientation, false, full_w, full_h};
}

// ---- GIF: the first frame only, records read one by one ----

struct GifReader {
  std::span<const std::uint8_t> in;
  std::size_t pos = 0;
};
int gif_read_mem(GifFileType* gif, GifByteType* out, int len) {
  auto* r = static_cast<GifReader*>(gif->UserData);
  // Near the end this returns fewer bytes than asked, which giflib takes as a read error. A
  // negative length is treated as 0 before the cast, which would otherwise make it huge.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(len, 0)), r->in.size() - r->pos);
  std::memcpy(out, r->in.data() + r->pos, n);
  r->pos += n;
  return static_cast<int>(n);
}

// Walks the records up to the first image and paints that frame on a canvas of the logical screen
// size. The frame may be smaller than the canvas or reach beyond it; what it doesn't cover stays
// as blank_picture made it.
DecodeResult decode_gif(std::span<const std::uint8_t> bytes) {
  GifReader reader{bytes};
  int code = 0;
  GifFileType* gif = DGifOpen(&reader, gif_read_mem, &code);
  if (!gif) return std::unexpected(setup(GifErrorString(code) ? GifErrorString(code) : "GIF error"));
  // Closes the GIF on each way out, including the many error returns in the loop.
  struct Closer {
    GifFileType* g;
    ~Closer() {
      int e;
      DGifCloseFile(g, &e);
    }
  } closer{gif};
  auto fail = [&] {
    const char* t = GifErrorString(gif->Error);
    return std::unexpected(decode_error(t ? t : "GIF error"));
  };
  auto pic = allocate(gif->SWidth, gif->SHeight, PixelLayout::Rgba8);
  if (!pic) return std::unexpected(pic.error());
  // -1 never equals a palette index, so without a graphics control extension no pixel is skipped.
  int transparent = -1;
  std::vector<GifPixelType> line;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return fail();
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int ext_code;
      GifByteType* ext;
      if (DGifGetExtension(gif, &ext_code, &ext) == GIF_ERROR) return fail();
      // giflib gives the block with its length in ext[0]. Bit 0 of the flags in ext[1] says
      // whether a transparent colour is set, and ext[4] is its index.
      if (ext_code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
      // An extension is a chain of blocks. The chain has to be read to its end, or the next record
      // type would be taken from the middle of it.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return fail();
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return fail();
    const GifImageDesc& d = gif->Image;
    // A frame's own colour table takes precedence over the one shared by the file.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map) return std::unexpected(decode_error("GIF has no colour map"));
    if (d.Width <= 0 || d.Height <= 0) break;
    line.resize(static_cast<std::size_t>(d.Width));
    // Places one decoded row at the frame's offset and drops what falls outside the canvas.
    // Transparent pixels and indexes beyond the colour table leave the canvas as it is; the rest
    // become opaque.
    auto put_row = [&](int y) {
      const int cy = d.Top + y;
      if (cy < 0 || cy >= static_cast<int>(pic->height)) return;
      for (int x = 0; x < d.Width; ++x) {
        const int cx = d.Left + x;
        if (cx < 0 || cx >= static_cast<int>(pic->width)) continue;
        const int idx = line[static_cast<std::size_t>(x)];
        if (idx == transparent || idx >= map->ColorCount) continue;
        std::uint8_t* o = pic->data.data() + (std::size_t(cy) * pic->width + cx) * 4;
        o[0] = map->Colors[idx].Red;
        o[1] = map->Colors[idx].Green;
        o[2] = map->Colors[idx].Blue;
        o[3] = 255;
      }
    };
    if (d.Interlace) {
      // Interlaced rows come in four passes. For a height of 10 they arrive as 0, 8, then 4, then
      // 2, 6, then 1, 3, 5, 7, 9, so the row number comes from the pass and not from the read
      // order.
      static constexpr int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < d.Height; y += step[pass]) {
          if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return fail();
          put_row(y);
        }
    } else {
      for (int y = 0; y < d.Height; ++y) {
        if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return fail();
        put_row(y);
      }
    }
    break;  // the first frame only
  }
  // Another image record after the first frame makes it an animation; a damaged tail only ends
  // the look.
  bool more = false;
  for (GifRecordType type; !more && DGifGetRecordType(gif, &type) != GIF_ERROR && type != TERMINATE_RECORD_TYPE;) {
    if (type == IMAGE_DESC_RECORD_TYPE) more = true;
    if (type != EXTENSION_RECORD_TYPE) continue;
    int ext_code;
    GifByteType* ext = nullptr;
    if (DGifGetExtension(gif, &ext_code, &ext) == GIF_ERROR) break;
    while (ext && DGifGetExtensionNext(gif, &ext) != GIF_ERROR) {
    }
    // ext is null once the chain was read to its end. If it isn't, a block failed to read and the
    // position in the file is no longer reliable.
    if (ext) break;
  }
  return Decoded{std::move(*pic), 1, more};
}

// ---- WebP (frame 0 of an animation) ----

DecodeResult decode_webp(std::span<const std::uint8_t> bytes) {
  // Only a view of the caller's bytes. The demuxer and the animation decoder read from it, so both
  // must be gone before the bytes are.
  WebPData data{bytes.data(), bytes.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) return std::unexpected(setup("Not a valid WebP file"));
  struct DemuxCloser {
    WebPDemuxer* d;
    ~DemuxCloser() { WebPDemuxDelete(d); }
  } dc{demux};
  const std::uint32_t flags = WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS);
  unsigned orientation = 1;
  if (flags & EXIF_FLAG) {
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
      auto o = exif_orientation({chunk.chunk.bytes, chunk.chunk.size});
      // The chunk is released before the result is looked at, so the error return doesn't leak it.
      // The orientation is a plain number by then.
      WebPDemuxReleaseChunkIterator(&chunk);
      if (!o) return std::unexpected(CodecError{Stage::Orientation, o.error()});
      orientation = *o;
    }
  }
  // Animated files need the animation decoder, which composes frames on the full canvas; the first
  // call to GetNext yields frame 0. The still-picture path below reads the bitstream directly.
  if (flags & ANIMATION_FLAG) {
    WebPAnimDecoderOptions opts;
    if (!WebPAnimDecoderOptionsInit(&opts)) return std::unexpected(setup("WebP version mismatch"));
    opts.color_mode = MODE_RGBA;
    opts.use_threads = 0;
    const std::uint32_t cw = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), ch = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    auto pic = allocate(cw, ch, PixelLayout::Rgba8);
    if (!pic) return std::unexpected(pic.error());
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &opts);
    if (!dec) return std::unexpected(setup("Couldn't read the WebP animation"));
    std::uint8_t* frame = nullptr;
    int ts = 0;
    const bool ok = WebPAnimDecoderGetNext(dec, &frame, &ts) && frame;
    // The frame buffer belongs to the decoder, so it is copied before the decoder is deleted. The
    // decoder's canvas and the picture are both cw by ch with 4 bytes per pixel, so the sizes
    // agree.
    if (ok) std::memcpy(pic->data.data(), frame, pic->data.size());
    WebPAnimDecoderDelete(dec);
    if (!ok) return std::unexpected(decode_error("Couldn't decode the first WebP frame"));
    return Decoded{std::move(*pic), orientation, WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT) > 1};
  }
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
    return std::unexpected(setup("Not a valid WebP file"));
  // The layout follows the alpha flag, and the decode function below has to be chosen by the same
  // flag, since it writes 4 or 3 bytes per pixel.
  auto pic = allocate(features.width, features.height, features.has_alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  if (!pic) return std::unexpected(pic.error());
  const int stride = static_cast<int>(pic->row_bytes());
  const std::uint8_t* ok =
      features.has_alpha
          ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), pic->data.data(), pic->data.size(), stride)
          : WebPDecodeRGBInto(bytes.data(), bytes.size(), pic->data.data(), pic->data.size(), stride);
  if (!ok) return std::unexpected(decode_error("The WebP data is damaged"));
  return Decoded{std::move(*pic), orientation};
}

// ---- TIFF ----

struct TiffMem {
  // Plays the part of the file for libtiff's callbacks. message holds the first error reported,
  // for use in our own error text.
  std::span<const std::uint8_t> in;
  toff_t pos = 0;
  std::string message;
};
tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMem*>(h);
  // tiff_seek doesn't limit the position, so it may lie past the end. That reads as end of file,
  // and the subtraction below can't go negative.
  if (n < 0 || m->pos >= m->in.size()) return 0;
  const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), m->in.size() - m->pos);
  std::memcpy(buf, m->in.data() + m->pos, k);
  m->pos += k;
  return static_cast<tmsize_t>(k);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMem*>(h);
  toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->in.size();
  m->pos = base + off;
  return m->pos;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffMem*>(h)->in.size(); }
// The bytes are already in memory, so libtiff reads them as a mapping (its read-through path
// refuses some valid uncompressed tiles).
int tiff_map(thandle_t h, void** base, toff_t* size) {
  auto* m = static_cast<TiffMem*>(h);
  *base = const_cast<std::uint8_t*>(m->in.data());
  *size = m->in.size();
  // A nonzero answer tells libtiff that the mapping succeeded. The pointer is the caller's memory,
  // which is why tiff_unmap has nothing to release.
  return 1;
}
void tiff_unmap(thandle_t, void*, toff_t) {}
int tiff_error(TIFF*, void* user, const char*, const char* fmt_, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt_, ap);
  auto* m = static_cast<TiffMem*>(user);
  // Keeps the first message, which is nearest to the cause; the ones after it are often
  // consequences. Returning 1 marks the error as handled, so libtiff's global handler stays quiet.
  if (m->message.empty()) m->message = buf;
  return 1;
}
int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Opens the file from memory, then takes one of two routes: plain grey or RGB strips are read row
// by row with their depth kept, and the rest goes through libtiff's RGBA converter at 8 bits.
// Neither route turns the picture; the orientation is passed on.
DecodeResult decode_tiff(std::span<const std::uint8_t> bytes) {
  TiffMem mem{bytes};
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_error, &mem);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_warning, &mem);
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(kPictureByteCeiling));
  TIFF* tif = TIFFClientOpenExt("picture", "r", &mem, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                                tiff_map, tiff_unmap, opts);
  // libtiff has copied what it needs from the options by now, so they can go whether or not the
  // open worked.
  TIFFOpenOptionsFree(opts);
  if (!tif) return std::unexpected(setup(mem.message.empty() ? "Not a valid TIFF file" : mem.message));
  struct Closer {
    TIFF* t;
    ~Closer() { TIFFClose(t); }
  } closer{tif};
  auto err = [&](std::string_view fallback) {
    return std::unexpected(decode_error(mem.message.empty() ? std::string(fallback) : mem.message));
  };
  // Further pages after the first, reduced-size previews of it not counted.
  auto more_pages = [&] {
    // This moves the handle on to the next directory, so more_pages may be called only after the
    // first page's pixels have been read. A page without a subfile type counts as a real page.
    while (TIFFReadDirectory(tif)) {
      std::uint32_t kind = 0;
      if (!TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &kind) || !(kind & FILETYPE_REDUCEDIMAGE)) return true;
    }
    return false;
  };
  std::uint32_t w = 0, h = 0;
  std::uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG,
                orientation = ORIENTATION_TOPLEFT, format = SAMPLEFORMAT_UINT, extra_count = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  // This tag has no default in libtiff, so a file without it is read as grey with black at zero.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  const unsigned orient = orientation >= 1 && orientation <= 8 ? orientation : 1;
  // The direct route needs contiguous strips of unsigned 8 or 16-bit samples, in which the sample
  // count alone determines the layout. Premultiplied alpha, palettes, inverted grey, tiles and
  // separate planes fail this test.
  const bool direct = !TIFFIsTiled(tif) && planar == PLANARCONFIG_CONTIG && format == SAMPLEFORMAT_UINT &&
                      (bps == 8 || bps == 16) &&
                      ((photometric == PHOTOMETRIC_MINISBLACK && (spp == 1 || spp == 2)) ||
                       (photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4))) &&
                      (extra_count == 0 || extra[0] == EXTRASAMPLE_UNASSALPHA || extra[0] == EXTRASAMPLE_UNSPECIFIED);
  if (direct) {
    static constexpr PixelLayout k8[] = {PixelLayout::Grey8, PixelLayout::GreyAlpha8, PixelLayout::Rgb8,
                                         PixelLayout::Rgba8};
    static constexpr PixelLayout k16[] = {PixelLayout::Grey16, PixelLayout::GreyAlpha16, PixelLayout::Rgb16,
                                          PixelLayout::Rgba16};
    // The test above limits spp to 1 to 4, which keeps the index inside the table: 16 bits with 3
    // samples gives Rgb16.
    auto pic = allocate(w, h, (bps == 16 ? k16 : k8)[spp - 1]);
    if (!pic) return std::unexpected(pic.error());
    // TIFFReadScanline writes a full scanline whatever the buffer holds, so its size must match a
    // picture row exactly. A 100-pixel wide Rgb16 row is 600 bytes on both sides.
    if (static_cast<std::uint64_t>(TIFFScanlineSize64(tif)) != pic->row_bytes()) return err("Unexpected row size");
    for (std::uint32_t y = 0; y < h; ++y)
      if (TIFFReadScanline(tif, pic->data.data() + std::size_t{y} * pic->row_bytes(), y, 0) < 0)
        return err("Couldn't read a row");
    // Braced initialisers are evaluated left to right, and the pixels are complete by now, so
    // stepping to later pages here does no harm.
    return Decoded{std::move(*pic), orient, more_pages()};
  }
  // Everything else through libtiff's RGBA reader, in stored order (the orientation is ours).
  auto pic = allocate(w, h, PixelLayout::Rgba8);
  if (!pic) return std::unexpected(pic.error());
  char emsg[1024] = {};
  TIFFRGBAImage img;
  if (!TIFFRGBAImageOK(tif, emsg) || !TIFFRGBAImageBegin(&img, tif, 0, emsg)) return err(emsg);
  // Asking for the orientation the file already has stops libtiff from flipping rows. Without it
  // the picture would be turned here and again by apply_orientation.
  img.req_orientation = img.orientation;
  const int ok = TIFFRGBAImageGet(&img, reinterpret_cast<std::uint32_t*>(pic->data.data()), w, h);
  TIFFRGBAImageEnd(&img);
  if (!ok) return err("Couldn't read the TIFF pixels");
  // ABGR words in host order: on a little-endian host the bytes are already R, G, B, A.
  return Decoded{std::move(*pic), orient, more_pages()};
}

// Serves BMP, ICO and TGA with the same sequence: read the header, allocate through the common
// ceiling and budget, then decode into the finished raster. Header failures are Setup errors and
// pixel failures are Decode errors.
DecodeResult decode_own(std::span<const std::uint8_t> bytes, Sniffed f) {
  std::span<const std::uint8_t> dib = bytes;
  if (f == Sniffed::Ico) {
    auto entry = ico_pick(bytes);
    if (!entry) return std::unexpected(setup(entry.error()));
    if (entry->png) {
      auto r = decode_png(entry->data);
      // An orientation inside an icon's embedded PNG is ignored, so the icon is shown as stored.
      if (r) r->orientation = 1;
      return r;
    }
    dib = entry->data;
  }
  auto header = f == Sniffed::Bmp ? bmp_header(bytes) : f == Sniffed::Ico ? ico_dib_header(dib) : tga_header(bytes);
  if (!header) return std::unexpected(setup(header.error()));
  auto pic = allocate(header->width, header->height, header->layout);
  if (!pic) return std::unexpected(pic.error());
  auto ok = f == Sniffed::Bmp   ? bmp_decode(bytes, *pic)
            : f == Sniffed::Ico ? ico_dib_decode(dib, *pic)
                                : tga_decode(bytes, *pic);
  if (!ok) return std::unexpected(decode_error(ok.error()));
  return Decoded{std::move(*pic), 1};
}

PictureFormat to_format(Sniffed s) {
  switch (s) {
    case Sniffed::Png: return PictureFormat::Png;
    case Sniffed::Jpeg: return PictureFormat::Jpeg;
    case Sniffed::Gif: return PictureFormat::Gif;
    case Sniffed::WebP: return PictureFormat::WebP;
    case Sniffed::Tiff: return PictureFormat::Tiff;
    case Sniffed::Tga: return PictureFormat::Tga;
    case Sniffed::Bmp: return PictureFormat::Bmp;
    // codec_path has already turned NotDecoded away, so Ico is the one value that gets here.
    default: return PictureFormat::Ico;
  }
}

// Steps 3 to 8 of the codec path: an error of Stage::Setup sends the caller to the system codecs.
std::expected<OpenedPicture, CodecError> codec_path(std::span<const std::uint8_t> bytes, std::string_view ext,
                                                    const ShrinkTarget* shrink) {
  // Sixteen bytes are enough, as the longest signatures compared end at byte 12. The signature
  // goes before the extension: a JPEG named a.png is decoded as JPEG.
  std::optional<Sniffed> f = sniff_signature(bytes.first(std::min<std::size_t>(bytes.size(), 16)));
  if (!f) f = format_from_extension(ext);
  // Also a Setup error, which is how an AVIF file reaches libheif although it was recognised.
  if (!f || *f == Sniffed::NotDecoded) return std::unexpected(setup("no decoder for this file"));
  DecodeResult r;
  try {
    switch (*f) {
      case Sniffed::Png: r = decode_png(bytes); break;
      case Sniffed::Jpeg: r = decode_jpeg(bytes, shrink); break;
      case Sniffed::Gif: r = decode_gif(bytes); break;
      case Sniffed::WebP: r = decode_webp(bytes); break;
      case Sniffed::Tiff: r = decode_tiff(bytes); break;
      // Bmp, Ico and Tga are what remains here.
      default: r = decode_own(bytes, *f); break;
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(CodecError{Stage::Fatal, "Not enough memory to open this picture"});
  }
  if (!r) return std::unexpected(r.error());
  const bool swap = r->orientation >= 5;
  // The full size is reported as displayed, so it is swapped along with the picture. Stored 4000
  // by 3000 with orientation 6 becomes 3000 by 4000, whether or not the JPEG was decoded at a
  // reduced scale.
  std::uint32_t full_w = r->full_width ? r->full_width : r->picture.width;
  std::uint32_t full_h = r->full_width ? r->full_height : r->picture.height;
  if (swap) std::swap(full_w, full_h);
  return OpenedPicture{apply_orientation(std::move(r->picture), r->orientation), to_format(*f), r->more_frames,
                       r->more_frames && *f == Sniffed::Tiff, full_w, full_h};
}

std::string codec_error_text(const CodecError& e) {
  switch (e.stage) {
    case Stage::Decode: return fmt::format("Couldn't decode: {}", e.text);
    default: return e.text;
  }
}

// ---- the system codecs: libheif for HEIC, HEIF and AVIF ----

std::expected<Picture, std::string> heif_decode(std::span<const std::uint8_t> bytes) {
  heif_context* ctx = heif_context_alloc();
  if (!ctx) return std::unexpected(std::string("out of memory"));
  // Releases the image, then the handle, then the context they came from. The members start as
  // null, so a return at an early step frees only what exists.
  struct Ctx {
    heif_context* c;
    heif_image_handle* h = nullptr;
    heif_image* img = nullptr;
    ~Ctx() {
      if (img) heif_image_release(img);
      if (h) heif_image_handle_release(h);
      heif_context_free(c);
    }
  } guard{ctx};
  // The context keeps pointing into bytes instead of copying them, so they must outlive it; the
  // guard frees the context before this function returns.
  heif_error e = heif_context_read_from_memory_without_copy(ctx, bytes.data(), bytes.size(), nullptr);
  if (e.code != heif_error_Ok) return std::unexpected(std::string(e.message));
  e = heif_context_get_primary_image_handle(ctx, &guard.h);
  if (e.code != heif_error_Ok) return std::unexpected(std::string(e.message));
  const int w = heif_image_handle_get_width(guard.h), h = heif_image_handle_get_height(guard.h);
  if (w <= 0 || h <= 0) return std::unexpected(std::string("bad picture size"));
  // The same ceiling as in allocate, checked from the handle's size before libheif decodes
  // anything. The budget is then booked once for the RGBA raster.
  if (raster_bytes(w, h, PixelLayout::Rgba8) > kPictureByteCeiling)
    return std::unexpected(fmt::format("the picture is too large ({} \u00d7 {} pixels)", w, h));
  reserve_pixels(raster_bytes(w, h, PixelLayout::Rgba8), std::uint64_t(w) * h);
  // libheif applies the file's rotation and mirror boxes itself.
  e = heif_decode_image(guard.h, &guard.img, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
  if (e.code != heif_error_Ok) return std::unexpected(std::string(e.message));
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(guard.img, heif_channel_interleaved, &stride);
  // The size is asked again from the decoded image, because the rows copied below must match that
  // buffer and not the header.
  const int iw = heif_image_get_width(guard.img, heif_channel_interleaved);
  const int ih = heif_image_get_height(guard.img, heif_channel_interleaved);
  if (!plane || iw <= 0 || ih <= 0) return std::unexpected(std::string("no pixels"));
  Picture pic = blank_picture(iw, ih, PixelLayout::Rgba8);
  // libheif may pad its rows, so stride can be larger than the picture's row and the copy goes row
  // by row.
  for (int y = 0; y < ih; ++y)
    std::memcpy(pic.data.data() + std::size_t(y) * pic.row_bytes(), plane + std::size_t(y) * stride, pic.row_bytes());
  return pic;
}

std::string extension_of(const fs::path& path) {
  const std::string name = core::path_to_utf8(path.filename());
  const auto dot = name.rfind('.');
  // A name without a dot, or with its only dot in front, has no extension: ".png" gives an empty
  // string, and "a.b.JPG" gives "jpg".
  if (dot == std::string::npos || dot == 0) return {};
  return core::text::ascii_lower(std::string_view(name).substr(dot + 1));
}

// For HEIC and AVIF names the advice to install a codec replaces the reason entirely. For the rest
// the reason is trimmed at its end, so that the closing bracket follows the text directly.
std::string final_message(std::string_view ext, std::string reason) {
  using platform::Word;
  if (ext == "heic" || ext == "heif")
    return fmt::format("{} can't open HEIC photos yet: install {} from {}", platform::platform_word(Word::System),
                       platform::platform_word(Word::HeifCodec), platform::platform_word(Word::AppStore));
  if (ext == "avif")
    return fmt::format("{} can't open AVIF yet: install {} from {}", platform::platform_word(Word::System),
                       platform::platform_word(Word::AvifCodec), platform::platform_word(Word::AppStore));
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\t' || reason.back() == '\n' ||
                             reason.back() == '\r'))
    reason.pop_back();
  return fmt::format("Not a picture Ostrolune can open ({})", reason);
}

}  // namespace

std::expected<OpenedPicture, std::string> decode_picture_bytes(std::span<const std::uint8_t> bytes,
                                                               std::string_view extension, const ShrinkTarget* shrink) {
  auto r = codec_path(bytes, extension, shrink);
  if (r) return std::move(*r);
  // Once a decoder got past its setup, or hit the size or memory limit, its answer stands and the
  // system codec isn't asked.
  if (r.error().stage != Stage::Setup) return std::unexpected(codec_error_text(r.error()));
  auto heif = heif_decode(bytes);
  if (heif) {
    const std::uint32_t w = heif->width, h = heif->height;
    // There is no format of ours to report, so it is nullopt. The sides were read before the
    // picture is moved from, and the full size equals the decoded one because this route never
    // scales.
    return OpenedPicture{std::move(*heif), std::nullopt, false, false, w, h};
  }
  // A file whose signature chose one of our decoders failed there: that decoder's reason is the
  // one that tells the user something, not the system codec's.
  const auto sniffed = sniff_signature(bytes.first(std::min<std::size_t>(bytes.size(), 16)));
  if (sniffed && *sniffed != Sniffed::NotDecoded) return std::unexpected(final_message(extension, r.error().text));
  return std::unexpected(final_message(extension, heif.error()));
}

static std::expected<OpenedPicture, std::string> open_picture_file(const fs::path& path, const ShrinkTarget* shrink) {
  // Not waiting at the open: a FIFO or a device with a picture's name must not hold the caller.
  auto fd = core::files::open_file(path, core::files::kRead | core::files::kNonBlock);
  if (!fd) return std::unexpected(fmt::format("Couldn't open file: {}", core::files::errno_text(fd.error())));
  auto read_error = [](int e) { return std::unexpected(fmt::format("Couldn't read file: {}", core::files::errno_text(e))); };
  // Asked of the open descriptor and not of the path, so the kind and size checked are those of
  // the file that will be read.
  auto info = core::files::file_info(*fd);
  if (!info) return read_error(info.error());
  // Reported with the system's own text for a directory, in the same form as a failed read.
  if (info->kind == core::files::FileKind::directory) return read_error(EISDIR);
  if (info->kind != core::files::FileKind::regular)
    return std::unexpected(std::string("Couldn't open file: it is not a regular file"));
  // Checked before reading, so an oversized file costs no memory. The shift by 20 turns bytes into
  // MiB for the message.
  if (info->size > kPictureFileCeiling)
    return std::unexpected(fmt::format("This file is too large to open as a picture ({} MiB; the limit is {} MiB)",
                                       info->size >> 20, kPictureFileCeiling >> 20));
  // The whole file is read into memory: the decoders work on bytes, and a file that shrinks
  // while it is read can't fault the process as a mapping could.
  auto bytes = core::files::read_all(*fd);
  if (!bytes) return read_error(bytes.error());
  // The span borrows from bytes, which lives until the decoding below has returned; the opened
  // picture owns its pixels separately.
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  return decode_picture_bytes(std::span<const std::uint8_t>(data, bytes->size()), extension_of(path), shrink);
}

std::expected<OpenedPicture, std::string> open_picture(const fs::path& path) { return open_picture_file(path, nullptr); }

// Passes the address of the caller's function, which is used only during this call. The overload
// without it passes null, and a JPEG is then decoded at full scale.
std::expected<OpenedPicture, std::string> open_picture(const fs::path& path, const ShrinkTarget& shrink) {
  return open_picture_file(path, &shrink);
}

}  // namespace ostl::images
