#pragma once
// Where a word occurs in the lower-case names: the flags the ranking scores a name by, found
// for a block of names by one vector sweep over their bytes, or for one name alone.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "search/index.hpp"

namespace ostl::search {

// What a name holds of one word: found at all, first found at the start, found (in the chain
// of non-overlapping occurrences from the first) right after a space, "-" or "_".
enum WordFlag : std::uint8_t { kFound = 1, kAtStart = 2, kAfterBreak = 4 };

// The flags of word `w` in one lower-case name.
std::uint8_t name_flags(std::string_view name, std::string_view w);

// Sets flags[i - first] to the flags of word `w` in the lower-case name of each entry i of
// [first, end) that holds it; leaves the others as they are (the caller clears them).
void mark_word(const IndexList& list, std::size_t first, std::size_t end, std::string_view w, std::uint8_t* flags);

}  // namespace ostl::search
