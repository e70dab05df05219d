/*
 * Shows desktop notifications through libnotify from one worker thread, so that callers don't wait
 * for the notification server. show() puts the title and body in a bounded queue and run() takes
 * them out in order; the mutex guards the queue and the stop flag. An empty result from show()
 * means queued, not displayed.
 */
#include "platform/linux/desktop/notifier.hpp"

#include <libnotify/notify.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "core/threads.hpp"
#include "platform/linux/notifier.hpp"

namespace ostl::platform::linux_ {
namespace {

// Notifications waiting beyond this many are refused: a stuck server must not grow the queue.
constexpr std::size_t kMaxQueued = 32;

class LibnotifyNotifier final : public Notifier {
 public:
  ~LibnotifyNotifier() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    // The lock must be released before this join, because the worker needs it to see stop_.
    if (worker_.joinable()) worker_.join();
  }

  std::expected<void, std::string> show(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mu_);
    // The thread starts with the first notification, so an unused notifier costs none. If starting
    // fails, the next call tries again.
    if (!worker_.joinable()) {
      try {
        worker_ = core::spawn_thread("notify", [this] { run(); });
      } catch (const std::exception& e) {
        return std::unexpected(std::string("Couldn't show the notification: ") + e.what());
      }
    }
    if (queue_.size() >= kMaxQueued) return std::unexpected(std::string("Too many notifications are waiting"));
    queue_.emplace_back(title, body);
    cv_.notify_one();
    return {};
  }

 private:
  void run() {
    if (!notify_is_initted()) notify_init(kAppName);
    for (;;) {
      std::pair<std::string, std::string> next;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        // Checked before the queue, so notifications still waiting at shutdown are dropped.
        if (stop_) return;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      NotifyNotification* n = notify_notification_new(next.first.c_str(), next.second.c_str(), nullptr);
      GError* error = nullptr;
      // A failure (no notification server) is dropped, as the callers want.
      notify_notification_show(n, &error);
      if (error) g_error_free(error);
      g_object_unref(n);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::string, std::string>> queue_;
  bool stop_ = false;
  core::Thread worker_;
};

}  // namespace

std::unique_ptr<Notifier> make_libnotify_notifier() { return std::make_unique<LibnotifyNotifier>(); }

}  // namespace ostl::platform::linux_
