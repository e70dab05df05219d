#include "runner/runner.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/testing.hpp"
#include "core/testing.hpp"
#include "runner/activity.hpp"
#include "runner/messages.hpp"
#include "runner/savings.hpp"

namespace ostl::runner {
namespace {

using namespace std::chrono_literals;
using common::testing::TestApp;

// The content doesn't matter to these tests, since files are chosen by name; an existing file is
// overwritten.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// What a registered stand-in engine saw.
struct Seen {
  std::string operation;
  std::string id;
  // A copy, because the span in the call is good only while the handler runs.
  std::vector<fs::path> paths;
};

// Collects calls under a lock, so a handler may report from whichever thread runs it.
class Recorder {
 public:
  std::vector<Seen> take() {
    std::lock_guard g(mu_);
    // Empties the list in the same locked step that reads it, so each check sees only the calls
    // made since the last take.
    return std::exchange(seen_, {});
  }
  void add(Seen s) {
    std::lock_guard g(mu_);
    seen_.push_back(std::move(s));
  }

 private:
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// Every operation a subsystem can register, listed here on its own.
const std::vector<std::string> kOperations = {
    "combine_pictures", "pictures_to_text_file", "text_files_to_pdf", "csv_to_xlsx", "csv_to_json",
    "json_to_csv", "sheets_to_csv", "split_pdfs", "compress_pdfs", "pdf_pages_to_pictures", "merge_pdfs",
    "pdfs_to_text", "rotate_pdfs", "run_media_batch", "zip_files", "duplicate_files", "move_into_new_folder",
    "rename_by_date", "rename_numbered", "rename_lower_case", "rename_with_dashes", "organize_by_type",
    "organize_by_month", "find_duplicates", "unzip_files"};

// Registers stand-ins for every engine; each answers one made file named after the operation.
void register_recorders(Engines& engines, Recorder& rec) {
  for (const std::string& op : kOperations) {
    // The recorder is held by reference and must be alive whenever a handler is called; the
    // operation name is copied into each handler.
    engines.add_family(op, [&rec, op](const FamilyCall& c) -> Outcome {
      rec.add({op, std::string(c.id), {c.paths.begin(), c.paths.end()}});
      // Names a made file even for an empty selection, since routes with a kind word would
      // otherwise turn the answer into "That option needs ... files." and hide which handler was
      // reached.
      return RunResult{op + " done", {c.paths.empty() ? fs::path(op) : c.paths.front()}};
    });
  }
  engines.picture_actions = [&rec](std::string_view id) -> std::optional<PictureAction> {
    // Ids that begin with "zz" play the unknown options.
    if (id.starts_with("zz")) return std::nullopt;
    // The id is copied into a string because convert runs after this lookup has returned and a
    // view might no longer be valid. The call is recorded in convert, so a mere lookup leaves no
    // trace.
    return PictureAction{"Did:", [&rec, id = std::string(id)](std::span<const fs::path> pics) {
                           rec.add({"convert_pictures_parallel", id, {pics.begin(), pics.end()}});
                           std::vector<PictureOutcome> out;
                           for (const fs::path& p : pics) out.push_back({p.string() + ".out", std::nullopt});
                           return out;
                         }};
  };
  engines.pictures_to_pdf = [&rec](std::span<const fs::path> pics, const fs::path& out) -> std::expected<LeftOut, std::string> {
    // This engine is given no id, so the output path takes that place in the record.
    rec.add({"pictures_to_pdf", out.string(), {pics.begin(), pics.end()}});
    // An empty LeftOut tests as false, which leads run_pictures to the plain message without a
    // left-out part.
    return LeftOut{};
  };
}

// Gives each test a fresh App, work folder and recorder, so handlers registered by one test don't
// reach the next.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = t.dir.path() / "work";
    fs::create_directories(dir);
  }
  // Changes the test App's engines under their lock.
  template <class F>
  void with_engines(F&& fn) {
    engines(*t.app).with(std::forward<F>(fn));
  }
  void family(const std::string& operation, FamilyHandler handler) {
    // Registering goes through add_family, so a second call for the same operation replaces the
    // first.
    with_engines([&](Engines& e) { e.add_family(operation, std::move(handler)); });
  }
  void services(RunServices more) {
    with_engines([&](Engines& e) { e.add_services(std::move(more)); });
  }
  void recorders() {
    with_engines([&](Engines& e) { register_recorders(e, rec); });
  }
  // Puts in place the activity and savings stores that whole runs write to, loaded from the test
  // App's own data folder.
  void manage_stores() {
    fs::create_directories(t.app_data());
    t.app->states().manage<Activity>(load_activity(t.app_data() / kActivityFile));
    t.app->states().manage<Savings>(load_savings(t.app_data() / kSavingsFile, 1'700'000'000));
  }
  // One file for each kind that the routes tell apart, in a fixed order. The video stands before
  // the audio file on purpose: the "aud:" route must turn the two round.
  std::vector<fs::path> mixed_selection() {
    std::vector<fs::path> sel;
    for (const char* n : {"a.png", "b.pdf", "c.txt", "d.csv", "e.json", "f.docx", "g.xlsx", "h.mp4", "i.mp3", "j.md"}) {
      sel.push_back(dir / n);
      touch(sel.back());
    }
    return sel;
  }
  // Goes straight to the dispatch, past the activity entry and the savings count.
  RunResult run(std::string_view id, std::span<const fs::path> paths) { return run_tool(id, paths, dir / "tools", *t.app); }

  TestApp t;
  fs::path dir;
  Recorder rec;
};

// Walks the whole tool tree and checks both directions: each leaf ends in work its family allows,
// and each listed operation is reached by at least one leaf.
TEST_F(RunnerTest, EveryLeafReachesItsFamily) {
  recorders();
  const std::vector<fs::path> sel = mixed_selection();
  // By the family word of the id: where its work may go. "own:" marks the runner's own work,
  // recognised by the answer it gives.
  const std::map<std::string_view, std::set<std::string>> allowed = {
      {"fmt", {"convert_pictures_parallel"}}, {"rot", {"convert_pictures_parallel"}},
      {"crop", {"convert_pictures_parallel"}}, {"pad", {"convert_pictures_parallel"}},
      {"w", {"convert_pictures_parallel"}},   {"pct", {"convert_pictures_parallel"}},
      {"kb", {"convert_pictures_parallel"}},  {"fx", {"convert_pictures_parallel"}},
      {"strip", {"convert_pictures_parallel"}}, {"join", {"combine_pictures"}},
      {"pdf", {"pictures_to_pdf", "convert_pictures_parallel"}}, {"img", {"pictures_to_text_file"}},
      {"pdfx", {"merge_pdfs", "pdfs_to_text", "split_pdfs", "pdf_pages_to_pictures", "rotate_pdfs", "compress_pdfs"}},
      {"vid", {"run_media_batch"}}, {"aud", {"run_media_batch"}},
      {"doc", {"text_files_to_pdf", "csv_to_xlsx", "csv_to_json", "json_to_csv", "own:markdown"}},
      {"off", {"sheets_to_csv", "own:office"}},
      {"act", {"own:copy", "zip_files", "duplicate_files", "move_into_new_folder", "convert_pictures_parallel"}},
      {"org", {"rename_by_date", "rename_numbered", "rename_lower_case", "rename_with_dashes", "organize_by_type",
               "organize_by_month", "find_duplicates", "unzip_files"}},
  };
  std::set<std::string> operations_reached;
  // Held in a std::function so that the lambda can call itself for the children.
  std::function<void(const ToolNode&)> walk = [&](const ToolNode& n) {
    for (const ToolNode& c : n.children) walk(c);
    if (!n.is_leaf()) return;
    // "pdfx:rot:90" gives "pdfx"; an id without a colon would be taken whole.
    const std::string_view family = n.id.substr(0, n.id.find(':'));
    // A fatal assertion leaves only this call of the lambda, so the walk goes on with the other
    // leaves.
    ASSERT_TRUE(allowed.count(family)) << n.id;
    // Office leaves meet no office suite here, so that the walk stays quick and the same everywhere.
    const char* old_path = std::getenv("PATH");
    // Copied before PATH is changed, because the pointer from getenv may not survive setenv.
    const std::string saved_path = old_path ? old_path : "";
    // Points to a folder that this test doesn't create, so no program is found by name.
    if (family == "off") ::setenv("PATH", (dir / "no-programs").c_str(), 1);
    const RunResult r = run(n.id, sel);
    ::setenv("PATH", saved_path.c_str(), 1);
    const std::vector<Seen> seen = rec.take();
    std::string reached;
    if (seen.size() == 1) {
      reached = seen[0].operation;
      EXPECT_EQ(seen[0].id, seen[0].operation == "pictures_to_pdf" ? seen[0].id : std::string(n.id));
      EXPECT_FALSE(r.created.empty()) << n.id << ": " << r.message;
    } else if (seen.empty()) {
      // With no engine called, only the wording of the answer tells which of the runner's own
      // converters ran.
      if (r.message.find("Markdown") != std::string::npos || r.message.find("web page") != std::string::npos) {
        reached = "own:markdown";
      } else if (r.message.find("LibreOffice") != std::string::npos) {
        reached = "own:office";
      } else if (r.message.starts_with("Copied") || r.message.find("clipboard") != std::string::npos) {
        reached = "own:copy";
      }
    }
    // If no wording matched, or more than one engine was called, reached is still empty; no
    // allowed set holds an empty name, so the leaf fails here.
    EXPECT_TRUE(allowed.at(family).count(reached)) << n.id << " reached '" << reached << "': " << r.message;
    operations_reached.insert(reached);
  };
  for (const ToolNode& top : top_groups()) walk(top);
  // Catches an operation that can be registered but that no leaf leads to, as after a misspelt
  // name in the dispatch table.
  for (const std::string& op : kOperations) EXPECT_TRUE(operations_reached.count(op)) << op << " is never reached";
}

TEST_F(RunnerTest, FilesHandedOnPerRoute) {
  recorders();
  const std::vector<fs::path> sel = mixed_selection();
  // A folder with a file's extension shows that the filters go by name and don't ask the disk.
  fs::create_directories(dir / "folder.csv");
  std::vector<fs::path> with_folder = sel;
  with_folder.push_back(dir / "folder.csv");
  struct Case {
    std::string_view id;
    std::vector<std::string> names;  // file names handed on, in order
    std::string operation;
  };
  // The last rows cover ids near a route but outside it: "pdfx:rot" lacks the final colon,
  // "FMT:PNG" has the wrong case and "act:save" has no row, so all three reach the picture
  // conversion with a.png alone. "pdfx:rot:45" matches its prefix and gets the whole selection.
  const Case cases[] = {
      {"doc:json", {"d.csv", "folder.csv"}, "csv_to_json"},
      {"doc:xlsx", {"d.csv", "folder.csv"}, "csv_to_xlsx"},
      {"doc:csv", {"e.json"}, "json_to_csv"},
      {"doc:pdf", {"c.txt", "d.csv", "e.json", "j.md", "folder.csv"}, "text_files_to_pdf"},
      {"off:csv", {"g.xlsx"}, "sheets_to_csv"},
      {"pdfx:split", {"b.pdf"}, "split_pdfs"},
      {"pdfx:compress:strong", {"b.pdf"}, "compress_pdfs"},
      {"vid:mp4", {"h.mp4"}, "run_media_batch"},
      {"aud:flac", {"i.mp3", "h.mp4"}, "run_media_batch"},
      {"pdfx:rot:45", {"a.png", "b.pdf", "c.txt", "d.csv", "e.json", "f.docx", "g.xlsx", "h.mp4", "i.mp3", "j.md", "folder.csv"}, "rotate_pdfs"},
      {"pdfx:rot", {"a.png"}, "convert_pictures_parallel"},
      {"FMT:PNG", {"a.png"}, "convert_pictures_parallel"},
      {"act:save", {"a.png"}, "convert_pictures_parallel"},
      {"join:grid", {"a.png"}, "combine_pictures"},
  };
  for (const Case& c : cases) {
    (void)run(c.id, with_folder);
    const std::vector<Seen> seen = rec.take();
    // Exactly one engine call is expected; the check is fatal because the lines below read the
    // first record.
    ASSERT_EQ(seen.size(), 1u) << c.id;
    EXPECT_EQ(seen[0].operation, c.operation) << c.id;
    std::vector<std::string> names;
    for (const fs::path& p : seen[0].paths) names.push_back(p.filename().string());
    EXPECT_EQ(names, c.names) << c.id;
  }
}

// Covers the picture branch's order of checks and its wording for full, partial and total failure.
TEST_F(RunnerTest, PictureBranchMessages) {
  touch(dir / "notes.txt");
  fs::create_directories(dir / "folder");
  with_engines([](Engines& e) {
    e.picture_actions = [](std::string_view id) -> std::optional<PictureAction> {
      // Only these two ids are known, which leaves "zz:1" to test the unknown option.
      if (id != "fx:blur" && id != "pct:50") return std::nullopt;
      return PictureAction{"Made half the size:", [](std::span<const fs::path> pics) {
                             std::vector<PictureOutcome> out;
                             for (std::size_t i = 0; i < pics.size(); ++i) {
                               // A file name that begins with "bad" makes the conversion fail,
                               // with the name in the error so that the first one can be
                               // recognised.
                               if (pics[i].stem().string().starts_with("bad")) {
                                 out.push_back({std::nullopt, "broken " + pics[i].filename().string()});
                               } else {
                                 out.push_back({pics[i].string() + ".small", std::nullopt});
                               }
                             }
                             return out;
                           }};
    };
  });
  const std::vector<fs::path> no_pictures = {dir / "notes.txt", dir / "folder"};
  EXPECT_EQ(run("fx:blur", no_pictures).message, "That option only works on pictures.");
  // The same sentence as for a known id, because the search for pictures comes before the lookup
  // of the option.
  EXPECT_EQ(run("zz:1", no_pictures).message, "That option only works on pictures.");
  const std::vector<fs::path> one = {dir / "p.png"};
  const RunResult unknown = run("zz:1", one);
  EXPECT_EQ(unknown.message, "Unknown option: zz:1");
  EXPECT_TRUE(unknown.created.empty());

  // The upper-case ending of the second name must count as a picture too, or the message would say
  // 2 files.
  const std::vector<fs::path> three = {dir / "1.jpg", dir / "2.JPEG", dir / "3.webp"};
  const RunResult ok = run("pct:50", three);
  EXPECT_EQ(ok.message, "Made half the size: 3 files.");
  EXPECT_EQ(ok.created.size(), 3u);
  EXPECT_EQ(run("pct:50", one).message, "Made half the size: 1 file.");

  const std::vector<fs::path> five = {dir / "1.png", dir / "bad2.png", dir / "3.png", dir / "bad4.png", dir / "5.png"};
  // Three of five have an output, so 5 - 3 = 2 failed. The error shown is that of bad2.png, the
  // first in input order, and bad4.png is only counted.
  const RunResult partly = run("pct:50", five);
  EXPECT_EQ(partly.message, "Made half the size: 3 files, 2 failed. First error: broken bad2.png");
  EXPECT_EQ(partly.created, (std::vector<fs::path>{dir / "1.png.small", dir / "3.png.small", dir / "5.png.small"}));
  const std::vector<fs::path> all_bad = {dir / "bad1.png"};
  // A run with no output still has the prefix and the count, and zero takes the plural "files".
  EXPECT_EQ(run("pct:50", all_bad).message, "Made half the size: 0 files, 1 failed. First error: broken bad1.png");
}

TEST_F(RunnerTest, OnePdfOfPicturesTakesAFreeName) {
  recorders();
  // Occupies the wished name, so the PDF has to move on to "Images (2).pdf".
  touch(dir / "Images.pdf");
  const std::vector<fs::path> pics = {dir / "a.png", dir / "b.jpg", dir / "c.gif"};
  const RunResult r = run("pdf:one", pics);
  EXPECT_EQ(r.message, "Made a 3-page PDF.");
  EXPECT_EQ(r.created, (std::vector<fs::path>{dir / "Images (2).pdf"}));
  with_engines([](Engines& e) {
    e.pictures_to_pdf = [](std::span<const fs::path>, const fs::path&) -> std::expected<LeftOut, std::string> {
      return std::unexpected(std::string("disk full"));
    };
  });
  const RunResult failed = run("pdf:one", pics);
  EXPECT_EQ(failed.message, "Couldn't make the PDF: disk full");
  // The output path was already chosen when the engine failed, but a failure must not list it as
  // made.
  EXPECT_TRUE(failed.created.empty());
}

// Shows which answers the made-files check may replace: only a success with nothing created, on a
// route that has a kind word.
TEST_F(RunnerTest, AnswersThatMustNameMadeFiles) {
  family("csv_to_json", [](const FamilyCall&) -> Outcome { return RunResult{"Made 0 JSON files.", {}}; });
  // The same empty success as above, but "doc:pdf" has no kind word, so its message must come
  // through unchanged.
  family("text_files_to_pdf", [](const FamilyCall&) -> Outcome { return RunResult{"Made 0 PDFs.", {}}; });
  family("sheets_to_csv", [](const FamilyCall&) -> Outcome {
    // A failure on a route with a kind word: the handler's sentence must win over "That option
    // needs Excel files."
    return std::unexpected(std::string("Those spreadsheets are empty."));
  });
  family("csv_to_xlsx", [](const FamilyCall& c) -> Outcome {
    return RunResult{"Made 1 Excel file.", {c.paths.front()}};
  });
  const std::vector<fs::path> none = {dir / "a.png"};
  const std::vector<fs::path> csv = {dir / "a.csv"};
  struct Case {
    std::string_view id;
    // Refers to one of the lists declared above, which must outlive the table.
    const std::vector<fs::path>& paths;
    std::string message;
    std::size_t created;
  };
  const Case cases[] = {
      {"doc:json", none, "That option needs CSV files.", 0},
      {"doc:pdf", none, "Made 0 PDFs.", 0},
      {"off:csv", none, "Those spreadsheets are empty.", 0},
      {"doc:xlsx", csv, "Made 1 Excel file.", 1},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.id, c.paths);
    EXPECT_EQ(r.message, c.message) << c.id;
    EXPECT_EQ(r.created.size(), c.created) << c.id;
  }
}

// Nothing is registered in this App, so each id must answer the sentence of the subsystem that
// owns it.
TEST_F(RunnerTest, FamiliesNotBuiltAnswerTheirOwnersSentence) {
  touch(dir / "a.png");
  // Holds a picture, so the picture ids get past the "only works on pictures" answer and reach the
  // missing engine.
  const std::vector<fs::path> sel = {dir / "a.png", dir / "b.pdf", dir / "c.mp4", dir / "d.csv"};
  // "pdf:one" is handled among the pictures, yet it answers with the PDF sentence, since the
  // documents register that engine.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"fmt:png", msg::kPicturesNotBuilt}, {"join:side", msg::kPicturesNotBuilt}, {"img:text", msg::kPicturesNotBuilt},
      {"pdf:one", msg::kPdfNotBuilt},      {"pdfx:merge", msg::kPdfNotBuilt},     {"pdfx:rot:90", msg::kPdfNotBuilt},
      {"doc:xlsx", msg::kDocumentsNotBuilt}, {"vid:mp4", msg::kMediaNotBuilt},    {"aud:mp3", msg::kMediaNotBuilt},
      {"act:zip", msg::kBulkNotBuilt},     {"org:unzip", msg::kBulkNotBuilt},
  };
  for (const auto& [id, sentence] : cases) {
    const RunResult r = run(id, sel);
    EXPECT_EQ(r.message, sentence) << id;
    EXPECT_TRUE(r.created.empty()) << id;
  }
}

TEST(RunnerHelpers, FilterByExtension) {
  // "c.pdf.bak" ends in "bak", ".pdf" has its only dot in front, "d" has none and "e." has nothing
  // after it; ".." and "dir/" name no file. The repeated "x/b.pdf" must be kept twice.
  const std::vector<fs::path> in = {"A.PDF", "x/b.pdf", "c.pdf.bak", ".pdf", "d", "x/b.pdf", "e.", "..", "dir/"};
  const std::vector<fs::path> out = filter_by_extension(in, PDF_EXTS);
  EXPECT_EQ(out, (std::vector<fs::path>{"A.PDF", "x/b.pdf", "x/b.pdf"}));
  // The first name's extension is not valid UTF-8, so it matches nothing and must not disturb the
  // file after it.
  const std::vector<fs::path> bad = {fs::path(std::string("x.\xff\xfe")), "ok.Txt"};
  EXPECT_EQ(filter_by_extension(bad, TEXT_EXTS), (std::vector<fs::path>{"ok.Txt"}));
}

TEST(RunnerHelpers, NeedsFilesResultAndJson) {
  const RunResult made{"Did it.", {"a/b.x"}};
  // Passes a copy, so the original result stays whole.
  auto kept = needs_files_result(made, "CSV");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->message, "Did it.");
  auto dropped = needs_files_result(RunResult{"Made 0.", {}}, "Excel");
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), "That option needs Excel files.");
  const RunResult odd{"ok", {fs::path("a"), fs::path(std::string("b\xff"))}};
  // The bytes EF BF BD are U+FFFD, put in place of the invalid 0xFF. Comparing the whole text also
  // fixes the key order, message before created.
  EXPECT_EQ(run_result_json(odd).dump(), "{\"message\":\"ok\",\"created\":[\"a\",\"b\xef\xbf\xbd\"]}");
  EXPECT_EQ(msg::plural_s(0), "s");
  EXPECT_EQ(msg::plural_s(1), "");
  EXPECT_EQ(msg::plural_s(2), "s");
}

// ---- runs ----

std::size_t notifications(const TestApp& t) {
  // Runs notify from their own threads, so the list is read under the desktop's lock.
  std::lock_guard g(t.desktop->mu);
  return t.desktop->notifications.size();
}

using core::testing::eventually;

// Three runs are held inside their handler at once, so that the count can be seen at a steady 3
// before they are let go together.
TEST_F(RunnerTest, BusyJobsRiseForThreadRunsAndFallAlsoAfterAThrow) {
  manage_stores();
  std::promise<void> go;
  // Shared, because three handlers wait for the same signal and a plain future can be waited on
  // through one owner only.
  std::shared_future<void> release = go.get_future().share();
  family("zip_files", [release](const FamilyCall& c) -> Outcome {
    release.wait();
    // Thrown after the wait, so this run is counted as busy like the others before it fails.
    if (c.paths.front().filename() == "boom") throw std::runtime_error("boom");
    return RunResult{"Zipped.", {c.paths.front()}};
  });
  const auto zip = find_tool("act:zip");
  ASSERT_TRUE(zip);
  ASSERT_EQ(busy_jobs(*t.app), 0u);
  start_tool_run(*t.app, *zip->node, zip->path, {dir / "a"});
  start_tool_run(*t.app, *zip->node, zip->path, {dir / "boom"});
  start_tool_run(*t.app, *zip->node, zip->path, {dir / "c"});
  // Polled, since the runs are on threads of their own; once reached, the 3 holds because no
  // handler can return before the release.
  EXPECT_TRUE(eventually([&] { return busy_jobs(*t.app) == 3; }));
  // A run_choice run leaves the count alone.
  family("duplicate_files", [this](const FamilyCall&) -> Outcome {
    EXPECT_EQ(busy_jobs(*t.app), 3u);
    return RunResult{"x", {}};
  });
  // Runs on this thread and returns while the three others still wait, which puts its activity
  // entry before theirs.
  ASSERT_TRUE(run_choice(*t.app, "act:dup", {(dir / "d").string()}));
  EXPECT_EQ(busy_jobs(*t.app), 3u);
  go.set_value();
  // A run notifies before it lowers the count: once it is 0, every run has shown what it will.
  EXPECT_TRUE(eventually([&] { return busy_jobs(*t.app) == 0; }));
  {
    std::lock_guard g(t.desktop->mu);
    // The threads may finish in any order, so the bodies are compared without order but with
    // repeats, as two runs say "Zipped."
    std::multiset<std::string> bodies;
    for (const auto& [title, body] : t.desktop->notifications) {
      EXPECT_EQ(title, "Ostrolune");
      bodies.insert(body);
    }
    // The run that threw says so.
    EXPECT_EQ(bodies, (std::multiset<std::string>{"Zipped.", "Zipped.", "Actions → Zip failed unexpectedly: boom"}));
  }
  auto activity = t.app->states().get<Activity>().lock();
  // Four runs were started, but the one that threw leaves no entry.
  ASSERT_EQ(activity->entries.size(), 3u);  // two zips and the duplicate
  // The newest entry stands first: both zips ended after the duplicate, so they take places 0 and
  // 1.
  EXPECT_EQ(activity->entries[0].title, "Actions → Zip");
  EXPECT_EQ(activity->entries[1].title, "Actions → Zip");
}

TEST_F(RunnerTest, ThreadRoadFlashesTheFirstNewFileInItsFolder) {
  manage_stores();
  // Carries the service's arguments from the run's thread to this one. It can be set only once, so
  // the test starts a single run.
  std::promise<std::tuple<std::string, fs::path, std::vector<fs::path>>> flashed;
  auto flashed_f = flashed.get_future();
  RunServices s;
  s.flash_in_explorer = [&flashed](shell::App&, std::string name, fs::path folder, std::vector<fs::path> created) {
    flashed.set_value({std::move(name), std::move(folder), std::move(created)});
  };
  services(std::move(s));
  family("duplicate_files", [&](const FamilyCall&) -> Outcome {
    return RunResult{"Made 2 copies.", {dir / "a copy.txt", dir / "b copy.txt"}};
  });
  const auto dup = find_tool("act:dup");
  start_tool_run(*t.app, *dup->node, dup->path, {dir / "a.txt", dir / "b.txt"});
  // A limit on the wait makes a missing flash fail the test and not hang it; get() below would
  // wait for ever.
  ASSERT_EQ(flashed_f.wait_for(5s), std::future_status::ready);
  auto [name, folder, created] = flashed_f.get();
  // Two files were made, and the flash must name the first of them, with its parent folder.
  EXPECT_EQ(name, "a copy.txt");
  EXPECT_EQ(folder, dir);
  EXPECT_EQ(created.size(), 2u);
  // Waits for the end of the run as well as the notification, so the thread is done with its work
  // before the test's locals go.
  EXPECT_TRUE(eventually([&] { return notifications(t) == 1 && busy_jobs(*t.app) == 0; }));
}

TEST_F(RunnerTest, TrimIsNeitherLoggedNorCounted) {
  manage_stores();
  std::vector<fs::path> trimmed;
  RunServices s;
  // Replaces the list, so each check sees only the latest call.
  s.open_trim = [&](shell::App&, std::span<const fs::path> p) { trimmed.assign(p.begin(), p.end()); };
  services(std::move(s));
  auto r = run_choice(*t.app, "vid:trim", {(dir / "v.mp4").string()});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message, "Choose where to cut, then press Trim.");
  EXPECT_TRUE(r->created.empty());
  EXPECT_EQ(trimmed, (std::vector<fs::path>{dir / "v.mp4"}));
  const auto trim = find_tool("vid:trim");
  start_tool_run(*t.app, *trim->node, trim->path, {dir / "w.mp4"});
  // Read without waiting: the thread road opens the trim page before start_tool_run returns and
  // starts no counted job.
  EXPECT_EQ(trimmed, (std::vector<fs::path>{dir / "w.mp4"}));
  EXPECT_EQ(busy_jobs(*t.app), 0u);
  EXPECT_TRUE(t.app->states().get<Activity>().lock()->entries.empty());
  EXPECT_EQ(t.app->states().get<Savings>().lock()->totals.uses, 0u);
  EXPECT_EQ(notifications(t), 0u);
}

// Each case adds one activity entry, but only those marked as counted raise the uses in the
// savings.
TEST_F(RunnerTest, GalleryPhoneAndCountingRules) {
  manage_stores();
  std::uint64_t saved = 1;
  RunServices s;
  // Reads the variable by reference, so each case can set the number the gallery reports before
  // its run.
  s.save_to_saved = [&](shell::App&, std::span<const fs::path>) -> std::expected<std::uint64_t, std::string> {
    return saved;
  };
  s.send_to_phone = [](shell::App&, std::span<const fs::path>, std::optional<std::string> text) {
    // Answers "text?" if a text came with the files; the expected message thus also proves that
    // none was sent.
    return std::string(text ? "text?" : "Pick some files (folders can't be sent yet).");
  };
  services(std::move(s));
  family("zip_files", [](const FamilyCall&) -> Outcome { return std::unexpected(std::string("No zip.")); });
  const std::vector<std::string> p = {(dir / "a.txt").string()};
  struct Case {
    std::string_view id;
    std::uint64_t saved;
    std::string message;
    bool counted;
  };
  // The uses go 1, 2, 3, 4 and stay at 4 for "fx:blur", while the entries reach 5. "No zip." shows
  // that a failed run can still be counted.
  const Case cases[] = {
      {"act:save", 1, "Saved 1 item to the gallery (Alt+V).", true},
      {"act:save", 3, "Saved 3 items to the gallery (Alt+V).", true},
      {"act:phone", 0, "Pick some files (folders can't be sent yet).", true},
      {"act:zip", 0, "No zip.", true},
      {"fx:blur", 0, "That option only works on pictures.", false},
  };
  std::uint64_t uses = 0;
  std::size_t entries = 0;
  for (const Case& c : cases) {
    saved = c.saved;
    auto r = run_choice(*t.app, c.id, p);
    ASSERT_TRUE(r) << c.id;
    EXPECT_EQ(r->message, c.message) << c.id;
    uses += c.counted;
    ++entries;
    EXPECT_EQ(t.app->states().get<Savings>().lock()->totals.uses, uses) << c.id;
    // Locked inside the loop body, so the lock is released before the next case's run has to add
    // its entry.
    auto activity = t.app->states().get<Activity>().lock();
    ASSERT_EQ(activity->entries.size(), entries) << c.id;
    EXPECT_EQ(activity->entries.front().message, c.message);
  }
  // An empty id, a name that is no leaf id, an unknown id and one in the wrong case. run_tool
  // would take "FMT:PNG" as a picture action, but run_choice refuses what find_tool doesn't know.
  for (std::string_view bad : {"", "Convert", "zz:1", "FMT:PNG"}) {
    auto r = run_choice(*t.app, bad, p);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Unknown option");
  }
  // A refused id must leave no trace in the activity.
  EXPECT_EQ(t.app->states().get<Activity>().lock()->entries.size(), entries);
  // aud:mp3 is titled by its first place in the tree.
  (void)run_choice(*t.app, "aud:mp3", p);
  EXPECT_EQ(t.app->states().get<Activity>().lock()->entries.front().title, "Video → Convert → MP3");
}

}  // namespace
}  // namespace ostl::runner
