/*
 * Checks the date reader from the text parser up to the full choice between EXIF date, modified
 * time and clock. The file tests build small pictures, write chosen EXIF fields and then set a
 * fixed modified time that matches none of the EXIF dates, so the answer shows which source was
 * used. Expected offsets depend on the local zone, so tests that check them set one first and keep
 * it while the date is read.
 */
#include "runner/photo_date.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "runner/bulk_test_files.hpp"

namespace ostl::runner {
namespace {

using namespace testing;

// Uses the offset stored in the value, not the zone in force now, so the text stays the same after
// a zone change.
std::string wall_text(const LocalDateTime& t) {
  auto w = t.wall_clock();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", w.year, w.month, w.day, w.hour, w.minute, w.second);
}

constexpr std::int64_t kModified = 1'600'000'000;  // 2020-09-13 12:26:40 UTC

TEST(PhotoDate, ParseExifDateTimeTable) {
  // Some rows pass one check to reach a later one. "2021:7:04 18:30:055" has 19 characters but no
  // colon at index 7, and "+021:07:04 18:30:05" has every separator in place and fails only on the
  // sign.
  const std::pair<const char*, bool> cases[] = {
      {"2021:07:04 18:30:05", true},
      {"2021:07:04 18:30:05+02:00", true},  // text after the 19th character is ignored
      {"2016:12:31 23:59:60", true},        // leap second
      {"2020:02:29 00:00:00", true},
      {"2021:02:29 00:00:00", false},
      {"1900:02:29 00:00:00", false},
      {"2000:02:29 00:00:00", true},
      {"0000:00:00 00:00:00", false},
      {"                   ", false},
      {"", false},
      {"2021:07:04 18:30:0", false},
      {"2021-07-04 18:30:05", false},
      {"2021:07:04T18:30:05", false},
      {"2021:13:01 00:00:00", false},
      {"2021:04:31 00:00:00", false},
      {"2021:07:04 24:00:00", false},
      {"2021:07:04 23:60:00", false},
      {"2021:07:04 23:59:61", false},
      {"2021:7:04 18:30:055", false},
      {"+021:07:04 18:30:05", false},
  };
  for (auto [text, ok] : cases) EXPECT_EQ(parse_exif_date_time(text).has_value(), ok) << text;
  auto leap = parse_exif_date_time("2016:12:31 23:59:60");
  ASSERT_TRUE(leap);
  EXPECT_TRUE(leap->leap_second);
  // One less than 1483228800, which is 2017-01-01 00:00:00.
  EXPECT_EQ(leap->seconds, 1483228799);  // the reading stands on second 59
}

struct Container {
  const char* name;
  bool heif;
};

TEST(PhotoDate, ReadsEveryContainerByContent) {
  ScopedTz tz("Europe/Berlin");
  TempDir t;
  core::FakeClock clock;
  const Container containers[] = {
      {"p.jpg", false}, {"p.png", false}, {"p.webp", false}, {"p.tiff", false}, {"p.heic", true}};
  for (const Container& c : containers) {
    fs::path p = t.path() / c.name;
    const ExifValues values{{"Exif.Photo.DateTimeOriginal", "2021:07:04 18:30:05"}};
    if (c.heif) {
      // Here one call creates the file together with its fields; the other formats get a picture
      // first and the fields afterwards.
      make_heif(p, values);
    } else {
      ASSERT_TRUE(make_picture(p)) << c.name;
      write_exif(p, values);
    }
    // Set after the last write, since writing the fields would move the modified time again.
    set_mtime(p, kModified);
    auto got = photo_taken_date(p, clock);
    EXPECT_EQ(wall_text(got), "2021-07-04 18:30:05") << c.name;
    // Berlin is on summer time in July, two hours ahead of UTC.
    EXPECT_EQ(got.offset, 7200) << c.name;
    EXPECT_EQ(got.nanos, 0u);
    // Renamed to another extension, judged by content still.
    fs::path renamed = t.path() / (std::string(c.name) + ".txt");
    fs::rename(p, renamed);
    EXPECT_EQ(wall_text(photo_taken_date(renamed, clock)), "2021-07-04 18:30:05") << c.name;
  }
  // A HEIF-like box without mif1 or msf1 among its brands is not taken as HEIF.
  fs::path other = t.path() / "other.heic";
  make_heif(other, {{"Exif.Photo.DateTimeOriginal", "2021:07:04 18:30:05"}}, "heixabcd");
  set_mtime(other, kModified);
  // The file does carry an EXIF date, so getting the modified time shows that the brands alone
  // kept it from being read.
  EXPECT_EQ(photo_taken_date(other, clock).unix_seconds, kModified);
}

TEST(PhotoDate, TagRulesAndFallbacks) {
  ScopedTz tz("Europe/Berlin");
  TempDir t;
  core::FakeClock clock;
  struct Case {
    const char* label;
    ExifValues values;
    std::optional<const char*> wall;  // none: the modified time
  };
  // A blank or zero original gives the modified time even with a good DateTime beside it, because
  // only an absent original lets DateTime count. The skipped hour has no moment in Berlin and the
  // repeated one has two, so both fall back. The readings next to them have exactly one: 03:00:00
  // on 2021-10-31 fits only offset 3600, as 7200 would lead to 01:00 UTC, when summer time has
  // just ended.
  const Case cases[] = {
      {"original", {{"Exif.Photo.DateTimeOriginal", "2021:07:04 18:30:05"}}, "2021-07-04 18:30:05"},
      {"datetime only", {{"Exif.Image.DateTime", "2019:01:02 03:04:05"}}, "2019-01-02 03:04:05"},
      {"original wins",
       {{"Exif.Image.DateTime", "2019:01:02 03:04:05"}, {"Exif.Photo.DateTimeOriginal", "2020:05:06 07:08:09"}},
       "2020-05-06 07:08:09"},
      {"blank original", {{"Exif.Photo.DateTimeOriginal", "   "}, {"Exif.Image.DateTime", "2019:01:02 03:04:05"}}, {}},
      {"zero original",
       {{"Exif.Photo.DateTimeOriginal", "0000:00:00 00:00:00"}, {"Exif.Image.DateTime", "2019:01:02 03:04:05"}},
       {}},
      {"digitized only", {{"Exif.Photo.DateTimeDigitized", "2019:01:02 03:04:05"}}, {}},
      {"thumbnail only", {{"Exif.Thumbnail.DateTime", "2019:01:02 03:04:05"}}, {}},
      {"suffix", {{"Exif.Photo.DateTimeOriginal", "2021:07:04 18:30:05 CEST"}}, "2021-07-04 18:30:05"},
      {"leap second", {{"Exif.Photo.DateTimeOriginal", "2016:12:31 23:59:60"}}, "2016-12-31 23:59:60"},
      {"skipped hour", {{"Exif.Photo.DateTimeOriginal", "2021:03:28 02:30:00"}}, {}},
      {"repeated hour", {{"Exif.Photo.DateTimeOriginal", "2021:10:31 02:30:00"}}, {}},
      {"just before the gap", {{"Exif.Photo.DateTimeOriginal", "2021:03:28 01:59:59"}}, "2021-03-28 01:59:59"},
      {"just after the overlap", {{"Exif.Photo.DateTimeOriginal", "2021:10:31 03:00:00"}}, "2021-10-31 03:00:00"},
  };
  for (const Case& c : cases) {
    fs::path p = t.path() / "case.jpg";
    // The same name is used for each row, so the old file is removed to keep its fields out of the
    // next case.
    fs::remove(p);
    ASSERT_TRUE(make_picture(p));
    write_exif(p, c.values);
    set_mtime(p, kModified);
    auto got = photo_taken_date(p, clock);
    if (c.wall) {
      EXPECT_EQ(wall_text(got), *c.wall) << c.label;
    } else {
      EXPECT_EQ(got.unix_seconds, kModified) << c.label;
      EXPECT_EQ(got.offset, 7200) << c.label;  // Berlin summer time in September 2020
    }
  }
}

TEST(PhotoDate, WallReadingDoesNotMoveWithTheZone) {
  TempDir t;
  core::FakeClock clock;
  fs::path p = t.path() / "p.jpg";
  ASSERT_TRUE(make_picture(p));
  write_exif(p, {{"Exif.Photo.DateTimeOriginal", "2021:07:04 18:30:05"}});
  for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata"}) {
    // The zone lasts for one pass of the loop. The file is written once, before it, so only the
    // zone differs between the readings.
    ScopedTz tz(zone);
    EXPECT_EQ(wall_text(photo_taken_date(p, clock)), "2021-07-04 18:30:05") << zone;
  }
  ScopedTz tz("America/New_York");
  // New York is on daylight time in July, four hours behind UTC. The wall reading is the same as
  // elsewhere, but the moment behind it is not.
  EXPECT_EQ(photo_taken_date(p, clock).offset, -4 * 3600);
}

TEST(PhotoDate, NonPicturesFoldersMissingAndOldFiles) {
  ScopedTz tz("Europe/Berlin");
  TempDir t;
  core::FakeClock clock(1'700'000'000'123);
  // The text is a valid EXIF date, but it stands in a plain text file and not in an EXIF field, so
  // it must not be used.
  write_file(t.path() / "notes.txt", "2021:07:04 18:30:05");
  write_file(t.path() / "fake.pdf", "%PDF-1.4\n");
  fs::create_directories(t.path() / "folder");
  write_file(t.path() / "old.jpg", "not really");
  for (const char* name : {"notes.txt", "fake.pdf", "folder"}) {
    set_mtime(t.path() / name, kModified);
    // The folder is turned away because it is not a regular file, the other two because their
    // content is no accepted picture. All three still have a modified time to fall back on.
    EXPECT_EQ(photo_taken_date(t.path() / name, clock).unix_seconds, kModified) << name;
  }
  set_mtime(t.path() / "old.jpg", -86400 * 365);  // 1969
  auto old = photo_taken_date(t.path() / "old.jpg", clock);
  EXPECT_EQ(old.unix_seconds, -86400 * 365);
  // The modified time is 1969-01-01 00:00:00 UTC and Berlin adds one hour. The local value is
  // -31,532,400 seconds, which wall_clock must round down to day -365, leaving 3600 seconds.
  EXPECT_EQ(wall_text(old), "1969-01-01 01:00:00");

  // This file is never created, so there is no modified time either and the clock decides. Its
  // 1,700,000,000,123 ms split into whole seconds and 123,000,000 nanoseconds.
  auto missing = photo_taken_date(t.path() / "gone.jpg", clock);
  EXPECT_EQ(missing.unix_seconds, 1'700'000'000);
  EXPECT_EQ(missing.nanos, 123'000'000u);
  EXPECT_EQ(missing.offset, 3600);  // November: standard time
}

TEST(PhotoDate, ReadExifFindsPrimaryFieldsOnly) {
  TempDir t;
  fs::path p = t.path() / "p.jpg";
  ASSERT_TRUE(make_picture(p));
  // The only DateTime is in the thumbnail's group, which read_exif skips.
  write_exif(p, {{"Exif.Image.Orientation", "6"}, {"Exif.Thumbnail.DateTime", "2019:01:02 03:04:05"}});
  auto exif = read_exif(p);
  ASSERT_TRUE(exif);
  const ExifField* orientation = exif->find(ExifDirectory::Primary, 0x0112);
  ASSERT_NE(orientation, nullptr);
  EXPECT_FALSE(orientation->ascii);
  // Orientation is not an ASCII field, so this is exiv2's text form of the number.
  EXPECT_EQ(orientation->text, "6");
  // The tag number is the same as the thumbnail's DateTime; finding it here would mean the two
  // directories had been mixed up.
  EXPECT_EQ(exif->find(ExifDirectory::Primary, 0x0132), nullptr);
  // Starts like a JPEG, but no EXIF data follows.
  write_file(t.path() / "plain.jpg", "\xff\xd8\xff garbage");
  EXPECT_FALSE(read_exif(t.path() / "plain.jpg"));
  EXPECT_FALSE(read_exif(t.path()));
}

}  // namespace
}  // namespace ostl::runner
