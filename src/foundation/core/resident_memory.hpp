#pragma once
// How much memory this process holds in RAM, for checks that a job's memory stays bounded
// (resident_memory_posix.cpp holds the OS side).
#include <cstdint>
#include <optional>

namespace ostl::core {

// The most this process has held resident since it started or since reset_peak_resident();
// nothing where the system doesn't tell.
std::optional<std::uint64_t> peak_resident_bytes();
// Starts the peak over from what the process holds now; false where the system can't.
bool reset_peak_resident();

}  // namespace ostl::core
