/*
 * Tests saving and loading the share settings, pairing codes, the history list, the PC's name and
 * edits to paired devices. Most tests write or load a share.json in their own temporary folder,
 * change the Share in memory, save it and then check both the raw text and what a second load
 * returns. Time is passed in as plain seconds, so expiry is checked without waiting. The sealing
 * tests share a fixture whose simulated desktop supplies the protection key, while the others load
 * with a null protection.
 */
#include "share/share.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/sim/sim.hpp"
#include "platform/testing.hpp"

namespace ostl::share {
namespace {

namespace fs = std::filesystem;

// Each case loads one share.json at time 1000 without protection. A bad part refuses the whole
// file: "device without name" holds enabled true and a pcId, yet loads as disabled with a new id.
// The duplicate key and the zero-byte file likewise end in the defaults.
TEST(ShareReader, Table) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;
    bool enabled;
    std::optional<std::string> pc_id;  // none: a new one
    std::size_t devices;
  } cases[] = {
      {"missing", std::nullopt, false, std::nullopt, 0},
      {"only enabled", R"({"enabled":true})", true, std::nullopt, 0},
      {"stored id", R"({"pcId":"abc","devices":[{"token":"0123456789abcdef0123456789abcdef","name":"Phone"}]})", false, "abc", 1},
      {"device without name", R"({"enabled":true,"pcId":"abc","devices":[{"token":"t"}]})", false, std::nullopt, 0},
      {"duplicate key", R"({"enabled":true,"enabled":false})", false, std::nullopt, 0},
      {"empty", "", false, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    platform::testing::TempDir dir;
    // With no bytes the file isn't created at all, which keeps "missing" apart from "empty", where
    // a file of zero bytes exists.
    if (c.bytes) std::ofstream(dir / "share.json", std::ios::binary) << *c.bytes;
    Share s = load_share(dir / "share.json", 1000, nullptr);
    EXPECT_EQ(s.enabled, c.enabled) << c.name;
    EXPECT_EQ(s.devices.size(), c.devices) << c.name;
    if (c.pc_id) {
      EXPECT_EQ(s.pc_id, *c.pc_id) << c.name;
    } else {
      // A new id is random, so only its form can be checked: 16 lowercase hex digits.
      EXPECT_EQ(s.pc_id.size(), 16u) << c.name;
      EXPECT_EQ(s.pc_id.find_first_not_of("0123456789abcdef"), std::string::npos) << c.name;
    }
    EXPECT_EQ(s.pairing_code.size(), 6u);
    // A code lives 600 seconds from the load: 1000 + 600 = 1600.
    EXPECT_EQ(s.pairing_expires, 1600);
    EXPECT_FALSE(*s.running);
  }
}

// Compares the exact dump, so reordering or renaming a key in device_to_json breaks this test. The
// later steps read that JSON back through device_from_json, with and without a subscription.
TEST(ShareDevice, WrittenInKeyOrderAndReadBack) {
  Device d{"0123456789abcdef0123456789abcdef", "Phone", true, 1700000000, std::nullopt};
  // Without a subscription the key is left out, never null.
  EXPECT_EQ(device_to_json(d).dump(),
            R"({"token":"0123456789abcdef0123456789abcdef","name":"Phone","autoAccept":true,"lastSeen":1700000000})");
  EXPECT_EQ(device_from_json(device_to_json(d)).value(), d);
  // A null "push" on input counts as no subscription, although device_to_json doesn't write one.
  auto with_null = device_to_json(d);
  with_null["push"] = nullptr;
  EXPECT_EQ(device_from_json(with_null).value(), d);
  d.push = R"({"endpoint":"https://push.example/1","keys":{"p256dh":"k"}})";
  EXPECT_EQ(device_from_json(device_to_json(d)).value(), d);
  // Only token and name are required.
  const Device least = device_from_json(nlohmann::ordered_json{{"token", "t"}, {"name", "n"}}).value();
  EXPECT_FALSE(least.auto_accept);
  EXPECT_EQ(least.last_seen, 0);
  EXPECT_FALSE(device_from_json(nlohmann::ordered_json{{"token", "t"}}));
  // A key of the wrong type refuses the device even when the key is optional: lastSeen given as
  // the text "1" isn't converted.
  EXPECT_FALSE(device_from_json(nlohmann::ordered_json{{"token", "t"}, {"name", "n"}, {"lastSeen", "1"}}));
}

}  // namespace
}  // namespace ostl::share

namespace ostl::share {
namespace {

namespace fs = std::filesystem;

// The desktop must be declared before the protection, because members are initialized in
// declaration order and the protection is built from it. Tests reach the key through the same
// desktop.
struct Protected : ::testing::Test {
  std::shared_ptr<platform::sim::Desktop> desktop = std::make_shared<platform::sim::Desktop>();
  std::unique_ptr<platform::DataProtection> protection = platform::sim::make_sim_data_protection(desktop);
  platform::testing::TempDir dir;
  static constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
  static constexpr const char* kKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

  // Returns the file's exact bytes, with no newline conversion. A file that can't be opened reads
  // as an empty string, so a check that some text is absent would pass on it too.
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(Protected, GoldenLayoutWithoutSecrets) {
  Share s = load_share(dir / "share.json", 0, protection.get());
  // Replaces the random id from the load, since the whole file is compared byte for byte below.
  s.pc_id = "00112233aabbccdd";
  save_share_file(s);
  EXPECT_EQ(read(dir / "share.json"), "{\n  \"enabled\": false,\n  \"pcId\": \"00112233aabbccdd\",\n  \"devices\": [],\n  \"pushKey\": \"\"\n}");
  // The mask keeps just the permission bits, which must be exactly 0600: read and write for the
  // owner and nothing for group or others.
  EXPECT_EQ(fs::status(dir / "share.json").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Saves one device without a subscription and one with it, then looks for each secret in the raw
// text before parsing. Tokens and the push key must be sealed, while the subscription stays
// readable.
TEST_F(Protected, SecretsAreWrittenSealedAndReadBack) {
  Share s = load_share(dir / "share.json", 0, protection.get());
  s.pc_id = "00112233aabbccdd";
  s.enabled = true;
  s.push_key = kKey;
  s.devices.push_back(Device{kToken, "Phone", true, 17, std::nullopt});
  s.devices.push_back(Device{std::string(32, 'f'), "Tab", false, 18, R"({"endpoint":"https://p.example/1"})"});
  save_share_file(s);
  const std::string text = read(dir / "share.json");
  EXPECT_EQ(text.find(kToken), std::string::npos);
  EXPECT_EQ(text.find(std::string(32, 'f')), std::string::npos);
  EXPECT_EQ(text.find(kKey), std::string::npos);
  // The layout, with each sealed value in place of its secret.
  auto j = nlohmann::ordered_json::parse(text);
  // ordered_json keeps the order found in the file, so this list shows the written layout. A
  // sorting JSON type would hide a change of order.
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "pcId", "devices", "pushKey"}));
  EXPECT_TRUE(j["pushKey"].get<std::string>().starts_with("protected:"));
  EXPECT_TRUE(j["devices"][0]["token"].get<std::string>().starts_with("protected:"));
  EXPECT_FALSE(j["devices"][0].contains("push"));  // no subscription: no key
  EXPECT_EQ(j["devices"][1]["push"], R"({"endpoint":"https://p.example/1"})");
  // Two sealings of one value differ (fresh nonce).
  EXPECT_NE(j["devices"][0]["token"], protection->protect(kToken).value());

  Share back = load_share(dir / "share.json", 0, protection.get());
  EXPECT_TRUE(back.enabled);
  EXPECT_EQ(back.pc_id, "00112233aabbccdd");
  EXPECT_EQ(back.devices, s.devices);
  EXPECT_EQ(back.push_key, kKey);
}

// Starts from a file whose token and push key are in clear. Loading accepts them as they are, the
// next save seals them, and another load must give the same devices.
TEST_F(Protected, PlainValuesAreAcceptedAndSealedAtTheNextSave) {
  std::ofstream(dir / "share.json") << R"({"enabled":true,"pcId":"ab","devices":[{"token":")" << kToken
                                    << R"(","name":"P","push":null}],"pushKey":")" << kKey << R"("})";
  Share s = load_share(dir / "share.json", 0, protection.get());
  ASSERT_EQ(s.devices.size(), 1u);
  EXPECT_EQ(s.devices[0].token, kToken);
  EXPECT_EQ(s.devices[0].push, std::nullopt);
  EXPECT_EQ(s.push_key, kKey);
  save_share_file(s);
  EXPECT_EQ(read(dir / "share.json").find(kToken), std::string::npos);
  EXPECT_EQ(load_share(dir / "share.json", 0, protection.get()).devices, s.devices);
}

TEST_F(Protected, ValuesThatDontOpenAreLeftOut) {
  Share s = load_share(dir / "share.json", 0, protection.get());
  s.push_key = kKey;
  s.devices.push_back(Device{kToken, "Phone", false, 1, std::nullopt});
  save_share_file(s);
  // Kept for the last check, where a save without a usable key must produce different text from
  // this sealed one.
  const std::string good = read(dir / "share.json");

  // Another user's key (or a changed value) opens nothing: the device is left out, the key empty.
  auto other = platform::sim::make_sim_data_protection(std::make_shared<platform::sim::Desktop>());
  Share foreign = load_share(dir / "share.json", 0, other.get());
  EXPECT_TRUE(foreign.devices.empty());
  EXPECT_EQ(foreign.push_key, "");

  // Neither a protected form nor a plain token: left out too.
  std::ofstream(dir / "share.json") << R"({"devices":[{"token":"short","name":"A"},{"token":")" << kToken
                                    << R"(","name":"B"}]})";
  Share mixed = load_share(dir / "share.json", 0, protection.get());
  // One bad device doesn't cost the others: "A" is dropped for its token and "B" with the plain
  // 32-digit token stays.
  ASSERT_EQ(mixed.devices.size(), 1u);
  EXPECT_EQ(mixed.devices[0].name, "B");

  // No key to be had: nothing is written in clear.
  desktop->protection_key.clear();
  desktop->protection_fails = true;
  auto failing = platform::sim::make_sim_data_protection(desktop);
  // The Share holds a plain pointer, so `failing` has to outlive the save below.
  s.protection = failing.get();
  save_share_file(s);
  const std::string text = read(dir / "share.json");
  // Before this save the file still held the token in clear from the mixed case, so its absence
  // also shows that the file was rewritten.
  EXPECT_EQ(text.find(kToken), std::string::npos);
  EXPECT_EQ(text.find(kKey), std::string::npos);
  EXPECT_NE(good, text);
}

// The expiry second itself still counts: a code made at 1000 is returned unchanged at 1600. At
// 1601 a new one is made, valid until 1601 + 600 = 2201. The new code isn't compared with the old,
// as a random code could repeat.
TEST(SharePairingCode, ValidUpToItsLastSecond) {
  platform::testing::TempDir dir;
  Share s = load_share(dir / "share.json", 1000, nullptr);
  const std::string first = s.pairing_code;
  EXPECT_EQ(pairing_code(s, 1000), first);
  EXPECT_EQ(pairing_code(s, 1600), first);
  EXPECT_EQ(s.pairing_expires, 1600);
  (void)pairing_code(s, 1601);
  EXPECT_EQ(s.pairing_expires, 2201);
  EXPECT_EQ(s.pairing_code.size(), 6u);
  EXPECT_EQ(s.pairing_code.find_first_not_of("0123456789"), std::string::npos);
}

TEST(ShareHistory, KeepsTheNewestThirty) {
  Share s;
  for (int i = 1; i <= 31; ++i) add_history_entry(s, "line " + std::to_string(i), i % 2 == 0, i);
  ASSERT_EQ(s.history.size(), 30u);
  EXPECT_EQ(s.history.front(), (HistoryEntry{"line 31", 31, false}));
  EXPECT_EQ(s.history.back().text, "line 2");
}

// Covers the quoting forms of the machine-info file: bare, single quotes, double quotes with
// escapes, and a backslash before a space. A blank value, invalid UTF-8 or a missing key or file
// all give an empty name.
TEST(SharePcName, PrettyNameOfTheMachineInfo) {
  platform::testing::TempDir dir;
  struct Case {
    std::string file, name;
  } cases[] = {
      {"PRETTY_HOSTNAME=Study\n", "Study"},
      {"# set by hostnamectl\nCHASSIS=laptop\nPRETTY_HOSTNAME=\"Anna's Laptop\"\nICON_NAME=computer\n", "Anna's Laptop"},
      {"PRETTY_HOSTNAME='Den PC'\n", "Den PC"},
      {"PRETTY_HOSTNAME=\"say \\\"hi\\\" \\\\ \\$x\"", "say \"hi\" \\ $x"},
      {"PRETTY_HOSTNAME=Caf\xc3\xa9\\ 2\n", "Caf\xc3\xa9 2"},
      {"  PRETTY_HOSTNAME=Spaced  \n", "Spaced"},
      {"PRETTY_HOSTNAME=\n", ""},
      {"PRETTY_HOSTNAME=\"  \"\n", ""},
      {"PRETTY_HOSTNAME=bad\xff\n", ""},
      {"HOSTNAME=desk\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The same file is reused, so it is truncated for each case. The temporary stream closes at
    // the end of the statement, which flushes the text before it is read.
    std::ofstream(dir / "machine-info", std::ios::binary | std::ios::trunc) << c.file;
    EXPECT_EQ(pretty_host_name(dir / "machine-info"), c.name) << c.file;
  }
  EXPECT_EQ(pretty_host_name(dir / "missing"), "");
}

TEST(SharePcName, TheMachinesNamesNotTheEnvironment) {
  platform::testing::ScopedEnv env;
  env.set("HOSTNAME", "from-the-environment");
  env.set("COMPUTERNAME", "from-the-environment");
  // Works out the expected name in the order pc_name must follow: the pretty name first, then the
  // kernel's host name. The variables set above must have no influence.
  std::string expected = pretty_host_name("/etc/machine-info");
  if (expected.empty()) {
    std::ifstream in("/proc/sys/kernel/hostname");
    std::getline(in, expected);
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(pc_name(), expected);
}

}  // namespace
}  // namespace ostl::share

namespace ostl::share {
namespace {

TEST(ShareDeviceChange, NamesAutoAcceptAndRemoval) {
  platform::testing::TempDir dir;
  Share s = load_share(dir / "share.json", 0, nullptr);
  const std::string a(32, 'a'), b(32, 'b');
  // The first and third devices share a token on purpose, to tell an edit of the first match from
  // a removal of every match.
  s.devices = {Device{a, "One", false, 1, std::nullopt}, Device{b, "Two", false, 2, std::nullopt},
               Device{a, "Again", false, 3, std::nullopt}};
  share_device(s, a, "  ", std::nullopt, false);  // blank: the name stays
  EXPECT_EQ(s.devices[0].name, "One");
  EXPECT_TRUE(std::filesystem::exists(dir / "share.json"));  // written even when nothing changed
  // The name is cut to its last part after either kind of slash, so "x/y\Desk" becomes "Desk".
  share_device(s, a, "x/y\\Desk", true, false);  // only the first with the token
  EXPECT_EQ(s.devices[0].name, "Desk");
  EXPECT_TRUE(s.devices[0].auto_accept);
  EXPECT_EQ(s.devices[2].name, "Again");
  // A name with nothing left after cleaning falls back to "file".
  share_device(s, b, "...", std::nullopt, false);
  EXPECT_EQ(s.devices[1].name, "file");
  share_device(s, "0000", "Nobody", true, false);  // no such device: nothing changes
  // Removal takes out both devices with this token, so three become one.
  share_device(s, a, std::nullopt, std::nullopt, true);
  ASSERT_EQ(s.devices.size(), 1u);
  EXPECT_EQ(s.devices[0].token, b);
}

}  // namespace
}  // namespace ostl::share
