#pragma once
// Managed states: one instance per type, each behind its own mutex.
#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <typeindex>
#include <utility>

namespace ostl::shell {

template <class T>
class Guarded {
 public:
  template <class... A>
  explicit Guarded(A&&... a) : value_(std::forward<A>(a)...) {}

  class Locked {
   public:
    Locked(std::mutex& m, T& v) : lock_(m), v_(&v) {}
    T& operator*() { return *v_; }
    T* operator->() { return v_; }
    std::unique_lock<std::mutex>& lock() { return lock_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* v_;
  };

  Locked lock() { return Locked(mu_, value_); }
  // Runs fn(T&) under the lock and returns its result.
  template <class F>
  auto with(F&& fn) {
    std::lock_guard g(mu_);
    return fn(value_);
  }

 private:
  std::mutex mu_;
  T value_;
};

class States {
 public:
  // Registers the state of type T; a second registration of the same type is refused (false).
  template <class T, class... A>
  bool manage(A&&... a) {
    std::unique_lock g(mu_);
    auto [it, fresh] = states_.try_emplace(std::type_index(typeid(T)));
    if (!fresh) return false;
    it->second = std::make_shared<Guarded<T>>(std::forward<A>(a)...);
    return true;
  }
  // The state of type T, or nullptr when it is not registered (yet).
  template <class T>
  Guarded<T>* try_get() const {
    std::shared_lock g(mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<Guarded<T>>>(it->second).get();
  }
  // The state of type T, registered default-made on first use (two first uses agree: the second
  // registration is refused and both read the first).
  template <class T>
  Guarded<T>& ensure() {
    if (auto* p = try_get<T>()) return *p;
    (void)manage<T>();
    return get<T>();
  }
  template <class T>
  Guarded<T>& get() const {
    if (auto* p = try_get<T>()) return *p;
    throw std::logic_error("state not managed");
  }

 private:
  mutable std::shared_mutex mu_;
  std::map<std::type_index, std::any> states_;
};

}  // namespace ostl::shell
