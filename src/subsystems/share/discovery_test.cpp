#include "share/discovery.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "common/testing.hpp"
#include "core/clock.hpp"
#include "core/process.hpp"
#include "core/testing.hpp"
#include "core/udp.hpp"
#include "share/share.hpp"

namespace ostl::share {
namespace {

using namespace std::chrono_literals;
using core::testing::eventually;

TEST(Hello, CompactBytesInMemberOrder) {
  EXPECT_EQ(hello_bytes(Hello{1, "0123abcd", "Ana's \"PC\"\n\xc3\xa9", 47613}),
            "{\"ostrolune\":1,\"id\":\"0123abcd\",\"name\":\"Ana's \\\"PC\\\"\\n\xc3\xa9\",\"port\":47613}");
  const Hello h{1, "id9", "Den", 50000};
  auto back = parse_hello(hello_bytes(h));
  ASSERT_TRUE(back);
  EXPECT_EQ(std::tie(back->marker, back->id, back->name, back->port), std::tie(h.marker, h.id, h.name, h.port));
}

TEST(Hello, DatagramTable) {
  struct Case {
    std::string_view bytes;
    bool parses;
  };
  const Case cases[] = {
      {R"({"ostrolune":1,"id":"a","name":"N","port":47613})", true},
      {R"({"port":47613,"name":"N","id":"a","ostrolune":1})", true},
      {R"({"ostrolune":1,"id":"a","name":"N","port":47613,"extra":[1,{"x":null}]})", true},
      {R"([1,"a","N",47613])", true},
      {" \t\r\n{\"ostrolune\":1,\"id\":\"a\",\"name\":\"N\",\"port\":47613}\n ", true},
      {R"({"ostrolune":2,"id":"a","name":"N","port":47613})", true},  // parses; ignored when recorded
      {R"({"ostrolune":1,"id":"a","name":"N","port":47613}x)", false},
      {R"({"ostrolune":1,"id":"a","name":"N","port":47613}{})", false},
      {R"({"ostrolune":1,"id":"a","id":"b","name":"N","port":47613})", false},
      {R"({"ostrolune":1,"id":"a","name":"N"})", false},
      {R"({"ostrolune":256,"id":"a","name":"N","port":47613})", false},
      {R"({"ostrolune":-1,"id":"a","name":"N","port":47613})", false},
      {R"({"ostrolune":1.0,"id":"a","name":"N","port":47613})", false},
      {R"({"ostrolune":1,"id":"a","name":"N","port":65536})", false},
      {R"({"ostrolune":1,"id":7,"name":"N","port":47613})", false},
      {R"({"ostrolune":1,"id":"a","name":null,"port":47613})", false},
      {"{\"ostrolune\":1,\"id\":\"a\",\"name\":\"\xff\",\"port\":47613}", false},
      {R"([1,"a","N"])", false},
      {R"([1,"a","N",47613,5])", false},
      {R"("hello")", false},
      {"", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(parse_hello(c.bytes).has_value(), c.parses);
  }
}

TEST(Peers, RecordedPinnedCappedAndSwept) {
  Share s;
  s.pc_id = "self";
  const std::int64_t t0 = 1'700'000'000;
  EXPECT_TRUE(record_hello(s, Hello{1, "p1", "Den/../PC", 50000}, "192.168.1.20", t0));
  // The address joins the source IP with the port named in the Hello.
  EXPECT_EQ(s.peers.at("p1").addr, "192.168.1.20:50000");
  EXPECT_EQ(s.peers.at("p1").name, "PC");  // cleaned as a file name
  EXPECT_FALSE(record_hello(s, Hello{1, "self", "Me", 47613}, "192.168.1.5", t0));  // our own, heard back
  EXPECT_FALSE(record_hello(s, Hello{2, "p2", "Other", 47613}, "192.168.1.21", t0));
  EXPECT_EQ(s.peers.size(), 1u);
  // A known peer takes a new name without counting as new.
  EXPECT_FALSE(record_hello(s, Hello{1, "p1", "Study", 50000}, "192.168.1.20", t0 + 1));
  EXPECT_EQ(s.peers.at("p1").name, "Study");
  EXPECT_EQ(s.peers.at("p1").seen, static_cast<std::uint64_t>(t0 + 1));
  // Another machine claiming a live id doesn't take its address.
  EXPECT_FALSE(record_hello(s, Hello{1, "p1", "Evil", 47613}, "192.168.1.66", t0 + 2));
  // The rejected Hello must not count as a sign of life either: had it set seen to t0 + 2, the
  // peer would be 14 s silent at t0 + 16 and the second sweep below would find nothing.
  EXPECT_EQ(s.peers.at("p1").addr, "192.168.1.20:50000");
  EXPECT_EQ(s.peers.at("p1").name, "Study");
  // Silent for 14 s stays; the pinned address frees once the peer is swept.
  EXPECT_EQ(sweep_peers(s, t0 + 15), 0u);
  EXPECT_EQ(sweep_peers(s, t0 + 16), 1u);
  EXPECT_TRUE(record_hello(s, Hello{1, "p1", "Moved", 47613}, "192.168.1.66", t0 + 16));
  EXPECT_EQ(s.peers.at("p1").addr, "192.168.1.66:47613");

  s.peers.clear();
  // One address floods made-up ids: it keeps its newest four, replacing its stalest.
  for (std::size_t i = 0; i < 200; ++i) {
    // One Hello a second from one address: the first four ids fill its share, then id4 pushes out
    // id0, id5 pushes out id1 and so on, which leaves id196 to id199.
    record_hello(s, Hello{1, fmt::format("id{}", i), "P", 47613}, "10.0.0.9", t0 + static_cast<std::int64_t>(i));
  }
  EXPECT_EQ(s.peers.size(), kPeersPerAddress);
  for (std::size_t i = 200 - kPeersPerAddress; i < 200; ++i) EXPECT_TRUE(s.peers.contains(fmt::format("id{}", i)));
  // A known id is still refreshed at the cap.
  EXPECT_FALSE(record_hello(s, Hello{1, "id199", "Renamed", 47613}, "10.0.0.9", t0 + 200));
  EXPECT_EQ(s.peers.at("id199").name, "Renamed");
  EXPECT_EQ(s.peers.size(), kPeersPerAddress);
  // A real PC is listed through the flood.
  EXPECT_TRUE(record_hello(s, Hello{1, "den", "Den", 47613}, "10.0.0.20", t0 + 200));
  EXPECT_TRUE(s.peers.contains("den"));

  // Many flooding addresses fill the list; a new PC takes the stalest place of the fullest one.
  s.peers.clear();
  for (std::size_t i = 0; s.peers.size() < kMaxPeers; ++i) {
    record_hello(s, Hello{1, fmt::format("f{}", i), "P", 47613}, fmt::format("10.0.1.{}", i % 16), t0 + static_cast<std::int64_t>(i));
  }
  // The sixteen addresses tie at four here, and f0, last heard at t0, is the stalest among them,
  // so its place goes to the new PC.
  EXPECT_TRUE(record_hello(s, Hello{1, "lone", "Lone", 47613}, "10.0.2.1", t0 + 100));
  EXPECT_EQ(s.peers.size(), kMaxPeers);
  EXPECT_TRUE(s.peers.contains("lone"));
  EXPECT_FALSE(s.peers.contains("f0")) << "the stalest of a fullest address went";
  // The lone PC outlives further floods: the fullest addresses give their places.
  for (std::size_t i = 100; i < 300; ++i) {
    record_hello(s, Hello{1, fmt::format("f{}", i), "P", 47613}, fmt::format("10.0.1.{}", i % 16), t0 + static_cast<std::int64_t>(i));
  }
  EXPECT_TRUE(s.peers.contains("lone"));
  // The lone PC was heard at t0 + 100, exactly 15 s before. The flood's surviving peers were heard
  // later than the time passed in, and a time ahead of it must not count as silence.
  EXPECT_EQ(sweep_peers(s, t0 + 100 + 15), 1u) << "silent for 15 s, the lone PC goes in a sweep";
}

// The loop on loopback: its announcements go to 127.0.0.1 on a free port.
struct LoopbackDiscovery : ::testing::Test {
  common::testing::TestApp t;
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  DiscoveryNet net;
  std::thread thread;
  std::atomic<bool> ended = false;

  void SetUp() override {
    Share s;
    s.pc_id = "self-id";
    t.app->states().manage<Share>(std::move(s));
    net.broadcast = "127.0.0.1";
    // Port 0 lets the system pick a free port; the temporary socket is gone at the end of this
    // statement, which frees the number for the loop to bind.
    net.port = core::net::UdpSocket::bind_any(0)->local_port();
  }
  // Starts the loop and returns once it holds its port.
  void start() {
    thread = std::thread([this] {
      // keep_going answers yes throughout, so clearing running is what ends a loop that got its
      // port.
      share_discovery_loop(*t.app, running, [] { return true; }, net);
      ended = true;
    });
    // A probe that can't bind the port shows that it is held. The check of ended also lets this
    // return when the loop gave up.
    ASSERT_TRUE(eventually([&] { return ended || !core::net::UdpSocket::bind_any(net.port); }));
  }
  void TearDown() override {
    *running = false;
    // The thread uses the app and net of this fixture, so it has to be over before they are
    // destroyed; destroying a joinable std::thread would also end the program.
    if (thread.joinable()) thread.join();
  }
  void send(std::string_view bytes) {
    auto sender = core::net::UdpSocket::bind_any(0);
    ASSERT_TRUE(sender);
    ASSERT_TRUE(sender->send_to("127.0.0.1", net.port, bytes));
  }
  std::map<std::string, Peer> peers() {
    // Returns a copy made under the lock, because the loop may change the map at any moment.
    return t.app->states().get<Share>().with([](Share& s) { return s.peers; });
  }
};

TEST_F(LoopbackDiscovery, RecordsHellosFromTheirSourceAndDropsOversizedOnes) {
  start();
  std::string oversized = hello_bytes(Hello{1, "big", "Big", 47613});
  // Padding with spaces keeps the JSON valid, as white space around it is allowed, so the size of
  // 1025 bytes is the one reason left to drop it. A read cut off at 1024 bytes would still parse
  // and list the peer.
  oversized.resize(kHelloBuffer + 1, ' ');
  send(oversized);
  send(hello_bytes(Hello{1, "self-id", "Me", 47613}));
  send(hello_bytes(Hello{1, "peer-1", "Den", 50000}));
  ASSERT_TRUE(eventually([&] { return peers().contains("peer-1"); }));
  const auto got = peers();
  EXPECT_EQ(got.at("peer-1").addr, "127.0.0.1:50000");
  // Datagrams are handled in order, so the earlier ones were seen and dropped.
  EXPECT_FALSE(got.contains("big"));
  // The loop's own announcements arrive on this port as well and carry the same id.
  EXPECT_FALSE(got.contains("self-id"));
  EXPECT_EQ(got.size(), 1u);
}

TEST_F(LoopbackDiscovery, EndsWithinAboutASecondOfSharingGoingOff) {
  start();
  send(hello_bytes(Hello{1, "peer-1", "Den", 50000}));
  ASSERT_TRUE(eventually([&] { return peers().contains("peer-1"); }));
  *running = false;
  EXPECT_TRUE(eventually([&] { return ended.load(); }, 2500ms));
}

TEST_F(LoopbackDiscovery, EndsAtOnceWhenThePortIsTaken) {
  auto holder = core::net::UdpSocket::bind_any(net.port);
  ASSERT_TRUE(holder);
  start();
  EXPECT_TRUE(eventually([&] { return ended.load(); }, 500ms));
}

// Two PCs on a link of their own: two network namespaces joined by a veth pair, each with its
// default route on the link, so the broadcasts never touch this machine's interfaces. Each side
// runs this test binary inside its namespace as the child below.
constexpr const char* kChildEnv = "OSTL_DISCOVERY_CHILD_ID";
// The file whose appearance tells a child that both sides have reported.
constexpr const char* kStopEnv = "OSTL_DISCOVERY_CHILD_STOP";

TEST(DiscoveryChild, DISABLED_AnnounceAndReportThePeer) {
  const char* id = std::getenv(kChildEnv);
  ASSERT_NE(id, nullptr);
  common::testing::TestApp t;
  Share s;
  s.pc_id = id;
  t.app->states().manage<Share>(std::move(s));
  auto running = std::make_shared<std::atomic<bool>>(true);
  std::thread loop([&] { share_discovery_loop(*t.app, running, [] { return true; }); });
  std::optional<Peer> found;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!found && std::chrono::steady_clock::now() < end) {
    t.app->states().get<Share>().with([&](Share& sh) {
      // Our own Hello is ignored when recorded, so on this two-sided link an entry is the other
      // PC.
      if (!sh.peers.empty()) found = sh.peers.begin()->second;
    });
    std::this_thread::sleep_for(20ms);
  }
  if (found) {
    std::printf("peer %s %s\n", found->id.c_str(), found->addr.c_str());
    // Output to a pipe is buffered in full, and without the flush the parent wouldn't see the line
    // until this process ends.
    std::fflush(stdout);
    // Announcing goes on until the other side has heard us too.
    const char* stop = std::getenv(kStopEnv);
    const auto last = std::chrono::steady_clock::now() + 15s;
    while (stop && !std::filesystem::exists(stop) && std::chrono::steady_clock::now() < last) {
      std::this_thread::sleep_for(20ms);
    }
  }
  *running = false;
  // Joined before the assertion: a failing ASSERT returns at once, and leaving with the thread
  // still joinable would end the program.
  loop.join();
  ASSERT_TRUE(found);
}

// Builds the link in its constructor and takes it down in its destructor. failure stays empty when
// the setup worked and otherwise holds the message of the step that stopped it.
struct Namespaces {
  std::string a = fmt::format("ostl-disc-a-{}", core::current_process_id());
  std::string b = fmt::format("ostl-disc-b-{}", core::current_process_id());
  std::string failure;

  static std::string run(const std::vector<std::string>& argv) {
    auto r = core::run_process({.argv = argv, .timeout = 10s});
    if (!r) return r.error();
    return r->exit_code == 0 ? "" : r->err;
  }
  Namespaces() {
    // The order matters: a namespace has to exist before a link end is put in it, and a route
    // needs its interface up.
    const std::vector<std::vector<std::string>> steps = {
        {"ip", "netns", "add", a},
        {"ip", "netns", "add", b},
        {"ip", "-n", a, "link", "add", "veth-a", "type", "veth", "peer", "name", "veth-b", "netns", b},
        {"ip", "-n", a, "addr", "add", "10.203.0.1/24", "dev", "veth-a"},
        {"ip", "-n", b, "addr", "add", "10.203.0.2/24", "dev", "veth-b"},
        {"ip", "-n", a, "link", "set", "veth-a", "up"},
        {"ip", "-n", b, "link", "set", "veth-b", "up"},
        {"ip", "-n", a, "link", "set", "lo", "up"},
        {"ip", "-n", b, "link", "set", "lo", "up"},
        {"ip", "-n", a, "route", "add", "default", "dev", "veth-a"},
        {"ip", "-n", b, "route", "add", "default", "dev", "veth-b"},
    };
    for (const auto& step : steps) {
      failure = run(step);
      if (!failure.empty()) return;
    }
  }
  ~Namespaces() {
    // Runs after a failed setup too, as the constructor returned normally; deleting a namespace
    // also removes its veth end, and with it the other one. Errors are ignored.
    run({"ip", "netns", "del", a});
    run({"ip", "netns", "del", b});
  }
};

TEST(DiscoveryNamespaces, TwoPcsFindEachOtherWithinTenSeconds) {
  if (!core::running_as_superuser()) GTEST_SKIP() << "network namespaces need root; skipped";
  if (!core::find_on_path("ip")) GTEST_SKIP() << "the ip tool is missing; skipped";
  Namespaces ns;
  if (!ns.failure.empty()) GTEST_SKIP() << "network namespaces can't be made here: " << ns.failure;
  // Resolved here, because inside the child command /proc/self/exe would first name the ip tool.
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  const auto ip = core::find_on_path("ip").value();
  std::vector<std::string> env = core::environment_entries();
  common::testing::TempDir dir;
  const auto stop = dir.path() / "both-reported";
  env.push_back(std::string(kStopEnv) + "=" + stop.string());
  auto child = [&](const std::string& netns, const std::string& id) {
    auto e = env;
    e.push_back(std::string(kChildEnv) + "=" + id);
    // Both flags are needed: the filter picks the child test alone, and its DISABLED_ prefix would
    // otherwise keep it from running.
    return core::RunningProcess::start(ip, {"netns", "exec", netns, self.string(),
                                            "--gtest_filter=DiscoveryChild.*", "--gtest_also_run_disabled_tests"}, e);
  };
  auto pa = child(ns.a, "pc-a");
  auto pb = child(ns.b, "pc-b");
  ASSERT_TRUE(pa && pb);
  // A child's report line, or what it printed instead before it ended.
  auto peer_line = [](core::RunningProcess& p) {
    std::string seen;
    while (auto line = p.read_line(20s)) {
      if (line->starts_with("peer ")) return *line;
      seen += *line + "\n";
    }
    return seen;
  };
  EXPECT_EQ(peer_line(*pa), "peer pc-b 10.203.0.2:47613");
  EXPECT_EQ(peer_line(*pb), "peer pc-a 10.203.0.1:47613");
  // Written after both reports: a child that stopped earlier could fall silent before the other
  // had heard it.
  common::testing::write(stop, "");
  EXPECT_EQ(pa->wait(20s), 0);
  EXPECT_EQ(pb->wait(20s), 0);
}

}  // namespace
}  // namespace ostl::share
