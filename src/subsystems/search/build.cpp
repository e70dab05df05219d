#include "search/build.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/settings.hpp"
#include "core/clock.hpp"
#include "core/dirs.hpp"
#include "core/memory.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "platform/services.hpp"
#include "search/index_file.hpp"
#include "search/search.hpp"
#include "shell/app.hpp"

namespace ostl::search {

namespace {

namespace fs = std::filesystem;

struct Folder {
  std::string raw;   // as the system gave it, for listing
  std::string text;  // the folder part of its entries: the same bytes, with a closing separator
  std::uint64_t device = 0;
  bool root = false;  // a root is listed even when it is a link; nothing below one is
};

struct Walk {
  std::mutex queue_mu;
  std::condition_variable queue_cv;
  std::vector<Folder> queue;
  std::size_t pending = 0;  // folders queued or being listed; under queue_mu
  std::mutex result_mu;
  IndexList result;
  std::atomic<bool> full{false};
  std::size_t max_entries = kMaxEntries;
  const std::atomic<bool>* stop = nullptr;
};

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::string join(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

bool ascii_only(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// A batch's room, so that a batch is seldom moved while it fills.
void make_room(IndexList& batch) { batch.reserve(kBatchEntries + 512, (kBatchEntries + 512) * 24); }

// Moves the batch's entries to the result; the batch keeps its room for the next ones.
void hand_over(Walk& w, IndexList& batch, bool last) {
  {
    std::lock_guard g(w.result_mu);
    if (last || w.result.size() < w.max_entries) w.result.append(std::move(batch));
    if (w.result.size() >= w.max_entries) w.full.store(true);
  }
  batch.clear();
}

void index_walk(Walk& w) {
  IndexList batch;
  make_room(batch);
  std::vector<Folder> found;
  std::string folder_part;
  for (;;) {
    Folder folder;
    {
      std::unique_lock g(w.queue_mu);
      w.queue_cv.wait(g, [&] { return !w.queue.empty() || w.pending == 0; });
      if (w.queue.empty()) break;
      folder = std::move(w.queue.back());
      w.queue.pop_back();
    }
    found.clear();
    if (w.stop && w.stop->load(std::memory_order_relaxed)) {
      // This folder and those still queued are left out; the walkers listing one now end after it.
      std::lock_guard g(w.queue_mu);
      w.pending -= 1 + w.queue.size();
      w.queue.clear();
      w.queue_cv.notify_all();
      continue;
    }
    folder_part = folder.text;
    if (folder_part.empty() || folder_part.back() != '/') folder_part.push_back('/');
    const bool keep = !w.full.load(std::memory_order_relaxed);
    if (keep) batch.start_run(folder_part);
    (void)core::dirs::list_folder(folder.raw, folder.root, [&](const core::dirs::DirItem& item) {
      using core::dirs::ItemKind;
      // Links, sockets, FIFOs and devices are no files a user looks for; nor are hidden ones.
      if (item.kind != ItemKind::file && item.kind != ItemKind::folder) return;
      if (item.name[0] == '.') return;
      if (has_line_break(item.name)) return;  // the index file keeps one entry per line
      const bool is_dir = item.kind == ItemKind::folder;
      if (is_dir) {
        if (item.name[0] == '$') return;
        if (item.device != folder.device) return;  // another file system mounted here
        if (index_skips_folder(item.name)) return;
      }
      // The bytes as they are, valid UTF-8 or not: actions need the name the system knows.
      const std::string_view name = item.name;
      if (keep) batch.add_in_run(name, is_dir, std::max<std::int64_t>(item.mtime_sec, 0), is_dir ? 0 : item.size);
      if (is_dir) found.push_back(Folder{join(folder.raw, item.name), folder_part + std::string(name), folder.device});
    });
    {
      std::lock_guard g(w.queue_mu);
      w.pending += found.size();
      for (Folder& f : found) w.queue.push_back(std::move(f));
      --w.pending;
    }
    // One wake-up covers both new work and the end of the walk.
    w.queue_cv.notify_all();
    if (batch.size() > kBatchEntries) hand_over(w, batch, false);
  }
  hand_over(w, batch, true);
}

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t j = path.find('/', i);
    const std::size_t end = j == std::string_view::npos ? path.size() : j;
    if (end > i) out.emplace_back(path.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

bool inside_or_equal(const std::string& inner, const std::string& outer) {
  const auto a = components(inner), b = components(outer);
  return b.size() <= a.size() && std::equal(b.begin(), b.end(), a.begin());
}

std::string normalised(std::string_view text) {
  std::string out = core::path_to_utf8(core::path_from_utf8(text).lexically_normal());
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

std::size_t index_walkers() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

bool index_skips_folder(std::string_view name) {
  if (name.size() > 25) return false;  // longer than every name in the table
  const std::string lower = ascii_only(name) ? core::text::ascii_lower(name) : core::text::to_lower(name);
  for (std::string_view s : kIndexSkipNames) {
    if (lower == s) return true;
  }
  return false;
}

std::vector<std::string> index_roots(const std::optional<std::string>& home, const std::vector<std::string>& folders) {
  std::vector<std::string> wanted;
  if (home && !home->empty()) wanted.push_back(normalised(*home));
  for (const std::string& f : folders) {
    // Only absolute folders: a relative one would depend on the program's working folder.
    if (f.empty() || f[0] != '/') continue;
    wanted.push_back(normalised(f));
  }
  std::vector<std::string> roots;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    bool covered = false;
    for (std::size_t j = 0; j < wanted.size() && !covered; ++j) {
      if (i == j) continue;
      if (wanted[i] == wanted[j]) covered = j < i;  // the first of equal ones stays
      else covered = inside_or_equal(wanted[i], wanted[j]);
    }
    if (!covered) roots.push_back(wanted[i]);
  }
  std::vector<std::string> kept;
  for (std::string& r : roots) {
    if (core::dirs::folder_device(r) != 0) kept.push_back(std::move(r));
  }
  return kept;
}

std::shared_ptr<IndexList> index_walk_roots(const std::vector<std::string>& roots, std::size_t max_entries,
                                            const std::atomic<bool>* stop) {
  // A build's large blocks go back to the system once freed, rather than stay in the arenas.
  (void)core::fix_mmap_threshold(1 << 20);
  Walk w;
  w.max_entries = max_entries;
  w.stop = stop;
  for (const std::string& r : roots) {
    w.queue.push_back(Folder{r, r, core::dirs::folder_device(r), true});
  }
  w.pending = w.queue.size();
  if (!w.queue.empty()) {
    std::vector<core::Thread> walkers;
    for (std::size_t i = 0, n = index_walkers(); i < n; ++i) walkers.push_back(core::spawn_thread("index walk", [&w] { index_walk(w); }));
    for (auto& t : walkers) t.join();
  }
  auto list = std::make_shared<IndexList>(std::move(w.result));
  list->truncate(max_entries);
  list->seal();
  return list;
}

void search_build_index(shell::App& app, Index& index, const std::atomic<bool>* stop) {
  // Releases the flag on every way out, a throw included.
  struct Release {
    Index& index;
    bool done = false;
    void now() {
      if (!done) index.release_build();
      done = true;
    }
    ~Release() { now(); }
  } release{index};

  std::optional<std::string> home;
  if (app.platform().paths) {
    if (auto h = app.platform().paths->home_dir()) home = core::path_to_utf8(*h);
  }
  const std::vector<std::string> folders =
      common::settings_store(app).with([](common::Store& s) { return s.settings.search_folders; });
  auto list = index_walk_roots(index_roots(home, folders), kMaxEntries, stop);
  if (stop && stop->load()) return;

  const std::int64_t t1 = std::max<std::int64_t>(app.clock().now_unix(), 0);
  (void)save_index_file(index.path(), *list, t1);
  index.publish(std::move(list));
  index.set_built_at(std::max<std::int64_t>(app.clock().now_unix(), 0));
  release.now();
  app.emit_to("search", "search-indexed", nullptr);
}

}  // namespace ostl::search
