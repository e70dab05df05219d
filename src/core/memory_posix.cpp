// The glibc side of core/memory.hpp.
#include <malloc.h>

#include "core/memory.hpp"

namespace ostl::core {

bool fix_mmap_threshold(std::size_t bytes) {
#ifdef M_MMAP_THRESHOLD
  return mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes)) == 1;
#else
  (void)bytes;
  return false;
#endif
}

}  // namespace ostl::core
