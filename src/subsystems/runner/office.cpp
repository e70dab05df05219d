#include "runner/office.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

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

constexpr char kNotThatKind[] = "{}: this isn't {}";

// What a file of an extension must be inside, checked before the suite sees it: the suite would
// otherwise read any bytes as plain text and make a PDF of them.
enum class Container { Ooxml, Odf, Ole, Rtf };

struct OfficeType {
  std::string_view extension;
  Word app;
  bool to_text;  // false: skipped in mode "txt"
  Container container;
  std::string_view odf_mimetype;  // for Container::Odf
  std::string_view import_filter;  // the suite's filter for files of this extension
  std::string_view kind;  // "this isn't {}"
};

constexpr OfficeType kTypes[] = {
    {"doc", Word::OfficeText, true, Container::Ole, {}, "MS Word 97", "a Word document"},
    {"docx", Word::OfficeText, true, Container::Ooxml, {}, "MS Word 2007 XML", "a Word document"},
    {"docm", Word::OfficeText, true, Container::Ooxml, {}, "MS Word 2007 XML VBA", "a Word document"},
    {"rtf", Word::OfficeText, true, Container::Rtf, {}, "Rich Text Format", "an RTF document"},
    {"odt", Word::OfficeText, true, Container::Odf, "application/vnd.oasis.opendocument.text", "writer8",
     "an OpenDocument text"},
    {"ppt", Word::OfficeSlides, false, Container::Ole, {}, "MS PowerPoint 97", "a PowerPoint presentation"},
    {"pptx", Word::OfficeSlides, false, Container::Ooxml, {}, "Impress MS PowerPoint 2007 XML",
     "a PowerPoint presentation"},
    {"pptm", Word::OfficeSlides, false, Container::Ooxml, {}, "Impress MS PowerPoint 2007 XML VBA",
     "a PowerPoint presentation"},
    {"odp", Word::OfficeSlides, false, Container::Odf, "application/vnd.oasis.opendocument.presentation", "impress8",
     "an OpenDocument presentation"},
    {"xls", Word::OfficeSheets, false, Container::Ole, {}, "MS Excel 97", "an Excel workbook"},
    {"xlsx", Word::OfficeSheets, false, Container::Ooxml, {}, "Calc MS Excel 2007 XML", "an Excel workbook"},
    {"xlsm", Word::OfficeSheets, false, Container::Ooxml, {}, "Calc MS Excel 2007 VBA XML", "an Excel workbook"},
    {"ods", Word::OfficeSheets, false, Container::Odf, "application/vnd.oasis.opendocument.spreadsheet", "calc8",
     "an OpenDocument spreadsheet"},
};

const OfficeType* type_for(const fs::path& path) {
  const std::optional<std::string> ext = lower_extension(path);
  if (!ext || ext->empty()) return nullptr;
  for (const OfficeType& t : kTypes)
    if (t.extension == *ext) return &t;
  return nullptr;
}

std::string leading_bytes(const fs::path& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  out.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
  return out;
}

// A ZIP package holding `entry`; with `mimetype`, that entry must begin with it.
bool zip_holds(const fs::path& path, const char* entry, std::string_view mimetype = {}) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return false;
  bool ok = zip_name_locate(z, entry, 0) >= 0;
  if (ok && !mimetype.empty()) {
    ok = false;
    if (zip_file_t* f = zip_fopen(z, entry, 0)) {
      std::array<char, 128> buf{};
      const zip_int64_t n = zip_fread(f, buf.data(), buf.size());
      ok = n > 0 && std::string_view(buf.data(), static_cast<std::size_t>(n)).starts_with(mimetype);
      zip_fclose(f);
    }
  }
  zip_discard(z);
  return ok;
}

bool container_matches(const fs::path& path, const OfficeType& type) {
  switch (type.container) {
    case Container::Ole: return leading_bytes(path, 8) == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    case Container::Rtf: return leading_bytes(path, 5) == "{\\rtf";
    case Container::Ooxml: return leading_bytes(path, 2) == "PK" && zip_holds(path, "[Content_Types].xml");
    case Container::Odf: return leading_bytes(path, 2) == "PK" && zip_holds(path, "mimetype", type.odf_mimetype);
  }
  return false;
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

// The private folder the suite writes into, removed with whatever is left in it.
struct OutFolder {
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
  return publish_converted(tmp, input, mode);
}

struct Item {
  std::size_t order;  // place in the selection
  fs::path input;
  const OfficeType* type;
};

// What each file of the run came to, by its place in the selection.
struct Outcomes {
  std::map<std::size_t, fs::path> made;
  std::map<std::size_t, std::string> failed;
};

}  // namespace

Outcome office_convert(std::span<const fs::path> paths, std::string_view mode, const OfficeOptions& options) {
  const bool text_mode = mode == "txt";
  const std::string_view suite = platform::platform_word(Word::OfficeSuite);
  Outcomes done;

  // The files of each import filter go to one start of the suite, in selection order; a file that
  // isn't what its name says is refused here.
  std::vector<std::pair<std::string_view, std::vector<Item>>> batches;
  bool suite_checked = false;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const OfficeType* type = type_for(paths[i]);
    if (!type || (text_mode && !type->to_text)) continue;
    // Without the suite the first file it would take ends the run, whatever the files hold.
    if (!suite_checked && !platform::office_suite_installed())
      return std::unexpected(
          fmt::format(fmt::runtime(platform::platform_word(Word::OfficeMissing)), platform::platform_word(type->app)));
    suite_checked = true;
    if (!container_matches(paths[i], *type)) {
      done.failed[i] = fmt::format(kNotThatKind, file_name_text(paths[i]).value_or(""), type->kind);
      continue;
    }
    auto at = std::find_if(batches.begin(), batches.end(), [&](const auto& b) { return b.first == type->import_filter; });
    if (at == batches.end()) {
      batches.emplace_back(type->import_filter, std::vector<Item>{});
      at = std::prev(batches.end());
    }
    at->second.push_back(Item{i, paths[i], type});
  }

  for (auto& [filter, pending] : batches) {
    while (!pending.empty()) {
      auto dir = core::files::make_temp_dir("ostrolune-office-out-");
      if (!dir) {
        for (const Item& it : pending)
          done.failed[it.order] = fmt::format(msg::kFileFailure, file_name_text(it.input).value_or(""), dir.error());
        break;
      }
      const OutFolder out{*dir};
      std::vector<fs::path> inputs;
      for (const Item& it : pending) inputs.push_back(it.input);
      // Each file has the whole limit; a start that passes it is ended.
      const auto limit = options.time_limit * static_cast<long>(inputs.size());
      auto converted = platform::convert_office_documents(inputs, filter, mode, out.folder, limit);
      if (!converted) {
        const OfficeFailure& f = converted.error();
        if (f.why == OfficeFailure::Why::Missing) {
          // The sentence may name the application; the files already made stay and are not reported.
          return std::unexpected(
              fmt::format(fmt::runtime(platform::platform_word(Word::OfficeMissing)), platform::platform_word(pending.front().type->app)));
        }
        for (const Item& it : pending)
          done.failed[it.order] = fmt::format(msg::kFileFailure, file_name_text(it.input).value_or(""),
                                              fmt::format(msg::kCouldntStartOffice, suite, f.text));
        break;
      }
      std::vector<Item> again;
      bool stopped_on_one = false;
      for (std::size_t k = 0; k < pending.size(); ++k) {
        const Item& it = pending[k];
        const std::string name = file_name_text(it.input).value_or("");
        const std::string_view app_name = platform::platform_word(it.type->app);
        const platform::OfficeResult& r = (*converted)[k];
        if (r) {
          auto published = publish_result(*r, it.input, mode);
          if (published) done.made[it.order] = *published;
          else done.failed[it.order] = fmt::format(msg::kFileFailure, name, published.error());
          continue;
        }
        switch (r.error().why) {
          case OfficeFailure::Why::TimedOut:
            // The suite was stopped on the first file it hadn't made; the files after it get
            // a start of their own.
            if (!stopped_on_one) {
              stopped_on_one = true;
              done.failed[it.order] = fmt::format(msg::kOfficeTookTooLong, suite, name);
            } else {
              again.push_back(it);
            }
            break;
          case OfficeFailure::Why::NotSaved: done.failed[it.order] = fmt::format(msg::kOfficeDidntSave, app_name, name); break;
          default:
            done.failed[it.order] =
                fmt::format(msg::kFileFailure, name, first_nonblank_line(core::text::repair_utf8(r.error().text)));
            break;
        }
      }
      pending = std::move(again);
    }
  }

  std::vector<fs::path> made;
  for (auto& [order, path] : done.made) made.push_back(std::move(path));
  std::vector<std::string> failures;
  for (auto& [order, text] : done.failed) failures.push_back(std::move(text));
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
