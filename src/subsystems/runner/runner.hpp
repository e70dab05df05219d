#pragma once
// The way into a run and out of it: RunResult, the running-jobs count, the tool runner's dispatch
// and the hooks through which other subsystems' engines are reached.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runner/left_out.hpp"
#include "runner/tool_tree.hpp"
#include "shell/states.hpp"

namespace ostl::shell {
class App;
}

namespace ostl::runner {

namespace fs = std::filesystem;

struct RunResult {
  std::string message;
  std::vector<fs::path> created;  // in the order made; empty whenever the message is a failure
};
// {"message","created"} with the paths as text (invalid UTF-8 repaired).
nlohmann::ordered_json run_result_json(const RunResult& result);

// The answer of an action's work: a result, or a failure sentence.
using Outcome = std::expected<RunResult, std::string>;
// A failure sentence becomes the message with nothing created.
RunResult to_result(Outcome outcome);

// ---- busy_jobs: file jobs in progress (the self-update waits for 0) ----
// One count per App, a managed state made on first use.
struct BusyJobs {
  std::uint64_t count = 0;
};
void raise_busy_jobs(shell::App& app);
void lower_busy_jobs(shell::App& app);
std::uint64_t busy_jobs(shell::App& app);
// busy_jobs raised for a scope: lowered when the scope ends, however it ends.
class BusyJob {
 public:
  explicit BusyJob(shell::App& app) : app_(app) { raise_busy_jobs(app_); }
  ~BusyJob() { lower_busy_jobs(app_); }
  BusyJob(const BusyJob&) = delete;
  BusyJob& operator=(const BusyJob&) = delete;

 private:
  shell::App& app_;
};

// ---- extension lists and the runner's helpers ----
using ExtensionList = std::span<const std::string_view>;
// apng: an animated PNG, which the picture opener reads as PNG.
inline constexpr std::string_view kPictureExtsData[] = {"jpeg", "webp", "tiff", "heic", "heif", "avif", "png",
                                                        "jpg",  "bmp",  "gif",  "tif",  "ico",  "tga",  "apng"};
inline constexpr std::string_view kPdfExtsData[] = {"pdf"};
inline constexpr std::string_view kTextExtsData[] = {"txt", "md",   "markdown", "csv", "json", "log",
                                                     "ini", "xml",  "html",     "htm", "yaml", "yml"};
inline constexpr std::string_view kMarkdownExtsData[] = {"md", "markdown", "txt"};
inline constexpr std::string_view kCsvExtsData[] = {"csv"};
inline constexpr std::string_view kJsonExtsData[] = {"json"};
inline constexpr std::string_view kWordExtsData[] = {"doc", "docx", "docm", "rtf", "odt"};
inline constexpr std::string_view kSheetExtsData[] = {"xlsx", "xlsm", "xls", "ods"};
inline constexpr std::string_view kVideoExtsData[] = {"mp4", "mov", "mkv", "avi", "webm", "wmv", "m4v", "flv", "3gp"};
inline constexpr std::string_view kAudioExtsData[] = {"mp3", "wav", "m4a", "aac", "flac", "ogg", "opus", "wma"};
inline constexpr ExtensionList PICTURE_EXTS{kPictureExtsData};
inline constexpr ExtensionList PDF_EXTS{kPdfExtsData};
inline constexpr ExtensionList TEXT_EXTS{kTextExtsData};
inline constexpr ExtensionList MARKDOWN_EXTS{kMarkdownExtsData};
inline constexpr ExtensionList CSV_EXTS{kCsvExtsData};
inline constexpr ExtensionList JSON_EXTS{kJsonExtsData};
inline constexpr ExtensionList WORD_EXTS{kWordExtsData};
inline constexpr ExtensionList SHEET_EXTS{kSheetExtsData};
inline constexpr ExtensionList VIDEO_EXTS{kVideoExtsData};
inline constexpr ExtensionList AUDIO_EXTS{kAudioExtsData};

// The file name's extension, full Unicode lower-cased; none for no name, no dot, a name whose
// only dot is its first character, or an extension that is not valid UTF-8.
std::optional<std::string> lower_extension(const fs::path& path);
// Copies of the paths whose lower-cased extension is in `list`, in order (repeats kept).
std::vector<fs::path> filter_by_extension(std::span<const fs::path> paths, ExtensionList list);
// The result when it names made files, else the failure "That option needs {kind} files.".
Outcome needs_files_result(RunResult result, std::string_view kind);
// By name only: the extension is one of PICTURE_EXTS.
bool is_picture_file(const fs::path& path);

// ---- engines of other subsystems ----
// What a family's operation gets: the action id and the files the runner hands on (already
// filtered as the dispatch table says), the video-tools folder and the application.
struct FamilyCall {
  std::string_view id;
  std::span<const fs::path> paths;
  const fs::path& tools_dir;
  shell::App& app;
};
using FamilyHandler = std::function<Outcome(const FamilyCall&)>;

// Operation names that subsystems register (the dispatch reaches nothing else):
//   pictures:      combine_pictures, pictures_to_text_file
//   documents:     text_files_to_pdf, csv_to_xlsx, csv_to_json, json_to_csv, sheets_to_csv,
//                  split_pdfs, compress_pdfs, pdf_pages_to_pictures, merge_pdfs, pdfs_to_text,
//                  rotate_pdfs
//   media:         run_media_batch
//   bulk:          zip_files, duplicate_files, move_into_new_folder, rename_by_date,
//                  rename_numbered, rename_lower_case, rename_with_dashes, organize_by_type,
//                  organize_by_month, find_duplicates, unzip_files

// The picture engine's conversion (picture_action_options + convert_pictures_parallel).
struct PictureOutcome {
  std::optional<fs::path> output;
  std::optional<std::string> error;
  LeftOut left_out;  // made from the first of several frames or pages
};
struct PictureAction {
  std::string prefix;  // "Made half the size:" ...
  // Converts every picture with the action's options; one outcome per input, in input order.
  std::function<std::vector<PictureOutcome>(std::span<const fs::path>)> convert;
};
using PictureActionOptions = std::function<std::optional<PictureAction>(std::string_view id)>;
// pictures_to_pdf, which the documents register: one PDF of the pictures at `output` (with what it
// left out of them), or a failure text.
using PicturesToPdf = std::function<std::expected<LeftOut, std::string>(std::span<const fs::path>, const fs::path&)>;

// Services of other subsystems that the action runs use.
struct RunServices {
  std::function<void(shell::App&, std::span<const fs::path>)> open_trim;  // the media trimmer's window
  std::function<std::expected<std::uint64_t, std::string>(shell::App&, std::span<const fs::path>)> save_to_saved;  // the clipboard's saved pictures
  std::function<std::string(shell::App&, std::span<const fs::path>, std::optional<std::string>)> send_to_phone;  // sharing
  // Body of the flash thread (the wheel's): file name, folder, created list.
  std::function<void(shell::App&, std::string, fs::path, std::vector<fs::path>)> flash_in_explorer;
};

// What the other subsystems lend the runs of one App: a managed state, made empty on first use
// and filled by the set-up (a test fills its own App's). Registering again replaces; until a
// family's handler is there, its runs answer that subsystem's not-built sentence.
struct Engines {
  std::map<std::string, FamilyHandler, std::less<>> families;
  PictureActionOptions picture_actions;
  PicturesToPdf pictures_to_pdf;
  RunServices services;

  void add_family(std::string_view operation, FamilyHandler handler);
  // Sets the services that are not empty in `more`.
  void add_services(RunServices more);
};
shell::Guarded<Engines>& engines(shell::App& app);
RunServices run_services(shell::App& app);

// ---- runs ----
// The video-tools folder: the application-data folder joined with "tools"; empty when it
// cannot be resolved.
fs::path video_tools_dir(shell::App& app);

// Does the file work of one leaf action. Never fails: every failure becomes the message.
RunResult run_tool(std::string_view id, std::span<const fs::path> paths, const fs::path& tools_dir, shell::App& app);

// Trim, gallery and phone here, every other id through run_tool; then the activity entry and
// the savings count. Synchronous.
RunResult run_chosen_action(shell::App& app, const ToolNode& leaf, const std::string& title,
                            const std::vector<fs::path>& paths);

struct RunRequest {
  shell::App& app;
  ToolNode leaf;
  std::string title;
  std::vector<fs::path> paths;
};
// The wheel's and custom shortcuts' road: "vid:trim" opens the trim page at once; anything else
// runs on a thread of its own. Throws std::system_error when that thread can't be started.
void start_tool_run(shell::App& app, const ToolNode& leaf, std::string title, std::vector<fs::path> paths);
// Body of that thread: busy_jobs up for the whole run, the flash of the first new file, the
// notification with the message, or with "{title} failed unexpectedly: {why}" when it threw.
void tool_run_thread(RunRequest request);

// The command run_choice: ids that find_tool does not know answer "Unknown option".
std::expected<RunResult, std::string> run_choice(shell::App& app, std::string_view id,
                                                 const std::vector<std::string>& paths);

}  // namespace ostl::runner
