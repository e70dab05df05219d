#pragma once
// Sound: the volume of the default output and speech.
#include <chrono>
#include <expected>
#include <string>

namespace ostl::platform {

class Sound {
 public:
  virtual ~Sound() = default;
  // Sets the default output's volume, 0 to 100 percent.
  virtual std::expected<void, std::string> set_volume(unsigned percent) = 0;
  // Speaks the text with the system's voice and returns when it has been spoken, or when `limit`
  // has passed (the rest is then dropped).
  virtual std::expected<void, std::string> speak(const std::string& text, std::chrono::milliseconds limit) = 0;
};

}  // namespace ostl::platform
