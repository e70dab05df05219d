#include "platform/linux/data_protection.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/testing.hpp"

namespace ostl::platform::linux_ {
namespace {

namespace fs = std::filesystem;

// Without the Secret Service the key goes to a private file, which later runs keep using.
TEST(LinuxDataProtection, KeyFileFallback) {
  testing::TempDir dir;
  const fs::path app = dir / "app";
  const mode_t old = ::umask(022);
  auto first = make_data_protection(app, false);
  const std::string sealed = first->protect("0123456789abcdef0123456789abcdef").value();
  ::umask(old);
  EXPECT_TRUE(is_protected_form(sealed));
  EXPECT_EQ(fs::status(app / kKeyFileName).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(app).permissions() & fs::perms::all, fs::perms::owner_all);
  // One log line, without the secret or the key.
  std::ifstream log(app / "ostrolune.log");
  const std::string text(std::istreambuf_iterator<char>(log), {});
  EXPECT_NE(text.find("Secret Service unavailable"), std::string::npos);
  EXPECT_EQ(text.find("0123456789abcdef0123456789abcdef"), std::string::npos);

  auto second = make_data_protection(app, false);
  EXPECT_EQ(second->unprotect(sealed).value(), "0123456789abcdef0123456789abcdef");
  EXPECT_FALSE(second->unprotect("0123456789abcdef0123456789abcdef"));

  // A damaged key file opens nothing and is not replaced.
  std::ofstream(app / kKeyFileName, std::ios::trunc) << "not a key";
  auto third = make_data_protection(app, false);
  EXPECT_FALSE(third->unprotect(sealed));
  EXPECT_FALSE(third->protect("x"));
}

}  // namespace
}  // namespace ostl::platform::linux_
