// The clip transforms: a history item made into a new text, picture or file.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "clipboard/clip_lookup.hpp"
#include "clipboard/clipboard.hpp"
#include "clipboard/text_tools.hpp"
#include "common/services.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "images/images.hpp"
#include "platform/services.hpp"
#include "runner/output_names.hpp"
#include "shell/app.hpp"

namespace ostl::clipboard {

namespace {

namespace fs = std::filesystem;

// Turns Unix seconds into a UTC date and time by integer arithmetic alone, so no time zone or
// locale plays a part. Times before 1970 are clamped to zero, which keeps the divisions below free
// of negative operands. The time is written with dots because Windows file names can't hold
// colons; 0 gives "1970-01-01 00.00.00".
std::string picture_stamp(std::int64_t unix_seconds) {
  std::int64_t t = std::max<std::int64_t>(unix_seconds, 0);
  const std::int64_t days = t / 86400, rem = t % 86400;
  // Civil date from days since 1970-01-01.
  const std::int64_t z = days + 719468;
  // The shifted count starts at 1 March of year 0, which puts the leap day at the end of a year.
  // An era is 400 years, or 146097 days, after which the calendar repeats.
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out of the day of the era before dividing by 365. For 1 January 1970, doe
  // is 135080 and this gives (135080 - 92 + 3 - 0) / 365 = 369.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March as 0, and five of them from March on span 153 days. Day 306 of
  // the year gives mp = 1532 / 153 = 10, then d = 306 - 306 + 1 = 1 and m = 1, so 1 January.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year that began the year before, so they add
  // one: 369 + 1600 + 1 = 1970.
  const std::int64_t y = yoe + era * 400 + (m <= 2);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld.%02lld.%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(rem / 3600),
                static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
  return buf;
}

// Encodes first, writes the bytes under a temporary name, and only then publishes the file under
// its dated name, so the final name doesn't appear before the content is written. Only "jpg"
// selects JPEG; any other extension is encoded as PNG. The path returned is the one really used,
// which may carry a number.
std::expected<fs::path, std::string> save_picture_named(shell::App& app, const RgbaPicture& picture,
                                                        const fs::path& folder, std::string_view ext) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  std::expected<std::string, std::string> bytes = std::unexpected(std::string());
  if (ext == "jpg") {
    bytes = images::encode_jpeg(images::to_rgb8_flat(picture), 90);
  } else {
    bytes = images::encode_png(picture);
  }
  auto unsaved = [](const std::string& why) { return std::unexpected("Couldn't save the picture: " + why); };
  if (!bytes) return unsaved(bytes.error());
  const std::string stamp = picture_stamp(app.clock().now_unix());
  const fs::path tmp = core::files::temp_sibling(folder / ("Picture." + std::string(ext)));
  // A JPEG file that can't be created answers the system's text alone; a PNG's every failure is
  // a picture not saved.
  if (auto w = core::files::create_exclusive(tmp, *bytes); !w)
    return ext == "jpg" ? std::unexpected(w.error().text) : unsaved(w.error().text);
  // A name that something else took meanwhile moves on to the next number; nothing is replaced.
  const fs::path wanted = folder / core::path_from_utf8("Picture " + stamp + "." + std::string(ext));
  // The callback supplies the candidate name for each attempt, numbered from the wanted one.
  auto published = core::files::publish(tmp, [&](int n) { return runner::numbered_path(wanted, n); });
  if (!published) return unsaved(published.error());
  return published;
}

// Only the width is measured, so a tall picture up to 1280 wide passes unchanged. The height keeps
// the proportion, rounded half up: 1920x1080 becomes 1280x720. A very flat picture, such as
// 10000x2, would round to height 0 and is held at 1.
RgbaPicture shrink_picture(RgbaPicture picture) {
  if (picture.width <= 1280) return picture;
  const double h = std::floor(static_cast<double>(picture.height) * 1280.0 / picture.width + 0.5);
  return images::resize_picture(std::move(picture), 1280, static_cast<std::uint32_t>(std::max(1.0, h)));
}

// Cuts after the last separator of either kind. A path without one is kept whole, and one that
// ends in a separator gives an empty name.
std::vector<std::string> file_names_of(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    const std::size_t cut = p.find_last_of("\\/");
    out.push_back(cut == std::string::npos ? p : p.substr(cut + 1));
  }
  return out;
}

// The line break goes between parts only, so one path gives a single line without a trailing
// break.
std::string join_lines(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "\r\n" : "") + parts[i];
  return out;
}

// Only builds the path; save_picture_named creates the folder when a file is really written.
std::expected<fs::path, std::string> pasted_folder(shell::App& app) {
  auto& paths = app.platform().paths;
  if (!paths) return std::unexpected(std::string("unknown path"));
  auto data = paths->local_data_dir();
  if (!data) return std::unexpected(data.error());
  return *data / "pasted";
}

std::expected<fs::path, std::string> pictures_folder(shell::App& app) {
  auto& paths = app.platform().paths;
  if (!paths) return std::unexpected(std::string("unknown path"));
  auto pictures = paths->pictures_dir();
  if (!pictures) return std::unexpected(pictures.error());
  return *pictures / "Ostrolune";
}

}  // namespace

// Runs in three stages: copy the clip out of the shared state, compute a Capture from it, then
// write that to the clipboard and the history. Returning an error before the last stage leaves
// both untouched. The string on success is a message: "Done", or where the picture was saved.
std::expected<std::string, std::string> clip_transform_worker(shell::App& app, std::uint64_t id,
                                                              const std::string& action, bool paste) {
  Clip clip;
  std::optional<fs::path> picture_path;
  {
    // The state is locked only while the clip and its picture path are copied out, so decoding,
    // text recognition and file writing below don't hold it. The item may change or go meanwhile;
    // the copy is what gets transformed.
    auto state = clips(app).lock();
    auto found = find_clip(*state, id);
    if (!found) return std::unexpected(std::string(kClipGone));
    clip = std::move(*found);
    picture_path = clip_picture_path(state->folder, clip);
  }
  // Both folders are resolved before the kind of clip is looked at, so a failure here ends a text
  // transform as well.
  auto pasted = pasted_folder(app);
  if (!pasted) return std::unexpected(pasted.error());
  auto pictures = pictures_folder(app);
  if (!pictures) return std::unexpected(pictures.error());

  std::optional<Capture> result;
  if (clip.kind == "files") {
    std::vector<std::string> shown;
    for (const auto& f : clip.files) shown.push_back(shown_path_text(f));
    if (action == "paths") result = TextCapture{join_lines(shown)};
    else if (action == "names") result = TextCapture{join_lines(file_names_of(shown))};
    else return std::unexpected("Unknown option: " + action);
  } else if (clip.kind == "image") {
    static const char* const kActions[] = {"ocr", "png", "jpg", "save", "shrink"};
    // Checking the action before opening the file means the last branch below can only be
    // "shrink". A new action has to be added both to the list and to the branches.
    if (std::find(std::begin(kActions), std::end(kActions), action) == std::end(kActions))
      return std::unexpected("Unknown option: " + action);
    if (!picture_path) return std::unexpected(std::string(kPictureMissing));
    auto picture = open_picture_rgba(*picture_path);
    if (!picture) return std::unexpected(picture.error());
    if (action == "ocr") {
      auto text = images::recognize_text(*picture);
      if (!text) return std::unexpected(text.error());
      result = TextCapture{std::move(*text)};
    } else if (action == "png" || action == "jpg") {
      auto file = save_picture_named(app, *picture, *pasted, action);
      if (!file) return std::unexpected(file.error());
      result = FilesCapture{{core::path_to_utf8(*file)}};
    } else if (action == "save") {
      auto file = save_picture_named(app, *picture, *pictures, "png");
      if (!file) return std::unexpected(file.error());
      // Saving ends here: the clipboard and the history stay as they are, and the paste flag has
      // no effect.
      return "Saved to " + core::path_to_utf8(*file);
    } else {
      result = shrink_picture(std::move(*picture));
    }
  } else {
    // Clips of any other kind are treated as text, and text_tool judges whether the action is
    // known.
    auto text = text_tool(action, clip.text);
    if (!text) return std::unexpected(text.error());
    result = TextCapture{std::move(*text)};
  }

  auto* cb = app.platform().clipboard.get();
  if (!cb) return std::unexpected(std::string(platform::kClipboardUnsupportedText));
  WindowHandle target = 0;
  {
    // The gate is taken before the state lock and held until the history is updated, so no other
    // writer that takes the gate can come between the write and the reading of its sequence
    // number. Keep that order of locks.
    auto gate = lock_clipboard_writes(app);
    std::expected<void, std::string> w;
    if (auto* text = std::get_if<TextCapture>(&*result)) w = cb->write_text(text->text);
    else if (auto* files = std::get_if<FilesCapture>(&*result)) w = cb->write_files(paths_from_strings(files->files));
    else w = write_picture_to_clipboard(app, std::get<RgbaPicture>(*result));
    if (!w) return std::unexpected(w.error());
    auto state = clips(app).lock();
    // Records the sequence number the clipboard has after this write. The history entry is added
    // directly below instead, and that call moves the result out, so nothing may read it
    // afterwards.
    state->ignore_seq = cb->sequence();
    (void)history_add_capture(*state, std::move(*result), std::string(common::kProductName), now_seconds(app));
    // Copied out under the lock because the paste happens after both locks are released.
    target = state->target;
  }
  if (paste) {
    // The gallery is hidden before the keys are sent to the target window.
    gallery_hide_now(app);
    paste_with_keys(app, target);
  }
  return std::string("Done");
}

}  // namespace ostl::clipboard
