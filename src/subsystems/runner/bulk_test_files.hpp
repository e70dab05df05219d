#pragma once
// Helpers of the bulk action tests: files in a temporary folder, times, outside programs.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "common/testing.hpp"
#include "core/process.hpp"

namespace ostl::runner::testing {

namespace fs = std::filesystem;
using common::testing::TempDir;

inline void write_file(const fs::path& p, std::string_view bytes = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void set_mtime(const fs::path& p, std::int64_t unix_seconds) {
  (void)ostl::core::files::set_mtime(p, unix_seconds);
}

// Names in `folder` (not recursive), sorted; a trailing "/" marks a folder.
inline std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    out.insert(e.path().filename().string() + (e.is_directory() && !e.is_symlink() ? "/" : ""));
  }
  return out;
}

// Every path under `folder`, relative, sorted; folders end with "/".
inline std::set<std::string> tree_of(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    out.insert(e.path().lexically_relative(folder).string() + (e.is_directory() && !e.is_symlink() ? "/" : ""));
  }
  return out;
}

inline core::ProcessResult run(std::vector<std::string> argv) {
  core::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.timeout = std::chrono::seconds(60);
  auto r = core::run_process(spec);
  return r ? *r : core::ProcessResult{};
}

// Sets TZ for the test's lifetime.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
  }
  ~ScopedTz() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }

 private:
  std::optional<std::string> old_;
};

// Unix seconds of a local wall-clock reading (TZ applies).
inline std::int64_t local_unix(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// An 8x8 picture in the format its extension names, drawn by ImageMagick.
inline bool make_picture(const fs::path& p) {
  return run({"convert", "-size", "8x8", "xc:red", p.string()}).exit_code == 0;
}

using ExifValues = std::vector<std::pair<std::string, std::string>>;

// Writes EXIF fields ("Exif.Photo.DateTimeOriginal" = "2021:07:04 18:30:05", ...) into a
// JPEG, PNG, WebP or TIFF file.
inline void write_exif(const fs::path& p, const ExifValues& values) {
  auto image = Exiv2::ImageFactory::open(p.string());
  image->readMetadata();
  for (const auto& [key, value] : values) image->exifData()[key] = value;
  image->writeMetadata();
}

// A HEIF container (brands heic, mif1) whose only item is the EXIF block; the EXIF reader
// needs no coded picture.
inline void make_heif(const fs::path& p, const ExifValues& values, const char* compatible = "mif1heic") {
  Exiv2::ExifData data;
  for (const auto& [key, value] : values) data[key] = value;
  Exiv2::Blob tiff;
  Exiv2::ExifParser::encode(tiff, Exiv2::bigEndian, data);
  auto be32 = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  auto be16 = [](std::uint16_t v) { return std::string{char(v >> 8), char(v)}; };
  auto box = [&](const char* type, const std::string& payload) {
    return be32(static_cast<std::uint32_t>(8 + payload.size())) + type + payload;
  };
  auto full = [&](const char* type, char version, const std::string& payload) {
    return box(type, std::string{version, 0, 0, 0} + payload);
  };
  std::string payload = be32(0) + std::string(tiff.begin(), tiff.end());
  std::string ftyp = box("ftyp", std::string("heic") + be32(0) + compatible);
  std::string hdlr = full("hdlr", 0, std::string(4, '\0') + "pict" + std::string(13, '\0'));
  std::string pitm = full("pitm", 0, be16(1));
  std::string iinf = full("iinf", 0, be16(1) + full("infe", 2, be16(1) + be16(0) + "Exif" + std::string(1, '\0')));
  auto meta = [&](std::uint32_t offset) {
    std::string iloc = full("iloc", 0,
                            std::string{0x44, 0x00} + be16(1) + be16(1) + be16(0) + be16(1) + be32(offset) +
                                be32(static_cast<std::uint32_t>(payload.size())));
    return full("meta", 0, hdlr + pitm + iinf + iloc);
  };
  auto offset = static_cast<std::uint32_t>(ftyp.size() + meta(0).size() + 8);
  std::ofstream(p, std::ios::binary) << ftyp + meta(offset) + box("mdat", payload);
}

#pragma GCC diagnostic pop

}  // namespace ostl::runner::testing
