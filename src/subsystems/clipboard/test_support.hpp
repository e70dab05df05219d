/*
 * Builds a whole app around the clipboard code, so tests can run commands by name and look at the
 * state behind them. ClipApp prepares the simulated desktop and the settings, then loads the
 * subsystem and fills the command table. From there a test goes through call or call_json, or
 * takes the locks from clips() and saved() to read and change state directly. A lock taken that
 * way must be released before a command that needs it is called.
 */
#pragma once
// A test app with the clipboard subsystem loaded on the simulated desktop.
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "clipboard/clipboard.hpp"
#include "clipboard/snippets.hpp"
#include "common/settings.hpp"
#include "common/testing.hpp"
#include "core/json.hpp"
#include "images/images.hpp"
#include "platform/services.hpp"

namespace ostl::clipboard::testing_support {

// Fills a picture with one colour, stepping four bytes at a time for red, green, blue and alpha.
// Equal arguments give equal pixels, which tests use to make a repeated copy.
inline RgbaPicture picture_of(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  RgbaPicture p = images::blank_picture(w, h, images::PixelLayout::Rgba8);
  for (std::size_t i = 0; i < p.data.size(); i += 4) {
    for (std::size_t c = 0; c < 4; ++c) p.data[i + c] = rgba[c];
  }
  return p;
}

struct ClipApp {
  // Declared before the table, so it is built first and destroyed last.
  common::testing::TestApp t;
  common::CommandTable table;

  using FileManagerOf = std::function<std::unique_ptr<platform::FileManager>(platform::sim::Desktop&)>;
  // `file_manager` makes the one that replaces the simulated one before the subsystem loads; the
  // real clock when no clock is given.
  explicit ClipApp(const FileManagerOf& file_manager = {}, std::shared_ptr<core::Clock> clock = nullptr)
      : t(std::move(clock)) {
    // Has to happen before load_clipboard, so that the subsystem starts with the replacement in
    // place.
    if (file_manager) t.app->platform().file_manager = file_manager(*t.desktop);
    auto& d = *t.desktop;
    // Both folders lie inside the test's temporary folder, so the user's own data and pictures
    // aren't touched.
    d.local_data = t.dir.path() / "data";
    d.pictures = t.dir.path() / "home" / "Pictures";
    d.foreground = 1;
    // Gives the foreground window, number 1, a program path, so there is a source program to look
    // up.
    d.programs[1] = "/usr/bin/gedit";
    t.app->states().manage<common::Store>(common::Store{t.app_data() / "settings.json", common::Settings{}});
    load_clipboard(*t.app, t.app_data(), 300, {});
    register_commands(table);
  }
  shell::App* app() { return t.app.get(); }
  platform::sim::Desktop* desktop() { return t.desktop.get(); }
  shell::Guarded<ClipState>& clips() { return t.app->states().get<ClipState>(); }
  shell::Guarded<Snippets>& saved() { return t.app->states().get<Snippets>(); }

  // A copy by another program.
  void outside_copy_text(const std::string& text) {
    // The desktop's mutex covers all the fields below, so a reader that takes it sees the copy
    // whole and never half replaced.
    std::lock_guard lock(t.desktop->mu);
    // The other forms are cleared, because a new copy replaces whatever the clipboard held before.
    t.desktop->clipboard_files.reset();
    t.desktop->clipboard_picture.reset();
    t.desktop->clipboard_secret = false;
    t.desktop->clipboard_text = text;
    // Goes up even when the text is the same as before, so a repeated copy can still be told from
    // no copy.
    ++t.desktop->clipboard_sequence;
  }
  std::optional<std::string> clipboard_text() {
    std::lock_guard lock(t.desktop->mu);
    return t.desktop->clipboard_text;
  }

  // Takes the path of a real call: look up the command, decode the JSON arguments against its
  // spec, then run the body. An unknown name or bad arguments come back as an error answer, so a
  // test can check them like a failed command.
  common::Answer call(const std::string& name, const std::string& json = "{}") {
    const auto* spec = table.find(name);
    if (!spec) return std::unexpected("no command " + name);
    auto args = common::decode_args(*spec, table, json);
    if (!args) return std::unexpected(args.error());
    const std::string window = "gallery";
    common::Context ctx{*t.app, window};
    return (*table.body(name))(*args, ctx);
  }
  // The answer as the page gets it: its text, parsed again (clip_list answers written text).
  std::expected<nlohmann::ordered_json, std::string> call_json(const std::string& name, const std::string& json = "{}") {
    auto answer = call(name, json);
    if (!answer) return std::unexpected(answer.error());
    return nlohmann::ordered_json::parse(core::dump_compact(*answer));
  }
};

}  // namespace ostl::clipboard::testing_support
