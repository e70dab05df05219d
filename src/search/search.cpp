/*
 * Keeps a shared pointer to the latest build and swaps it atomically, so readers hold on to their
 * build while a newer one replaces it; a separate flag lets one build run at a time.
 */
#include "search/search.hpp"

#include "shell/app.hpp"

namespace ostl::search {

// Starts from an empty build rather than null, so current() can be read before the first publish.
Index::Index(std::filesystem::path file) : path_(std::move(file)), data_(std::make_shared<const IndexData>()) {}

std::shared_ptr<const IndexData> Index::current() const { return std::atomic_load(&data_); }

void Index::publish(std::shared_ptr<const IndexData> data) { std::atomic_store(&data_, std::move(data)); }

bool Index::try_start_build() {
  bool expected = false;
  // Fails and changes nothing when the flag is already true; after a true result the caller owes
  // an end_build().
  return building_.compare_exchange_strong(expected, true);
}

void Index::end_build() { building_.store(false); }

bool Index::building() const { return building_.load(); }

Index& search_index(shell::App& app) {
  // The guard only finds the state; the Index's own fields are atomic.
  return *app.states().get<Index>().with([](Index& i) { return &i; });
}

void start_index_thread(shell::App&) {}

void search_rebuild_spawn(shell::App&) {}

void search_window_show(shell::App&) {}

}  // namespace ostl::search
