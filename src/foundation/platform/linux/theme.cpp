/*
 * Asks the gsettings program for the desktop's colour scheme and turns its printed answer into
 * light, dark or unknown.
 */
#include "platform/linux/theme.hpp"

#include <chrono>
#include <string>

#include "core/process.hpp"

namespace ostl::platform::linux_ {
namespace {

using namespace std::chrono_literals;

class GsettingsTheme final : public Theme {
 public:
  std::optional<bool> system_uses_light_theme() const override {
    if (!core::find_on_path("gsettings")) return std::nullopt;
    core::ProcessSpec spec;
    spec.argv = {"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"};
    // A settings service that hangs costs the caller two seconds at most, and then counts as
    // unknown.
    spec.timeout = 2s;
    auto result = core::run_process(spec);
    if (!result || result->timed_out || result->exit_code != 0) return std::nullopt;
    return light_from_color_scheme(result->out);
  }
};

}  // namespace

std::optional<bool> light_from_color_scheme(std::string_view out) {
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.remove_suffix(1);
  // gsettings prints strings in single quotes, so they are part of the comparison:
  // "'prefer-dark'\n" loses its newline above and then matches here.
  if (out == "'prefer-dark'") return false;
  if (out == "'prefer-light'" || out == "'default'") return true;
  return std::nullopt;
}

std::unique_ptr<Theme> make_gsettings_theme() { return std::make_unique<GsettingsTheme>(); }

}  // namespace ostl::platform::linux_
