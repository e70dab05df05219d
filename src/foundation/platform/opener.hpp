#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace ostl::platform {

// Opens files, folders and addresses with their default programs. An error of kind NotOpened is
// a whole sentence that names what couldn't be opened; any other is the reason alone.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual std::expected<void, core::Error> open_path(const std::filesystem::path& path) = 0;
  // Only http:, https:, mailto: and tel: addresses; anything else is refused with an error.
  virtual std::expected<void, core::Error> open_url(const std::string& url) = 0;
  // Shows the item in its folder (the folder is opened where no file manager can select it).
  virtual std::expected<void, core::Error> reveal(const std::filesystem::path& path) = 0;
};

// Whether `url` uses one of the four schemes the opener accepts.
bool url_scheme_allowed(const std::string& url);

}  // namespace ostl::platform
