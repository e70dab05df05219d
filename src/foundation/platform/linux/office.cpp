// LibreOffice, headless, once for a batch of documents. Each start gets a profile folder of its
// own: a LibreOffice already running for the user (or a second conversion at the same time) would
// otherwise take the request over its pipe, convert it with the user's settings and macros, or
// make this start fail on the profile's lock. Its temporary files go into that folder too, so
// that a start ended at the time limit leaves none in the system's temporary folder.
#include "platform/office.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"

namespace ostl::platform {

namespace {

namespace fs = std::filesystem;

// Read at start from the profile's user layer. Level 3 lets only macros from trusted folders run
// (there are none in a new profile), and macro execution is switched off altogether.
constexpr std::string_view kNoMacros = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="MacroSecurityLevel" oor:op="fuse"><value>3</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="DisableMacrosExecution" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="TrustedAuthors" oor:op="fuse"><value></value></prop></item>
</oor:items>
)";

std::optional<fs::path> suite_program() {
  for (const char* name : {"soffice", "libreoffice"}) {
    if (auto found = core::find_on_path(name)) return found;
  }
  return std::nullopt;
}

// Removes the start's folder (profile, temporary files, staged inputs) whatever happened.
struct StartFolder {
  fs::path folder;
  ~StartFolder() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// LibreOffice reports a document it can't load ("Error: source file could not be loaded") and
// still exits with 0; those lines count as its error output.
std::string error_lines(const core::ProcessResult& ran) {
  std::string errors;
  for (std::string_view text : {std::string_view(ran.err), std::string_view(ran.out)}) {
    while (!text.empty()) {
      const std::size_t nl = text.find('\n');
      const std::string_view line = text.substr(0, nl);
      if (line.starts_with("Error")) errors.append(line).append("\n");
      if (nl == std::string_view::npos) break;
      text.remove_prefix(nl + 1);
    }
  }
  return errors;
}

std::string lower_ext(const fs::path& p) {
  std::string e = p.extension().string();
  for (char& c : e) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return e;
}

}  // namespace

bool office_suite_installed() { return suite_program().has_value(); }

std::expected<std::vector<OfficeResult>, OfficeFailure> convert_office_documents(
    std::span<const fs::path> inputs, std::string_view import_filter, std::string_view mode, const fs::path& out_dir,
    std::chrono::milliseconds time_limit) {
  const std::optional<fs::path> program = suite_program();
  if (!program) return std::unexpected(OfficeFailure{OfficeFailure::Why::Missing, {}});

  auto made = core::files::make_temp_dir("ostrolune-office-");
  if (!made) return std::unexpected(OfficeFailure{OfficeFailure::Why::NotStarted, made.error()});
  const StartFolder start{*made};
  const fs::path profile = start.folder / "profile", tmp = start.folder / "tmp", staged = start.folder / "in";
  std::error_code ec;
  for (const fs::path& dir : {profile / "user", tmp, staged}) {
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(OfficeFailure{OfficeFailure::Why::NotStarted, ec.message()});
  }
  for (const fs::path& dir : {profile, tmp, staged}) fs::permissions(dir, fs::perms::owner_all, ec);
  if (auto written = core::files::create_exclusive(profile / "user" / "registrymodifications.xcu", kNoMacros);
      !written) {
    return std::unexpected(OfficeFailure{OfficeFailure::Why::NotStarted, written.error()});
  }

  core::ProcessSpec spec;
  spec.argv = {program->string(),
               "-env:UserInstallation=" + core::file_uri(profile),
               "--headless",
               "--norestore",
               "--nolockcheck",
               "--infilter=" + std::string(import_filter),
               "--convert-to",
               mode == "txt" ? "txt:Text (encoded):UTF8" : "pdf",
               "--outdir",
               out_dir.string()};
  // Each input is handed over by a numbered link in the private folder: the results can't clash
  // when two inputs share a stem, no file name reads as an option, and the suite's lock files
  // land there rather than beside the user's documents.
  std::vector<fs::path> results;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    const fs::path link = staged / (n + lower_ext(inputs[i]));
    fs::create_symlink(fs::absolute(inputs[i]), link, ec);
    if (ec) return std::unexpected(OfficeFailure{OfficeFailure::Why::NotStarted, ec.message()});
    spec.argv.push_back(link.string());
    results.push_back(out_dir / (n + "." + std::string(mode)));
  }
  spec.env_set["TMPDIR"] = tmp.string();
  spec.timeout = time_limit;
  auto ran = core::run_process(spec);
  if (!ran) return std::unexpected(OfficeFailure{OfficeFailure::Why::NotStarted, ran.error()});

  const std::string errors = error_lines(*ran);
  std::vector<OfficeResult> out;
  for (const fs::path& result : results) {
    if (fs::is_regular_file(result, ec)) out.emplace_back(result);
    else if (ran->timed_out) out.emplace_back(std::unexpected(OfficeFailure{OfficeFailure::Why::TimedOut, {}}));
    else if (ran->exit_code != 0)
      out.emplace_back(std::unexpected(OfficeFailure{OfficeFailure::Why::Failed, blank(ran->err) ? errors : ran->err}));
    else if (!blank(errors)) out.emplace_back(std::unexpected(OfficeFailure{OfficeFailure::Why::Failed, errors}));
    else out.emplace_back(std::unexpected(OfficeFailure{OfficeFailure::Why::NotSaved, {}}));
  }
  return out;
}

}  // namespace ostl::platform
