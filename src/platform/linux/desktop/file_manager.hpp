#pragma once
// The file manager and the pointer on an X11 desktop. The selection is read the way a user
// copies it: the window in front must be a known file manager (by WM_CLASS); it gets a
// synthetic Ctrl+C through XTest, the file list is read from the clipboard, and the clipboard's
// earlier content is put back in every form it had.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clipboard.hpp"
#include "platform/file_manager.hpp"

namespace ostl::platform::linux_ {

// Whether a WM_CLASS (instance or class name) is one of the file managers we can read:
// nautilus, nemo, caja, thunar, pcmanfm, pcmanfm-qt, dolphin (any case; "org.gnome.Nautilus"
// counts as nautilus).
bool is_file_manager_class(std::string_view wm_class);

std::expected<std::unique_ptr<FileManager>, std::string> make_x11_file_manager(Clipboard& clipboard);
std::expected<std::unique_ptr<Pointer>, std::string> make_x11_pointer();

}  // namespace ostl::platform::linux_
