/*
 * Runs several single-instance objects inside one process against real Unix sockets in a temporary
 * runtime folder. The first object to acquire an app folder gets true and keeps a socket there; a
 * later one on the same folder gets false, and its arguments and working folder reach the first
 * one's callback. Received gathers those calls under a mutex, so a test has to wait for them
 * before it looks. The fixture's resolvers decide which objects share a folder, and its socket
 * listing shows what each leaves on disk.
 */
#include "platform/single_instance.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "platform/testing.hpp"

namespace ostl::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The callback captures this object by pointer, so a Received has to outlive the instance that
// holds it; the tests declare it first, which destroys it last.
struct Received {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::vector<std::string>, fs::path>> calls;

  SingleInstance::Callback callback() {
    return [this](std::vector<std::string> args, fs::path cwd) {
      std::lock_guard lock(mu);
      calls.emplace_back(std::move(args), std::move(cwd));
      cv.notify_all();
    };
  }
  // The count is checked before the first sleep, so calls that have already arrived are enough.
  // False means fewer than n came within five seconds.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return calls.size() >= n; });
  }
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Points the runtime folder into the temporary one, so sockets of a program really running on
  // this machine can't disturb the counts.
  void SetUp() override { env.set("XDG_RUNTIME_DIR", (tmp / "run").string()); fs::create_directories(tmp / "run"); }

  // Nothing creates this path: the tests need only its name. Equal names give equal paths, and so
  // the same instance.
  AppDataResolver folder(const std::string& name) {
    fs::path p = tmp / name / "com.ostrolune.app";
    return [p] { return std::expected<fs::path, std::string>(p); };
  }
  // The one socket file in the runtime folder.
  std::vector<fs::path> sockets() {
    // Other kinds of file in the runtime folder are passed over, so the counts in the tests speak
    // of sockets alone.
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp / "run"))
      if (e.path().extension() == ".sock") out.push_back(e.path());
    return out;
  }

  testing::TempDir tmp;
  testing::ScopedEnv env;
};

TEST_F(SingleInstanceTest, SecondLaunchHandsOverArgumentsAndWorkingFolder) {
  Received got;
  auto first = make_native_single_instance(folder("a"));
  auto primary = first->acquire({"--first"}, got.callback());
  ASSERT_TRUE(primary.has_value()) << primary.error();
  EXPECT_TRUE(*primary);

  // Arguments with spaces, an empty one and bytes that are not UTF-8 arrive unchanged.
  const std::vector<std::string> args = {"--hidden", "C:/a b/c.txt", "", std::string("\xff\xfe", 2)};
  auto second = make_native_single_instance(folder("a"));
  // The launch that hands over must not have its own callback run, so this one fails the test if
  // it is called.
  auto again = second->acquire(args, [](auto, auto) { ADD_FAILURE() << "second instance called back"; });
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_FALSE(*again);

  ASSERT_TRUE(got.wait_for(1));
  // The lock is held for the rest of the test because the callback may still append to calls.
  std::lock_guard lock(got.mu);
  EXPECT_EQ(got.calls[0].first, args);
  EXPECT_EQ(got.calls[0].second, fs::current_path());
}

TEST_F(SingleInstanceTest, EachLaunchIsHandedOverInTurn) {
  Received got;
  auto first = make_native_single_instance(folder("a"));
  // Comparing the whole result with true also fails on an error, so no separate has_value check is
  // needed.
  ASSERT_EQ(first->acquire({}, got.callback()), true);
  for (int i = 0; i < 3; ++i) {
    // Each launcher is gone before the next one starts, so the expected order of arrival is simply
    // 0, 1, 2.
    auto other = make_native_single_instance(folder("a"));
    EXPECT_EQ(other->acquire({std::to_string(i)}, nullptr), false);
  }
  ASSERT_TRUE(got.wait_for(3));
  std::lock_guard lock(got.mu);
  // wait_for is content with three or more; this catches a launch delivered twice.
  ASSERT_EQ(got.calls.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got.calls[i].first, std::vector<std::string>{std::to_string(i)});
}

TEST_F(SingleInstanceTest, DifferentFoldersAreDifferentInstances) {
  auto a = make_native_single_instance(folder("a"));
  auto b = make_native_single_instance(folder("b"));
  EXPECT_EQ(a->acquire({}, nullptr), true);
  EXPECT_EQ(b->acquire({}, nullptr), true);
  EXPECT_EQ(sockets().size(), 2u);
}

TEST_F(SingleInstanceTest, SameFolderWrittenDifferentlyIsTheSameInstance) {
  auto a = make_native_single_instance(folder("a"));
  // Reduces to the same path as folder("a"), though "x" never exists on disk, so comparing the raw
  // strings would take these for two instances.
  fs::path messy = tmp / "x" / ".." / "a" / "." / "com.ostrolune.app";
  auto b = make_native_single_instance([messy] { return std::expected<fs::path, std::string>(messy); });
  EXPECT_EQ(a->acquire({}, nullptr), true);
  EXPECT_EQ(b->acquire({}, nullptr), false);
}

TEST_F(SingleInstanceTest, EndedInstanceFreesTheFolderAndRemovesItsSocket) {
  {
    auto a = make_native_single_instance(folder("a"));
    EXPECT_EQ(a->acquire({}, nullptr), true);
    EXPECT_EQ(sockets().size(), 1u);
  }
  EXPECT_TRUE(sockets().empty());
  auto b = make_native_single_instance(folder("a"));
  EXPECT_EQ(b->acquire({}, nullptr), true);
}

TEST_F(SingleInstanceTest, StaleSocketIsTakenOver) {
  // The socket's name is taken from a real instance, so the test doesn't depend on how it is
  // built.
  fs::path name;
  {
    auto a = make_native_single_instance(folder("a"));
    ASSERT_EQ(a->acquire({}, nullptr), true);
    name = sockets().at(0);
  }
  // A socket file left behind by an instance that died: bound, then closed without removal.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address was zeroed, so copying at most one byte less than the field leaves the name
  // terminated.
  std::strncpy(addr.sun_path, name.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  // Closing a bound socket leaves its file behind, which is the state the test needs.
  ASSERT_TRUE(fs::exists(fs::symlink_status(name)));

  Received got;
  auto b = make_native_single_instance(folder("a"));
  EXPECT_EQ(b->acquire({}, got.callback()), true);
  // Winning the folder isn't enough: a third launch shows that the new owner really listens on the
  // name it took over.
  auto c = make_native_single_instance(folder("a"));
  EXPECT_EQ(c->acquire({"x"}, nullptr), false);
  EXPECT_TRUE(got.wait_for(1));
}

TEST_F(SingleInstanceTest, UnresolvedFolderIsAnError) {
  // The resolver's own message has to come back unchanged, as neither true nor false.
  auto a = make_native_single_instance([] {
    return std::expected<fs::path, std::string>(std::unexpected(std::string("no folder")));
  });
  auto r = a->acquire({}, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no folder");
}

TEST_F(SingleInstanceTest, PrivateFolderUnderTmpWhenNoRuntimeDir) {
  env.unset("XDG_RUNTIME_DIR");
  fs::path dir = "/tmp/ostrolune-" + std::to_string(::getuid());
  // This folder is outside the temporary one and may hold a real program's files, so what was
  // there is noted and spared in the clean-up.
  std::set<fs::path> before;
  if (fs::exists(dir))
    for (const auto& e : fs::directory_iterator(dir)) before.insert(e.path());
  {
    auto a = make_native_single_instance(folder("a"));
    ASSERT_EQ(a->acquire({}, nullptr), true);
    struct stat st {};
    // lstat looks at the entry itself, so a link to some other folder would fail the directory
    // check.
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    // The fallback has to lead both launches to the same place, or each would think itself the
    // first.
    auto b = make_native_single_instance(folder("a"));
    EXPECT_EQ(b->acquire({}, nullptr), false);
  }
  // Leave the shared folder as it was found.
  for (const auto& e : fs::directory_iterator(dir))
    if (!before.contains(e.path())) fs::remove(e.path());
}

}  // namespace
}  // namespace ostl::platform
