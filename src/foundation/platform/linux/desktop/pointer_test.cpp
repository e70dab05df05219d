#include "platform/linux/desktop/pointer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace ostl::platform::linux_ {
namespace {

// XWayland's reading, which the test moves.
struct Display {
  int x = 960, y = 600;
};

class DisplayPointer final : public Pointer {
 public:
  explicit DisplayPointer(Display& d) : d_(d) {}
  PointerSample sample() override { return {false, false, d_.x, d_.y}; }
  bool file_manager_at(int, int) override { return false; }
  void move_to(int x, int y) override { d_ = {x, y}; }

 private:
  Display& d_;
};

class Compositor final : public PointerLocator {
 public:
  std::optional<ScreenPoint> at;
  int asked = 0;
  std::optional<ScreenPoint> locate() override {
    ++asked;
    return at;
  }
};

TEST(LocatedPointer, TheLocatedPlaceHoldsUntilTheDisplaysReadingMoves) {
  Display display;
  auto compositor = std::make_unique<Compositor>();
  Compositor& c = *compositor;
  auto p = make_located_pointer(std::make_unique<DisplayPointer>(display), std::move(compositor));
  EXPECT_EQ(p->position(), std::nullopt) << "nothing located yet: the display's reading";

  c.at = ScreenPoint{300, 500};
  EXPECT_EQ(p->locate(), (ScreenPoint{300, 500}));
  EXPECT_EQ(c.asked, 1);
  // The display still says 960,600: it hasn't seen the pointer since.
  EXPECT_EQ(p->position(), (ScreenPoint{300, 500}));
  EXPECT_EQ(p->position(), (ScreenPoint{300, 500}));
  EXPECT_EQ(c.asked, 1) << "a tick never asks the compositor";

  // The pointer comes over one of the display's windows: its reading is live again.
  display = {310, 505};
  EXPECT_EQ(p->position(), std::nullopt);
  display = {960, 600};
  EXPECT_EQ(p->position(), std::nullopt) << "once live, an old place doesn't come back";

  // A compositor that doesn't answer leaves the display's reading.
  c.at.reset();
  EXPECT_EQ(p->locate(), std::nullopt);
  EXPECT_EQ(p->position(), std::nullopt);
  EXPECT_EQ(p->sample().x, 960) << "samples are the display's";
}

}  // namespace
}  // namespace ostl::platform::linux_
