#include "platform/linux/desktop/system.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/testing.hpp"

namespace ostl::platform::linux_ {
namespace {

namespace fs = std::filesystem;

// No test of this program may reach the machine's own login manager.
const bool kSystemBusRefused = (refuse_system_bus(), true);

// GDBus checks incoming calls against this description, so a call with an undeclared method or
// other argument types gets an error without reaching on_call. The order of the interfaces
// matters: run() registers them by index, the manager first and the session second.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="GetSession"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
    <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
    <method name="Suspend"><arg type="b" direction="in"/></method>
    <method name="Reboot"><arg type="b" direction="in"/></method>
    <method name="PowerOff"><arg type="b" direction="in"/></method>
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="h" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.login1.Session">
    <property name="LockedHint" type="b" access="read"/>
    <method name="Lock"/>
    <method name="Terminate"/>
    <method name="SetBrightness">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="u" direction="in"/>
    </method>
  </interface>
</node>)";

// Both session lookups answer with this path, and on_call compares against it to mark the calls
// made on the session object.
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_37";

// A stand-in login manager on the test's private session bus: it owns the logind name there,
// records every call and answers as told.
class StandInLogind {
 public:
  StandInLogind() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mu_);
    // state_ leaves 0 on success and on failure alike, so a bus that can't be reached ends this
    // wait too; ready() then tells the two apart.
    cv_.wait(lock, [&] { return state_ != 0; });
  }
  ~StandInLogind() {
    if (loop_) {
      // The quit is queued in the loop's own context and runs from inside the loop, so it is not
      // lost when the thread has announced itself but not yet entered g_main_loop_run. Without a
      // loop the thread ends by itself and only the join is needed.
      g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      }, loop_);
    }
    thread_.join();
  }
  bool ready() const { return state_ == 1; }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void refuse(bool on) {
    std::lock_guard lock(mu_);
    refuse_ = on;
  }
  // Whether a screen locker listens: it locks on Lock and says so in LockedHint.
  void with_locker(bool on) {
    std::lock_guard lock(mu_);
    locker_ = on;
  }
  // The far end of the last inhibitor handed out.
  int inhibitor_reader() {
    std::lock_guard lock(mu_);
    return reader_;
  }

 private:
  void run() {
    context_ = g_main_context_new();
    // GDBus delivers calls on registered objects in the context that was the thread's default at
    // registration, so this push has to come before the objects are registered.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = bus ? g_dbus_node_info_new_for_xml(kIntrospection, &error) : nullptr;
    if (node) {
      static const GDBusInterfaceVTable vtable = {&StandInLogind::on_call, &StandInLogind::on_get, nullptr, {}};
      // Both objects are registered before the name is requested, so whoever finds the name finds
      // them in place.
      g_dbus_connection_register_object(bus, "/org/freedesktop/login1", node->interfaces[0], &vtable, this, nullptr, nullptr);
      g_dbus_connection_register_object(bus, kSessionPath, node->interfaces[1], &vtable, this, nullptr, nullptr);
      GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.freedesktop.login1", 4u /* do not queue */),
                                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
      guint32 reply = 0;
      if (owned) {
        g_variant_get(owned, "(u)", &reply);
        g_variant_unref(owned);
      }
      // Reply 1 means this connection became the name's primary owner. With any other reply there
      // is no loop, and the state below becomes 2.
      if (reply == 1) loop_ = g_main_loop_new(context_, FALSE);
    }
    if (error) g_error_free(error);
    {
      std::lock_guard lock(mu_);
      state_ = loop_ ? 1 : 2;
    }
    cv_.notify_all();
    if (loop_) {
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
    }
    if (node) g_dbus_node_info_unref(node);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Answers reads of LockedHint, the only property declared. Reads are not recorded, so they don't
  // show up in calls().
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                         gpointer self_ptr) {
    auto* self = static_cast<StandInLogind*>(self_ptr);
    std::lock_guard lock(self->mu_);
    return g_variant_new_boolean(self->locked_);
  }

  // Records the call before answering it, so a test whose action has returned finds it in calls().
  // An entry is the method, the printed arguments and, for the session object, a suffix: Lock
  // without arguments becomes "Lock () on the session".
  static void on_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method,
                      GVariant* args, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<StandInLogind*>(self_ptr);
    // FALSE leaves out type annotations, so an unsigned 11 is printed as 11 and not as uint32 11.
    gchar* printed = g_variant_print(args, FALSE);
    std::string call = std::string(method) + " " + printed + (std::string(path) == kSessionPath ? " on the session" : "");
    g_free(printed);
    std::unique_lock lock(self->mu_);
    self->calls_.push_back(call);
    const std::string name = method;
    // Lookups are answered even while refusing, so that the refusal meets the action itself and
    // not the search for its session.
    if (name == "GetSession" || name == "GetSessionByPID") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSessionPath));
      return;
    }
    if (self->refuse_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied", "Permission denied");
      return;
    }
    // Set before the reply goes out, so a caller that reads LockedHint after its Lock call
    // returned sees the new value.
    if (name == "Lock" && self->locker_) self->locked_ = true;
    if (name == "Inhibit") {
      // The caller gets the write end and the read end stays here. Nothing is written to the pipe;
      // its hang-up tells that the caller has closed its inhibitor.
      int fds[2];
      if (::pipe(fds) != 0) std::abort();
      if (self->reader_ >= 0) ::close(self->reader_);
      self->reader_ = fds[0];
      GUnixFDList* list = g_unix_fd_list_new();
      // The list takes a duplicate of the descriptor, so this side's own write end has to be
      // closed as well, or the reader would see no hang-up. The index is what the "h" value in the
      // reply refers to.
      const gint index = g_unix_fd_list_append(list, fds[1], nullptr);
      ::close(fds[1]);
      g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), list);
      g_object_unref(list);
      return;
    }
    // A null value sends an empty reply, which fits the remaining methods, as they declare no
    // output.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  int state_ = 0;  // 1 serving, 2 failed
  std::vector<std::string> calls_;
  bool refuse_ = false;
  bool locker_ = true;
  bool locked_ = false;
  int reader_ = -1;
};

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test
// itself. It has to come before StandInLogind, which connects to that address.
#define OSTL_NEEDS_PRIVATE_BUS()                                                                       \
  do {                                                                                                 \
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))                                                      \
      GTEST_SKIP() << "needs a private session bus (the ctest test \"logind\" runs it in dbus-run-session)"; \
  } while (0)

// Whether the far end of a pipe has been closed, waiting up to two seconds for it.
bool closed_within(int reader, int ms) {
  // poll reports POLLHUP without being asked for it. A result of 0 means the time ran out with the
  // write end still open somewhere.
  pollfd p{reader, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1 && (p.revents & POLLHUP);
}

TEST(Logind, EachActionCallsTheLoginManagerOnce) {
  OSTL_NEEDS_PRIVATE_BUS();
  StandInLogind logind;
  ASSERT_TRUE(logind.ready()) << "the stand-in could not own org.freedesktop.login1 on the private bus";
  testing::TempDir dir;
  // Two backlights with different maxima, so the expected calls show both which device is chosen
  // and whose maximum scales the percentage.
  std::filesystem::create_directories(dir / "backlight" / "acpi_video0");
  std::filesystem::create_directories(dir / "backlight" / "intel_backlight");
  std::ofstream(dir / "backlight" / "acpi_video0" / "max_brightness") << "15\n";
  std::ofstream(dir / "backlight" / "intel_backlight" / "max_brightness") << "1000\n";
  auto system = make_logind_system(std::getenv("DBUS_SESSION_BUS_ADDRESS"), dir / "backlight");

  EXPECT_TRUE(system->lock_session());
  EXPECT_TRUE(system->suspend());
  EXPECT_TRUE(system->restart());
  EXPECT_TRUE(system->sign_out());
  EXPECT_TRUE(system->shut_down());
  EXPECT_TRUE(system->set_brightness(70));
  EXPECT_TRUE(system->set_brightness(250));
  // Actions on the session look it up first, while Suspend, Reboot and PowerOff go straight to the
  // manager. For brightness, 70 % of 15 is 10.5 and is sent as 11; 250 is held to 100 % and gives
  // the maximum, 15.
  const std::vector<std::string> expected = {
      "GetSession ('auto',)", "Lock () on the session",
      "Suspend (false,)", "Reboot (false,)",
      "GetSession ('auto',)", "Terminate () on the session",
      "PowerOff (false,)",
      "GetSession ('auto',)", "SetBrightness ('backlight', 'acpi_video0', 11) on the session",
      "GetSession ('auto',)", "SetBrightness ('backlight', 'acpi_video0', 15) on the session",
  };
  EXPECT_EQ(logind.calls(), expected);
}

TEST(Logind, RefusalsComeBackAsTheManagersWords) {
  OSTL_NEEDS_PRIVATE_BUS();
  StandInLogind logind;
  ASSERT_TRUE(logind.ready());
  auto system = make_logind_system(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "/nonexistent");
  logind.refuse(true);
  EXPECT_EQ(system->lock_session(), std::unexpected(std::string("Permission denied")));
  EXPECT_EQ(system->shut_down(), std::unexpected(std::string("Permission denied")));
  // The folder doesn't exist, so this error is about the missing device and not the manager's
  // refusal.
  EXPECT_EQ(system->set_brightness(50), std::unexpected(std::string("There is no backlight")));
  EXPECT_FALSE(system->keep_awake().has_value());
}

TEST(Logind, KeepAwakeHoldsAnInhibitorUntilLetGo) {
  OSTL_NEEDS_PRIVATE_BUS();
  StandInLogind logind;
  ASSERT_TRUE(logind.ready());
  auto system = make_logind_system(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  auto hold = system->keep_awake();
  ASSERT_TRUE(hold.has_value()) << hold.error();
  // The arguments are what is inhibited, who asks, why, and the mode. Being the whole list, this
  // also proves that no session lookup was made.
  EXPECT_EQ(logind.calls(), std::vector<std::string>{
                                "Inhibit ('idle:sleep', 'Ostrolune', 'Keeping the PC awake until asked to stop', 'block')"});
  const int reader = logind.inhibitor_reader();
  ASSERT_GE(reader, 0);
  // Has to be checked before the reset: a descriptor closed too early would otherwise pass the
  // second check as well.
  EXPECT_FALSE(closed_within(reader, 100)) << "the inhibitor was let go at once";
  hold->reset();
  EXPECT_TRUE(closed_within(reader, 2000)) << "the inhibitor outlived its hold";
}

TEST(Logind, LockingWithoutALockerSaysSo) {
  OSTL_NEEDS_PRIVATE_BUS();
  StandInLogind logind;
  ASSERT_TRUE(logind.ready());
  auto system = make_logind_system(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "/nonexistent");
  // The manager still accepts Lock but LockedHint stays false, so an accepted call alone must not
  // count as a locked screen.
  logind.with_locker(false);
  EXPECT_EQ(system->lock_session(), std::unexpected(std::string("Nothing on this desktop locks the screen")));
  // The hint is still false here, so the success below comes from the second Lock call.
  logind.with_locker(true);
  EXPECT_TRUE(system->lock_session());
}

TEST(Logind, TheSystemBusIsNeverReachedFromATest) {
  ASSERT_TRUE(kSystemBusRefused);
  // No address means the system bus, which the refusal at start-up has shut off for the whole
  // program.
  auto real = make_logind_system();
  for (auto result : {real->lock_session(), real->suspend(), real->restart(), real->sign_out(), real->shut_down()})
    EXPECT_EQ(result, std::unexpected(std::string("The system bus is not used here")));
  // Checked apart from the loop because its result holds a value of another type and can't join
  // the same list.
  EXPECT_FALSE(real->keep_awake().has_value());
}

}  // namespace
}  // namespace ostl::platform::linux_
