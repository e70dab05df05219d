#pragma once
// The desktop's light or dark preference, handed to GTK as its dark preference, which is what
// WebKitGTK answers a page's prefers-color-scheme from. GTK 3 on X11 takes it from neither the
// settings portal (org.freedesktop.appearance color-scheme) nor GNOME's own setting, so the panels
// with a dark look would stay light on a dark desktop.
//
// The portal is asked first, as every desktop with one answers there; until it answers, or where
// there is none, GNOME's setting (org.gnome.desktop.interface color-scheme) holds. "No
// preference" gives back what GTK had at start (a theme the user chose stays as it was). Both
// are followed while the program runs. Main thread only.
#include <memory>

namespace ostl::shell {

class ColourSchemeFollower {
 public:
  ColourSchemeFollower();
  // Puts GTK's dark preference back as it was at start.
  ~ColourSchemeFollower();
  ColourSchemeFollower(const ColourSchemeFollower&) = delete;
  ColourSchemeFollower& operator=(const ColourSchemeFollower&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// What a portal's color-scheme value (0 no preference, 1 dark, 2 light) or GNOME's setting
// ("default", "prefer-dark", "prefer-light") asks of GTK's dark preference: dark, light, or the
// one GTK had at start (nothing).
enum class SchemeWish { Dark, Light, AsAtStart };
SchemeWish wish_of_portal_value(unsigned value);
SchemeWish wish_of_gnome_value(const char* value);

}  // namespace ostl::shell
