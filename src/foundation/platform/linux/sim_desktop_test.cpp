/*
 * Checks that the simulated desktop takes its folders from the environment, using made-up paths
 * below a temporary folder.
 */
#include "platform/linux/sim_desktop.hpp"

#include <gtest/gtest.h>

#include "platform/testing.hpp"

namespace ostl::platform::linux_ {
namespace {

TEST(DesktopFromEnvironment, ReadsTheXdgFolders) {
  testing::TempDir tmp;
  testing::ScopedEnv env;
  env.set("HOME", (tmp / "home").string());
  env.set("XDG_CONFIG_HOME", (tmp / "config").string());
  env.set("TMPDIR", (tmp / "t").string());
  // With this unset, the downloads folder is expected to be "Downloads" below the HOME set above.
  env.unset("XDG_DOWNLOAD_DIR");
  auto d = sim_desktop_from_environment();
  EXPECT_EQ(d->config_home, tmp / "config");
  EXPECT_EQ(d->temp, tmp / "t");
  EXPECT_EQ(d->home, tmp / "home");
  EXPECT_EQ(d->downloads, tmp / "home" / "Downloads");
  EXPECT_FALSE(d->app_data_fails);
}

}  // namespace
}  // namespace ostl::platform::linux_
