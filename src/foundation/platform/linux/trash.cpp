#include "platform/linux/trash.hpp"

#include <system_error>

namespace ostl::platform::linux_ {
namespace {

namespace fs = std::filesystem;

class XdgTrash final : public Trash {
 public:
  explicit XdgTrash(fs::path folder) : folder_(std::move(folder)) {}

  std::expected<bool, std::string> empty() override {
    bool had_any = false;
    // files/ first: an entry whose info is gone is still deleted; an info whose file can't be
    // deleted stays, so the file can still be restored.
    for (const char* part : {"files", "info"}) {
      std::error_code ec;
      fs::directory_iterator it(folder_ / part, ec);
      if (ec) {
        if (ec == std::errc::no_such_file_or_directory) continue;
        return std::unexpected("The trash can't be read: " + ec.message());
      }
      for (const auto& entry : it) {
        had_any = true;
        // remove_all deletes a link itself, never what it points to.
        if (fs::remove_all(entry.path(), ec) == static_cast<std::uintmax_t>(-1) || ec)
          return std::unexpected("The trash couldn't be emptied: " + ec.message());
      }
    }
    std::error_code ec;
    fs::remove(folder_ / "directorysizes", ec);
    return had_any;
  }

 private:
  fs::path folder_;
};

}  // namespace

std::unique_ptr<Trash> make_xdg_trash(fs::path folder) { return std::make_unique<XdgTrash>(std::move(folder)); }

}  // namespace ostl::platform::linux_
