#pragma once
// When a picture was taken: the camera's EXIF date read as local wall-clock time, else the
// file's last-modified time, else now. Also the small EXIF reader underneath it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace ostl::core {
class Clock;
}

namespace ostl::runner {

// A moment in UTC with the local offset in force then. `nanos` passes 999,999,999 only for a
// leap second (the moment then stands on second 59 of its minute).
struct LocalDateTime {
  std::int64_t unix_seconds = 0;
  std::uint32_t nanos = 0;
  std::int32_t offset = 0;  // seconds east of UTC

  struct WallClock {
    std::int64_t year;
    unsigned month, day, hour, minute, second;  // second is 60 on a leap second
  };
  // The moment plus the offset, broken down.
  WallClock wall_clock() const;
};

// The EXIF directories of the primary image that are read: IFD0 and its Exif sub-directory.
enum class ExifDirectory { Primary, Exif };

struct ExifField {
  bool ascii = false;  // EXIF type ASCII
  // ASCII fields: the bytes up to the first NUL (the first of several strings). Other types:
  // the reader's text form of the value.
  std::string text;
};

struct ExifFields {
  std::map<std::pair<ExifDirectory, std::uint16_t>, ExifField> fields;
  const ExifField* find(ExifDirectory directory, std::uint16_t tag) const;
};

// The primary image's EXIF fields of a TIFF (or TIFF-based), JPEG, PNG, HEIF-family or WebP
// file, recognised by content alone; none for any other content, no EXIF data, damaged data or
// a read error. The file is closed before this returns.
std::optional<ExifFields> read_exif(const std::filesystem::path& path);

// The EXIF date-time text "YYYY:MM:DD HH:MM:SS" (anything after the 19th character ignored) as
// a wall-clock reading counted like Unix seconds; none unless it names a real date and time.
// A second of 60 is kept as `leap_second` with the reading on second 59.
struct ExifWallClock {
  std::int64_t seconds;
  bool leap_second;
};
std::optional<ExifWallClock> parse_exif_date_time(std::string_view text);

// DateTimeOriginal, else (only when absent) DateTime, placed in the current time zone when it
// has exactly one moment there; otherwise the last-modified time (links followed), otherwise
// `clock`'s now. Never fails.
LocalDateTime photo_taken_date(const std::filesystem::path& path, const core::Clock& clock);

}  // namespace ostl::runner
