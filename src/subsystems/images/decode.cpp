// Opening pictures: sniffing, the dispatch over the file's bytes to the codec that reads it,
// orientation, and the system codec (libheif) as the second attempt.
#include "images/decode.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "images/bmp.hpp"
#include "images/codec.hpp"
#include "images/gif.hpp"
#include "images/heif.hpp"
#include "images/ico.hpp"
#include "images/images.hpp"
#include "images/jpeg.hpp"
#include "images/pixels.hpp"
#include "images/png.hpp"
#include "images/tga.hpp"
#include "images/tiff.hpp"
#include "images/webp.hpp"
#include "platform/words.hpp"

namespace ostl::images {

// ---- sniffing ----

std::optional<Sniffed> sniff_signature(std::span<const std::uint8_t> h) {
  // Matches a signature at offset `at`; -1 stands for a byte that may hold anything. The length is
  // checked first, so a short or empty head matches nothing and is not read past its end.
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
  // The four wildcards skip the RIFF chunk size. A RIFF file of another kind, such as WAV, falls
  // through.
  if (starts({'R', 'I', 'F', 'F', -1, -1, -1, -1, 'W', 'E', 'B', 'P'})) return Sniffed::WebP;
  // TIFF has two byte orders, big-endian "MM" and little-endian "II", each followed by the number
  // 42 in that order.
  if (starts({0x4D, 0x4D, 0x00, 0x2A}) || starts({0x49, 0x49, 0x2A, 0x00})) return Sniffed::Tiff;
  if (starts({'D', 'D', 'S', ' '})) return Sniffed::NotDecoded;
  if (starts({'B', 'M'})) return Sniffed::Bmp;
  if (starts({0, 0, 1, 0})) return Sniffed::Ico;
  if (starts({'#', '?', 'R', 'A', 'D', 'I', 'A', 'N', 'C', 'E'})) return Sniffed::NotDecoded;
  // The file type box starts with a 4-byte size, so its name and brand are looked for at offset 4.
  // HEIC brands don't match and leave the result empty.
  if (starts({'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'}, 4)) return Sniffed::NotDecoded;
  if (starts({0x76, 0x2F, 0x31, 0x01}) || starts({'q', 'o', 'i', 'f'})) return Sniffed::NotDecoded;
  if (h.size() >= 2 && h[0] == 'P' && h[1] >= '1' && h[1] <= '7') return Sniffed::NotDecoded;
  if (starts({'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'})) return Sniffed::NotDecoded;
  // No match differs from NotDecoded: it lets the caller fall back on the extension, while
  // NotDecoded settles the matter.
  return std::nullopt;
}

// The comparison is exact, so the extension must come in lower case and without its dot, as
// extension_of delivers it.
std::optional<Sniffed> format_from_extension(std::string_view e) {
  if (e == "png" || e == "apng") return Sniffed::Png;
  if (e == "jpg" || e == "jpeg" || e == "jfif") return Sniffed::Jpeg;
  if (e == "gif") return Sniffed::Gif;
  if (e == "webp") return Sniffed::WebP;
  if (e == "tif" || e == "tiff") return Sniffed::Tiff;
  // TGA has no entry in the signature table, so the extension is the only way to reach its reader.
  if (e == "tga") return Sniffed::Tga;
  if (e == "bmp") return Sniffed::Bmp;
  if (e == "ico") return Sniffed::Ico;
  for (std::string_view n : {"avif", "dds", "hdr", "exr", "pbm", "pam", "ppm", "pgm", "pnm", "ff", "qoi"})
    if (e == n) return Sniffed::NotDecoded;
  return std::nullopt;
}

namespace {

// Reads BMP, ICO and TGA in three steps: header, raster, pixels. A bad header is a setup error,
// which lets the caller go on to the system codec; once pixels are being read, a failure is a
// decode error and ends the attempt.
DecodeResult decode_own(std::span<const std::uint8_t> bytes, Sniffed f, PixelScope* pixels) {
  std::span<const std::uint8_t> dib = bytes;
  if (f == Sniffed::Ico) {
    auto entry = ico_pick(bytes);
    if (!entry) return std::unexpected(setup_error(entry.error()));
    // An icon entry can hold a whole PNG instead of a bitmap. Its orientation is reset to 1, so
    // the icon is shown as stored even if the PNG carries another value.
    if (entry->png) {
      auto r = decode_png(entry->data, pixels);
      if (r) r->orientation = 1;
      return r;
    }
    dib = entry->data;
  }
  // Whatever is neither BMP nor ICO is read as TGA here, so a new format needs its own branch in
  // both this choice and the decode below.
  auto header = f == Sniffed::Bmp ? bmp_header(bytes) : f == Sniffed::Ico ? ico_dib_header(dib) : tga_header(bytes);
  if (!header) return std::unexpected(setup_error(header.error()));
  // The raster is sized from the header alone, before any pixel is read, and is charged to the
  // pixel scope when one is given.
  auto pic = allocate_raster(header->width, header->height, header->layout, pixels);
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
    // ICO shares the default with NotDecoded, but codec_path returns before it could pass
    // NotDecoded in.
    default: return PictureFormat::Ico;
  }
}

// The codec path: sniff, decode with our reader, orient. An error at CodecStage::Setup sends the
// caller to the system codecs.
std::expected<OpenedPicture, CodecError> codec_path(std::span<const std::uint8_t> bytes, std::string_view ext,
                                                    const ShrinkTarget* shrink, PixelScope* pixels) {
  // The longest signature ends at byte 12, so 16 bytes are enough. The minimum is needed because
  // first() must not ask for more than the span holds.
  std::optional<Sniffed> f = sniff_signature(bytes.first(std::min<std::size_t>(bytes.size(), 16)));
  // The signature wins over the name: a JPEG called photo.png goes to the JPEG reader.
  if (!f) f = format_from_extension(ext);
  // Reported as a setup error so that the caller still tries the system codec, the route HEIC and
  // AVIF files take.
  if (!f || *f == Sniffed::NotDecoded) return std::unexpected(setup_error("no decoder for this file"));
  DecodeResult r;
  try {
    switch (*f) {
      case Sniffed::Png: r = decode_png(bytes, pixels); break;
      // Only the JPEG reader takes the shrink target; the other formats are decoded at full size.
      case Sniffed::Jpeg: r = decode_jpeg(bytes, shrink, pixels); break;
      case Sniffed::Gif: r = decode_gif(bytes, pixels); break;
      case Sniffed::WebP: r = decode_webp(bytes, pixels); break;
      case Sniffed::Tiff: r = decode_tiff(bytes, pixels); break;
      default: r = decode_own(bytes, *f, pixels); break;
    }
  } catch (const std::bad_alloc&) {
    // Fatal, not Setup: after running out of memory the caller must not start a second decoder on
    // the same bytes.
    return std::unexpected(CodecError{CodecStage::Fatal, "Not enough memory to open this picture"});
  }
  if (!r) return std::unexpected(r.error());
  // Orientations 5 to 8 include a quarter turn, so width and height trade places. A file stored
  // 1000 x 400 with orientation 6 reports 400 x 1000.
  const bool swap = r->orientation >= 5;
  // A full_width of 0 means the decoder reported no separate full size, so the raster's own sides
  // stand in. They are read here because the picture is moved away below.
  std::uint32_t full_w = r->full_width ? r->full_width : r->picture.width;
  std::uint32_t full_h = r->full_width ? r->full_height : r->picture.height;
  if (swap) std::swap(full_w, full_h);
  return OpenedPicture{apply_orientation(std::move(r->picture), r->orientation), to_format(*f), r->more_frames,
                       r->more_frames && *f == Sniffed::Tiff, full_w, full_h};
}

// Only decode errors get the prefix; the other stages carry text that is passed on as it is.
std::string codec_error_text(const CodecError& e) {
  switch (e.stage) {
    case CodecStage::Decode: return fmt::format("Couldn't decode: {}", e.text);
    default: return e.text;
  }
}

std::string extension_of(const fs::path& path) {
  const std::string name = core::path_to_utf8(path.filename());
  const auto dot = name.rfind('.');
  // A leading dot alone marks a hidden file, so ".png" has no extension. "a.b.PNG" gives "png",
  // and "photo." gives an empty string.
  if (dot == std::string::npos || dot == 0) return {};
  return core::text::ascii_lower(std::string_view(name).substr(dot + 1));
}

// For HEIC and AVIF names the reason is dropped in favour of what to install. The choice rests on
// the extension, not on the contents.
std::string final_message(std::string_view ext, std::string reason) {
  using platform::Word;
  if (ext == "heic" || ext == "heif")
    return fmt::format("{} can't open HEIC photos yet: install {} from {}", platform::platform_word(Word::System),
                       platform::platform_word(Word::HeifCodec), platform::platform_word(Word::AppStore));
  if (ext == "avif")
    return fmt::format("{} can't open AVIF yet: install {} from {}", platform::platform_word(Word::System),
                       platform::platform_word(Word::AvifCodec), platform::platform_word(Word::AppStore));
  // Trailing blanks and line ends are cut so that the closing bracket follows the last word
  // directly.
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\t' || reason.back() == '\n' ||
                             reason.back() == '\r'))
    reason.pop_back();
  return fmt::format("Not a picture Ostrolune can open ({})", reason);
}

}  // namespace

// Makes two attempts: our own reader first, then the system codec, but the second only when the
// first failed at Setup. Decode and fatal errors are returned straight away, since the format was
// recognised and its data was at fault or memory ran out.
std::expected<OpenedPicture, std::string> decode_picture_bytes(std::span<const std::uint8_t> bytes,
                                                               std::string_view extension, const ShrinkTarget* shrink,
                                                               PixelScope* pixels) {
  auto r = codec_path(bytes, extension, shrink, pixels);
  if (r) return std::move(*r);
  if (r.error().stage != CodecStage::Setup) return std::unexpected(codec_error_text(r.error()));
  auto heif = heif_decode(bytes, pixels);
  if (heif) {
    // The sides are copied before the raster is moved into the result. No PictureFormat is set,
    // and the raster is passed on without turning it, as a single frame.
    const std::uint32_t w = heif->width, h = heif->height;
    return OpenedPicture{std::move(*heif), std::nullopt, false, false, w, h};
  }
  // A file whose signature chose one of our decoders failed there: that decoder's reason is the
  // one that tells the user something, not the system codec's.
  const auto sniffed = sniff_signature(bytes.first(std::min<std::size_t>(bytes.size(), 16)));
  if (sniffed && *sniffed != Sniffed::NotDecoded) return std::unexpected(final_message(extension, r.error().text));
  // Reached when no signature of ours matched, including files chosen by extension alone, so a
  // broken .tga also reports the system codec's reason.
  return std::unexpected(final_message(extension, heif.error()));
}

static std::expected<OpenedPicture, std::string> open_picture_file(const fs::path& path, const ShrinkTarget* shrink,
                                                                   PixelScope* pixels) {
  // Not waiting at the open: a FIFO or a device with a picture's name must not hold the caller.
  auto fd = core::files::open_file(path, core::files::kRead | core::files::kNonBlock);
  if (!fd) return std::unexpected(fmt::format("Couldn't open file: {}", core::files::errno_text(fd.error())));
  auto read_error = [](int e) { return std::unexpected(fmt::format("Couldn't read file: {}", core::files::errno_text(e))); };
  // Kind and size are asked of the open descriptor, not the path, so they describe the very file
  // that is read below.
  auto info = core::files::file_info(*fd);
  if (!info) return read_error(info.error());
  // A directory gets the system's own wording for reading one, as a read error would.
  if (info->kind == core::files::FileKind::directory) return read_error(EISDIR);
  if (info->kind != core::files::FileKind::regular)
    return std::unexpected(std::string("Couldn't open file: it is not a regular file"));
  // Checked before reading, so an oversized file costs no memory. The shift by 20 turns bytes into
  // whole MiB, rounded down, so a file just above the limit can show the same number twice.
  if (info->size > kPictureFileCeiling)
    return std::unexpected(fmt::format("This file is too large to open as a picture ({} MiB; the limit is {} MiB)",
                                       info->size >> 20, kPictureFileCeiling >> 20));
  // The whole file is read into memory: the decoders work on bytes, and a file that shrinks
  // while it is read can't fault the process as a mapping could.
  auto bytes = core::files::read_all(*fd);
  if (!bytes) return read_error(bytes.error());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  // The span only points into bytes, which therefore has to live until the decode has returned.
  return decode_picture_bytes(std::span<const std::uint8_t>(data, bytes->size()), extension_of(path), shrink, pixels);
}

std::expected<OpenedPicture, std::string> open_picture(const fs::path& path) {
  // A null shrink target asks for the full-size decode, and a null scope means the raster is not
  // charged to a budget.
  return open_picture_file(path, nullptr, nullptr);
}

std::expected<OpenedPicture, std::string> open_picture(const fs::path& path, const ShrinkTarget& shrink,
                                                       PixelScope* pixels) {
  // Only the address of shrink is passed on; the caller's object stays alive for the whole call,
  // so it is not copied.
  return open_picture_file(path, &shrink, pixels);
}

}  // namespace ostl::images
