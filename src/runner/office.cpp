#include "runner/office.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "runner/messages.hpp"
#include "runner/output_names.hpp"

namespace ostl::runner {

namespace {

// Each script sets the application's automation security to "force disable" (3) before it
// opens the file, so no macro in a document can run.
constexpr char kWordToPdf[] =
    "$a = New-Object -ComObject Word.Application; $a.Visible = $false; $a.DisplayAlerts = 0; "
    "$a.AutomationSecurity = 3; try { $d = $a.Documents.Open($env:OSTL_IN, $false, $true); "
    "$d.ExportAsFixedFormat($env:OSTL_OUT, 17); $d.Close($false) } finally { $a.Quit() }";
constexpr char kWordToText[] =
    "$a = New-Object -ComObject Word.Application; $a.Visible = $false; $a.DisplayAlerts = 0; "
    "$a.AutomationSecurity = 3; try { $d = $a.Documents.Open($env:OSTL_IN, $false, $true); "
    "$d.SaveAs2([ref]$env:OSTL_OUT, [ref]7); $d.Close($false) } finally { $a.Quit() }";
constexpr char kPowerPointToPdf[] =
    "$a = New-Object -ComObject PowerPoint.Application; $a.AutomationSecurity = 3; "
    "try { $p = $a.Presentations.Open($env:OSTL_IN, $true, $false, $false); $p.SaveAs($env:OSTL_OUT, 32); "
    "$p.Close() } finally { $a.Quit() }";
constexpr char kExcelToPdf[] =
    "$a = New-Object -ComObject Excel.Application; $a.Visible = $false; $a.DisplayAlerts = $false; "
    "$a.AutomationSecurity = 3; try { $w = $a.Workbooks.Open($env:OSTL_IN, 0, $true); "
    "$w.ExportAsFixedFormat(0, $env:OSTL_OUT); $w.Close($false) } finally { $a.Quit() }";

struct OfficeApp {
  std::string_view extensions[5];
  std::string_view name;
  const char* to_pdf;
  const char* to_text;  // null: skipped in mode "txt"
};

constexpr OfficeApp kApps[] = {
    {{"doc", "docx", "docm", "rtf", "odt"}, "Word", kWordToPdf, kWordToText},
    {{"ppt", "pptx", "pptm", "odp"}, "PowerPoint", kPowerPointToPdf, nullptr},
    {{"xls", "xlsx", "xlsm", "ods"}, "Excel", kExcelToPdf, nullptr},
};

// Texts that mean the Office application is not installed (COM class not registered).
constexpr std::string_view kMissingMarkers[] = {"80040154", "Cannot create", "ComObject"};

const OfficeApp* app_for(const std::filesystem::path& path) {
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

}  // namespace

std::string powershell_program() {
  for (const char* name : {"powershell.exe", "powershell", "pwsh"}) {
    if (core::find_on_path(name)) return name;
  }
  return "powershell.exe";
}

Outcome office_convert(std::span<const std::filesystem::path> paths, std::string_view mode, const OfficeOptions& options) {
  const bool text_mode = mode == "txt";
  std::vector<std::filesystem::path> made;
  std::vector<std::string> failures;
  const std::string program = powershell_program();

  for (const std::filesystem::path& input : paths) {
    const OfficeApp* app = app_for(input);
    if (!app) continue;
    const char* script = text_mode ? app->to_text : app->to_pdf;
    if (!script) continue;

    const std::filesystem::path output = converted_output_path(input, mode);
    core::ProcessSpec spec;
    spec.argv = {program, "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script};
    spec.env_set = {{"OSTL_IN", core::path_to_utf8(input)}, {"OSTL_OUT", core::path_to_utf8(output)}};
    spec.timeout = options.time_limit;

    std::optional<std::string> failure;
    auto ran = core::run_process(spec);
    if (!ran) {
      failure = fmt::format(msg::kCouldntStartPowerShell, ran.error());
    } else if (ran->timed_out) {
      failure = std::string(msg::kOfficeTimedOut);
    } else if (ran->exit_code != 0) {
      failure = core::text::repair_utf8(ran->err);
    }

    const std::string name = file_name_text(input).value_or("");
    if (!failure) {
      if (path_taken(output)) {
        made.push_back(output);
      } else {
        failures.push_back(fmt::format(msg::kOfficeDidntSave, app->name, name));
      }
      continue;
    }
    for (std::string_view marker : kMissingMarkers) {
      if (failure->find(marker) != std::string::npos) return std::unexpected(fmt::format(msg::kOfficeMissing, app->name));
    }
    failures.push_back(fmt::format(msg::kFileFailure, name, first_nonblank_line(*failure)));
  }

  if (!made.empty()) {
    RunResult result;
    result.message = fmt::format(msg::kOfficeMade, made.size(), text_mode ? "text file" : "PDF", msg::plural_s(made.size()));
    if (!failures.empty()) result.message += fmt::format(msg::kOfficeSomeFailed, failures.size(), failures.front());
    result.created = std::move(made);
    return result;
  }
  if (!failures.empty()) return std::unexpected(std::move(failures.front()));
  return std::unexpected(std::string(text_mode ? msg::kNeedsWordFiles : msg::kNeedsOfficeFiles));
}

}  // namespace ostl::runner
