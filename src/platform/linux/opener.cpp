#include "platform/linux/opener.hpp"

#include <chrono>

#include "core/paths.hpp"
#include "platform/linux/launch.hpp"

namespace ostl::platform::linux_ {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// xdg-open usually hands over to the desktop's launcher and ends at once; in its generic mode it
// waits for the program it started, which then counts as opened once this wait is over.
constexpr auto kOpenWait = 5s;

std::expected<void, std::string> xdg_open(const std::string& target, const std::string& shown) {
  auto result = launch({"xdg-open", target}, kOpenWait);
  if (!result) {
    if (result.error() == "not found")
      return std::unexpected("Couldn't open " + shown + ": xdg-open is not installed");
    return std::unexpected("Couldn't open " + shown + ": " + result.error());
  }
  if (!result->exit_code || *result->exit_code == 0) return {};
  // xdg-open's exit codes: 2 the file does not exist, 3 no tool for it, 4 the action failed.
  switch (*result->exit_code) {
    case 2: return std::unexpected("Couldn't open " + shown + ": it does not exist");
    case 3: return std::unexpected("Couldn't open " + shown + ": no program for it was found");
    default: return std::unexpected("Couldn't open " + shown);
  }
}

// An absolute path, so that no name reads as an option of xdg-open or as an address.
fs::path absolute_path(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return (ec ? p : a).lexically_normal();
}

class XdgOpener final : public Opener {
 public:
  std::expected<void, std::string> open_path(const fs::path& path) override {
    fs::path target = absolute_path(path);
    return xdg_open(core::path_to_utf8(target), core::path_to_utf8(target));
  }

  std::expected<void, std::string> open_url(const std::string& url) override {
    if (!url_scheme_allowed(url)) return std::unexpected(std::string("Not allowed to open that address"));
    return xdg_open(url, "that address");
  }

  // No file manager is asked to select the item: its folder is opened.
  std::expected<void, std::string> reveal(const fs::path& path) override {
    fs::path target = absolute_path(path);
    if (target.has_relative_path() && target.filename().empty()) target = target.parent_path();
    fs::path folder = target.has_parent_path() ? target.parent_path() : target;
    return xdg_open(core::path_to_utf8(folder), core::path_to_utf8(folder));
  }
};

}  // namespace

std::unique_ptr<Opener> make_xdg_opener() { return std::make_unique<XdgOpener>(); }

}  // namespace ostl::platform::linux_
