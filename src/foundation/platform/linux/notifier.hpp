#pragma once
// Desktop notifications, sent from a worker so that show() never waits.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/threads.hpp"
#include "platform/notifier.hpp"

namespace ostl::platform::linux_ {

inline constexpr const char* kAppName = "Ostrolune";

// Queues notifications for one worker thread that hands them to deliver(). A notification
// waiting beyond kMaxQueued is refused, so a stuck server cannot grow the queue without end.
class QueuedNotifier : public Notifier {
 public:
  static constexpr std::size_t kMaxQueued = 32;
  ~QueuedNotifier() override;
  std::expected<void, std::string> show(const std::string& title, const std::string& body) override;

 protected:
  // Called by a subclass's destructor: ends the worker before the subclass is gone.
  void stop();
  // A reason not to queue at all (the service is missing), checked on every show().
  virtual std::optional<std::string> unavailable() const { return std::nullopt; }
  // Runs once on the worker before the first delivery.
  virtual void start_worker() {}
  // Shows one notification; failures are dropped, as the callers want.
  virtual void deliver(const std::string& title, const std::string& body) = 0;

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::string, std::string>> queue_;
  bool stop_ = false;
  core::Thread worker_;
};

std::unique_ptr<Notifier> make_notify_send_notifier();

}  // namespace ostl::platform::linux_
