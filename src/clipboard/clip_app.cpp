// The commands of the clipboard history and the saved items, the paste stack, the clip
// transforms, saving clips to the saved items and the gallery window's operations.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

#include "clipboard/clipboard.hpp"
#include "clipboard/snippets.hpp"
#include "clipboard/text_tools.hpp"
#include "common/commands.hpp"
#include "common/services.hpp"
#include "common/settings.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "images/images.hpp"
#include "platform/services.hpp"
#include "runner/savings.hpp"
#include "shell/app.hpp"

namespace ostl::clipboard {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using common::Answer;
using common::Args;
using common::Context;
using Json = nlohmann::ordered_json;

constexpr const char* kClipGone = "That clip is gone";
constexpr const char* kCopyGone = "That copy is gone";
constexpr const char* kItemGone = "That item is gone";
constexpr const char* kPictureMissing = "Picture is missing";
// The notice sent by clip_stack_start spells out the same keys, so the two have to change
// together.
constexpr const char* kPasteStackKey = "alt+shift+v";

// A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
std::uint64_t now_seconds(shell::App& app) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(app.clock().now_unix(), 0));
}

// load_clipboard puts both states in place and has to run before anything here asks for them.
shell::Guarded<ClipState>& clips(shell::App& app) { return app.states().get<ClipState>(); }
shell::Guarded<Snippets>& saved(shell::App& app) { return app.states().get<Snippets>(); }

// Returns a copy, so the caller can go on using the clip after it has released the ClipState lock.
std::optional<Clip> find_clip(const ClipState& s, std::uint64_t id) {
  for (const auto& c : s.items) {
    if (c.id == id) return c;
  }
  return std::nullopt;
}

Answer done(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

// Yields 0 when the platform has no input service.
WindowHandle foreground(shell::App& app) {
  auto* input = app.platform().input.get();
  return input ? input->foreground_window() : 0;
}

// clip_copy's steps under the gate and the ClipState lock: write, mark, move to the top.
std::expected<WindowHandle, std::string> copy_clip(shell::App& app, std::uint64_t id) {
  // The gate is taken before the ClipState lock, as in clip_transform_worker; the opposite order
  // in one of them could deadlock the two.
  auto gate = lock_clipboard_writes(app);
  auto state = clips(app).lock();
  auto clip = find_clip(*state, id);
  if (!clip) return std::unexpected(std::string(kClipGone));
  if (auto w = write_clip_to_clipboard(app, *clip, clip_picture_path(state->folder, *clip)); !w)
    return std::unexpected(w.error());
  // Read right after the write and still under the gate, so the number recorded belongs to this
  // write and not to a later one through the gate.
  if (auto* cb = app.platform().clipboard.get()) state->ignore_seq = cb->sequence();
  // An error here leaves the clip on the clipboard, but the caller sees a failure and clip_paste
  // does not go on to paste.
  if (auto saved = history_touch(*state, id, now_seconds(app)); !saved) return std::unexpected(saved.error());
  return state->target;
}

void set_paste_stack_shortcut(shell::App& app, bool on) {
  auto& hotkeys = app.platform().hotkeys;
  auto key = platform::parse_hotkey(kPasteStackKey);
  if (!hotkeys || !key) return;
  (void)(on ? hotkeys->register_key(*key) : hotkeys->unregister_key(*key));
}

// ---- transforms ----

std::string picture_stamp(std::int64_t unix_seconds) {
  // Gives the time as "YYYY-MM-DD hh.mm.ss" in UTC, with no time zone applied. Dots stand between
  // the time parts because Windows file names can't hold colons. Times before 1970 count as 0.
  std::int64_t t = std::max<std::int64_t>(unix_seconds, 0);
  const std::int64_t days = t / 86400, rem = t % 86400;
  // Civil date from days since 1970-01-01.
  const std::int64_t z = days + 719468;
  // The added 719468 makes day 0 fall on 1 March of year 0, and an era is 400 years of 146097
  // days. Starting years in March puts the leap day last, so the month arithmetic needs no
  // leap-year case.
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  // The year within the era, 0 to 399, after the leap days have been taken out of the day count.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March as 0, so 10 and 11 are January and February, which belong to the
  // next calendar year; hence the extra 1 in y. For 86400 seconds, day 1, doe is 135081, yoe 369,
  // doy 307 and mp 10, which gives d = 2, m = 1 and y = 369 + 1600 + 1 = 1970.
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld.%02lld.%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(rem / 3600),
                static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
  return buf;
}

// Encodes the picture, writes it whole to a temporary sibling and only then publishes it under a
// stamped name, so the final name does not show a half-written file. Returns the published path.
// Any ext but "jpg" is encoded as PNG while the name still carries ext, so pass only "png" or
// "jpg".
std::expected<fs::path, std::string> save_picture_named(shell::App& app, const RgbaPicture& picture,
                                                        const fs::path& folder, std::string_view ext) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  // The starting error is a placeholder; both branches below overwrite it.
  std::expected<std::string, std::string> bytes = std::unexpected(std::string());
  if (ext == "jpg") {
    bytes = images::encode_jpeg(images::to_rgb8_flat(picture), 90);
  } else {
    bytes = images::encode_png(picture);
  }
  if (!bytes) return std::unexpected("Couldn't save the picture: " + bytes.error());
  const std::string stamp = picture_stamp(app.clock().now_unix());
  const fs::path tmp = core::files::temp_sibling(folder / ("Picture." + std::string(ext)));
  if (auto w = core::files::create_exclusive(tmp, *bytes); !w) return std::unexpected(w.error());
  // A name that something else took meanwhile moves on to the next number; nothing is replaced.
  return core::files::publish(tmp, [&](int n) {
    // The stamp is exact to the second, so two saves within one second want the same name. n = 0
    // has no number and n = 1 gives "(2)", so the second picture is numbered 2.
    return folder / (n == 0 ? "Picture " + stamp + "." + std::string(ext)
                            : "Picture " + stamp + " (" + std::to_string(n + 1) + ")." + std::string(ext));
  });
}

// Narrows to 1280 pixels and keeps the proportions; a picture that is already that narrow comes
// back as it is. The height is rounded half up: 2560 x 1441 gives 720.5, so 721. It is kept at 1
// or more: 4000 x 1 gives 0.32, which would round to 0.
RgbaPicture shrink_picture(RgbaPicture picture) {
  if (picture.width <= 1280) return picture;
  const double h = std::floor(static_cast<double>(picture.height) * 1280.0 / picture.width + 0.5);
  return images::resize_picture(std::move(picture), 1280, static_cast<std::uint32_t>(std::max(1.0, h)));
}

// Cuts after the last slash of either kind, so Windows and POSIX paths both work. A path without a
// slash is kept whole, and one that ends in a slash gives an empty name.
std::vector<std::string> file_names_of(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    const std::size_t cut = p.find_last_of("\\/");
    out.push_back(cut == std::string::npos ? p : p.substr(cut + 1));
  }
  return out;
}

// The break goes before each part but the first, so the text does not end in one; an empty list
// gives an empty string.
std::string join_lines(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "\r\n" : "") + parts[i];
  return out;
}

// Only works out the path; save_picture_named creates the folder when a picture is written. The
// same holds for pictures_folder.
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

// Runs one action on a history clip and puts the result on the clipboard and into the history. The
// clip is copied out first, so decoding, text recognition and encoding run without the ClipState
// lock. The type held in result later decides how it is written. "save" is the exception: it
// writes a file and returns early, leaving the clipboard and the history alone.
std::expected<std::string, std::string> clip_transform_worker(shell::App& app, std::uint64_t id,
                                                              const std::string& action, bool paste) {
  Clip clip;
  std::optional<fs::path> picture_path;
  {
    auto state = clips(app).lock();
    auto found = find_clip(*state, id);
    if (!found) return std::unexpected(std::string(kClipGone));
    clip = std::move(*found);
    picture_path = clip_picture_path(state->folder, clip);
  }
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
    // Checked before the picture is opened, so an unknown action costs no decoding. It also means
    // that the last else below can only be "shrink"; a new action needs both an entry in the list
    // and a branch.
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
      // The clipboard gets the path of the file and not its pixels, so the file has to stay in the
      // pasted folder after this returns.
      result = FilesCapture{{core::path_to_utf8(*file)}};
    } else if (action == "save") {
      auto file = save_picture_named(app, *picture, *pictures, "png");
      if (!file) return std::unexpected(file.error());
      return "Saved to " + core::path_to_utf8(*file);
    } else {
      result = shrink_picture(std::move(*picture));
    }
  } else {
    // Every kind other than "files" and "image" ends up here and is treated as text.
    auto text = text_tool(action, clip.text);
    if (!text) return std::unexpected(text.error());
    result = TextCapture{std::move(*text)};
  }

  auto* cb = app.platform().clipboard.get();
  if (!cb) return std::unexpected(std::string(platform::kClipboardUnsupportedText));
  WindowHandle target = 0;
  {
    // Held over the write, the sequence read and the history entry, so no other write through the
    // gate can come between them. ClipState is locked only after the write, which keeps the order
    // gate first, state second.
    auto gate = lock_clipboard_writes(app);
    std::expected<void, std::string> w;
    if (auto* text = std::get_if<TextCapture>(&*result)) w = cb->write_text(text->text);
    else if (auto* files = std::get_if<FilesCapture>(&*result)) w = cb->write_files(paths_from_strings(files->files));
    else w = write_picture_to_clipboard(app, std::get<RgbaPicture>(*result));
    if (!w) return std::unexpected(w.error());
    auto state = clips(app).lock();
    // Records the write as the program's own, since the result is added to the history directly
    // below, under the product's name.
    state->ignore_seq = cb->sequence();
    (void)history_add_capture(*state, std::move(*result), std::string(common::kProductName), now_seconds(app));
    target = state->target;
  }
  // By now the gate and the lock are released. The window is hidden at once, because the animated
  // hide would still be sliding on its own thread while the keys are sent.
  if (paste) {
    gallery_hide_now(app);
    paste_with_keys(app, target);
  }
  return std::string("Done");
}

// ---- the gallery window ----

double round_half_away(double v) { return std::isnan(v) ? 0.0 : std::round(v); }
// Rounds halves away from zero (2.5 gives 3, -2.5 gives -3), turns NaN into 0 and clamps to the
// 32-bit range. The clamp matters to slide_frames, whose cast to int32 would be undefined for a
// larger value.
double position_of(double v) {
  v = round_half_away(v);
  return std::clamp(v, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                    static_cast<double>(std::numeric_limits<std::int32_t>::max()));
}

// Moves the window through twelve frames with a 14 ms sleep after each, about 168 ms in all. It
// blocks for that time, which is why start_slide gives it a thread. Only y changes.
void slide(shell::Window* w, double x, double from, double to, bool hide_after, shell::App& app) {
  const double rx = position_of(x);
  for (std::int32_t y : slide_frames(from, to)) {
    (void)w->set_position({rx, static_cast<double>(y)});
    app.clock().sleep_for(14ms);
  }
  if (hide_after) (void)w->hide();
}

// The thread is detached and nothing waits for it, so app and w have to stay valid until the last
// frame and the final hide are done.
void start_slide(shell::App& app, shell::Window* w, double x, double from, double to, bool hide_after) {
  try {
    core::spawn_thread("", [&app, w, x, from, to, hide_after] { slide(w, x, from, to, hide_after, app); }).detach();
  } catch (const std::exception&) {
  }
}

}  // namespace

// Works out a cubic ease-out: frames are evenly spaced in time, but the steps shrink towards the
// end. `from` itself is left out, as the window is already there, and the last frame has t = 0 and
// so lands on `to`, rounded. From 0 to 100 the first frame is 23 (1 - (11/12)^3 = 0.2297), the
// sixth is 88 (87.5 rounded) and the twelfth is 100.
std::array<std::int32_t, 12> slide_frames(double from, double to) {
  std::array<std::int32_t, 12> out{};
  for (int i = 1; i <= 12; ++i) {
    const double t = 1.0 - static_cast<double>(i) / 12.0;
    const double p = 1.0 - t * t * t;
    out[static_cast<std::size_t>(i - 1)] = static_cast<std::int32_t>(position_of(from + p * (to - from)));
  }
  return out;
}

// Slides a visible gallery out; otherwise places it above the top edge of a monitor, shows it and
// slides it down. Opening also records the window to paste into later, which copy_clip,
// clip_transform_worker and saved_paste read.
void gallery_toggle(shell::App& app) {
  shell::Window* w = app.window("gallery");
  if (!w) return;
  if (w->is_visible()) {
    gallery_hide_animated(app);
    return;
  }
  // Has to be read before the gallery is shown and takes the focus; later the window in front
  // would be the gallery itself, and pastes would be aimed at it.
  const WindowHandle front = foreground(app);
  clips(app).lock()->target = front;
  auto monitor = app.monitor_at(app.cursor());
  // When the cursor is on no known monitor, the one at the window's present position is used; with
  // neither, the gallery stays hidden.
  if (!monitor) monitor = app.monitor_at(w->position());
  if (!monitor) return;
  const double s = monitor->scale_factor, W = monitor->size.width;
  const double end_y = monitor->position.y + 10 * s;
  // At scale 1 on a monitor whose top is 0, end_y is 10 and start_y is 10 - 300 - 20 = -310. The
  // 300-high window then ends at -10, out of sight above the edge.
  const double start_y = end_y - 300 * s - 20;
  (void)w->set_position({position_of(monitor->position.x), position_of(start_y)});
  // The width is 1600 scaled pixels or 94% of the monitor, whichever is less. At scale 1 a
  // 1920-wide monitor gives 1600 (94% would be 1804.8), and a 1366-wide one gives 1284.04, rounded
  // to 1284.
  const double width = std::min(1600 * s, 0.94 * W), height = 300 * s;
  (void)w->set_size({std::max(0.0, round_half_away(width)), std::max(0.0, round_half_away(height))});
  // The width is read back because the window may not have taken the exact size asked for;
  // centring needs the real one. A reading of 0 or less falls back to the requested width.
  double read_w = w->size().width;
  if (read_w <= 0) read_w = width;
  // Centres the window: 1600 on a 1920-wide monitor starts 160 from its left edge. The maximum
  // with 0 keeps the left edge on the monitor when the window is wider than it.
  const double x = monitor->position.x + std::max((W - read_w) * 0.5, 0.0);
  (void)w->set_position({position_of(x), position_of(start_y)});
  (void)w->show();
  (void)w->set_always_on_top(true);
  (void)w->set_focus();
  app.emit_to("gallery", "gallery-open", nullptr);
  app.emit_to("main", "key-used", "gallery");
  start_slide(app, w, x, start_y, end_y, false);
}

// Slides up from where the window is now by its own height plus 20, then hides it. From y = 10
// with height 300 it ends at -310, the point gallery_toggle starts from at scale 1. An absent or
// hidden gallery is left alone.
void gallery_hide_animated(shell::App& app) {
  shell::Window* w = app.window("gallery");
  if (!w || !w->is_visible()) return;
  const auto pos = w->position();
  const double h = w->size().height;
  start_slide(app, w, pos.x, pos.y, pos.y - h - 20, true);
}

void gallery_hide_now(shell::App& app) {
  if (shell::Window* w = app.window("gallery")) (void)w->hide();
}

void gallery_drag_start(shell::App& app, const std::vector<fs::path>& files) {
  if (!app.window("gallery")) return;
  // Every file in its final form, or no drag at all.
  std::vector<fs::path> resolved;
  for (const auto& f : files) {
    std::error_code ec;
    // canonical fails for a path that does not exist, so one missing file calls off the whole
    // drag.
    fs::path real = fs::canonical(f, ec);
    if (ec) return;
    resolved.push_back(std::move(real));
  }
  (void)app.host().start_files_drag("gallery", resolved);
}

// ---- the paste stack ----

void paste_stack_next(shell::App& app) {
  // Presses are handled one at a time, so a quick second press can't write its item between the
  // first one's write and its paste.
  auto turn = app.states().get<PasteStackTurn>().lock();
  // The clip and its picture path are copied out, so ClipState is free during the write and the
  // paste. An id left unset means that the stack was empty, which is a different case from a clip
  // that is gone.
  Clip clip;
  std::optional<fs::path> picture;
  bool last = false;
  std::optional<std::uint64_t> id;
  {
    auto state = clips(app).lock();
    if (!state->stack.empty()) {
      id = state->stack.front();
      state->stack.pop_front();
      last = state->stack.empty();
      auto found = find_clip(*state, *id);
      // A clip that has left the history uses up this press without pasting. If it was the last
      // one, the next press finds the stack empty and releases the key.
      if (!found) return;
      clip = std::move(*found);
      picture = clip_picture_path(state->folder, clip);
    }
  }
  if (!id) {
    set_paste_stack_shortcut(app, false);
    return;
  }
  auto w = own_clipboard_write(app, [&] { return write_clip_to_clipboard(app, clip, picture); });
  if (!w) return;
  // Pastes into the window in front at this moment, not the target recorded by the gallery, so
  // each item of a stack can go to a different window.
  paste_with_keys(app, foreground(app));
  if (last) {
    set_paste_stack_shortcut(app, false);
    common::notify(app, "Paste stack finished.");
  }
}

// A thread of its own keeps the caller from blocking, as paste_stack_next waits for its turn while
// an earlier press is being handled.
void start_paste_stack_press(shell::App& app) {
  try {
    core::spawn_thread("", [&app] { paste_stack_next(app); }).detach();
  } catch (const std::exception&) {
  }
}

// ---- saving clips ----

std::expected<std::string, std::string> save_clip_to_saved(shell::App& app, std::uint64_t id, bool automatic) {
  // Returns the notice to show, or an empty string when an automatic save was skipped. The
  // ClipState lock is released before the Snippets lock is taken, so the two are not held together
  // here.
  Clip clip;
  std::optional<fs::path> picture;
  {
    auto state = clips(app).lock();
    auto found = find_clip(*state, id);
    if (!found) return std::unexpected(std::string(kCopyGone));
    clip = std::move(*found);
    picture = clip_picture_path(state->folder, clip);
  }
  std::expected<std::string, std::string> result;
  {
    auto s = saved(app).lock();
    if (clip.kind == "text") {
      // Only automatic saves are filtered: blank text, or text that a saved note already holds, is
      // passed over. With automatic false a duplicate goes on to snippet_put_text like any other
      // text.
      const bool skip = automatic && (core::text::all_white(clip.text) ||
                                      std::any_of(s->items.begin(), s->items.end(), [&](const Snippet& x) {
                                        return x.kind == "text" && x.text == clip.text;
                                      }));
      if (skip) {
        result = std::string();
      } else if (auto put = snippet_put_text(*s, std::nullopt, "", clip.text); put) {
        result = std::string("Saved as a note");
      } else {
        result = std::unexpected(put.error());
      }
    } else if (clip.kind == "image") {
      if (!picture) {
        result = std::unexpected(std::string(kPictureMissing));
      } else if (auto pixels = open_picture_rgba(*picture); !pixels) {
        result = std::unexpected(pixels.error());
      } else {
        Snippet item;
        // The id also names the file, so id 7 is stored as 7.png. It has to be taken under the
        // same lock that covers the push, or two saves could get the same id.
        item.id = next_snippet_id(*s);
        item.name = "Picture";
        item.kind = "image";
        item.image = std::to_string(item.id) + ".png";
        const fs::path file = s->path.parent_path() / kSavedFolder / *item.image;
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        // Leaves the folder open to its owner alone. ec is not checked here: a folder that could
        // not be made shows up as a failed write just below.
        fs::permissions(file.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
        if (auto w = save_picture_png(file, *pixels); !w) {
          result = std::unexpected(w.error());
        } else {
          item.thumb = make_saved_thumb(*pixels);
          item.size = std::array<std::uint64_t, 2>{pixels->width, pixels->height};
          s->items.push_back(std::move(item));
          // The file is written before the list names it. If the list can't be saved, both the
          // entry and the file are taken back, so memory and disk stay in step; pop_back hits the
          // right entry because the lock is still held.
          if (auto saved_ok = snippets_save(*s); !saved_ok) {
            s->items.pop_back();
            fs::remove(file, ec);
            result = std::unexpected(saved_ok.error());
          } else {
            result = std::string("Picture saved");
          }
        }
      }
    } else {
      auto n = snippets_add_files(*s, clip_paths(clip));
      if (!n) result = std::unexpected(n.error());
      else result = "Saved " + std::to_string(*n) + " file" + (*n == 1 ? "" : "s");
    }
  }
  // Sent after the lock is released, so a listener that asks for the list does not have to wait
  // for this call. A skipped save has changed nothing and stays silent.
  if (result && !result->empty()) app.emit_all("saved-changed", nullptr);
  return result;
}

// ---- loading ----

void load_clipboard(shell::App& app, const fs::path& app_data, std::uint64_t history_limit,
                    const common::StoreLog& log) {
  // The gate, the turn lock, the history and the saved items all become managed states here.
  // Commands and paste stack presses fetch them, so this has to come before either can run.
  auto& states = app.states();
  const fs::path folder = app_data / kClipboardFolder;
  states.manage<ClipboardWriteGate>();
  states.manage<PasteStackTurn>();
  states.manage<ClipState>(make_clip_state(folder, load_history(folder, log), history_limit));
  states.manage<Snippets>(snippets_load(app_data / kSnippetsFile, log));
  common::set_gallery_hide_animated(&gallery_hide_animated);
  // The file manager's selection read copies and puts back; none of it is a copy of the user's.
  if (auto& fm = app.platform().file_manager) {
    fm->set_own_clipboard_change([&app](const platform::ClipboardChange& change) { own_clipboard_change(app, change); });
  }
}

// ---- commands ----

void register_commands(common::CommandTable& table) {
  table.attach("clip_list", [](const Args&, Context& ctx) -> Answer {
    // The text is written under the lock in place of a copy of the records: writing it costs
    // what copying them would, and no second copy is made.
    std::string text;
    {
      auto state = clips(ctx.app).lock();
      text = clip_list_json(state->items);
    }
    return core::prewritten_json(text);
  });
  table.attach("clip_copy", [](const Args& args, Context& ctx) -> Answer {
    auto r = copy_clip(ctx.app, args.uint("id"));
    if (!r) return std::unexpected(r.error());
    return Json(nullptr);
  });
  table.attach("clip_paste", [](const Args& args, Context& ctx) -> Answer {
    // Copying comes first, so a clip that is gone leaves the gallery open with the error. The
    // gallery is then hidden before the paste starts, and the use is counted only once the thread
    // is running.
    auto target = copy_clip(ctx.app, args.uint("id"));
    if (!target) return std::unexpected(target.error());
    gallery_hide_now(ctx.app);
    if (!start_paste_thread(ctx.app, *target)) return std::unexpected(std::string("Couldn't start the paste"));
    runner::count_use(ctx.app, "paste");
    return Json(nullptr);
  });
  table.attach("clip_delete", [](const Args& args, Context& ctx) -> Answer {
    auto state = clips(ctx.app).lock();
    const std::uint64_t id = args.uint("id");
    // The clips taken out are handed straight on, so they can be put back if the history can't be
    // saved. Both steps run under one lock, and no other call sees the state in between.
    return done(history_save_or_put_back(*state, history_take_out(*state, [&](const Clip& c) { return c.id == id; })));
  });
  table.attach("clip_clear", [](const Args&, Context& ctx) -> Answer {
    auto state = clips(ctx.app).lock();
    // Pinned clips stay; only the rest is taken out.
    return done(history_save_or_put_back(*state, history_take_out(*state, [](const Clip& c) { return !c.pinned; })));
  });
  table.attach("clip_stack_start", [](const Args& args, Context& ctx) -> Answer {
    const auto& ids = args.uints("ids");
    // Replaces whatever was left of an earlier stack. The first id is pasted first, as
    // paste_stack_next takes from the front; ids are not checked here but at each press.
    clips(ctx.app).lock()->stack.assign(ids.begin(), ids.end());
    gallery_hide_now(ctx.app);
    // Registered only after the stack is filled: a press that found it empty would release the key
    // again.
    set_paste_stack_shortcut(ctx.app, true);
    common::notify(ctx.app, "Paste stack ready: press Alt+Shift+V to paste each of the " + std::to_string(ids.size()) +
                                " items in turn.");
    return Json(nullptr);
  });
  table.attach("clip_transform", [](const Args& args, Context& ctx) -> Answer {
    auto r = clip_transform_worker(ctx.app, args.uint("id"), args.text("action"), args.flag("paste"));
    if (!r) return std::unexpected(r.error());
    return Json(*r);
  });
  table.attach("saved_list", [](const Args&, Context& ctx) -> Answer {
    std::vector<Snippet> list;
    {
      auto s = saved(ctx.app).lock();
      // Listing also prunes items whose files are missing. The result is held apart from the
      // state, so the JSON is built after the lock is released.
      list = snippets_prune_missing(*s);
    }
    Json out = Json::array();
    for (const auto& item : list) out.push_back(snippet_to_json(item));
    return out;
  });
  table.attach("saved_note", [](const Args& args, Context& ctx) -> Answer {
    std::expected<std::uint64_t, std::string> id;
    {
      auto s = saved(ctx.app).lock();
      // The id is optional: without one the call has the form save_clip_to_saved uses to add a new
      // note.
      id = snippet_put_text(*s, args.opt_uint("id"), args.text("name"), args.text("text"));
    }
    if (!id) return std::unexpected(id.error());
    ctx.app.emit_all("saved-changed", nullptr);
    return Json(*id);
  });
  table.attach("saved_delete", [](const Args& args, Context& ctx) -> Answer {
    const std::uint64_t id = args.uint("id");
    {
      auto s = saved(ctx.app).lock();
      std::optional<fs::path> picture;
      auto first = std::find_if(s->items.begin(), s->items.end(), [&](const Snippet& x) { return x.id == id; });
      // Worked out before the erase, because the path comes from the item itself.
      if (first != s->items.end()) picture = saved_item_file_path(s->path, *first);
      // A full copy of the list, put back if the save fails, so that memory again matches what is
      // stored.
      std::vector<Snippet> before = s->items;
      std::erase_if(s->items, [&](const Snippet& x) { return x.id == id; });
      // The picture goes only once the list without it is written.
      if (auto w = snippets_save(*s); !w) {
        s->items = std::move(before);
        return std::unexpected(w.error());
      }
      if (picture) {
        std::error_code ec;
        fs::remove(*picture, ec);
      }
    }
    ctx.app.emit_all("saved-changed", nullptr);
    return Json(nullptr);
  });
  table.attach("saved_paste", [](const Args& args, Context& ctx) -> Answer {
    shell::App& app = ctx.app;
    const std::uint64_t id = args.uint("id");
    const bool paste = args.flag("paste");
    if (paste) runner::count_use(app, "paste");
    Snippet item;
    std::optional<fs::path> picture;
    {
      auto s = saved(app).lock();
      auto it = std::find_if(s->items.begin(), s->items.end(), [&](const Snippet& x) { return x.id == id; });
      if (it == s->items.end()) return std::unexpected(std::string(kItemGone));
      item = *it;
      picture = saved_item_file_path(s->path, item);
    }
    auto* cb = app.platform().clipboard.get();
    if (!cb) return std::unexpected(std::string(platform::kClipboardUnsupportedText));
    std::expected<void, std::string> w;
    if (item.kind == "text") {
      std::string clip_text;
      // Read before the write below replaces it, since fill_templates takes the current clipboard
      // text. If it can't be read, an empty text is used.
      if (auto t = cb->read_text()) clip_text = std::move(*t);
      const std::string filled = fill_templates(item.text, local_time_of(app.clock().now_unix()), clip_text);
      w = own_clipboard_write(app, [&] { return cb->write_text(filled); });
    } else if (item.kind == "image") {
      if (!picture) return std::unexpected(std::string(kPictureMissing));
      auto pixels = open_picture_rgba(*picture);
      if (!pixels) return std::unexpected(pixels.error());
      w = own_clipboard_write(app, [&] { return write_picture_to_clipboard(app, *pixels); });
    } else {
      // As a history file list is written: the path resolved, one that is gone is not written.
      Clip files;
      files.kind = "files";
      files.files = {item.path.value_or("")};
      w = own_clipboard_write(app, [&] { return write_clip_to_clipboard(app, files, std::nullopt); });
    }
    if (!w) return std::unexpected(w.error());
    // The window that was in front when the gallery was last opened.
    const WindowHandle target = clips(app).lock()->target;
    // Without the flag the item is only put on the clipboard and the gallery stays open.
    if (paste) {
      gallery_hide_now(app);
      (void)start_paste_thread(app, target);
    }
    return Json(nullptr);
  });
  table.attach("saved_from_clip", [](const Args& args, Context& ctx) -> Answer {
    auto r = save_clip_to_saved(ctx.app, args.uint("id"), false);
    if (!r) return std::unexpected(r.error());
    return Json(*r);
  });
  table.attach("gallery_open", [](const Args&, Context& ctx) -> Answer {
    gallery_toggle(ctx.app);
    return Json(nullptr);
  });
  table.attach("gallery_hide", [](const Args&, Context& ctx) -> Answer {
    gallery_hide_animated(ctx.app);
    return Json(nullptr);
  });
  table.attach("gallery_drag", [](const Args& args, Context& ctx) -> Answer {
    const std::uint64_t id = args.uint("id");
    std::vector<fs::path> files;
    // Any source other than "saved" means the history. The locks cover only the gathering of
    // paths; the drag itself is started later through post_main.
    if (args.text("source") == "saved") {
      auto s = saved(ctx.app).lock();
      auto it = std::find_if(s->items.begin(), s->items.end(), [&](const Snippet& x) { return x.id == id; });
      if (it == s->items.end()) return std::unexpected(std::string(kItemGone));
      if (it->kind == "image") {
        if (auto p = saved_item_file_path(s->path, *it)) files.push_back(*p);
      } else if (it->kind == "file" && it->path) {
        files.push_back(path_of_stored_text(*it->path));
      }
    } else {
      auto state = clips(ctx.app).lock();
      auto clip = find_clip(*state, id);
      if (!clip) return std::unexpected(std::string(kCopyGone));
      if (clip->kind == "image") {
        if (auto p = clip_picture_path(state->folder, *clip)) files.push_back(*p);
      } else if (clip->kind == "files") {
        files = clip_paths(*clip);
      }
    }
    // A text item, or a picture without a path, has nothing to drag; that is answered as a success
    // and no drag is posted.
    if (files.empty()) return Json(nullptr);
    // gallery_drag_start: on the main thread, after this call has answered.
    ctx.app.post_main([&app = ctx.app, files = std::move(files)] { gallery_drag_start(app, files); });
    return Json(nullptr);
  });
}

}  // namespace ostl::clipboard
