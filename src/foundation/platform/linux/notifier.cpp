/*
 * Hands notifications from callers to one worker thread, which runs notify-send for each in turn.
 * show() refuses or queues and returns; run() takes entries in order and delivers them without the
 * lock, so a slow send doesn't hold up callers. Stopping drops what is still queued but waits for
 * a delivery under way.
 */
#include "platform/linux/notifier.hpp"

#include <chrono>

#include "core/process.hpp"

namespace ostl::platform::linux_ {

QueuedNotifier::~QueuedNotifier() { stop(); }

void QueuedNotifier::stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // Joined without mu_, which the worker needs to see stop_. A second call finds nothing to join.
  if (worker_.joinable()) worker_.join();
}

std::expected<void, std::string> QueuedNotifier::show(const std::string& title, const std::string& body) {
  if (auto why = unavailable()) return std::unexpected(*why);
  std::lock_guard lock(mu_);
  // The thread starts with the first notification, and a failed start is tried again on the next.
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

void QueuedNotifier::run() {
  start_worker();
  for (;;) {
    std::pair<std::string, std::string> next;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    deliver(next.first, next.second);
  }
}

namespace {

using namespace std::chrono_literals;

constexpr auto kSendTimeout = 5s;

class NotifySend final : public QueuedNotifier {
 public:
  // The worker calls deliver(), so it must end while this class still exists; the base destructor
  // would be too late.
  ~NotifySend() override { stop(); }

 private:
  std::optional<std::string> unavailable() const override {
    if (core::find_on_path("notify-send")) return std::nullopt;
    return "Notifications are not available: notify-send is not installed";
  }
  void deliver(const std::string& title, const std::string& body) override {
    core::ProcessSpec spec;
    // "--" so that a title or body starting with "-" is not read as an option.
    spec.argv = {"notify-send", std::string("--app-name=") + kAppName, "--", title, body};
    spec.timeout = kSendTimeout;
    (void)core::run_process(spec);
  }
};

}  // namespace

std::unique_ptr<Notifier> make_notify_send_notifier() { return std::make_unique<NotifySend>(); }

}  // namespace ostl::platform::linux_
