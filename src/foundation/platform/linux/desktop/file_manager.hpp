#pragma once
// The file manager and the pointer on an X11 desktop. During a drag the selection is the drag's
// own files (its source's text/uri-list). Otherwise it is read the way a user copies it: the
// window in front must be a known file manager (by WM_CLASS); it gets a synthetic Ctrl+C through
// XTest, the file list is read from the clipboard, and the clipboard's earlier content is put
// back in every form it had.
#include <expected>
#include <memory>
#include <string>

#include "platform/clipboard.hpp"
#include "platform/file_manager.hpp"
#include "platform/input.hpp"
#include "platform/linux/desktop/window_places.hpp"

namespace ostl::platform::linux_ {

// On a Wayland session `places` tells where the compositor has the file managers' Wayland windows,
// which the highlight then points new files out in too.
std::expected<std::unique_ptr<FileManager>, std::string> make_x11_file_manager(
    Clipboard& clipboard, std::unique_ptr<WindowPlaces> places = nullptr);
std::expected<std::unique_ptr<Pointer>, std::string> make_x11_pointer();
// On a Wayland session: `x11` for X11 windows in front; a Wayland file manager's selection from the
// accessibility bus, else copied through `input`'s keys.
std::unique_ptr<FileManager> make_wayland_session_file_manager(std::unique_ptr<FileManager> x11, Clipboard& clipboard,
                                                               Input& input);

}  // namespace ostl::platform::linux_
