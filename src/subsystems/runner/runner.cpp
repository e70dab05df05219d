// RunResult, busy_jobs, the extension helpers, the engines and run_tool's dispatch.
#include "runner/runner.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "runner/copy_paths.hpp"
#include "runner/markdown.hpp"
#include "runner/messages.hpp"
#include "runner/office.hpp"
#include "runner/output_names.hpp"
#include "shell/app.hpp"

namespace ostl::runner {

// ---- RunResult ----

nlohmann::ordered_json run_result_json(const RunResult& result) {
  // Starts as an explicit array, so a result that made nothing prints "created":[] and not null.
  nlohmann::ordered_json created = nlohmann::ordered_json::array();
  // The repair has to come before the text enters the JSON: dump() throws on invalid UTF-8, so one
  // odd file name would lose the whole answer. A name of "b" and the byte 0xFF comes out as "b"
  // and U+FFFD.
  for (const fs::path& p : result.created) created.push_back(core::text::repair_utf8(core::path_to_utf8(p)));
  return nlohmann::ordered_json{{"message", core::text::repair_utf8(result.message)}, {"created", std::move(created)}};
}

RunResult to_result(Outcome outcome) {
  // The outcome is taken by value, so its result or its sentence is moved out and not copied.
  // After this step a failure can be told from a success only by the message and the empty created
  // list.
  if (outcome) return std::move(*outcome);
  return RunResult{std::move(outcome.error()), {}};
}

// ---- busy_jobs ----

void raise_busy_jobs(shell::App& app) {
  // The change happens inside with(), under the state's lock, because runs on several threads
  // raise and lower the same count.
  app.states().ensure<BusyJobs>().with([](BusyJobs& b) { ++b.count; });
}
void lower_busy_jobs(shell::App& app) {
  // Each call must answer one earlier raise_busy_jobs: the count is unsigned, so lowering it at 0
  // would wrap to the largest value and it would never look idle. BusyJob keeps the two paired.
  app.states().ensure<BusyJobs>().with([](BusyJobs& b) { --b.count; });
}
std::uint64_t busy_jobs(shell::App& app) {
  // A snapshot: other threads may change the count as soon as the lock is released.
  return app.states().ensure<BusyJobs>().with([](BusyJobs& b) { return b.count; });
}

// ---- extension helpers ----

std::optional<std::string> lower_extension(const fs::path& path) {
  std::optional<std::string> ext = file_extension(path);
  // Text that is not valid UTF-8 counts as no extension, so such a file is left out of every
  // filtered list and is no picture.
  if (!ext || !core::text::valid_utf8(*ext)) return std::nullopt;
  return core::text::to_lower(*ext);
}

namespace {
// Compares exactly, so the extension must already be lower-cased; the lists hold lower-case words
// without the dot. A missing extension matches no list.
bool in_list(const std::optional<std::string>& ext, ExtensionList list) {
  return ext && std::find(list.begin(), list.end(), *ext) != list.end();
}
}  // namespace

std::vector<fs::path> filter_by_extension(std::span<const fs::path> paths, ExtensionList list) {
  std::vector<fs::path> kept;
  for (const fs::path& p : paths) {
    // Only the comparison uses the lower-cased extension; the kept path has its own spelling, so
    // "A.PDF" matches "pdf" and stays "A.PDF". The disk is not asked, so a folder named
    // "folder.csv" passes as a CSV file.
    if (in_list(lower_extension(p), list)) kept.push_back(p);
  }
  return kept;
}

Outcome needs_files_result(RunResult result, std::string_view kind) {
  if (!result.created.empty()) return result;
  // The handler's own message is dropped here: "Made 0 JSON files." with nothing created becomes
  // "That option needs CSV files."
  return std::unexpected(fmt::format(msg::kNeedsFiles, kind));
}

bool is_picture_file(const fs::path& path) { return in_list(lower_extension(path), PICTURE_EXTS); }

// ---- engines ----

void Engines::add_family(std::string_view operation, FamilyHandler handler) {
  families.insert_or_assign(std::string(operation), std::move(handler));
}

void Engines::add_services(RunServices more) {
  // Each service is tested on its own, so one subsystem can register its part without clearing
  // what another set before. An empty function therefore can't be used to remove a service.
  if (more.open_trim) services.open_trim = std::move(more.open_trim);
  if (more.save_to_saved) services.save_to_saved = std::move(more.save_to_saved);
  if (more.send_to_phone) services.send_to_phone = std::move(more.send_to_phone);
  if (more.flash_in_explorer) services.flash_in_explorer = std::move(more.flash_in_explorer);
}

shell::Guarded<Engines>& engines(shell::App& app) { return app.states().ensure<Engines>(); }

RunServices run_services(shell::App& app) {
  // Hands out copies, so the caller can run a service without holding the engines' lock; a service
  // registered later doesn't reach copies already taken.
  return engines(app).with([](Engines& e) { return e.services; });
}

namespace {

// Copies, so that no engine runs under the lock.
FamilyHandler family(shell::App& app, std::string_view operation) {
  return engines(app).with([operation](Engines& e) {
    // The map's std::less<> comparator lets find take the string_view directly, without building a
    // string for the lookup.
    auto it = e.families.find(operation);
    // An empty function stands for an operation nobody registered; call_family tests for it.
    return it == e.families.end() ? FamilyHandler() : it->second;
  });
}

}  // namespace

// ---- run_tool ----

namespace {

// Which part of the selection a route hands on, chosen by file name in files_for. Whole passes the
// selection on unfiltered.
enum class Files { Whole, Pdf, Text, Csv, Json, Word, Sheet, Video, AudioThenVideo };
// Who does the work: a handler registered in Engines, or one of the runner's own converters.
enum class Work { Family, Office, Markdown, CopyPaths };

// One row of the dispatch tables. A row with Work::Family must have a not_built sentence, since
// call_family builds a string from it when no handler is there; the other kinds of work never read
// it and hold nullptr.
struct Route {
  std::string_view id;  // a whole id, or a prefix in kPrefixRoutes
  Files files;
  Work work;
  std::string_view operation;  // the family operation; the Office mode for Work::Office
  std::string_view kind;       // kind word for needs_files_result, or empty
  const char* not_built;       // the owner's sentence while no handler is registered
};

// These ids are compared whole, so the order of the rows doesn't matter and "pdfx:compress:strong"
// needs a row beside "pdfx:compress". Rows that share an operation are told apart by its handler
// through the id in FamilyCall.
constexpr Route kFixedRoutes[] = {
    {"doc:pdf", Files::Text, Work::Family, "text_files_to_pdf", "", msg::kDocumentsNotBuilt},
    {"doc:html", Files::Whole, Work::Markdown, "", "", nullptr},
    {"doc:xlsx", Files::Csv, Work::Family, "csv_to_xlsx", "CSV", msg::kDocumentsNotBuilt},
    {"doc:json", Files::Csv, Work::Family, "csv_to_json", "CSV", msg::kDocumentsNotBuilt},
    {"doc:csv", Files::Json, Work::Family, "json_to_csv", "JSON", msg::kDocumentsNotBuilt},
    {"off:pdf", Files::Whole, Work::Office, "pdf", "", nullptr},
    {"off:txt", Files::Word, Work::Office, "txt", "", nullptr},
    {"off:csv", Files::Sheet, Work::Family, "sheets_to_csv", "Excel", msg::kDocumentsNotBuilt},
    {"pdfx:merge", Files::Whole, Work::Family, "merge_pdfs", "", msg::kPdfNotBuilt},
    {"pdfx:text", Files::Whole, Work::Family, "pdfs_to_text", "", msg::kPdfNotBuilt},
    {"pdfx:split", Files::Pdf, Work::Family, "split_pdfs", "", msg::kPdfNotBuilt},
    {"pdfx:img:png", Files::Pdf, Work::Family, "pdf_pages_to_pictures", "", msg::kPdfNotBuilt},
    {"pdfx:img:jpg", Files::Pdf, Work::Family, "pdf_pages_to_pictures", "", msg::kPdfNotBuilt},
    {"pdfx:compress", Files::Pdf, Work::Family, "compress_pdfs", "", msg::kPdfNotBuilt},
    {"pdfx:compress:strong", Files::Pdf, Work::Family, "compress_pdfs", "", msg::kPdfNotBuilt},
    {"act:path", Files::Whole, Work::CopyPaths, "", "", nullptr},
    {"act:name", Files::Whole, Work::CopyPaths, "", "", nullptr},
    {"act:zip", Files::Whole, Work::Family, "zip_files", "", msg::kBulkNotBuilt},
    {"act:dup", Files::Whole, Work::Family, "duplicate_files", "", msg::kBulkNotBuilt},
    {"act:folder", Files::Whole, Work::Family, "move_into_new_folder", "", msg::kBulkNotBuilt},
    {"org:date", Files::Whole, Work::Family, "rename_by_date", "", msg::kBulkNotBuilt},
    {"org:num", Files::Whole, Work::Family, "rename_numbered", "", msg::kBulkNotBuilt},
    {"org:lower", Files::Whole, Work::Family, "rename_lower_case", "", msg::kBulkNotBuilt},
    {"org:dash", Files::Whole, Work::Family, "rename_with_dashes", "", msg::kBulkNotBuilt},
    {"org:type", Files::Whole, Work::Family, "organize_by_type", "", msg::kBulkNotBuilt},
    {"org:month", Files::Whole, Work::Family, "organize_by_month", "", msg::kBulkNotBuilt},
    {"org:dupes", Files::Whole, Work::Family, "find_duplicates", "", msg::kBulkNotBuilt},
    {"org:unzip", Files::Whole, Work::Family, "unzip_files", "", msg::kBulkNotBuilt},
};

// Tested in this order after the fixed ids; anything left is a picture action.
constexpr Route kPrefixRoutes[] = {
    {"pdfx:rot:", Files::Whole, Work::Family, "rotate_pdfs", "", msg::kPdfNotBuilt},
    {"vid:", Files::Video, Work::Family, "run_media_batch", "", msg::kMediaNotBuilt},
    {"aud:", Files::AudioThenVideo, Work::Family, "run_media_batch", "", msg::kMediaNotBuilt},
};

// Finds the row for an id, or nullptr for a picture action. The pointer leads into a constant
// table and stays valid. "pdfx:rot:45" matches no whole id but the prefix "pdfx:rot:"; "pdfx:rot",
// without the last colon, matches neither and goes to the pictures.
const Route* match_route(std::string_view id) {
  for (const Route& r : kFixedRoutes) {
    if (r.id == id) return &r;
  }
  for (const Route& r : kPrefixRoutes) {
    if (id.starts_with(r.id)) return &r;
  }
  return nullptr;
}

std::vector<fs::path> files_for(Files files, std::span<const fs::path> paths) {
  switch (files) {
    case Files::Whole: return {paths.begin(), paths.end()};
    case Files::Pdf: return filter_by_extension(paths, PDF_EXTS);
    case Files::Text: return filter_by_extension(paths, TEXT_EXTS);
    case Files::Csv: return filter_by_extension(paths, CSV_EXTS);
    case Files::Json: return filter_by_extension(paths, JSON_EXTS);
    case Files::Word: return filter_by_extension(paths, WORD_EXTS);
    case Files::Sheet: return filter_by_extension(paths, SHEET_EXTS);
    case Files::Video: return filter_by_extension(paths, VIDEO_EXTS);
    // Groups by kind and not by place in the selection: h.mp4 followed by i.mp3 is handed on as
    // i.mp3, h.mp4.
    case Files::AudioThenVideo: {
      std::vector<fs::path> out = filter_by_extension(paths, AUDIO_EXTS);
      std::vector<fs::path> videos = filter_by_extension(paths, VIDEO_EXTS);
      out.insert(out.end(), videos.begin(), videos.end());
      return out;
    }
  }
  // Reached only by a value that names no enumerator. The switch has no default, so a compiler can
  // warn when a new enumerator lacks its case.
  return {};
}

Outcome call_family(std::string_view operation, const char* not_built, const FamilyCall& call) {
  // The handler is a copy taken under the lock and called after it is released, so a long job
  // doesn't block other users of the engines.
  FamilyHandler handler = family(call.app, operation);
  if (!handler) return std::unexpected(std::string(not_built));
  return handler(call);
}

Outcome run_route(const Route& route, std::string_view id, std::span<const fs::path> paths, const fs::path& tools_dir,
                  shell::App& app) {
  // Owns the list that the handler sees through a span, so it has to live until the work returns;
  // a handler that needs the paths for longer must copy them.
  const std::vector<fs::path> files = files_for(route.files, paths);
  // Starts as a failure because a default-made Outcome would be a success with an empty message.
  Outcome outcome = std::unexpected(std::string());
  switch (route.work) {
    case Work::Office: outcome = office_convert(files, route.operation); break;
    case Work::Markdown: outcome = markdown_to_web_pages(files); break;
    case Work::CopyPaths:
      // Passes the id on because "act:path" and "act:name" share this case and their rows differ
      // in nothing else.
      outcome = copy_paths_as_text(app, files, id);
      break;
    case Work::Family: outcome = call_family(route.operation, route.not_built, FamilyCall{id, files, tools_dir, app}); break;
  }
  // Only a success is checked for made files; a failure keeps its own, more exact sentence, such
  // as "Those spreadsheets are empty."
  if (outcome && !route.kind.empty()) return needs_files_result(std::move(*outcome), route.kind);
  return outcome;
}

// Takes every id that no route matched, unknown ones included, and works on the pictures of the
// selection alone.
Outcome run_pictures(std::string_view id, std::span<const fs::path> paths, const fs::path& tools_dir, shell::App& app) {
  std::vector<fs::path> pictures;
  for (const fs::path& p : paths) {
    if (is_picture_file(p)) pictures.push_back(p);
  }
  // Comes before any look at the id, so an unknown id without pictures gets this sentence too. The
  // pdf:one branch relies on it when it takes pictures.front().
  if (pictures.empty()) return std::unexpected(std::string(msg::kOnlyPictures));

  const FamilyCall call{id, pictures, tools_dir, app};
  if (id.starts_with("join:")) return call_family("combine_pictures", msg::kPicturesNotBuilt, call);
  if (id == "pdf:one") {
    const PicturesToPdf to_pdf = engines(app).with([](Engines& e) { return e.pictures_to_pdf; });
    if (!to_pdf) return std::unexpected(std::string(msg::kPdfNotBuilt));
    // The PDF goes beside the first picture, wherever the others are. "Images" is only the wished
    // name: with Images.pdf already there the output becomes "Images (2).pdf".
    const fs::path output = converted_output_path(pictures.front().parent_path() / "Images", "pdf");
    auto written = to_pdf(pictures, output);
    if (!written) return std::unexpected(fmt::format(msg::kCouldntMakePdf, written.error()));
    // The number in the message is that of the pictures handed in, not one reported by the engine.
    // What was left out is named only when there is something to name.
    if (*written) return RunResult{fmt::format(msg::kMadePdfLeftOut, pictures.size(), written->text()), {output}};
    return RunResult{fmt::format(msg::kMadePdf, pictures.size()), {output}};
  }
  if (id == "img:text") return call_family("pictures_to_text_file", msg::kPicturesNotBuilt, call);

  const PictureActionOptions options = engines(app).with([](Engines& e) { return e.picture_actions; });
  if (!options) return std::unexpected(std::string(msg::kPicturesNotBuilt));
  // The lookup decides whether the id exists; nothing is converted until convert is called below,
  // outside the lock.
  std::optional<PictureAction> action = options(id);
  if (!action) return std::unexpected(fmt::format(msg::kUnknownOptionId, id));
  const std::vector<PictureOutcome> outcomes = action->convert(pictures);
  RunResult result;
  std::string first_error;
  bool have_error = false;
  LeftOut left_out;
  for (const PictureOutcome& o : outcomes) {
    if (o.output) result.created.push_back(*o.output);
    if (o.output) left_out |= o.left_out;
    // A flag of its own marks the first error, so an error with an empty text still counts as the
    // first and a later one doesn't replace it.
    if (o.error && !have_error) {
      first_error = *o.error;
      have_error = true;
    }
  }
  const std::size_t made = result.created.size();
  // Counts the pictures without an output and not the errors, so an outcome with neither is a
  // failure too: 5 pictures with 3 outputs give 2 failed. The comparison keeps the unsigned
  // subtraction from wrapping if more outputs than pictures come back.
  const std::size_t failed = pictures.size() > made ? pictures.size() - made : 0;
  if (failed == 0 && left_out) {
    result.message = fmt::format(msg::kPicturesDoneFirstFrame, action->prefix, made, msg::plural_s(made),
                                 left_out.text());
  } else if (failed == 0) {
    result.message = fmt::format(msg::kPicturesDone, action->prefix, made, msg::plural_s(made));
  } else if (left_out) {
    result.message = fmt::format(msg::kPicturesPartlyFirstFrame, action->prefix, made, msg::plural_s(made), failed,
                                 left_out.text(), first_error);
  } else {
    result.message = fmt::format(msg::kPicturesPartly, action->prefix, made, msg::plural_s(made), failed, first_error);
  }
  // A success even when no picture was converted; the message then says "0 files" with the number
  // failed and the first error.
  return result;
}

}  // namespace

RunResult run_tool(std::string_view id, std::span<const fs::path> paths, const fs::path& tools_dir, shell::App& app) {
  // Failure sentences are folded into the result here, but an exception from a handler is not
  // caught and goes on to the caller.
  if (const Route* route = match_route(id)) return to_result(run_route(*route, id, paths, tools_dir, app));
  return to_result(run_pictures(id, paths, tools_dir, app));
}

}  // namespace ostl::runner
