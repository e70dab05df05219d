/*
 * Finds a desktop folder by joining a fixed relative name onto one of the roots passed in, reading
 * neither environment nor disk itself.
 */
#include "platform/paths.hpp"

namespace ostl::platform {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> xdg_desktop_folder(DesktopFolder which, const FolderRoots& roots) {
  // A null `name` means the root itself. The root is tested first because an empty one joined with
  // "fonts" would give the relative path "fonts" instead of an error.
  auto under = [](const fs::path& root, const char* name) -> std::expected<fs::path, std::string> {
    if (root.empty()) return std::unexpected(std::string("unknown path"));
    return name ? root / name : root;
  };
  switch (which) {
    case DesktopFolder::Home: return under(roots.home, nullptr);
    case DesktopFolder::Screenshots: return under(roots.pictures, "Screenshots");
    case DesktopFolder::Trash: return under(roots.data, "Trash/files");
    case DesktopFolder::Fonts: return under(roots.data, "fonts");
    case DesktopFolder::Applications: return under(roots.data, "applications");
    case DesktopFolder::Autostart: return under(roots.config, "autostart");
    case DesktopFolder::Config: return under(roots.config, nullptr);
    case DesktopFolder::Data: return under(roots.data, nullptr);
    case DesktopFolder::RemovableMedia: return under(roots.media, nullptr);
    // Needs no root, so it can't fail.
    case DesktopFolder::Root: return fs::path("/");
  }
  // Reached only by a value outside the enumerators, as each case returns.
  return std::unexpected(std::string("unknown path"));
}

}  // namespace ostl::platform
