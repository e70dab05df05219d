#pragma once
// An allocator for the search index's large arrays.
#include <cstddef>
#include <memory>

#include "core/memory.hpp"

namespace ostl::search {

// Storage for a list's large arrays: a block of 4 MiB or more asks for large pages before it is
// first touched, since it is filled from its start (far fewer page faults).
template <class T>
struct LargeBlocks {
  using value_type = T;
  LargeBlocks() = default;
  template <class U>
  LargeBlocks(const LargeBlocks<U>&) {}
  T* allocate(std::size_t n) {
    T* p = std::allocator<T>().allocate(n);
    if (n * sizeof(T) >= (std::size_t(4) << 20)) core::prefer_large_pages(p, n * sizeof(T));
    return p;
  }
  void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }
  friend bool operator==(const LargeBlocks&, const LargeBlocks&) { return true; }
};

}  // namespace ostl::search
