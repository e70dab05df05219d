// The budget of pixel bytes held by the conversions in flight.
#include "images/pixel_budget.hpp"

#include <algorithm>

#include "core/memory.hpp"
#include "images/picture.hpp"

namespace ostl::images {

std::uint64_t PixelBudget::in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

PixelScope::PixelScope(PixelBudget& budget, std::uint64_t extra_per_pixel)
    : budget_(budget), extra_per_pixel_(extra_per_pixel) {
  std::lock_guard lock(budget_.mutex_);
  if (budget_.threshold_fixed_) return;
  // glibc raises its mmap threshold up to 32 MiB after large frees, after which the encoders'
  // multi-megabyte blocks come from per-thread arenas that keep them once freed; a fixed
  // threshold sends them back to the system, so what the budget counts is what the process holds.
  budget_.threshold_fixed_ = true;
  (void)core::fix_mmap_threshold(1 << 20);
}

PixelScope::~PixelScope() {
  {
    std::lock_guard lock(budget_.mutex_);
    budget_.in_flight_ -= held_;
  }
  budget_.freed_.notify_all();
}

void PixelScope::reserve(std::uint64_t bytes, std::uint64_t pixels) {
  // The decoded raster plus about one working copy of it, and what the encoder will add.
  const std::uint64_t extra = pixels > UINT64_MAX / 64 ? UINT64_MAX / 4 : pixels * extra_per_pixel_;
  const std::uint64_t want = std::min<std::uint64_t>(bytes, kPictureByteCeiling) * 2 + std::min(extra, UINT64_MAX / 4);
  PixelBudget& b = budget_;
  std::unique_lock lock(b.mutex_);
  // A lone picture larger than the budget still runs, alone.
  if (held_ == 0) b.freed_.wait(lock, [&] { return b.in_flight_ == 0 || b.in_flight_ + want <= b.limit_; });
  b.in_flight_ += want;
  held_ += want;
}

}  // namespace ostl::images
