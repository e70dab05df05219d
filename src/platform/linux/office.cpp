// LibreOffice, headless, once per document. Each start gets a profile folder of its own: a
// LibreOffice already running for the user (or a second conversion at the same time) would
// otherwise take the request over its pipe, convert it with the user's settings and macros, or
// make this start fail on the profile's lock.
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

// Removes the profile folder when the conversion is over, whatever happened.
struct Profile {
  fs::path folder;
  ~Profile() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// LibreOffice reports a document it can't load on standard output ("Error: source file could not
// be loaded") and still exits with 0; those lines count as its error output.
std::string error_output(const core::ProcessResult& ran) {
  if (!blank(ran.err)) return ran.err;
  std::string errors;
  std::string_view out = ran.out;
  while (!out.empty()) {
    const std::size_t nl = out.find('\n');
    const std::string_view line = out.substr(0, nl);
    if (line.starts_with("Error")) errors.append(line).append("\n");
    if (nl == std::string_view::npos) break;
    out.remove_prefix(nl + 1);
  }
  return errors;
}

}  // namespace

std::expected<fs::path, OfficeFailure> convert_office_document(const fs::path& input, std::string_view mode,
                                                               const fs::path& out_dir,
                                                               std::chrono::milliseconds time_limit) {
  const std::optional<fs::path> program = suite_program();
  if (!program) return std::unexpected(OfficeFailure{OfficeFailure::Why::Missing, {}});

  auto made = core::files::make_temp_dir("ostrolune-office-profile-");
  if (!made) return std::unexpected(OfficeFailure{OfficeFailure::Why::NotStarted, made.error()});
  const Profile profile{*made};
  std::error_code ec;
  fs::create_directories(profile.folder / "user", ec);
  if (ec) return std::unexpected(OfficeFailure{OfficeFailure::Why::NotStarted, ec.message()});
  if (auto written = core::files::create_exclusive(profile.folder / "user" / "registrymodifications.xcu", kNoMacros);
      !written) {
    return std::unexpected(OfficeFailure{OfficeFailure::Why::NotStarted, written.error()});
  }

  core::ProcessSpec spec;
  spec.argv = {program->string(),
               "-env:UserInstallation=" + core::file_uri(profile.folder),
               "--headless",
               "--norestore",
               "--nolockcheck",
               "--convert-to",
               mode == "txt" ? "txt:Text (encoded):UTF8" : "pdf",
               "--outdir",
               out_dir.string(),
               // An absolute path, so that no file name reads as an option.
               fs::absolute(input).string()};
  spec.timeout = time_limit;
  auto ran = core::run_process(spec);
  if (!ran) return std::unexpected(OfficeFailure{OfficeFailure::Why::NotStarted, ran.error()});
  if (ran->timed_out) return std::unexpected(OfficeFailure{OfficeFailure::Why::TimedOut, {}});

  std::optional<fs::path> result;
  for (const fs::directory_entry& e : fs::directory_iterator(out_dir, ec)) {
    if (e.is_regular_file(ec)) result = e.path();
  }
  if (ran->exit_code != 0 || !result) {
    std::string text = error_output(*ran);
    if (ran->exit_code == 0 && blank(text)) return std::unexpected(OfficeFailure{OfficeFailure::Why::NotSaved, {}});
    return std::unexpected(OfficeFailure{OfficeFailure::Why::Failed, std::move(text)});
  }
  return *result;
}

}  // namespace ostl::platform
