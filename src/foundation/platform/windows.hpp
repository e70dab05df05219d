#pragma once
// The user's top-level windows: the ones a task switcher would offer, and what can be done to one.
// The window in front and bringing one forward are the input service's (platform/input.hpp).
#include <expected>
#include <string>
#include <vector>

#include "platform/input.hpp"

namespace ostl::platform {

class Windows {
 public:
  virtual ~Windows() = default;
  // Visible top-level windows with no owner that are not tool windows, topmost first.
  virtual std::vector<WindowHandle> candidates() = 0;
  // The window's title ("" when it has none or is gone).
  virtual std::string title(WindowHandle window) = 0;
  virtual bool minimised(WindowHandle window) = 0;
  virtual bool maximised(WindowHandle window) = 0;
  virtual bool topmost(WindowHandle window) = 0;
  // Shows a minimised window again in its earlier state.
  virtual void restore(WindowHandle window) = 0;
  virtual void minimise(WindowHandle window) = 0;
  virtual void set_maximised(WindowHandle window, bool on) = 0;
  virtual std::expected<void, std::string> set_topmost(WindowHandle window, bool on) = 0;
  // Asks the window to close; it may ask its user first, or refuse.
  virtual void close(WindowHandle window) = 0;
};

}  // namespace ostl::platform
