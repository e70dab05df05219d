#pragma once
// What a window of the desktop host hands to the host that made it.
#include <string>

#include "shell/gtk/drag_notice.hpp"
#include "shell/window.hpp"

namespace ostl::shell {

class WindowOwner {
 public:
  virtual ~WindowOwner() = default;
  // Hands a window event to the host's sink from the main loop.
  virtual void emit(WindowEvent ev) = 0;
  // Hands it to the sink at once, on the main thread, for an event the sink answers in place
  // (a close it may prevent).
  virtual void emit_now(WindowEvent& ev) = 0;
  virtual void drag(const DragNotice& notice) = 0;
  // An outside address the page asked to open in a new window.
  virtual void external_link(const std::string& url) = 0;
  // The window's widgets are gone (the user or the program closed it).
  virtual void window_gone(const std::string& label) = 0;
  virtual void scale_changed(double scale) = 0;
  // A window gained or lost the keyboard's focus.
  virtual void keyboard_moved() = 0;
  // A window's page has settled (or failed to load, or took too long), or the window was hidden
  // before: the hidden windows' pages held back so as not to slow the first shown one may load now.
  virtual void page_lead_ended(const std::string& label) = 0;
  // Whether that window's page is the one the others are held back for.
  virtual bool leads_pages(const std::string& label) const = 0;
};

}  // namespace ostl::shell
