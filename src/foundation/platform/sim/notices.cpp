// The simulated notifications and dialogs: what is shown is recorded, the answers are scripted.
#include "platform/sim/sim_base.hpp"

#include <optional>
#include <vector>

namespace ostl::platform::sim {

namespace fs = std::filesystem;

namespace {

class SimNotifier final : public Notifier, SimBase {
 public:
  using SimBase::SimBase;
  // A scripted failure returns before anything is recorded or signalled, so a thread waiting on
  // changed is not woken by it.
  std::expected<void, std::string> show(const std::string& title, const std::string& body) override {
    Lock lock(d_->mu);
    if (d_->notify_fails) return std::unexpected(std::string("The notification could not be shown"));
    d_->notifications.emplace_back(title, body);
    // Signalled after the entry is added and with the lock still held, so a waiter that wakes and
    // gets the lock finds the notification there.
    d_->changed.notify_all();
    return {};
  }
};

// Answers at once from the desktop record. File and folder answers are used up by one call, while
// next_confirm stays until it is changed.
class SimDialogs final : public Dialogs, SimBase {
 public:
  using SimBase::SimBase;
  std::optional<std::vector<fs::path>> open_files(const std::string&, const std::vector<FileFilter>&,
                                                  bool multiple) override {
    Lock lock(d_->mu);
    // Taking the answer and leaving nullopt in its place makes the next call report a cancelled
    // dialog unless a new answer is set.
    auto answer = std::exchange(d_->next_open_files, std::nullopt);
    // A single-pick dialog can't give more than one file.
    if (answer && !multiple && answer->size() > 1) answer->resize(1);
    return answer;
  }
  std::optional<fs::path> pick_folder(const std::string&) override {
    Lock lock(d_->mu);
    return std::exchange(d_->next_pick_folder, std::nullopt);
  }
  void message(const std::string& title, const std::string& text) override {
    Lock lock(d_->mu);
    d_->messages.push_back(title + ": " + text);
  }
  bool confirm(const std::string& title, const std::string& text) override {
    Lock lock(d_->mu);
    d_->messages.push_back(title + ": " + text);
    return d_->next_confirm;
  }
  // Logs the button labels too: title "Files", question "Delete?" and label "Delete" give "Files:
  // Delete? [Delete|Cancel]". The answer is shared with confirm().
  bool confirm_action(const std::string& title, const std::string& question, const std::string& label) override {
    Lock lock(d_->mu);
    d_->messages.push_back(title + ": " + question + " [" + label + "|Cancel]");
    return d_->next_confirm;
  }
};

}  // namespace

std::unique_ptr<Notifier> make_sim_notifier(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<SimNotifier>(std::move(desktop));
}

std::unique_ptr<Dialogs> make_sim_dialogs(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<SimDialogs>(std::move(desktop));
}

}  // namespace ostl::platform::sim
