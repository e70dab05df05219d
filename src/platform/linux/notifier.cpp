/*
 * Shows notifications by running notify-send once for each, on a worker thread that show() starts
 * when first needed. show() adds to a bounded queue and run() empties it in order, with the mutex
 * guarding the queue and the stop flag. What happens to notify-send after queueing isn't reported
 * back to the caller.
 */
#include "platform/linux/notifier.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "core/process.hpp"
#include "core/threads.hpp"

namespace ostl::platform::linux_ {
namespace {

using namespace std::chrono_literals;

// Limits one notify-send run, since the worker handles one at a time and a hanging run holds up
// those behind it.
constexpr auto kSendTimeout = 5s;
// Notifications waiting beyond this many are dropped: a stuck notification daemon must not
// make the queue grow without end.
constexpr std::size_t kMaxQueued = 32;

class NotifySend final : public Notifier {
 public:
  ~NotifySend() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    // Waits for a notify-send already running; the worker uses this object's members, so it must
    // end before they are destroyed.
    if (worker_.joinable()) worker_.join();
  }

  std::expected<void, std::string> show(const std::string& title, const std::string& body) override {
    // Looked up on each call, so a missing program is reported to the caller and one installed
    // later is found.
    if (!core::find_on_path("notify-send"))
      return std::unexpected(std::string("Notifications are not available: notify-send is not installed"));
    std::lock_guard lock(mu_);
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
    for (;;) {
      std::pair<std::string, std::string> next;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        // Moved out under the lock, so that notify-send runs without it and show() can go on
        // queueing.
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      core::ProcessSpec spec;
      // "--" so that a title or body starting with "-" is not read as an option.
      spec.argv = {"notify-send", std::string("--app-name=") + kAppName, "--", next.first, next.second};
      spec.timeout = kSendTimeout;
      (void)core::run_process(spec);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::string, std::string>> queue_;
  bool stop_ = false;
  core::Thread worker_;
};

}  // namespace

std::unique_ptr<Notifier> make_notify_send_notifier() { return std::make_unique<NotifySend>(); }

}  // namespace ostl::platform::linux_
