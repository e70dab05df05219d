// The POSIX side of core/threads.hpp.
#include <pthread.h>
#include <unistd.h>

#include <system_error>

#include "core/threads.hpp"
#include "core/threads_os.hpp"

namespace ostl::core {

namespace detail {

unsigned long start_thread(std::size_t stack, void* (*entry)(void*), void* arg) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_attr_init");
  // pthread_attr_setstacksize refuses sizes below this minimum with EINVAL, so small requests are
  // raised instead of failing.
  if (stack < static_cast<std::size_t>(PTHREAD_STACK_MIN)) stack = PTHREAD_STACK_MIN;
  rc = pthread_attr_setstacksize(&attr, stack);
  if (rc != 0) {
    pthread_attr_destroy(&attr);
    throw std::system_error(rc, std::generic_category(), "pthread_attr_setstacksize");
  }
  pthread_t handle{};
  rc = pthread_create(&handle, &attr, entry, arg);
  // The attributes are needed only during creation; destroying them before rc is checked covers
  // success and failure alike.
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_create");
  // The cast relies on pthread_t being an integer type that fits unsigned long, as on Linux;
  // join_thread and detach_thread cast it back.
  return static_cast<unsigned long>(handle);
}

void join_thread(unsigned long handle) { pthread_join(static_cast<pthread_t>(handle), nullptr); }

void detach_thread(unsigned long handle) { pthread_detach(static_cast<pthread_t>(handle)); }

// A longer name makes pthread_setname_np fail with ERANGE and change nothing, hence the cut
// beforehand. The result is ignored, so a failure leaves the old name.
void set_system_thread_name(const std::string& name) {
  // The system keeps at most 15 bytes; cut on a byte count, which is all it takes.
  std::string shortname = name.substr(0, 15);
  pthread_setname_np(pthread_self(), shortname.c_str());
}

}  // namespace detail

std::string system_thread_name() {
  // Zero-filled, so a failed lookup yields an empty string.
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

std::size_t current_stack_size() {
  std::size_t stack = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  pthread_attr_getstacksize(&attr, &stack);
  pthread_attr_destroy(&attr);
  return stack;
}

}  // namespace ostl::core
