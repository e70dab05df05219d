#include "core/clock.hpp"

#include <ctime>

namespace ostl::core {

std::optional<LocalFields> local_fields(std::int64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // localtime_r is not required to read TZ again; tzset makes a changed TZ take effect.
  ::tzset();
  if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return LocalFields{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     tm.tm_wday, static_cast<std::int32_t>(tm.tm_gmtoff)};
}

}  // namespace ostl::core
