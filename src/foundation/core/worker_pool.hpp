#pragma once
// A batch of jobs on a few threads of its own, for long work done in parallel (the pictures of a
// conversion, the pictures inside a PDF). The threads live as long as the batch.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace ostl::core {

// The threads a batch of `jobs` gets: one a logical processor (4 when the system can't tell), no
// more than there are jobs, and at least one.
std::size_t worker_count(std::size_t jobs);

// Runs job(i) once for every i in [0, count) on `width` threads (no more than the jobs, one for
// none) started by spawn_thread under `name`, handing the indices out one at a time in order, and returns when every thread has
// ended. A job that throws ends its own thread; the others go on with the indices left. A thread
// that can't be started leaves its share to those that were, and the calling thread does all the
// jobs when none was. The answer is the first failure's text (what a job threw, or why a thread
// couldn't start), or nothing when every job ran to its end.
std::optional<std::string> run_jobs(const std::string& name, std::size_t count, std::size_t width,
                                    const std::function<void(std::size_t)>& job);

}  // namespace ostl::core
