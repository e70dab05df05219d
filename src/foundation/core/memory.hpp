#pragma once
// Settings of the process's memory allocator.
#include <cstddef>

namespace ostl::core {

// Blocks of at least `bytes` come straight from the system and go back to it when freed, so what
// the process holds is what it uses (glibc otherwise raises this threshold after large frees and
// keeps such blocks in its arenas). False where the allocator has no such setting.
bool fix_mmap_threshold(std::size_t bytes);

// Asks for the pages of [p, p + bytes), not yet touched, to come in large pages where the system
// has them: far fewer page faults when a large block is filled once. A hint only.
void prefer_large_pages(void* p, std::size_t bytes);

}  // namespace ostl::core
