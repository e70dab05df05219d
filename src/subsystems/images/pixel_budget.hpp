#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ostl::images {

// The pixel bytes that the conversions in flight hold, against a limit. One serves every
// conversion of the program (the App owns it), so that many at once stay within the limit
// between them.
class PixelBudget {
 public:
  static constexpr std::uint64_t kDefaultLimit = 1ull << 30;
  explicit PixelBudget(std::uint64_t limit = kDefaultLimit) : limit_(limit) {}
  PixelBudget(const PixelBudget&) = delete;
  PixelBudget& operator=(const PixelBudget&) = delete;
  std::uint64_t in_flight() const;

 private:
  friend class PixelScope;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  const std::uint64_t limit_;
  std::uint64_t in_flight_ = 0;
  bool threshold_fixed_ = false;
};

// One conversion's hold on a budget. The conversion hands it down to the decoders, which reserve
// every raster they size against it (waiting when others hold the budget); the reservation ends
// with the scope.
class PixelScope {
 public:
  // `extra_per_pixel`: bytes per pixel that later steps (an encoder's own buffers) will need.
  explicit PixelScope(PixelBudget& budget, std::uint64_t extra_per_pixel = 0);
  ~PixelScope();
  PixelScope(const PixelScope&) = delete;
  PixelScope& operator=(const PixelScope&) = delete;
  // Called by the decoders once a raster's size is known from the header. The first reservation
  // of a scope waits for room; later ones in the same scope don't wait (a holder that waited could
  // deadlock with the others).
  void reserve(std::uint64_t bytes, std::uint64_t pixels);

 private:
  PixelBudget& budget_;
  const std::uint64_t extra_per_pixel_;
  std::uint64_t held_ = 0;
};

// scope->reserve(bytes, pixels), for a decoding that may have no scope (nothing is counted then).
inline void reserve_pixels(PixelScope* scope, std::uint64_t bytes, std::uint64_t pixels) {
  if (scope) scope->reserve(bytes, pixels);
}

}  // namespace ostl::images
