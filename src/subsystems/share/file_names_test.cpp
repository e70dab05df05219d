/*
 * Checks safe_file_name against a table of inputs and then its cuts, where the exact text matters
 * less than the size, the ending and whole characters. The last test covers runner::unique_path,
 * which finds a free name for a received file, on real files in a temporary folder.
 */
#include "share/file_names.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "platform/testing.hpp"
#include "runner/output_names.hpp"

namespace ostl::share {
namespace {

TEST(SafeFileName, Table) {
  const std::string long200(200, 'a');
  const std::string long300(300, 'b');
  std::string wide;  // 150 three-byte characters: 450 bytes
  // 160 characters go in, or 480 bytes; the character limit leaves 450 bytes and the byte limit
  // 240, which is 80 characters.
  for (int i = 0; i < 160; ++i) wide += "\xe2\x82\xac";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"..\\..\\Windows\\evil.txt", "evil.txt"},
      {"../x", "x"},
      {"a/b", "b"},
      {"a/b:c?.txt", "b_c_.txt"},
      {"<>\"|*", "_____"},
      {"", "file"},
      {"   ", "file"},
      {"...", "file"},
      {" . ", "file"},
      {"..", "file"},
      {"dir/", "file"},
      {"\t", "_"},  // replaced before the trim
      {"a\tb", "a_b"},
      {std::string("a\0b", 3), "a_b"},
      {"a\x7f" "b\xc2\x85" "c", "a_b_c"},
      {"  .hidden.  ", "hidden"},
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {"com1.log", "_com1.log"},
      {"console.txt", "console.txt"},
      {"com0", "com0"},
      {long200, std::string(150, 'a')},
      {long300, std::string(150, 'b')},
      {"bad\xff", "bad\xef\xbf\xbd"},
      // Bidirectional controls go: U+202E would show "photo<RLO>gpj.exe" as "photoexe.jpg".
      {"photo\u202Egpj.exe", "photogpj.exe"},
      {"\u202A\u202B\u202C\u202Da\u200E\u200Fb\u2066\u2067\u2068\u2069c\u061C", "abc"},
      {"\u202E", "file"},
      {"\u05E9\u05DC\u05D5\u05DD.txt", "\u05E9\u05DC\u05D5\u05DD.txt"},  // right-to-left letters stay
      {"a\u2065\u206Ab\u202Fc", "a\u2065\u206Ab\u202Fc"},  // neighbours of the controls stay
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.in), c.out) << c.in;
  const std::string cut = safe_file_name(wide);
  EXPECT_LE(cut.size(), kNameBytes);
  EXPECT_EQ(cut.size() % 3, 0u);  // cut on a character boundary
  // The byte cut comes from the stem: the extension stays.
  std::string stem;
  for (int i = 0; i < 140; ++i) stem += "\u00e9";  // 280 bytes, 140 characters
  struct Cut {
    std::string in, ends;
  } cuts[] = {{stem + ".jpeg", ".jpeg"}, {stem + ".tar.gz", ".gz"}, {stem, "\u00e9"}};
  for (const Cut& c : cuts) {
    const std::string got = safe_file_name(c.in);
    EXPECT_LE(got.size(), kNameBytes) << c.in;
    // With two-byte letters a cut loses at most one byte to the boundary, so the result is 239 or
    // 240 bytes long.
    EXPECT_GE(got.size(), kNameBytes - 1) << c.in;
    EXPECT_TRUE(got.ends_with(c.ends)) << got;
    // Half a character would be changed by the repair, so an unchanged name shows that none was
    // split.
    EXPECT_EQ(core::text::repair_utf8(got), got);
  }
}

TEST(ReceivedNames, NumberedFreeNames) {
  platform::testing::TempDir dir;
  for (const char* n : {"report.pdf", "report (2).pdf", "notes", "archive.tar.gz", ".profile"})
    std::ofstream(dir / n) << "x";
  EXPECT_EQ(runner::unique_path(dir / "free.txt"), dir / "free.txt");
  // The (2) exists already, so counting goes on to (3).
  EXPECT_EQ(runner::unique_path(dir / "report.pdf"), dir / "report (3).pdf");
  EXPECT_EQ(runner::unique_path(dir / "notes"), dir / "notes (2)");
  // The number goes before the last extension alone.
  EXPECT_EQ(runner::unique_path(dir / "archive.tar.gz"), dir / "archive.tar (2).gz");
  // A leading dot starts no extension, so the number comes at the end.
  EXPECT_EQ(runner::unique_path(dir / ".profile"), dir / ".profile (2)");
  // A dangling link takes its name too: publishing there must not follow it.
  std::filesystem::create_symlink(dir / "nowhere", dir / "link");
  EXPECT_EQ(runner::unique_path(dir / "link"), dir / "link (2)");
}

}  // namespace
}  // namespace ostl::share
