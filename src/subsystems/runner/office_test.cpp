/*
 * Runs office_convert end to end, mostly against a shell script that takes the suite's place on a
 * private PATH, and at the end against the real suite when it is installed. The script appends a
 * record of each start to a log, and the names of the input files choose how it behaves. Tests
 * therefore create files with telling names, convert them, and compare the outcome, the files on
 * disk and the parsed log. Sources are given just enough of the right insides to pass the
 * container check that comes before a start. PATH belongs to the whole process, so the fixture
 * changes it before each of its tests and puts it back afterwards.
 */
#include "runner/office.hpp"

#include <stdlib.h>
#include <zip.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/testing.hpp"
#include "core/files.hpp"
#include "core/process.hpp"

namespace ostl::runner {
namespace {

namespace fs = std::filesystem;

// The whole sentence expected for a Word file when the suite can't be found, the same in both
// modes.
constexpr char kMissing[] =
    "This needs LibreOffice on this PC. Install it from your distribution's packages, or open the file and use "
    "File \u203a Export as PDF.";

// A stand-in soffice on a private PATH. Each start appends its arguments, what it found in its
// profile folder, its temporary folder and where each input link leads to a log (one record per
// start, fields split by tabs) and plays an outcome chosen by each input's real name; by default
// it writes "made" as LibreOffice names its result.
constexpr char kStandIn[] = R"SH(#!/bin/sh
profile=; outdir=; to=; prev=; n=0; first=0
for a in "$@"; do
  n=$((n+1))
  case "$a" in -env:UserInstallation=file://*) profile="${a#-env:UserInstallation=file://}" ;; esac
  case "$prev" in --outdir) outdir="$a"; first=$((n+1)) ;; --convert-to) to="$a" ;; esac
  prev="$a"
done
macros=no; grep -q '"DisableMacrosExecution".*true' "$profile/user/registrymodifications.xcu" 2>/dev/null && macros=off
# One write per start, so that two starts at once don't mix their records.
record=$({ printf 'argv'; for a in "$@"; do printf '\t%s' "$a"; done
  printf '\nprofile\t%s\t%s\t%s\ntmp\t%s' "$profile" "$(stat -c %a "$profile")" "$macros" "$TMPDIR"
  n=0; for a in "$@"; do n=$((n+1)); [ $n -ge $first ] && printf '\ninput\t%s' "$(readlink "$a")"; done; })
printf '%s\n' "$record" >> "@LOG@"
case "$to" in pdf) ext=pdf ;; txt:*) ext=txt ;; *) exit 9 ;; esac
n=0
for input in "$@"; do
  n=$((n+1)); [ $n -ge $first ] || continue
  base=$(basename "$(readlink "$input")"); staged=$(basename "$input"); stem="${staged%.*}"
  case "$base" in
    *blank*) printf '\n   \r\n  Boom: bad thing  \r\nsecond line\n' >&2; exit 1 ;;
    *empty*) exit 3 ;;
    *nosave*) continue ;;
    *unloadable*) printf 'convert %s\nError: source file could not be loaded\n' "$input"; continue ;;
    *hang*) : > "$TMPDIR/lu12345.tmp"; /bin/sleep 30 & echo $! > "@LOG@.sleeper"; wait; exit 0 ;;
    *pair*)
      : > "@LOG@.started.$base"
      k=0; while [ "$(ls "@LOG@".started.* | wc -l)" -lt 2 ] && [ $k -lt 400 ]; do sleep 0.05; k=$((k+1)); done ;;
  esac
  printf 'made' > "$outdir/$stem.$ext"
done
)SH";

// Whether `pid` is a live process (a zombie waiting for its parent does not count).
bool alive(int pid) {
  // The second field of /proc/PID/stat is the command name in brackets, which may itself hold
  // spaces or brackets, so the last ")" is the reliable mark. The state letter is two characters
  // on: in "123 (sleep) S 1" the bracket is at 10 and the "S" at 12. A process that is gone has no
  // such file, the text stays empty and the answer is false.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// A file that can't be opened reads as an empty string, so comparing contents also fails for a
// missing result.
std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// Gives each test a folder of its own with three parts: bin for the script, work for the sources
// and results, and tools for links to the system programs the script calls. The call log lies
// beside work, not in it, so counting the entries of work isn't disturbed.
class OfficeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = t.path() / "bin";
    work = t.path() / "work";
    fs::create_directories(bin);
    fs::create_directories(work);
    log = t.path() / "calls.log";
    // Copied into a string at once, because the pointer from getenv may stop being valid after
    // setenv.
    const char* old = std::getenv("PATH");
    saved_path = old ? old : "";
    // The stand-in's own tools stay reachable; soffice and libreoffice are only ours.
    const fs::path tools = t.path() / "tools";
    fs::create_directories(tools);
    for (const char* tool : {"sh", "grep", "stat", "basename", "sleep", "ls", "wc", "readlink"}) {
      // The lookup needs the original PATH, so the links are made before PATH is replaced below. A
      // tool that isn't found gets no link.
      if (auto found = core::find_on_path(tool)) fs::create_symlink(*found, tools / tool);
    }
    ::setenv("PATH", (bin.string() + ":" + tools.string()).c_str(), 1);
  }
  // The test of the real suite at the end looks for soffice on PATH in this same process, so the
  // original value must be back by then.
  void TearDown() override { ::setenv("PATH", saved_path.c_str(), 1); }
  // The suite counts as installed only after this call; the name decides which of its two command
  // names is found.
  void install(const std::string& name) {
    std::string text = kStandIn;
    // Puts the log's path in place of each "@LOG@" (5 characters) and ends when none is left,
    // which holds because the path itself doesn't contain that mark.
    for (std::size_t at; (at = text.find("@LOG@")) != std::string::npos;) text.replace(at, 5, log.string());
    std::ofstream(bin / name) << text;
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  // A file whose insides are what its extension says (enough for the container check).
  fs::path file(const std::string& name) { return contained(work / name); }
  // Writes the insides that container_matches looks for, chosen by the extension, and returns the
  // path so that calls can be nested in a selection. It is static and takes a whole path, so a
  // test can make a file under one name and rename it to another.
  static fs::path contained(const fs::path& p) {
    std::string ext = p.extension().string();
    // Lower-cased as in the converter, so REPORT.DOCX gets a package too. The cast to unsigned
    // char is needed because tolower is undefined for negative values.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".doc" || ext == ".xls" || ext == ".ppt") {
      // Only the first eight bytes are compared, so whatever follows them doesn't matter.
      std::ofstream(p, std::ios::binary) << std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) << "compound";
    } else if (ext == ".rtf") {
      std::ofstream(p, std::ios::binary) << "{\\rtf1 doc}";
    } else if (ext == ".odt" || ext == ".odp" || ext == ".ods") {
      const char* kind = ext == ".odt" ? "text" : ext == ".odp" ? "presentation" : "spreadsheet";
      // The check wants the entry to begin with the exact type of the extension, so the three
      // kinds must differ here.
      zip_with(p, "mimetype", std::string("application/vnd.oasis.opendocument.") + kind);
    } else if (ext == ".docx" || ext == ".docm" || ext == ".pptx" || ext == ".pptm" || ext == ".xlsx" || ext == ".xlsm") {
      // For these formats the presence of the entry is enough; its content isn't read by the
      // check.
      zip_with(p, "[Content_Types].xml", "<Types/>");
    } else {
      // Names such as README or x.txt, which the converter skips.
      std::ofstream(p) << "doc";
    }
    return p;
  }
  // Writes an archive with one entry, replacing a file already there. libzip doesn't copy the
  // buffer and reads it during zip_close, so the text must live until then, which a reference to
  // the caller's argument ensures. The function returns void because the ASSERT macros need that;
  // a failed one leaves this helper, not the test.
  static void zip_with(const fs::path& p, const std::string& entry, const std::string& text) {
    int err = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    ASSERT_GE(zip_file_add(z, entry.c_str(), zip_source_buffer(z, text.data(), text.size(), 0), 0), 0);
    ASSERT_EQ(zip_close(z), 0);
  }
  // One start of the suite as read back from the log.
  struct Start {
    std::vector<std::string> argv;
    std::string profile, profile_mode, macros, tmp;
    std::vector<std::string> inputs;  // where each input link leads
  };
  // Parses the log into one Start per "argv" line; the lines after it fill in the latest Start.
  // Without a log the result is empty, which is how tests show that the suite wasn't started.
  std::vector<Start> starts() {
    std::ifstream f(log);
    std::vector<Start> out;
    std::string line;
    while (std::getline(f, line)) {
      // The arguments may hold spaces, quotes and semicolons, so fields are split at tabs alone.
      std::vector<std::string> fields;
      std::stringstream ss(line);
      for (std::string part; std::getline(ss, part, '\t');) fields.push_back(part);
      if (fields.empty()) continue;
      if (fields[0] == "argv") {
        out.push_back({{fields.begin() + 1, fields.end()}, {}, {}, {}, {}, {}});
      } else if (out.empty()) {
        // A line before the first "argv" has no Start to belong to.
        continue;
      } else if (fields[0] == "profile" && fields.size() == 4) {
        out.back().profile = fields[1], out.back().profile_mode = fields[2], out.back().macros = fields[3];
      } else if (fields[0] == "tmp" && fields.size() == 2) {
        // With TMPDIR unset the line has one field instead of two, so tmp stays empty and the test
        // that wants it filled fails.
        out.back().tmp = fields[1];
      } else if (fields[0] == "input" && fields.size() == 2) {
        out.back().inputs.push_back(fields[1]);
      }
    }
    return out;
  }

  common::testing::TempDir t;
  fs::path bin, work, log;
  std::string saved_path;
};

// The files of one import filter share a start; each start has a private profile, temporary
// folder and output folder, all removed afterwards.
TEST_F(OfficeTest, OneStartPerImportFilterEachWithAPrivateProfile) {
  install("soffice");
  // Three files share the first filter with another filter's files between them, so batches must
  // gather by filter and not by neighbouring files.
  const std::vector<fs::path> sel = {file("report.docx"), file("notes.docx"), file("slides.pptx"), file("sheet.xlsx"),
                                     file("memo.docx")};
  auto r = office_convert(sel, "pdf");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Made 5 PDFs.");
  // Results come in the order of the selection, although memo.docx is converted in the first
  // start, before the slides and the sheet.
  EXPECT_EQ(r->created, (std::vector<fs::path>{work / "report.pdf", work / "notes.pdf", work / "slides.pdf",
                                               work / "sheet.pdf", work / "memo.pdf"}));
  for (const fs::path& p : r->created) EXPECT_EQ(read(p), "made");
  const auto s = starts();
  // Five files with three different filters make three starts, in the order in which each filter
  // first appears.
  ASSERT_EQ(s.size(), 3u);
  const struct {
    std::string filter;
    std::vector<std::string> inputs;
  } want[] = {
      {"MS Word 2007 XML", {sel[0], sel[1], sel[4]}},
      {"Impress MS PowerPoint 2007 XML", {sel[2]}},
      {"Calc MS Excel 2007 XML", {sel[3]}},
  };
  std::set<std::string> profiles;
  for (std::size_t i = 0; i < 3; ++i) {
    // Nine fixed arguments come before the inputs: the profile, three switches, the filter, the
    // target option with its value, and the output option with its folder.
    ASSERT_EQ(s[i].argv.size(), 9 + want[i].inputs.size());
    // Three slashes are the two of the scheme and the first of an absolute path.
    EXPECT_TRUE(s[i].argv[0].starts_with("-env:UserInstallation=file:///")) << s[i].argv[0];
    EXPECT_EQ(std::vector<std::string>(s[i].argv.begin() + 1, s[i].argv.begin() + 7),
              (std::vector<std::string>{"--headless", "--norestore", "--nolockcheck", "--infilter=" + want[i].filter,
                                        "--convert-to", "pdf"}));
    EXPECT_EQ(s[i].argv[7], "--outdir");
    const fs::path outdir = s[i].argv[8];
    // The suite writes outside the folder of the sources, so it can't replace a file there; the
    // converter then publishes each result under a free name.
    EXPECT_NE(outdir.parent_path(), work);
    EXPECT_FALSE(fs::exists(outdir)) << "the private output folder is removed";
    EXPECT_EQ(s[i].inputs, want[i].inputs);
    // From the tenth argument on come links in a folder apart from the sources; the inputs
    // compared above are where those links lead.
    for (std::size_t k = 9; k < s[i].argv.size(); ++k) EXPECT_NE(fs::path(s[i].argv[k]).parent_path(), work);
    // Only the owner may enter the profile folder.
    EXPECT_EQ(s[i].profile_mode, "700");
    // The script reports "off" when the profile's settings file turns macro execution off, so the
    // setting must be written before the suite starts.
    EXPECT_EQ(s[i].macros, "off");
    EXPECT_FALSE(fs::exists(s[i].profile)) << "the profile is removed afterwards";
    // Checked first because an empty path doesn't exist either, and the next line would pass
    // without showing anything.
    EXPECT_FALSE(s[i].tmp.empty());
    EXPECT_FALSE(fs::exists(s[i].tmp)) << "the temporary folder is removed afterwards";
    profiles.insert(s[i].profile);
  }
  // A set drops repeats, so three entries mean three different profiles.
  EXPECT_EQ(profiles.size(), 3u);
  // Nothing but the sources and the results is left beside them.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(work)) ++entries;
  // Five sources and five PDFs; a temporary copy left behind by publishing would make it eleven.
  EXPECT_EQ(entries, 10u);
}

// A file whose insides don't match its name never reaches the suite (which would read any bytes
// as text and make a PDF of them).
TEST_F(OfficeTest, AFileThatIsntWhatItsNameSaysIsRefused) {
  install("soffice");
  std::string noise(3000, '\0');
  // A fixed start value gives the same noise on each run. It must not be zero, since shifting and
  // xoring zero gives zero for ever.
  std::uint32_t x = 2463534242u;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  const fs::path broken = work / "broken.docx";
  std::ofstream(broken, std::ios::binary) << noise;
  const fs::path plain_rtf = work / "letter.rtf";
  std::ofstream(plain_rtf) << "Dear reader";
  // A real ZIP archive that passes the test of its first two bytes and fails for want of
  // "[Content_Types].xml".
  const fs::path no_types = work / "budget.xlsx";
  zip_with(no_types, "xl/workbook.xml", "<workbook/>");
  // A proper OpenDocument package of the wrong kind: its type doesn't begin with the text type
  // that .odt asks for.
  const fs::path sheet_as_text = work / "minutes.odt";
  zip_with(sheet_as_text, "mimetype", "application/vnd.oasis.opendocument.spreadsheet");
  // A ZIP package under the old binary format's extension; the next pair does the reverse, a
  // binary header under .docx.
  const fs::path zip_as_ppt = contained(work / "deck.pptx");
  fs::rename(zip_as_ppt, work / "deck.ppt");
  const fs::path ole_as_docx = contained(work / "old.doc");
  fs::rename(ole_as_docx, work / "old.docx");
  const struct {
    fs::path file;
    std::string error;
  } cases[] = {
      {broken, "broken.docx: this isn't a Word document"},
      {plain_rtf, "letter.rtf: this isn't an RTF document"},
      {no_types, "budget.xlsx: this isn't an Excel workbook"},
      {sheet_as_text, "minutes.odt: this isn't an OpenDocument text"},
      {work / "deck.ppt", "deck.ppt: this isn't a PowerPoint presentation"},
      {work / "old.docx", "old.docx: this isn't a Word document"},
  };
  // Each file is converted alone, so nothing is made and its failure comes back as the error
  // itself.
  for (const auto& c : cases) {
    auto r = office_convert(std::vector<fs::path>{c.file}, "pdf");
    ASSERT_FALSE(r) << c.file << ": " << r->message;
    EXPECT_EQ(r.error(), c.error);
  }
  // The log is still missing after all six runs.
  EXPECT_TRUE(starts().empty()) << "the suite was started";
  // Beside a real document, the refused one is counted as failed.
  auto r = office_convert(std::vector<fs::path>{broken, file("fine.docx")}, "pdf");
  ASSERT_TRUE(r);
  // One success makes the whole run a success, with the count of failures and the first of them
  // added to the message.
  EXPECT_EQ(r->message, "Made 1 PDF. 1 failed. broken.docx: this isn't a Word document");
  // The refused file isn't among the inputs of the single start.
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ(starts()[0].inputs, std::vector<std::string>{(work / "fine.docx").string()});
}

TEST_F(OfficeTest, OutcomesOfARun) {
  install("libreoffice");  // the suite under its other name
  // A selection and what it must come to; starts counts how often the suite was launched, and made
  // lists the file names of the results in order.
  struct Case {
    std::vector<std::string> files;
    std::string mode;
    bool ok;
    std::string text;  // message, or the error
    std::size_t starts;
    std::vector<std::string> made;
  };
  // Files of different filters need a start each, so fine.docx with empty.rtf takes two. For
  // blank.docx the script prints an empty line and one of spaces before the text; the first line
  // with content is kept with its surrounding spaces and loses just its carriage return. The
  // script exits without output for empty.docx, which gives the plain "failed".
  const Case cases[] = {
      {{"a.pptx", "b.xlsx"}, "txt", false, "That option needs Word files.", 0, {}},
      {{"README", "notes.", "x.txt"}, "pdf", false, "That option needs Word, PowerPoint or Excel files.", 0, {}},
      {{"REPORT.DOCX", "two.txt"}, "txt", true, "Made 1 text file.", 1, {"REPORT.txt"}},
      {{"empty.docx"}, "pdf", false, "empty.docx: failed", 1, {}},
      {{"blank.docx"}, "pdf", false, "blank.docx:   Boom: bad thing  ", 1, {}},
      {{"unloadable.odt"}, "pdf", false, "unloadable.odt: Error: source file could not be loaded", 1, {}},
      {{"nosave.docx"}, "pdf", false, "LibreOffice Writer didn't save nosave.docx", 1, {}},
      {{"nosave.pptx"}, "pdf", false, "LibreOffice Impress didn't save nosave.pptx", 1, {}},
      {{"nosave.ods"}, "pdf", false, "LibreOffice Calc didn't save nosave.ods", 1, {}},
      {{"fine.docx", "empty.rtf"}, "pdf", true, "Made 1 PDF. 1 failed. empty.rtf: failed", 2, {"fine.pdf"}},
      {{"empty.docx", "nosave.odt"}, "pdf", false, "empty.docx: failed", 2, {}},
      {{"it's; $HOME \"q\".docx"}, "pdf", true, "Made 1 PDF.", 1, {"it's; $HOME \"q\".pdf"}},
      {{"-rf.docx"}, "pdf", true, "Made 1 PDF.", 1, {"-rf.pdf"}},
  };
  for (const Case& c : cases) {
    // Each case starts with an empty folder, since a PDF left from an earlier one would make the
    // next result take a numbered name.
    fs::remove_all(work);
    fs::create_directories(work);
    // Without the old log the starts are counted for this case alone; removing a log that doesn't
    // exist is no error.
    fs::remove(log);
    std::vector<fs::path> sel;
    for (const std::string& f : c.files) sel.push_back(file(f));
    auto r = office_convert(sel, c.mode);
    const std::string label = c.files.front() + " " + c.mode;
    // Stops here on a mismatch and shows whichever text there is, the message or the error.
    ASSERT_EQ(r.has_value(), c.ok) << label << ": " << (r ? r->message : r.error());
    EXPECT_EQ(r ? r->message : r.error(), c.text) << label;
    const auto s = starts();
    EXPECT_EQ(s.size(), c.starts) << label;
    for (const Start& start : s) {
      // The seventh argument is the value of the target option; for text it also names the export
      // filter and the encoding.
      EXPECT_EQ(start.argv[6], c.mode == "txt" ? "txt:Text (encoded):UTF8" : "pdf") << label;
      // The last argument is an input. An absolute path begins with a slash, so the name -rf.docx
      // can't be taken for a switch.
      EXPECT_TRUE(fs::path(start.argv.back()).is_absolute()) << label;
    }
    std::vector<std::string> made;
    if (r) {
      for (const fs::path& p : r->created) {
        EXPECT_EQ(p.parent_path(), work);
        made.push_back(p.filename().string());
      }
    }
    EXPECT_EQ(made, c.made) << label;
  }
}

TEST_F(OfficeTest, TakenNamesAreNumberedAndNeverReplaced) {
  install("soffice");
  std::ofstream(work / "report.pdf") << "old";
  const fs::path doc = file("report.docx");
  // The same file twice gives two results. The name report.pdf is taken, so the first becomes
  // number 2, and that one in turn makes the second number 3.
  auto r = office_convert(std::vector<fs::path>{doc, doc}, "pdf");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message, "Made 2 PDFs.");
  EXPECT_EQ(r->created, (std::vector<fs::path>{work / "report (2).pdf", work / "report (3).pdf"}));
  // The file that was there before keeps its contents.
  EXPECT_EQ(read(work / "report.pdf"), "old");
}

TEST_F(OfficeTest, WithoutTheSuiteTheRunSaysHowToGetIt) {
  for (const char* mode : {"pdf", "txt"}) {
    // No install call here, so the first Word file ends the run with one sentence instead of a
    // failure for each file.
    auto r = office_convert(std::vector<fs::path>{file("a.docx"), file("b.docx")}, mode);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kMissing) << mode;
  }
}

TEST_F(OfficeTest, AHungConversionIsEndedWithItsGroupAtTheTimeLimit) {
  install("soffice");
  // Short, yet long enough for the stand-in's start of ok.docx alone on a loaded machine (a
  // start of the shell script took over a second at a load of 30).
  OfficeOptions quick;
  // The limit is per file: the first start has three files and so 9 seconds, the second has one
  // and 3 seconds. The script's sleep of 30 seconds outlasts both.
  quick.time_limit = std::chrono::seconds(3);
  // The hanging file stands in the middle: the file before it is already made and kept, it alone
  // is reported as too slow, and the one after it is tried again.
  auto r = office_convert(std::vector<fs::path>{file("before.docx"), file("hang.docx"), file("ok.docx")}, "pdf", quick);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message, "Made 2 PDFs. 1 failed. LibreOffice took too long to convert hang.docx");
  EXPECT_EQ(r->created, (std::vector<fs::path>{work / "before.pdf", work / "ok.pdf"}));
  // The script writes the process id of its background sleep to this file before it waits. Ending
  // the script alone would leave that child running.
  const int sleeper = std::stoi(read(fs::path(log.string() + ".sleeper")));
  EXPECT_FALSE(alive(sleeper)) << "the suite's own child was left running";
  // The files after the one it was stopped on get a start of their own.
  const auto s = starts();
  // One start for the three files and one for the file left over; the hung file isn't tried again.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].inputs, std::vector<std::string>{(work / "ok.docx").string()});
  // The temporary files it made before it was ended went with its private folder.
  EXPECT_FALSE(fs::exists(fs::path(s[0].tmp) / "lu12345.tmp"));
  EXPECT_FALSE(fs::exists(s[0].tmp));
}

// The script marks its start with a file and then waits until two such marks exist, at most 400
// times 0.05 or 20 seconds, so the two conversions really overlap.
TEST_F(OfficeTest, TwoRunsAtOnceUseTwoProfiles) {
  install("soffice");
  const fs::path a = file("pair-a.docx");
  const fs::path b = file("pair-b.docx");
  Outcome ra, rb;
  // The thread writes rb and the main thread reads it only after join, so no lock is needed.
  std::thread other([&] { rb = office_convert(std::vector<fs::path>{b}, "pdf"); });
  ra = office_convert(std::vector<fs::path>{a}, "pdf");
  other.join();
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(ra->created, std::vector<fs::path>{work / "pair-a.pdf"});
  EXPECT_EQ(rb->created, std::vector<fs::path>{work / "pair-b.pdf"});
  const auto s = starts();
  ASSERT_EQ(s.size(), 2u);
  // Either start may be logged first, so the two records are compared with each other and not with
  // a or b.
  EXPECT_NE(s[0].profile, s[1].profile);
  EXPECT_NE(s[0].argv[8], s[1].argv[8]);
}

// ---- the real LibreOffice ----

constexpr char kRels[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// The namespace of the relationship files themselves; kRels above is the prefix of the
// relationship types and of the r:id attributes inside the documents.
constexpr char kPkgRels[] = "http://schemas.openxmlformats.org/package/2006/relationships";

// Writes the parts in the order given. As in zip_with, the texts aren't copied, so parts must stay
// alive until zip_close has written them; the reference held for the whole call sees to that.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& parts) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, text] : parts) {
    zip_source_t* src = zip_source_buffer(z, text.data(), text.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

// The defaults cover relationship files and plain XML by extension; each main part needs an
// override that says what kind of document it is.
std::string content_types(std::string_view overrides) {
  return std::string(R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                     R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                     R"(<Default Extension="xml" ContentType="application/xml"/>)") +
         std::string(overrides) + "</Types>";
}

// A relationship file with one link. The id must equal the r:id by which the owning part refers to
// it: "r1" in the workbook, "r2" in the presentation.
std::string rels(std::string_view type, std::string_view target, std::string_view id = "r1") {
  return fmt::format(R"(<?xml version="1.0"?><Relationships xmlns="{}"><Relationship Id="{}" Type="{}/{}" Target="{}"/></Relationships>)",
                     kPkgRels, id, kRels, type, target);
}

// The smallest packages that LibreOffice opens, each holding one distinctive line of text.
void write_docx(const fs::path& p, std::string_view text) {
  write_zip(p, {{"[Content_Types].xml", content_types(R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)")},
                {"_rels/.rels", rels("officeDocument", "word/document.xml")},
                {"word/document.xml", fmt::format(R"(<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>{}</w:t></w:r></w:p></w:body></w:document>)", text)}});
}

// The mimetype entry comes first, as OpenDocument packages have it, and is also what the
// converter's check reads.
void write_odt(const fs::path& p, std::string_view text) {
  write_zip(p, {{"mimetype", "application/vnd.oasis.opendocument.text"},
                {"META-INF/manifest.xml", R"(<?xml version="1.0"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2"><manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/><manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/></manifest:manifest>)"},
                {"content.xml", fmt::format(R"(<?xml version="1.0"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"><office:body><office:text><text:p>{}</text:p></office:text></office:body></office:document-content>)", text)}});
}

// The suite follows a chain here: the package's relationship leads to the workbook, and the
// workbook's "r1" leads to the sheet. The text is stored inline in its cell, so no shared string
// table is needed.
void write_xlsx(const fs::path& p, std::string_view text) {
  write_zip(p, {{"[Content_Types].xml", content_types(R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)")},
                {"_rels/.rels", rels("officeDocument", "xl/workbook.xml")},
                {"xl/workbook.xml", fmt::format(R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="{}"><sheets><sheet name="S" sheetId="1" r:id="r1"/></sheets></workbook>)", kRels)},
                {"xl/_rels/workbook.xml.rels", rels("worksheet", "worksheets/sheet1.xml")},
                {"xl/worksheets/sheet1.xml", fmt::format(R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>{}</t></is></c><c r="B1"><v>42</v></c></row></sheetData></worksheet>)", text)}});
}

// At 914400 units to the inch the slide is 10 by 7.5 inches and the text box starts one inch in
// from the left and the top. The box lies wholly on the slide, so its text appears on the PDF
// page.
void write_pptx(const fs::path& p, std::string_view text) {
  constexpr char kP[] = "http://schemas.openxmlformats.org/presentationml/2006/main";
  write_zip(p, {{"[Content_Types].xml", content_types(R"(<Override PartName="/ppt/presentation.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/><Override PartName="/ppt/slides/slide1.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slide+xml"/>)")},
                {"_rels/.rels", rels("officeDocument", "ppt/presentation.xml")},
                {"ppt/presentation.xml", fmt::format(R"(<?xml version="1.0"?><p:presentation xmlns:p="{}" xmlns:r="{}"><p:sldIdLst><p:sldId id="256" r:id="r2"/></p:sldIdLst><p:sldSz cx="9144000" cy="6858000"/><p:notesSz cx="6858000" cy="9144000"/></p:presentation>)", kP, kRels)},
                {"ppt/_rels/presentation.xml.rels", rels("slide", "slides/slide1.xml", "r2")},
                {"ppt/slides/slide1.xml", fmt::format(R"(<?xml version="1.0"?><p:sld xmlns:p="{}" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/><p:sp><p:nvSpPr><p:cNvPr id="2" name="T"/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x="914400" y="914400"/><a:ext cx="6000000" cy="1000000"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr><p:txBody><a:bodyPr/><a:p><a:r><a:rPr lang="en-US" sz="2400"/><a:t>{}</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>)", kP, text)}});
}

// A program that can't be started and one that exits with an error both give an empty string, so
// the searches in its output then fail the test.
std::string run_text(const std::vector<std::string>& argv) {
  core::ProcessSpec spec;
  spec.argv = argv;
  auto ran = core::run_process(spec);
  return ran && ran->exit_code == 0 ? ran->out : "";
}

// pdfinfo's page count: the number on its "Pages:" line.
int pages_of(const fs::path& pdf) {
  // The leading line end keeps the match to a line that starts with "Pages:". The 7 skips those
  // seven characters, and atoi passes over the spaces before the number. When the line is missing
  // or pdfinfo failed, -1 can't equal an expected count.
  const std::string info = run_text({"pdfinfo", pdf.string()});
  const std::size_t at = info.find("\nPages:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 7);
}

// Both runs at once: each start has its own profile, so neither hands its document to the other.
TEST(RealLibreOffice, ConvertsEachKindToPdfAndWriterToText) {
  // Without the suite this test is reported as skipped, not failed.
  if (!core::find_on_path("soffice")) GTEST_SKIP() << "LibreOffice is not installed (scripts/setup installs it)";
  common::testing::TempDir t;
  const fs::path docx = t.path() / "census.docx", odt = t.path() / "heron.odt", xlsx = t.path() / "otters.xlsx",
                 pptx = t.path() / "badgers.pptx";
  write_docx(docx, "Quarterly hedgehog census");
  write_odt(odt, "Heron nesting notes");
  write_xlsx(xlsx, "Otter tally");
  write_pptx(pptx, "Badger migration");
  // A second Word document shares the first one's start.
  const fs::path docx2 = t.path() / "census-2.docx";
  write_docx(docx2, "Second hedgehog census");

  // Filled in by the other thread and read only after join.
  Outcome text;
  std::thread other([&] { text = office_convert(std::vector<fs::path>{odt}, "txt"); });
  const auto start = std::chrono::steady_clock::now();
  // The two Word documents share a start, so five files take four starts, yet census-2 still comes
  // last in the results.
  auto pdfs = office_convert(std::vector<fs::path>{docx, odt, xlsx, pptx, docx2}, "pdf");
  // Taken before join, so waiting for the text run isn't counted. The time is printed for
  // information and not checked.
  const auto took = std::chrono::steady_clock::now() - start;
  other.join();
  std::cout << "five PDFs in " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";

  ASSERT_TRUE(pdfs) << pdfs.error();
  EXPECT_EQ(pdfs->message, "Made 5 PDFs.");
  const std::pair<std::string, std::string> expected[] = {{"census.pdf", "Quarterly hedgehog census"},
                                                          {"heron.pdf", "Heron nesting notes"},
                                                          {"otters.pdf", "Otter tally"},
                                                          {"badgers.pdf", "Badger migration"},
                                                          {"census-2.pdf", "Second hedgehog census"}};
  // The loop below indexes five results, so a shorter list must stop the test here.
  ASSERT_EQ(pdfs->created.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const fs::path& pdf = pdfs->created[i];
    EXPECT_EQ(pdf, t.path() / expected[i].first);
    EXPECT_EQ(pages_of(pdf), 1) << pdf;
    // Finding each document's own line in the PDF at its place shows that no two results were
    // swapped.
    EXPECT_NE(run_text({"pdftotext", pdf.string(), "-"}).find(expected[i].second), std::string::npos) << pdf;
  }
  ASSERT_TRUE(text) << text.error();
  // The same source also became heron.pdf in the other run; the different extension keeps the two
  // names apart, so neither is numbered.
  EXPECT_EQ(text->created, std::vector<fs::path>{t.path() / "heron.txt"});
  const std::string written = read(t.path() / "heron.txt");
  EXPECT_NE(written.find("Heron nesting notes"), std::string::npos) << written;
}

}  // namespace
}  // namespace ostl::runner
