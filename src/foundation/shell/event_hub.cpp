/*
 * Queues formatted events for each subscribed stream and hands them to readers one chunk at a
 * time. An emitter formats its chunk before taking the lock, appends it to the matching queues,
 * and signals both the wakers and the condition variable, since next() waits on one or the other
 * depending on whether it has a socket. One mutex guards all shared state. A reader subscribes,
 * calls next() in a loop and unsubscribes; closed() lets it tell the end from a timeout.
 */
#include "shell/event_hub.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace ostl::shell {

namespace {

// Event "x" with a payload of two lines, a and b, becomes the lines "event: x", "data: a", "data:
// b" and a blank one that ends the event. An empty payload still gets one data line.
std::string event_chunk(std::string_view event, const std::string& payload) {
  std::string out = "event: ";
  out.append(event);
  out.push_back('\n');
  // A line break inside the data would end the field; each line gets its own "data:".
  std::size_t start = 0;
  for (;;) {
    auto nl = payload.find('\n', start);
    out += "data: ";
    out.append(payload, start, nl == std::string::npos ? std::string::npos : nl - start);
    out.push_back('\n');
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  out.push_back('\n');
  return out;
}

}  // namespace

struct EventHub::Impl {
  struct Sub {
    std::string label;
    std::deque<std::string> queue;
    // Shared, so that a reader waiting without the lock keeps its waker alive if the stream is
    // erased meanwhile.
    std::shared_ptr<core::net::Waker> waker = std::make_shared<core::net::Waker>();
  };
  mutable std::mutex mu;
  std::condition_variable cv;
  std::map<std::uint64_t, Sub> subs;
  std::uint64_t next_id = 1;
  bool closed = false;
};

EventHub::EventHub() : impl_(std::make_unique<Impl>()) {}
EventHub::~EventHub() = default;

// Streams that share the label each get a copy; with no such stream the event is dropped.
void EventHub::emit_to(std::string_view label, std::string_view event, const std::string& payload_json) {
  auto chunk = event_chunk(event, payload_json);
  {
    std::lock_guard lock(impl_->mu);
    for (auto& [id, sub] : impl_->subs) {
      if (sub.label != label) continue;
      sub.queue.push_back(chunk);
      sub.waker->wake();
    }
  }
  impl_->cv.notify_all();
}

void EventHub::emit_all(std::string_view event, const std::string& payload_json) {
  auto chunk = event_chunk(event, payload_json);
  {
    std::lock_guard lock(impl_->mu);
    for (auto& [id, sub] : impl_->subs) {
      sub.queue.push_back(chunk);
      sub.waker->wake();
    }
  }
  impl_->cv.notify_all();
}

std::uint64_t EventHub::subscribe(const std::string& label) {
  std::lock_guard lock(impl_->mu);
  // Ids only count up, so an old id cannot reach a newer stream.
  auto id = impl_->next_id++;
  impl_->subs[id].label = label;
  return id;
}

std::string EventHub::next(std::uint64_t id, int wait_ms, std::optional<core::net::SocketHandle> peer) {
  std::unique_lock lock(impl_->mu);
  if (peer) {
    auto it = impl_->subs.find(id);
    if (impl_->closed || it == impl_->subs.end()) return {};
    if (it->second.queue.empty()) {
      // A chunk queued from here on wakes the wait; the waker keeps a wake sent before it begins.
      const std::shared_ptr<core::net::Waker> waker = it->second.waker;
      lock.unlock();
      core::net::wait_woken_or_closed(*peer, *waker, std::chrono::milliseconds(wait_ms));
      lock.lock();
    }
  }
  auto ready = [&] {
    if (impl_->closed) return true;
    auto it = impl_->subs.find(id);
    return it == impl_->subs.end() || !it->second.queue.empty();
  };
  if (!peer) impl_->cv.wait_for(lock, std::chrono::milliseconds(wait_ms), ready);
  if (impl_->closed) return {};
  // Looked up afresh, because the stream may have been removed while the lock was released.
  auto it = impl_->subs.find(id);
  if (it == impl_->subs.end() || it->second.queue.empty()) return {};
  auto chunk = std::move(it->second.queue.front());
  it->second.queue.pop_front();
  return chunk;
}

void EventHub::unsubscribe(std::uint64_t id) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->subs.erase(id);
  }
  // A reader blocked on the condition variable finds its id gone and returns empty.
  impl_->cv.notify_all();
}

void EventHub::close_all() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->closed = true;
    // The wakers are signalled before clear() drops the map's hold on them. Chunks still queued
    // are discarded.
    for (auto& [id, sub] : impl_->subs) sub.waker->wake();
    impl_->subs.clear();
  }
  impl_->cv.notify_all();
}

// Nothing is closed or removed here; a later next() on the same stream works as before.
void EventHub::wake_all() {
  std::lock_guard lock(impl_->mu);
  for (auto& [id, sub] : impl_->subs) sub.waker->wake();
}

std::size_t EventHub::stream_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->subs.size();
}

bool EventHub::has_stream(std::string_view label) const {
  std::lock_guard lock(impl_->mu);
  for (const auto& [id, sub] : impl_->subs) {
    if (sub.label == label) return true;
  }
  return false;
}

bool EventHub::closed() const {
  std::lock_guard lock(impl_->mu);
  return impl_->closed;
}

}  // namespace ostl::shell
