// Putting clips back on the clipboard, pasting with synthetic keys, the own-write mark, the
// fill-ins and typing through the clipboard.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "clipboard/clipboard.hpp"
#include "common/services.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "images/images.hpp"
#include "platform/services.hpp"
#include "platform/words.hpp"
#include "shell/app.hpp"

namespace ostl::clipboard {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::KeyEvent;

// How long a paste waits, past its first 80 ms, for the program's own windows to let go of the
// keyboard.
constexpr std::chrono::milliseconds kKeyboardWait{1500};

platform::Clipboard* clipboard_of(shell::App& app) { return app.platform().clipboard.get(); }
platform::Input* input_of(shell::App& app) { return app.platform().input.get(); }

std::string os_error_text(int err) { return core::files::errno_text(err) + " (os error " + std::to_string(err) + ")"; }

void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A file with a version-5 bitmap header: 32 bits per pixel, straight alpha in the top byte,
// sRGB, rows from the bottom.
std::string bmp_v5_of(const RgbaPicture& p) {
  const std::uint64_t image = std::uint64_t{p.width} * p.height * 4;
  std::string out;
  out.reserve(138 + image);
  out += "BM";
  put_le(out, 138 + image, 4);
  put_le(out, 0, 4);
  put_le(out, 138, 4);
  put_le(out, 124, 4);
  put_le(out, p.width, 4);
  put_le(out, p.height, 4);
  put_le(out, 1, 2);
  put_le(out, 32, 2);
  put_le(out, 3, 4);  // BI_BITFIELDS
  put_le(out, image, 4);
  put_le(out, 2835, 4);
  put_le(out, 2835, 4);
  put_le(out, 0, 8);
  put_le(out, 0x00ff0000, 4);
  put_le(out, 0x0000ff00, 4);
  put_le(out, 0x000000ff, 4);
  put_le(out, 0xff000000, 4);
  put_le(out, 0x73524742, 4);  // 'sRGB'
  out.append(36 + 12, '\0');   // end points, gamma
  put_le(out, 4, 4);           // LCS_GM_IMAGES
  put_le(out, 0, 12);
  for (std::uint32_t y = p.height; y-- > 0;) {
    const std::uint8_t* row = p.data.data() + std::size_t{y} * p.width * 4;
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const std::uint8_t* px = row + std::size_t{x} * 4;
      out += static_cast<char>(px[2]);
      out += static_cast<char>(px[1]);
      out += static_cast<char>(px[0]);
      out += static_cast<char>(px[3]);
    }
  }
  return out;
}

// Releases held modifiers, presses the keys in order and releases them in reverse.
void send_chord(shell::App& app, std::initializer_list<std::uint16_t> held, std::initializer_list<std::uint16_t> keys) {
  auto* input = input_of(app);
  if (!input) return;
  std::vector<KeyEvent> events;
  for (std::uint16_t vk : held) {
    if (input->key_down(vk)) events.push_back({vk, true});
  }
  for (std::uint16_t vk : keys) events.push_back({vk, false});
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) events.push_back({*it, true});
  input->send_keys(events);
}

void say_paste_yourself(shell::App& app) {
  common::notify(app, fmt::format("Copied \u2014 press {} to paste", platform::platform_word(platform::Word::PasteKey)));
}

// The copy and paste keys of the window in front (terminals take others, or none).
platform::ClipboardKeys keys_in_front(shell::App& app) {
  auto* input = input_of(app);
  const WindowHandle front = input ? input->foreground_window() : 0;
  // A window the system can't name (a Wayland one) may still be known to the input service.
  return input ? input->clipboard_keys(front) : platform::ClipboardKeys::Plain;
}

}  // namespace

std::expected<RgbaPicture, std::string> open_picture_rgba(const fs::path& path) {
  std::string ext = core::text::ascii_lower(core::path_to_utf8(path.extension()));
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  static const char* const kKnown[] = {"png", "jpg", "jpeg", "gif", "webp", "tif", "tiff", "bmp", "ico", "tga"};
  if (ext.empty()) return std::unexpected(std::string("The image format could not be determined"));
  if (std::find(std::begin(kKnown), std::end(kKnown), ext) == std::end(kKnown))
    return std::unexpected("The file extension `." + ext + "` was not recognized as an image format");
  auto bytes = core::files::read_bytes(path);
  if (!bytes) return std::unexpected(os_error_text(bytes.error()));
  auto opened = images::decode_picture_bytes(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), ext);
  if (!opened) return std::unexpected(opened.error());
  if (images::raster_bytes(opened->picture.width, opened->picture.height, images::PixelLayout::Rgba8) >
      images::kPictureByteCeiling)
    return std::unexpected(std::string("Memory limit exceeded"));
  if (opened->picture.layout == images::PixelLayout::Rgba8) return std::move(opened->picture);
  return images::to_rgba8(opened->picture);
}

std::expected<void, std::string> write_picture_to_clipboard(shell::App& app, const RgbaPicture& picture) {
  auto* cb = clipboard_of(app);
  if (!cb) return std::unexpected(std::string(platform::kClipboardUnsupportedText));
  auto png = images::encode_png(picture);
  if (!png) return std::unexpected(std::string(platform::kClipboardConversionText));
  return cb->write_picture(std::move(*png), bmp_v5_of(picture));
}

std::expected<void, std::string> write_clip_to_clipboard(shell::App& app, const Clip& clip,
                                                         const std::optional<fs::path>& picture) {
  auto* cb = clipboard_of(app);
  if (clip.kind == "image") {
    if (!picture) return std::unexpected(std::string("Picture is missing"));
    auto pixels = open_picture_rgba(*picture);
    if (!pixels) return std::unexpected(pixels.error());
    return write_picture_to_clipboard(app, *pixels);
  }
  if (!cb) return std::unexpected(std::string(platform::kClipboardUnsupportedText));
  if (clip.kind == "files") {
    // Each path resolved to its final form; the ones that can't be opened are left out.
    std::vector<fs::path> files;
    for (const auto& f : clip.files) {
      std::error_code ec;
      fs::path real = fs::canonical(path_of_stored_text(f), ec);
      if (!ec) files.push_back(std::move(real));
    }
    if (files.empty()) return std::unexpected(std::string(platform::kClipboardConversionText));
    return cb->write_files(files);
  }
  return cb->write_text(clip.text);
}

void paste_with_keys(shell::App& app, WindowHandle target) {
  auto* input = input_of(app);
  if (!input) return;
  (void)input->activate_window(target);
  app.clock().sleep_for(80ms);
  // The keys go to the window that has the keyboard: on a busy desktop one of the program's own
  // (the gallery just hidden) may keep it longer. The wait ends once none of them has it, or the
  // target is in front; at its limit the keys go anyway.
  const bool let_go = app.host().wait_keyboard_gone(
      app.clock(), kKeyboardWait, [&] { return target != 0 && input->foreground_window() == target; });
  if (!let_go) common::log_line(app, "paste: the program's window kept the keyboard; the keys went anyway");
  using namespace platform::vk;
  if (!input->keys_reach_front()) {
    // Nothing may type into the window in front: the copy waits on the clipboard for the user.
    say_paste_yourself(app);
    return;
  }
  const auto keys = keys_in_front(app);
  if (keys == platform::ClipboardKeys::NoKeys) {
    // A terminal without a paste key would show Ctrl+V as ^V: the text goes in as typed keys.
    if (auto* cb = clipboard_of(app)) {
      if (auto text = cb->read_text()) (void)input->type_keys(*text);
    }
    return;
  }
  std::vector<KeyEvent> events;
  for (std::uint16_t vk : {kAlt, kShift, kLeftWin, kRightWin}) {
    if (input->key_down(vk)) events.push_back({vk, true});
  }
  if (keys == platform::ClipboardKeys::Shifted) {
    events.insert(events.end(), {{kCtrl, false}, {kShift, false}, {kV, false}, {kV, true}, {kShift, true}, {kCtrl, true}});
  } else {
    events.insert(events.end(), {{kCtrl, false}, {kV, false}, {kV, true}, {kCtrl, true}});
  }
  input->send_keys(events);
}

bool start_paste_thread(shell::App& app, WindowHandle target) {
  try {
    core::spawn_thread("", [&app, target] { paste_with_keys(app, target); }).detach();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- the own-write mark ----

void mark_own_clipboard_write(shell::App& app) {
  auto* cb = clipboard_of(app);
  auto* state = app.states().try_get<ClipState>();
  if (!cb || !state) return;
  const std::uint32_t seq = cb->sequence();
  state->lock()->ignore_seq = seq;
}

std::expected<void, std::string> own_clipboard_write(shell::App& app,
                                                     const std::function<std::expected<void, std::string>()>& write) {
  if (!app.states().try_get<ClipboardWriteGate>()) return write();
  auto held = lock_clipboard_writes(app);
  auto done = write();
  if (done) mark_own_clipboard_write(app);
  return done;
}

void own_clipboard_change(shell::App& app, const std::function<std::optional<std::uint32_t>()>& change) {
  auto* state = app.states().try_get<ClipState>();
  if (!app.states().try_get<ClipboardWriteGate>() || !state) {
    (void)change();
    return;
  }
  auto held = lock_clipboard_writes(app);
  if (const auto seq = change()) state->lock()->ignore_seq = *seq;
}

// ---- fill-ins ----

LocalTime local_time_of(std::int64_t unix_seconds) {
  const std::string text = core::local_time_text(unix_seconds);  // "YYYY-MM-DD HH:MM:SS"
  LocalTime t;
  std::sscanf(text.c_str(), "%d-%d-%d %d:%d", &t.year, &t.month, &t.day, &t.hour, &t.minute);
  // Days from 1970-01-01 (a Thursday) of the civil date.
  const int y = t.year - (t.month <= 2);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (t.month + (t.month > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days = static_cast<long>(era) * 146097 + doe - 719468;
  t.weekday = static_cast<int>(((days % 7) + 11) % 7);
  return t;
}

std::string fill_templates(std::string_view text, const LocalTime& t, std::string_view clipboard_text) {
  auto two = [](int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return std::string(b);
  };
  static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  char year[16];
  std::snprintf(year, sizeof year, "%04d", t.year);
  const std::pair<std::string_view, std::string> fills[] = {
      {"{date}", two(t.day) + "/" + two(t.month) + "/" + year},
      {"{isodate}", std::string(year) + "-" + two(t.month) + "-" + two(t.day)},
      {"{time}", two(t.hour) + ":" + two(t.minute)},
      {"{weekday}", kDays[std::clamp(t.weekday, 0, 6)]},
      {"{clipboard}", std::string(clipboard_text)},
  };
  std::string out(text);
  for (const auto& [word, value] : fills) {
    std::string next;
    std::size_t from = 0;
    for (std::size_t at; (at = out.find(word, from)) != std::string::npos; from = at + word.size()) {
      next.append(out, from, at - from);
      next += value;
    }
    next.append(out, from);
    out = std::move(next);
  }
  return out;
}

// ---- typing ----

std::expected<void, std::string> type_text(shell::App& app, std::string_view text, std::optional<std::string> earlier) {
  auto* cb = clipboard_of(app);
  if (!cb) return std::unexpected(std::string(platform::kClipboardUnsupportedText));
  if (!earlier) {
    if (auto now = cb->read_text()) earlier = std::move(*now);
  }
  const auto keys = keys_in_front(app);
  if (keys == platform::ClipboardKeys::NoKeys) {
    // A terminal without a paste key would show Ctrl+V as ^V: the text goes in as typed keys.
    if (input_of(app)->type_keys(text)) return {};
    return std::unexpected(std::string("That text can't be typed into this terminal."));
  }
  if (auto w = own_clipboard_write(app, [&] { return cb->write_text(text); }); !w) return w;
  if (auto* input = input_of(app); input && !input->keys_reach_front()) {
    // The text stays on the clipboard for the user's own paste, so the earlier one isn't put back.
    say_paste_yourself(app);
    return {};
  }
  using namespace platform::vk;
  if (keys == platform::ClipboardKeys::Shifted) send_chord(app, {kAlt, kCtrl, kLeftWin, kRightWin}, {kCtrl, kShift, kV});
  else send_chord(app, {kAlt, kShift, kCtrl, kLeftWin, kRightWin}, {kCtrl, kV});
  if (earlier) {
    app.clock().sleep_for(400ms);
    (void)own_clipboard_write(app, [&] { return cb->write_text(*earlier); });
  }
  return {};
}

std::optional<std::string> copy_selection(shell::App& app) {
  auto* cb = clipboard_of(app);
  if (!cb) return std::nullopt;
  auto* input = input_of(app);
  const WindowHandle front = input ? input->foreground_window() : 0;
  // Where the window in front holds a selection apart from the clipboard, it is read without a
  // key, and put on the clipboard as a copy would have.
  if (auto selected = front ? input->selected_text(front) : std::nullopt) {
    (void)own_clipboard_write(app, [&] { return cb->write_text(*selected); });
    return selected;
  }
  const auto keys = input ? input->clipboard_keys(front) : platform::ClipboardKeys::Plain;
  // No key copies in such a terminal, and Ctrl+C would interrupt its program.
  if (keys == platform::ClipboardKeys::NoKeys) return std::nullopt;
  // The gate is held from the key press to the mark, so the watcher never records the copy.
  std::optional<ClipboardWriteLock> held;
  if (app.states().try_get<ClipboardWriteGate>()) held.emplace(lock_clipboard_writes(app));
  const std::uint32_t before = cb->sequence();
  using namespace platform::vk;
  if (keys == platform::ClipboardKeys::Shifted) send_chord(app, {kAlt, kCtrl, kLeftWin, kRightWin}, {kCtrl, kShift, kC});
  else send_chord(app, {kAlt, kShift, kCtrl, kLeftWin, kRightWin}, {kCtrl, kC});
  bool changed = false;
  for (int i = 0; i < 30 && !changed; ++i) {
    app.clock().sleep_for(20ms);
    changed = cb->sequence() != before;
  }
  if (!changed) return std::nullopt;
  app.clock().sleep_for(30ms);
  mark_own_clipboard_write(app);
  held.reset();
  auto text = cb->read_text();
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace ostl::clipboard
