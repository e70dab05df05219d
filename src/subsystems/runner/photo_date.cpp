/*
 * Finds a picture's date by going down a list of sources until one answers. photo_taken_date first
 * follows the EXIF road: read_exif copies the fields out of the file, parse_exif_date_time turns
 * the text into a wall-clock reading, and local_moments looks for the UTC moments that show this
 * reading. A step that yields nothing, or a reading with no moment or two, sends the caller on to
 * the modified time and then to the clock. The result carries its own offset, so wall_clock needs
 * no time zone lookup later.
 */
#include "runner/photo_date.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"

// exiv2 0.27 hands out std::auto_ptr, in its headers and in the calls below.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/bmffimage.hpp>
#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>

namespace ostl::runner {

namespace fs = std::filesystem;

namespace {

// Tag numbers are looked up together with their directory: this one in the Exif directory, the
// next in the primary one.
constexpr std::uint16_t kDateTimeOriginal = 0x9003;
constexpr std::uint16_t kDateTime = 0x0132;

// Has to run before the first exiv2 call. call_once makes concurrent first callers wait until the
// set-up is finished. The settings are process-wide, so the muted log applies to other exiv2 use
// in the program too.
void init_exiv2_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Warnings go to stderr by default; this reader reports nothing.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();  // not thread-safe on first use, so done here once
    Exiv2::enableBMFF(true);
  });
}

// Each byte is widened before shifting, so a high first byte does not move into the sign bit of an
// int. The bytes 00 00 00 18 (hex) give 24.
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// HEIF family: "mif1" or "msf1" among the compatible brands of the leading ftyp box (the
// reader's BMFF support also takes AVIF-only, CR3 and JPEG XL files).
bool heif_brands(Exiv2::BasicIo& io) {
  unsigned char head[4096];
  if (io.open() != 0) return false;
  long n = io.read(head, sizeof head);
  io.close();
  // The box starts with a 4-byte size, "ftyp", the major brand and the minor version, so the
  // compatible brands begin at byte 16.
  if (n < 16 || std::string_view(reinterpret_cast<char*>(head) + 4, 4) != "ftyp") return false;
  std::uint32_t size = be32(head);
  // Keeps the loop inside the bytes that were read. It also refuses the special sizes 0 and 1, and
  // a box longer than the buffer.
  if (size < 16 || size > static_cast<std::uint32_t>(n)) return false;
  // A size of 24 checks the brands at 16 and 20. The major brand at byte 8 is not considered, and
  // an incomplete last brand is skipped.
  for (std::uint32_t off = 16; off + 4 <= size; off += 4) {
    std::string_view brand(reinterpret_cast<char*>(head) + off, 4);
    if (brand == "mif1" || brand == "msf1") return true;
  }
  return false;
}

// exiv2 recognises more formats than these. The rest are refused here, before their metadata is
// parsed.
bool accepted_container(Exiv2::Image& image) {
  switch (image.imageType()) {
    case Exiv2::ImageType::jpeg:
    case Exiv2::ImageType::tiff:
    case Exiv2::ImageType::cr2:
    case Exiv2::ImageType::orf:
    case Exiv2::ImageType::rw2:
    case Exiv2::ImageType::png:
    case Exiv2::ImageType::webp:
      return true;
    case Exiv2::ImageType::bmff:
      return heif_brands(image.io());
    default:
      return false;
  }
}

// Does no bounds check, so the caller must make sure the range lies within `s`. Signs and spaces
// fail, unlike with the usual number parsers.
bool digits(std::string_view s, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Expects a range that digits() has accepted. The longest used here is four digits, far from
// overflowing.
unsigned number(std::string_view s, std::size_t from, std::size_t count) {
  unsigned n = 0;
  for (std::size_t i = from; i < from + count; ++i) n = n * 10 + static_cast<unsigned>(s[i] - '0');
  return n;
}

// Days since 1970-01-01, negative before it. The date must already be known to be valid.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return sys_days{year{static_cast<int>(y)} / month{m} / day{d}}.time_since_epoch().count();
}

// The local offset at `t`, when the C library can tell.
std::optional<std::int32_t> local_offset(std::int64_t t) {
  const auto local = core::local_fields(t);
  if (!local) return std::nullopt;
  return local->utc_offset;
}

// Every moment whose local wall-clock reading is `wall` (seconds counted like Unix time).
// Offsets are taken a day either side, which covers every change-over of a real zone.
std::optional<std::vector<std::pair<std::int64_t, std::int32_t>>> local_moments(std::int64_t wall) {
  std::vector<std::pair<std::int64_t, std::int32_t>> found;
  // In Berlin, 2021-10-31 02:30 is found twice, with offsets 7200 and 3600. For 2021-03-28 02:30,
  // offset 3600 leads to 01:30 UTC, where 7200 is in force, and 7200 leads to 00:30 UTC, where
  // 3600 is; neither holds, so the list stays empty.
  for (std::int64_t probe : {wall - 86400, wall, wall + 86400}) {
    auto offset = local_offset(probe);
    if (!offset) return std::nullopt;
    std::int64_t candidate = wall - *offset;
    auto at = local_offset(candidate);
    if (!at) return std::nullopt;
    if (*at != *offset) continue;
    bool seen = false;
    // The probes often share an offset and then give the same candidate. Counting it twice would
    // make a clear reading look ambiguous.
    for (auto& f : found) seen = seen || f.first == candidate;
    if (!seen) found.emplace_back(candidate, *offset);
  }
  return found;
}

std::optional<LocalDateTime> exif_date(const fs::path& path) {
  auto exif = read_exif(path);
  if (!exif) return std::nullopt;
  const ExifField* field = exif->find(ExifDirectory::Exif, kDateTimeOriginal);
  if (!field) field = exif->find(ExifDirectory::Primary, kDateTime);
  // A DateTimeOriginal that is present but unusable ends the search here; DateTime is not tried in
  // its place.
  if (!field || !field->ascii) return std::nullopt;
  auto wall = parse_exif_date_time(field->text);
  if (!wall) return std::nullopt;
  auto moments = local_moments(wall->seconds);
  if (!moments || moments->size() != 1) return std::nullopt;
  auto [moment, offset] = moments->front();
  return LocalDateTime{moment, wall->leap_second ? 1'000'000'000u : 0u, offset};
}

}  // namespace

LocalDateTime::WallClock LocalDateTime::wall_clock() const {
  using namespace std::chrono;
  std::int64_t local = unix_seconds + offset;
  // Rounds down, where plain division would round towards zero. For local = -1 this gives day -1
  // and second 86399, which is 23:59:59 on 1969-12-31.
  std::int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  std::int64_t secs = local - days * 86400;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  unsigned second = static_cast<unsigned>(secs % 60) + (nanos >= 1'000'000'000u ? 1 : 0);
  return WallClock{static_cast<int>(ymd.year()),          static_cast<unsigned>(ymd.month()),
                   static_cast<unsigned>(ymd.day()),      static_cast<unsigned>(secs / 3600),
                   static_cast<unsigned>(secs / 60 % 60), second};
}

// The pointer leads into the map, so it is valid only as long as this object and the entry exist.
const ExifField* ExifFields::find(ExifDirectory directory, std::uint16_t tag) const {
  auto it = fields.find({directory, tag});
  return it == fields.end() ? nullptr : &it->second;
}

std::optional<ExifFields> read_exif(const fs::path& path) {
  // Only regular files: opening a FIFO or a device would wait or read without end.
  auto st = core::files::file_info(path);
  if (!st || st->kind != core::files::FileKind::regular) return std::nullopt;
  init_exiv2_once();
  try {
    ExifFields out;
    {
      // The `false` turns off exiv2's use of curl, so the path is not fetched as a remote address.
      Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(core::path_to_utf8(path), false);
      if (!image.get() || !accepted_container(*image)) return std::nullopt;
      image->readMetadata();
      const Exiv2::ExifData& data = image->exifData();
      if (data.empty()) return std::nullopt;
      for (const Exiv2::Exifdatum& d : data) {
        std::string group = d.groupName();
        ExifDirectory dir;
        if (group == "Image") {
          dir = ExifDirectory::Primary;
        } else if (group == "Photo") {
          dir = ExifDirectory::Exif;
        } else {
          continue;
        }
        ExifField field;
        field.ascii = d.typeId() == Exiv2::asciiString;
        if (field.ascii) {
          std::vector<Exiv2::byte> raw(static_cast<std::size_t>(d.size()));
          if (!raw.empty()) d.copy(raw.data(), Exiv2::littleEndian);
          std::string bytes(raw.begin(), raw.end());
          // Without a NUL, find returns npos and substr keeps the whole text.
          field.text = bytes.substr(0, bytes.find('\0'));
        } else {
          field.text = d.toString();
        }
        // emplace keeps the first value if the same directory and tag come up again.
        out.fields.emplace(std::pair{dir, d.tag()}, std::move(field));
      }
    }  // the image and its file are closed here
    return out;
  } catch (...) {
    // Unrecognised content, damaged data, read errors: all mean no EXIF data.
    return std::nullopt;
  }
}

std::optional<ExifWallClock> parse_exif_date_time(std::string_view s) {
  // All positions used below are fixed and go up to 18, so this check has to come first.
  if (s.size() < 19) return std::nullopt;
  for (std::size_t colon : {4u, 7u, 13u, 16u}) {
    if (s[colon] != ':') return std::nullopt;
  }
  if (s[10] != ' ') return std::nullopt;
  if (!digits(s, 0, 4) || !digits(s, 5, 2) || !digits(s, 8, 2) || !digits(s, 11, 2) || !digits(s, 14, 2) ||
      !digits(s, 17, 2))
    return std::nullopt;
  unsigned y = number(s, 0, 4), mo = number(s, 5, 2), d = number(s, 8, 2);
  unsigned h = number(s, 11, 2), mi = number(s, 14, 2), sec = number(s, 17, 2);
  // The month must be in range before its last day is computed below. That step then settles the
  // upper limit for the day: 28 for February 1900, 29 for February 2000.
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  using namespace std::chrono;
  unsigned month_days = static_cast<unsigned>(year_month_day_last{year{static_cast<int>(y)} / month{mo} / last}.day());
  if (d > month_days) return std::nullopt;
  bool leap = sec == 60;
  std::int64_t secs = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + (leap ? 59 : sec);
  return ExifWallClock{secs, leap};
}

LocalDateTime photo_taken_date(const fs::path& path, const core::Clock& clock) {
  if (auto date = exif_date(path)) return *date;
  if (auto st = core::files::file_info(path)) {
    std::int64_t t = st->mtime_sec;
    // Where the offset can't be determined, 0 is used and the reading is then in UTC.
    return LocalDateTime{t, st->mtime_nsec, local_offset(t).value_or(0)};
  }
  std::int64_t ms = clock.now_unix_ms();
  // Rounds down so that the rest is never negative: -1 ms becomes second -1 with 999,000,000
  // nanoseconds.
  std::int64_t t = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  return LocalDateTime{t, static_cast<std::uint32_t>((ms - t * 1000) * 1'000'000), local_offset(t).value_or(0)};
}

}  // namespace ostl::runner
