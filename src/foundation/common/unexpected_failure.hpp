#pragma once
// The sentence for work that ended by an exception, shared by the dispatcher and the runs that
// no command answers.
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace ostl::common {

// "{task} failed unexpectedly: {what}", or "{task} failed unexpectedly." when there is no reason
// to give.
inline std::string failed_unexpectedly_text(std::string_view task, std::optional<std::string_view> what) {
  if (!what) return fmt::format("{} failed unexpectedly.", task);
  return fmt::format("{} failed unexpectedly: {}", task, *what);
}

}  // namespace ostl::common
