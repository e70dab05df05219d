#pragma once
// Test helpers: a temporary folder and environment variables restored at the end of a test.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/files.hpp"
#include "core/process.hpp"
#include "platform/file_manager.hpp"

namespace ostl::platform::testing {

// A desktop whose display sees the pointer only over its own windows (XWayland): the compositor
// tells where it is, and that holds until the display's reading moves.
class LocatedPointer final : public Pointer {
 public:
  explicit LocatedPointer(std::optional<ScreenPoint> at) : at_(at) {}
  PointerSample sample() override { return {}; }
  bool file_manager_at(int, int) override { return false; }
  void move_to(int, int) override {}
  std::optional<ScreenPoint> locate() override {
    ++located;
    return at_;
  }
  std::optional<ScreenPoint> position() override { return located ? at_ : std::nullopt; }
  int located = 0;

 private:
  std::optional<ScreenPoint> at_;
};

class TempDir {
 public:
  TempDir() {
    auto made = core::files::make_temp_dir("ostl-platform-");
    if (!made) std::abort();
    path_ = *made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      if (old) core::set_environment_variable(name, *old);
      else core::unset_environment_variable(name);
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    core::set_environment_variable(name, value);
  }
  void unset(const std::string& name) {
    remember(name);
    core::unset_environment_variable(name);
  }

 private:
  void remember(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace ostl::platform::testing
