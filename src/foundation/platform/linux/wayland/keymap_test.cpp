// The virtual keyboard's keymaps and key plans.
#include "platform/linux/wayland/keymap.hpp"

#include <gtest/gtest.h>

#include <X11/keysym.h>

namespace ostl::platform::linux_::wayland {
namespace {

using namespace platform::vk;

// The first release sends an empty mask although nothing changed in the plan, and the second adds
// nothing, so eight events give seven steps.
TEST(WaylandKeymap, PasteChordsBecomeMasksAndOneKey) {
  // Alt and Shift still held from the paste stack's key, then Ctrl+Shift+V.
  const KeyEvent events[] = {{kAlt, true}, {kShift, true}, {kCtrl, false}, {kShift, false},
                             {kV, false},  {kV, true},     {kShift, true}, {kCtrl, true}};
  auto plan = plan_keys(events);
  ASSERT_TRUE(plan);
  // Only V takes a place in the keymap; Ctrl and Shift appear in the masks alone.
  EXPECT_EQ(plan->keysyms, (std::vector<std::uint32_t>{XK_v}));
  using K = KeyStep::Kind;
  EXPECT_EQ(plan->steps, (std::vector<KeyStep>{{K::Modifiers, 0, false, 0},
                                               {K::Modifiers, 0, false, kControlMask},
                                               {K::Modifiers, 0, false, kControlMask | kShiftMask},
                                               {K::Key, 1, true, 0},
                                               {K::Key, 1, false, 0},
                                               {K::Modifiers, 0, false, kControlMask},
                                               {K::Modifiers, 0, false, 0}}));
  // One key without a keysym makes the whole plan fail, rather than being left out of it.
  const KeyEvent unknown[] = {{0x07, false}};
  EXPECT_FALSE(plan_keys(unknown)) << "a code with no key";
}

TEST(WaylandKeymap, TextGetsAKeyPerCharacterAndBatchesPastTheLimit) {
  auto plans = plan_text(U"aé€\na");
  ASSERT_EQ(plans.size(), 1u);
  // The four keysyms show the three routes: "a" and é as their Latin-1 codes, the euro sign with
  // the Unicode bit, the line break as Return.
  EXPECT_EQ(plans[0].keysyms, (std::vector<std::uint32_t>{'a', 0xe9, 0x010020ac, XK_Return}));
  // Modifiers let go, then each character pressed and released; the repeated "a" reuses its key.
  ASSERT_EQ(plans[0].steps.size(), 11u);
  EXPECT_EQ(plans[0].steps[0], (KeyStep{KeyStep::Kind::Modifiers, 0, false, 0}));
  // One modifier step and two steps for each of the four characters before it put the fifth
  // character's press at index 9.
  EXPECT_EQ(plans[0].steps[9], (KeyStep{KeyStep::Kind::Key, 1, true, 0}));

  std::u32string many;
  // 250 different characters fill one plan with 240 and leave 10 for the next.
  for (char32_t c = 0x4e00; c < 0x4e00 + kMostKeys + 10; ++c) many += c;
  plans = plan_text(many);
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0].keysyms.size(), kMostKeys);
  EXPECT_EQ(plans[1].keysyms.size(), 10u);
}

TEST(WaylandKeymap, TheTextFormNamesEveryKey) {
  // Four keysyms take keycodes 9 to 12, so the empty fifth key and the maximum are both 13.
  const std::uint32_t syms[] = {XK_v, XK_Return, 0x010020ac, 0xe9};
  const std::string map = keymap_text(syms);
  // (a fifth key, with nothing on it, above them)
  for (const char* line : {"<K1> = 9;", "<K4> = 12;", "<K5> = 13;", "maximum = 13;", "key <K1> { [ v ] };",
                           "key <K2> { [ Return ] };", "key <K3> { [ U20AC ] };", "key <K4> { [ eacute ] };"}) {
    EXPECT_NE(map.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace ostl::platform::linux_::wayland
