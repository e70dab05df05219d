// The process-wide budget of pixel bytes held by conversions in flight.
#include "images/pixel_budget.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/memory.hpp"
#include "images/picture.hpp"

namespace ostl::images {

namespace {

struct Budget {
  std::mutex mutex;
  std::condition_variable freed;
  std::uint64_t limit = 1ull << 30;
  std::uint64_t in_flight = 0;
};
Budget& budget() {
  static Budget b;
  return b;
}
struct ScopeState {
  std::uint64_t held = 0;
  std::uint64_t extra_per_pixel = 0;
};
thread_local ScopeState* tl_scope = nullptr;

}  // namespace

PixelScope::PixelScope(std::uint64_t extra_per_pixel) {
  // glibc raises its mmap threshold up to 32 MiB after large frees, after which the encoders'
  // multi-megabyte blocks come from per-thread arenas that keep them once freed; a fixed
  // threshold sends them back to the system, so what the budget counts is what the process holds.
  static const bool fixed_threshold = [] { return core::fix_mmap_threshold(1 << 20); }();
  (void)fixed_threshold;
  tl_scope = new ScopeState{0, extra_per_pixel};
}
PixelScope::~PixelScope() {
  Budget& b = budget();
  {
    std::lock_guard lock(b.mutex);
    b.in_flight -= tl_scope->held;
  }
  b.freed.notify_all();
  delete tl_scope;
  tl_scope = nullptr;
}

void reserve_pixels(std::uint64_t bytes, std::uint64_t pixels) {
  if (!tl_scope) return;
  // The decoded raster plus about one working copy of it, and what the encoder will add.
  const std::uint64_t extra = pixels > UINT64_MAX / 64 ? UINT64_MAX / 4 : pixels * tl_scope->extra_per_pixel;
  const std::uint64_t want = std::min<std::uint64_t>(bytes, kPictureByteCeiling) * 2 + std::min(extra, UINT64_MAX / 4);
  Budget& b = budget();
  std::unique_lock lock(b.mutex);
  // A lone picture larger than the budget still runs, alone.
  if (tl_scope->held == 0) b.freed.wait(lock, [&] { return b.in_flight == 0 || b.in_flight + want <= b.limit; });
  b.in_flight += want;
  tl_scope->held += want;
}
void set_pixel_budget(std::uint64_t bytes) {
  std::lock_guard lock(budget().mutex);
  budget().limit = bytes;
}
std::uint64_t pixels_in_flight() {
  std::lock_guard lock(budget().mutex);
  return budget().in_flight;
}

}  // namespace ostl::images
