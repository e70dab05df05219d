/*
 * Supplies the libnotify half of a queued notifier: the base class calls in to set the library up
 * and to show one title and body at a time, and each notification object lives only for its own
 * delivery.
 */
#include "platform/linux/desktop/notifier.hpp"

#include <libnotify/notify.h>

#include "platform/linux/notifier.hpp"

namespace ostl::platform::linux_ {
namespace {

class LibnotifyNotifier final : public QueuedNotifier {
 public:
  // Stopped here, not left to the base destructor, where a virtual call would no longer reach this
  // class's deliver().
  ~LibnotifyNotifier() override { stop(); }

 private:
  void start_worker() override {
    // libnotify's initialisation is shared by the process, so an earlier one is kept.
    if (!notify_is_initted()) notify_init(kAppName);
  }
  void deliver(const std::string& title, const std::string& body) override {
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    // A failure (no notification server) is dropped, as the callers want.
    notify_notification_show(n, &error);
    if (error) g_error_free(error);
    g_object_unref(n);
  }
};

}  // namespace

std::unique_ptr<Notifier> make_libnotify_notifier() { return std::make_unique<LibnotifyNotifier>(); }

}  // namespace ostl::platform::linux_
