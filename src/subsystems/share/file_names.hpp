#pragma once
// Names from outside made safe as one file name (runner::unique_path then finds a free one).
#include <string>
#include <string_view>

namespace ostl::share {

inline constexpr std::size_t kNameScalars = 150;
// Room under the usual 255-byte limit of one name for a " (n)" that a free name adds.
inline constexpr std::size_t kNameBytes = 240;

// The part after the last "/" or "\", with control characters and <>:"|?* made "_", white space
// and dots trimmed from both ends, a Windows device name (CON, nul.txt, COM1...) given a leading
// "_", cut to 150 characters and 240 bytes (the bytes from the stem, keeping the extension);
// "file" when nothing is left. Invalid UTF-8 becomes U+FFFD.
std::string safe_file_name(std::string_view name);

}  // namespace ostl::share
