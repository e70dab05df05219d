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

namespace ostl::platform::linux_ {

std::expected<std::unique_ptr<FileManager>, std::string> make_x11_file_manager(Clipboard& clipboard);
std::expected<std::unique_ptr<Pointer>, std::string> make_x11_pointer();

}  // namespace ostl::platform::linux_
