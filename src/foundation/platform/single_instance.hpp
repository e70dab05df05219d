#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostl::platform {

// One running instance per application-data folder. A second launch hands its arguments and
// working folder to the first one and learns that it is not the primary.
class SingleInstance {
 public:
  using Callback = std::function<void(std::vector<std::string> args, std::filesystem::path cwd)>;
  virtual ~SingleInstance() = default;
  // true: this process is the running instance and `on_second` will be called (on a thread of
  // the service; the shell moves it to the main thread). false: another instance took the
  // arguments; the caller exits with 0.
  virtual std::expected<bool, std::string> acquire(const std::vector<std::string>& args,
                                                   Callback on_second) = 0;
};

using AppDataResolver = std::function<std::expected<std::filesystem::path, std::string>()>;

// The system's guard, which both backends use, keyed by the application-data folder that
// `app_data_dir` gives when acquire() is called. On Linux (linux/single_instance.cpp): a Unix
// socket in a folder private to the user ($XDG_RUNTIME_DIR, else /tmp/ostrolune-<uid>); the
// running instance holds a lock beside it for its life, so a socket left behind by an instance
// that died is taken over.
std::unique_ptr<SingleInstance> make_native_single_instance(AppDataResolver app_data_dir);

}  // namespace ostl::platform
