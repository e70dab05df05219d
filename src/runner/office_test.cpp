/*
 * Runs office_convert against a shell script that plays PowerShell, so no Office is needed. The
 * fixture points PATH at a private folder, install() puts the script there under a chosen name,
 * and file() makes inputs whose names pick the script's outcome. What the script was given lands
 * in a log that starts() reads back, so a test can check both the answer and the calls behind it.
 * Without install() there is nothing to start, which one test uses on purpose.
 */
#include "runner/office.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/testing.hpp"

namespace ostl::runner {
namespace {

namespace fs = std::filesystem;

// A stand-in PowerShell on a private PATH. It appends its arguments and OSTL_IN/OSTL_OUT to a
// log (one record per start, fields split by tabs) and plays an outcome chosen by the input's name.
constexpr char kStandIn[] = R"(#!/bin/sh
{ printf 'argv'; for a in "$@"; do printf '\t%s' "$a"; done; printf '\nin\t%s\nout\t%s\n' "$OSTL_IN" "$OSTL_OUT"; } >> "@LOG@"
case "$OSTL_IN" in
  *nocom*) printf 'New-Object : Retrieving the COM class factory failed: 80040154 Class not registered\n' >&2; exit 1 ;;
  *blank*) printf '\n   \r\n  Boom: bad thing  \r\nsecond line\n' >&2; exit 1 ;;
  *empty*) exit 3 ;;
  *nosave*) exit 0 ;;
  *hang*) exec /bin/sleep 30 ;;
  *) printf 'made' > "$OSTL_OUT"; exit 0 ;;
esac
)";

class OfficeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = t.path() / "bin";
    work = t.path() / "work";
    fs::create_directories(bin);
    fs::create_directories(work);
    log = t.path() / "calls.log";
    const char* old = std::getenv("PATH");
    // Copied into a string before setenv, since the pointer from getenv may no longer hold the old
    // value afterwards.
    saved_path = old ? old : "";
    ::setenv("PATH", bin.c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path.c_str(), 1); }
  // The script calls /bin/sleep by its full path because PATH holds only the private folder. The
  // owner's execute right is what lets it be started.
  void install(const std::string& name) {
    std::string text = kStandIn;
    text.replace(text.find("@LOG@"), 5, log.string());
    std::ofstream(bin / name) << text;
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  fs::path file(const std::string& name) {
    std::ofstream(work / name) << "doc";
    return work / name;
  }
  // One record per start: argv fields, then in and out.
  struct Start {
    std::vector<std::string> argv;
    std::string in, out;
  };
  // Gives the records in the order of the starts. A log that was never written gives an empty
  // list, which is how a case with no start shows up.
  std::vector<Start> starts() {
    std::ifstream f(log);
    std::vector<Start> out;
    std::string line;
    while (std::getline(f, line)) {
      std::vector<std::string> fields;
      std::stringstream ss(line);
      // getline yields no field after a trailing tab, so an empty OSTL_IN leaves one field; the
      // size checks below cover that.
      for (std::string part; std::getline(ss, part, '\t');) fields.push_back(part);
      if (fields.empty()) continue;
      if (fields[0] == "argv") out.push_back({{fields.begin() + 1, fields.end()}, {}, {}});
      else if (fields[0] == "in" && !out.empty()) out.back().in = fields.size() > 1 ? fields[1] : "";
      else if (fields[0] == "out" && !out.empty()) out.back().out = fields.size() > 1 ? fields[1] : "";
    }
    return out;
  }

  common::testing::TempDir t;
  fs::path bin, work, log;
  std::string saved_path;
};

TEST_F(OfficeTest, ThreeOfficeFilesToPdfWithArgumentsAndEnvironment) {
  install("powershell");
  const std::vector<fs::path> sel = {file("report.docx"), file("slides.pptx"), file("sheet.xlsx")};
  auto r = office_convert(sel, "pdf");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Made 3 PDFs.");
  EXPECT_EQ(r->created, (std::vector<fs::path>{work / "report.pdf", work / "slides.pdf", work / "sheet.pdf"}));
  const auto s = starts();
  ASSERT_EQ(s.size(), 3u);
  const char* apps[] = {"Word.Application", "PowerPoint.Application", "Excel.Application"};
  const char* opens[] = {"Documents.Open", "Presentations.Open", "Workbooks.Open"};
  // Starts, inputs and results share one index because files are converted in selection order.
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(s[i].argv.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(s[i].argv.begin(), s[i].argv.begin() + 5),
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"}));
    const std::string& script = s[i].argv[5];
    EXPECT_NE(script.find(apps[i]), std::string::npos);
    // The setting must stand before the open call, or the document would be loaded without it.
    const auto guard = script.find("$a.AutomationSecurity = 3;");
    ASSERT_NE(guard, std::string::npos) << script;
    EXPECT_LT(guard, script.find(opens[i])) << script;
    EXPECT_NE(script.find("$env:OSTL_IN"), std::string::npos);
    EXPECT_NE(script.find("$env:OSTL_OUT"), std::string::npos);
    EXPECT_EQ(script.find(work.string()), std::string::npos);  // no path in the script
    EXPECT_EQ(s[i].in, sel[i].string());
    EXPECT_EQ(s[i].out, r->created[i].string());
  }
}

TEST_F(OfficeTest, OutcomesOfARun) {
  install("pwsh");  // PowerShell under its other name
  struct Case {
    std::vector<std::string> files;
    std::string mode;
    bool ok;
    std::string text;  // message, or the error
    std::size_t starts;
    std::vector<std::string> made;
  };
  // A row lists the inputs, then the expected reply, number of starts and names made. nocom.docx
  // with later.docx expects one start for two files, since a missing application ends the run;
  // empty.docx with nosave.odt expects two, but only the first failure is told.
  const Case cases[] = {
      {{"a.pptx", "b.xlsx"}, "txt", false, "That option needs Word files.", 0, {}},
      {{"README", "notes.", "x.txt"}, "pdf", false, "That option needs Word, PowerPoint or Excel files.", 0, {}},
      {{"REPORT.DOCX", "two.txt"}, "txt", true, "Made 1 text file.", 1, {"REPORT.txt"}},
      {{"nocom.docx", "later.docx"}, "txt", false,
       "This needs Microsoft Word on this PC. Without it, open the file and use File \u203a Save as \u203a PDF.", 1, {}},
      {{"nocom.xlsx"}, "pdf", false,
       "This needs Microsoft Excel on this PC. Without it, open the file and use File \u203a Save as \u203a PDF.", 1, {}},
      {{"empty.docx"}, "pdf", false, "empty.docx: failed", 1, {}},
      {{"blank.docx"}, "pdf", false, "blank.docx:   Boom: bad thing  ", 1, {}},
      {{"nosave.docx"}, "pdf", false, "Word didn't save nosave.docx", 1, {}},
      {{"nosave.pptx"}, "pdf", false, "PowerPoint didn't save nosave.pptx", 1, {}},
      {{"fine.docx", "empty.rtf"}, "pdf", true, "Made 1 PDF. 1 failed. empty.rtf: failed", 2, {"fine.pdf"}},
      {{"empty.docx", "nosave.odt"}, "pdf", false, "empty.docx: failed", 2, {}},
      {{"it's; $HOME \"q\".docx"}, "pdf", true, "Made 1 PDF.", 1, {"it's; $HOME \"q\".pdf"}},
  };
  for (const Case& c : cases) {
    // A fresh folder keeps outputs of earlier rows from forcing numbered names, and a fresh log
    // keeps their starts out of the count.
    fs::remove_all(work);
    fs::create_directories(work);
    fs::remove(log);
    std::vector<fs::path> sel;
    for (const std::string& f : c.files) sel.push_back(file(f));
    auto r = office_convert(sel, c.mode);
    const std::string label = c.files.front() + " " + c.mode;
    ASSERT_EQ(r.has_value(), c.ok) << label << ": " << (r ? r->message : r.error());
    EXPECT_EQ(r ? r->message : r.error(), c.text) << label;
    EXPECT_EQ(starts().size(), c.starts) << label;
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

TEST_F(OfficeTest, TakenNamesAreNumbered) {
  install("powershell");
  std::ofstream(work / "report.pdf") << "old";
  // The same document goes in twice: the old file holds report.pdf, so the first result becomes
  // (2), and the second finds that taken too and becomes (3).
  const fs::path doc = file("report.docx");
  auto r = office_convert(std::vector<fs::path>{doc, doc}, "pdf");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message, "Made 2 PDFs.");
  EXPECT_EQ(r->created, (std::vector<fs::path>{work / "report (2).pdf", work / "report (3).pdf"}));
  std::ifstream old(work / "report.pdf");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old");
}

TEST_F(OfficeTest, WithoutPowerShellEveryFileFailsToStart) {
  // No install(), so the private PATH is empty. Both files fail, yet the error tells only the
  // first failure.
  auto r = office_convert(std::vector<fs::path>{file("a.docx"), file("b.pptx")}, "pdf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "a.docx: Couldn't start PowerShell: not found");
}

TEST_F(OfficeTest, AHungConversionIsEndedAtTheTimeLimit) {
  install("powershell");
  OfficeOptions quick;
  // The limit holds for one conversion, so ok.docx gets its own 300 ms after hang.docx has used up
  // the first.
  quick.time_limit = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  auto r = office_convert(std::vector<fs::path>{file("hang.docx"), file("ok.docx")}, "pdf", quick);
  // The script would sleep 30 seconds; ending under 10 shows the process was cut off rather than
  // waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message, "Made 1 PDF. 1 failed. hang.docx: Office didn't finish in time.");
}

}  // namespace
}  // namespace ostl::runner
