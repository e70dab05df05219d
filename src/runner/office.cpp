/*
 * Converts office files one after another and gathers the outcomes into one answer. An input is
 * matched to an application by its extension, converted into a private folder of its own, then
 * copied beside the input and published under a free name before that folder is removed. A failed
 * file normally adds a sentence and the loop goes on; a missing application ends the run at once.
 * After the loop, made files win over failures, and failures win over the reply that nothing
 * fitted.
 */
#include "runner/office.hpp"

#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/office.hpp"
#include "platform/words.hpp"
#include "runner/messages.hpp"
#include "runner/output_names.hpp"

namespace ostl::runner {

namespace {

namespace fs = std::filesystem;
using platform::OfficeFailure;
using platform::Word;

// One application and the extensions it takes. A row with four extensions leaves its fifth view
// empty, which app_for passes over.
struct OfficeApp {
  std::string_view extensions[5];
  Word name;
  bool to_text;  // false: skipped in mode "txt"
};

constexpr OfficeApp kApps[] = {
    {{"doc", "docx", "docm", "rtf", "odt"}, Word::OfficeText, true},
    {{"ppt", "pptx", "pptm", "odp"}, Word::OfficeSlides, false},
    {{"xls", "xlsx", "xlsm", "ods"}, Word::OfficeSheets, false},
};

const OfficeApp* app_for(const fs::path& path) {
  const std::optional<std::string> ext = lower_extension(path);
  if (!ext || ext->empty()) return nullptr;
  for (const OfficeApp& app : kApps) {
    for (std::string_view e : app.extensions) {
      if (!e.empty() && e == *ext) return &app;
    }
  }
  return nullptr;
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// The first line holding something other than white space, without its line end.
std::string first_nonblank_line(std::string_view text) {
  // For "\n   \r\n  Boom  \r\nmore" the first two lines are blank and the answer is "  Boom  ":
  // the CR goes, the spaces stay.
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!blank(line)) return std::string(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return msg::kFailed;
}

// The private folder the suite writes into, removed with whatever is left in it.
struct OutFolder {
  // Lives for one turn of the loop, so the result has to be copied out before the turn ends. A
  // copy of this object would remove the same folder a second time.
  fs::path folder;
  ~OutFolder() {
    std::error_code ec;
    if (!folder.empty()) fs::remove_all(folder, ec);
  }
};

// Copies the suite's result beside the input (the private folder may be on another file system)
// and publishes it under the first free converted-output name, never over a file.
std::expected<fs::path, std::string> publish_result(const fs::path& made, const fs::path& input, std::string_view mode) {
  const fs::path tmp = core::files::temp_sibling(converted_output_path(input, mode));
  std::error_code ec;
  if (!fs::copy_file(made, tmp, fs::copy_options::none, ec)) {
    fs::remove(tmp, ec);
    return std::unexpected(core::text::repair_utf8(ec.message()));
  }
  // tmp was only derived from the wanted name; the final name is settled here, as other files may
  // already hold that one.
  return publish_converted(tmp, input, mode);
}

}  // namespace

Outcome office_convert(std::span<const fs::path> paths, std::string_view mode, const OfficeOptions& options) {
  // Anything but "txt" gets the PDF wording and the full application list here.
  const bool text_mode = mode == "txt";
  const std::string_view suite = platform::platform_word(Word::OfficeSuite);
  std::vector<fs::path> made;
  std::vector<std::string> failures;

  for (const fs::path& input : paths) {
    const OfficeApp* app = app_for(input);
    // Neither a failure nor a result: when every input is passed over here, both lists stay empty
    // and the last return asks for fitting files.
    if (!app || (text_mode && !app->to_text)) continue;
    const std::string name = file_name_text(input).value_or("");
    const std::string_view app_name = platform::platform_word(app->name);

    auto dir = core::files::make_temp_dir("ostrolune-office-");
    if (!dir) {
      failures.push_back(fmt::format(msg::kFileFailure, name, dir.error()));
      continue;
    }
    const OutFolder out{*dir};
    auto converted = platform::convert_office_document(input, mode, out.folder, options.time_limit);
    if (converted) {
      auto published = publish_result(*converted, input, mode);
      if (published) made.push_back(*published);
      else failures.push_back(fmt::format(msg::kFileFailure, name, published.error()));
      continue;
    }
    const OfficeFailure& f = converted.error();
    switch (f.why) {
      case OfficeFailure::Why::Missing:
        // The sentence may name the application; the files already made stay and are not reported.
        return std::unexpected(fmt::format(fmt::runtime(platform::platform_word(Word::OfficeMissing)), app_name));
      case OfficeFailure::Why::NotStarted:
        failures.push_back(fmt::format(msg::kFileFailure, name, fmt::format(msg::kCouldntStartOffice, suite, f.text)));
        break;
      case OfficeFailure::Why::TimedOut: failures.push_back(fmt::format(msg::kOfficeTookTooLong, suite, name)); break;
      case OfficeFailure::Why::NotSaved: failures.push_back(fmt::format(msg::kOfficeDidntSave, app_name, name)); break;
      case OfficeFailure::Why::Failed:
        failures.push_back(
            fmt::format(msg::kFileFailure, name, first_nonblank_line(core::text::repair_utf8(f.text))));
        break;
    }
  }

  if (!made.empty()) {
    RunResult result;
    // One file made and empty.rtf failed gives "Made 1 PDF. 1 failed. empty.rtf: failed": the
    // count covers all failures, the text is the first one's.
    result.message = fmt::format(msg::kOfficeMade, made.size(), text_mode ? "text file" : "PDF", msg::plural_s(made.size()));
    if (!failures.empty()) result.message += fmt::format(msg::kOfficeSomeFailed, failures.size(), failures.front());
    result.created = std::move(made);
    return result;
  }
  if (!failures.empty()) return std::unexpected(std::move(failures.front()));
  return std::unexpected(std::string(text_mode ? msg::kNeedsWordFiles : msg::kNeedsOfficeFiles));
}

}  // namespace ostl::runner
