// Installing an update on Linux: unpack the .tar.gz with tar, rename the program into place, exec it.
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "core/files.hpp"
#include "core/process.hpp"
#include "platform/updater.hpp"

namespace ostl::platform {

namespace fs = std::filesystem;

namespace {
constexpr const char* kProgramName = "ostrolune";
}

// Returns the path of the program inside the unpack folder. Once tar has been run, each failure
// removes that folder again, so no half-unpacked package stays behind.
std::expected<fs::path, std::string> unpack_update(const fs::path& work_dir, const fs::path& package_file) {
  const fs::path dir = work_dir / kUnpackFolder;
  std::error_code ec;
  // Leftovers of an earlier attempt go first; otherwise an old program could pass for one from
  // this package.
  fs::remove_all(dir, ec);
  if (auto made = core::files::make_folder(dir, 0700); !made) {
    return std::unexpected("the unpack folder could not be made: " + core::files::errno_text(made.error()));
  }
  core::ProcessSpec spec;
  // GNU tar leaves out members whose names climb out with "..", and absolute names lose their "/".
  spec.argv = {"tar", "-x", "-z", "-f", package_file.string(), "-C", dir.string(), "--no-same-owner",
               "--no-same-permissions"};
  spec.timeout = std::chrono::minutes(5);
  auto ran = core::run_process(spec);
  if (!ran || ran->exit_code != 0) {
    fs::remove_all(dir, ec);
    return std::unexpected(std::string("the package could not be unpacked"));
  }
  const fs::path program = dir / kProgramName;
  // Only a regular file will do: a folder of that name in the package is refused.
  auto info = core::files::link_info(program);
  if (!info || info->kind != core::files::FileKind::regular) {
    fs::remove_all(dir, ec);
    return std::unexpected(std::string("the package holds no program \"") + kProgramName + "\"");
  }
  return program;
}

// The path names either the whole old file or the whole new one, because the rename swaps them in
// one step. The running process keeps the old file's contents.
std::expected<void, std::string> replace_program(const fs::path& new_program, const fs::path& program) {
  auto bytes = core::files::read_bytes(new_program);
  if (!bytes) return std::unexpected("the new program could not be read: " + core::files::errno_text(bytes.error()));
  // Written beside the program first, so the rename stays within one file system.
  const fs::path tmp = core::files::temp_sibling(program);
  // Exclusive creation refuses a name already in use. That file isn't ours, so this failure
  // returns without removing it.
  auto fd = core::files::open_file(tmp, core::files::kWrite | core::files::kCreate | core::files::kExclusive, 0700);
  if (!fd) return std::unexpected("the new program could not be written: " + core::files::errno_text(fd.error()));
  std::error_code ec;
  auto fail = [&](int err) -> std::expected<void, std::string> {
    fs::remove(tmp, ec);
    return std::unexpected("the new program could not be written: " + core::files::errno_text(err));
  };
  if (auto w = core::files::write_all(fd->get(), *bytes); !w) return fail(w.error());
  // The bytes reach the disk before the rename; otherwise a power cut could leave the program's
  // name on an incomplete file.
  if (auto f = core::files::flush_to_disk(fd->get()); !f) return fail(f.error());
  if (auto x = core::files::make_executable(fd->get()); !x) return fail(x.error());
  fs::rename(tmp, program, ec);
  if (ec) {
    // The reason is copied before the clean-up overwrites ec.
    const std::string why = ec.message();
    fs::remove(tmp, ec);
    return std::unexpected("the program's file could not be replaced: " + why);
  }
  // Makes the rename itself last. Its result is ignored because the new program is already in
  // place.
  core::files::flush_folder(program.parent_path());
  return {};
}

// Ask before replacing the file: afterwards the kernel adds " (deleted)" to this link's text. An
// empty path means it couldn't be read.
fs::path running_program() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

// Starts the given program in this same process with the arguments it was started with. On success
// it doesn't return, so a returned string is always the reason for failure.
std::string restart_program(const fs::path& program) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string all = s.str();
  std::vector<std::string> args;
  // Arguments are separated by NUL bytes and empty ones are kept: "app\0\0-x\0" gives "app", ""
  // and "-x".
  for (std::size_t at = 0; at < all.size();) {
    const auto end = all.find('\0', at);
    args.push_back(all.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (args.empty()) args.push_back(program.string());
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not change from here to execv.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return core::files::errno_text(errno);
}

}  // namespace ostl::platform
