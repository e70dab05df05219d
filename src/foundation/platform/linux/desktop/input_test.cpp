/*
 * Checks the mapping from virtual-key codes to X keysyms against the constants of the X headers,
 * for codes that have a key and for codes that must give 0.
 */
#include "platform/linux/desktop/input.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace ostl::platform::linux_ {
namespace {

// Several rows are the two ends of a range, such as 0x70 and 0x87 for F1 to F24; 0x88, one past
// that end, must give 0.
TEST(Keysyms, EveryKindOfKeyNameHasAnXKey) {
  const std::pair<std::uint16_t, unsigned long> rows[] = {
      {0x41, XK_a},          {0x5A, XK_z},           {0x30, XK_0},        {0x39, XK_9},
      {0x10, XK_Shift_L},    {0x11, XK_Control_L},   {0x12, XK_Alt_L},    {0x5B, XK_Super_L},
      {0x5C, XK_Super_R},    {0x0D, XK_Return},      {0x08, XK_BackSpace}, {0x25, XK_Left},
      {0x22, XK_Next},       {0x60, XK_KP_0},        {0x69, XK_KP_9},     {0x6F, XK_KP_Divide},
      {0x70, XK_F1},         {0x87, XK_F24},         {0xAD, XF86XK_AudioMute}, {0xAF, XF86XK_AudioRaiseVolume},
      {0xB3, XF86XK_AudioPlay}, {0xBB, XK_equal},    {0xC0, XK_grave},    {0xDE, XK_apostrophe}};
  for (const auto& [vk, sym] : rows) EXPECT_EQ(x_keysym_for_vk(vk), sym) << std::hex << vk;
  // Codes no key name gives have no X key.
  for (std::uint16_t vk : {0x00, 0x3B, 0x6C, 0x88, 0xB2, 0xFF}) EXPECT_EQ(x_keysym_for_vk(vk), 0ul) << std::hex << vk;
}

}  // namespace
}  // namespace ostl::platform::linux_
