#pragma once
// The Range header the asset protocol serves: one byte range of a file, or the whole file.
#include <cstdint>
#include <string_view>

namespace ostl::shell {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};
enum class RangeResult { Whole, Partial, Unsatisfiable };

// Digits only. A number past the largest 64-bit value reads as that value, which is past any
// size, so a far first byte is unsatisfiable rather than unreadable.
bool parse_u64(std::string_view s, std::uint64_t& out);

// "bytes=a-b", "bytes=a-", "bytes=-n" of a file of `size` bytes, into `r`. Anything else (other
// units, several ranges) is served whole.
RangeResult parse_range(std::string_view header, std::uint64_t size, ByteRange& r);

}  // namespace ostl::shell
