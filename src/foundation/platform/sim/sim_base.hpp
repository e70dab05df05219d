#pragma once
// What the simulated services share: the desktop record they all read and write under its lock.
#include <memory>
#include <mutex>
#include <utility>

#include "platform/sim/sim.hpp"
#include "platform/sim/sim_parts.hpp"

namespace ostl::platform::sim {

using Lock = std::lock_guard<std::mutex>;

class SimBase {
 public:
  explicit SimBase(std::shared_ptr<Desktop> desktop) : d_(std::move(desktop)) {}

 protected:
  std::shared_ptr<Desktop> d_;
};

}  // namespace ostl::platform::sim
