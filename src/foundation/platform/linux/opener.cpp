#include "platform/linux/opener.hpp"

#include <chrono>

#include "core/paths.hpp"
#include "platform/linux/launch.hpp"
#include "platform/linux/notifier.hpp"

namespace ostl::platform::linux_ {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// xdg-open usually hands over to the desktop's launcher and ends at once; in its generic mode it
// waits for the program it started. Past the opener's wait the open counts as done, and a failure
// that comes later is shown as a notice of its own, so a slow "no method available" is not lost.

std::string failure_text(int code, const std::string& shown) {
  // xdg-open's exit codes: 2 the file does not exist, 3 no tool for it, 4 the action failed.
  switch (code) {
    case 2: return "Couldn't open " + shown + ": it does not exist";
    case 3: return "Couldn't open " + shown + ": no program for it was found";
    default: return "Couldn't open " + shown;
  }
}

std::expected<void, core::Error> xdg_open(const std::string& target, const std::string& shown,
                                          std::chrono::milliseconds wait, const std::shared_ptr<Notifier>& late) {
  auto report_late = [late, shown](int code) {
    // 1 is a wrong call and 4 the started program's own failure, which that program shows.
    if (late && (code == 2 || code == 3)) (void)late->show(kAppName, failure_text(code, shown));
  };
  auto not_opened = [](std::string sentence) { return std::unexpected(core::Error(core::ErrorKind::NotOpened, std::move(sentence))); };
  auto result = launch({"xdg-open", target}, wait, report_late);
  if (!result) {
    if (result.error().kind == core::ErrorKind::NotFound)
      return not_opened("Couldn't open " + shown + ": xdg-open is not installed");
    return not_opened("Couldn't open " + shown + ": " + result.error().text);
  }
  if (!result->exit_code || *result->exit_code == 0) return {};
  return not_opened(failure_text(*result->exit_code, shown));
}

// An absolute path, so that no name reads as an option of xdg-open or as an address.
fs::path absolute_path(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return (ec ? p : a).lexically_normal();
}

class XdgOpener final : public Opener {
 public:
  XdgOpener(std::shared_ptr<Notifier> late, std::chrono::milliseconds wait) : late_(std::move(late)), wait_(wait) {}

  std::expected<void, core::Error> open_path(const fs::path& path) override {
    fs::path target = absolute_path(path);
    return xdg_open(core::path_to_utf8(target), core::path_to_utf8(target), wait_, late_);
  }

  std::expected<void, core::Error> open_url(const std::string& url) override {
    if (!url_scheme_allowed(url)) return std::unexpected(std::string("Not allowed to open that address"));
    return xdg_open(url, "that address", wait_, late_);
  }

  // No file manager is asked to select the item: its folder is opened.
  std::expected<void, core::Error> reveal(const fs::path& path) override {
    fs::path target = absolute_path(path);
    if (target.has_relative_path() && target.filename().empty()) target = target.parent_path();
    fs::path folder = target.has_parent_path() ? target.parent_path() : target;
    return xdg_open(core::path_to_utf8(folder), core::path_to_utf8(folder), wait_, late_);
  }

 private:
  std::shared_ptr<Notifier> late_;
  std::chrono::milliseconds wait_;
};

}  // namespace

std::unique_ptr<Opener> make_xdg_opener(std::shared_ptr<Notifier> late, std::chrono::milliseconds wait) {
  if (!late) late = make_notify_send_notifier();
  return std::make_unique<XdgOpener>(std::move(late), wait);
}

}  // namespace ostl::platform::linux_
