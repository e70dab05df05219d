/*
 * Checks load_share against small files, and the JSON form of a single device. Each reader case
 * loads from a directory of its own and compares the resulting record; a bad file must give the
 * defaults rather than an error. The device test goes from record to JSON and back, then tries
 * incomplete and mistyped input.
 */
#include "share/share.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/testing.hpp"

namespace ostl::share {
namespace {

namespace fs = std::filesystem;

TEST(ShareReader, Table) {
  // In the case of a device without a name the file says enabled, yet false is expected: one bad
  // device discards the whole file, its id included.
  struct Case {
    const char* name;
    std::optional<std::string> bytes;
    bool enabled;
    std::optional<std::string> pc_id;  // none: a new one
    std::size_t devices;
  } cases[] = {
      {"missing", std::nullopt, false, std::nullopt, 0},
      {"only enabled", R"({"enabled":true})", true, std::nullopt, 0},
      {"stored id", R"({"pcId":"abc","devices":[{"token":"t","name":"Phone"}]})", false, "abc", 1},
      {"device without name", R"({"enabled":true,"pcId":"abc","devices":[{"token":"t"}]})", false, std::nullopt, 0},
      {"duplicate key", R"({"enabled":true,"enabled":false})", false, std::nullopt, 0},
      {"empty", "", false, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    platform::testing::TempDir dir;
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before load_share reads them. A case without bytes creates no file, unlike the empty one.
    if (c.bytes) std::ofstream(dir / "share.json", std::ios::binary) << *c.bytes;
    Share s = load_share(dir / "share.json", 1000);
    EXPECT_EQ(s.enabled, c.enabled) << c.name;
    EXPECT_EQ(s.devices.size(), c.devices) << c.name;
    if (c.pc_id) {
      EXPECT_EQ(s.pc_id, *c.pc_id) << c.name;
    } else {
      // A new id is 8 random bytes, two hex digits for each.
      EXPECT_EQ(s.pc_id.size(), 16u) << c.name;
      EXPECT_EQ(s.pc_id.find_first_not_of("0123456789abcdef"), std::string::npos) << c.name;
    }
    EXPECT_EQ(s.pairing_code.size(), 6u);
    // The load time of 1000 plus the lifetime of 600.
    EXPECT_EQ(s.pairing_expires, 1600);
    EXPECT_FALSE(s.running);
  }
}

TEST(ShareDevice, WrittenInKeyOrderAndReadBack) {
  Device d{"0123456789abcdef0123456789abcdef", "Phone", true, 1700000000, nullptr};
  EXPECT_EQ(device_to_json(d).dump(),
            R"({"token":"0123456789abcdef0123456789abcdef","name":"Phone","autoAccept":true,"lastSeen":1700000000,"push":null})");
  EXPECT_EQ(device_from_json(device_to_json(d)).value(), d);
  d.push = nlohmann::ordered_json{{"endpoint", "https://push.example/1"}, {"keys", {{"p256dh", "k"}}}};
  EXPECT_EQ(device_from_json(device_to_json(d)).value(), d);
  // Only token and name are required.
  const Device least = device_from_json(nlohmann::ordered_json{{"token", "t"}, {"name", "n"}}).value();
  EXPECT_FALSE(least.auto_accept);
  EXPECT_EQ(least.last_seen, 0);
  EXPECT_FALSE(device_from_json(nlohmann::ordered_json{{"token", "t"}}));
  // A number given as text is refused, not converted.
  EXPECT_FALSE(device_from_json(nlohmann::ordered_json{{"token", "t"}, {"name", "n"}, {"lastSeen", "1"}}));
}

}  // namespace
}  // namespace ostl::share
