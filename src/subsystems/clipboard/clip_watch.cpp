// The clipboard watcher: every change made by another program becomes a history item.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "clipboard/clipboard.hpp"
#include "common/services.hpp"
#include "common/settings.hpp"
#include "core/clock.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "images/images.hpp"
#include "platform/services.hpp"
#include "platform/updater.hpp"
#include "shell/app.hpp"

namespace ostl::clipboard {

namespace {

using namespace std::chrono_literals;

struct Snapshot {
  bool record = true;
  std::vector<std::string> excluded;
  bool save_copies = true;
  std::uint64_t limit = 300;
};

std::string extension_of_type(std::string_view type) {
  if (type == "image/png") return "png";
  if (type == "image/bmp" || type == "image/x-bmp") return "bmp";
  if (type == "image/jpeg") return "jpg";
  if (type == "image/gif") return "gif";
  if (type == "image/webp") return "webp";
  if (type == "image/tiff") return "tiff";
  return "";
}

// The first kind that reads: a file list, a text that is not blank (and is UTF-8), a picture.
// `unanswered` is set when the content's owner did not answer in time: its content is not
// known yet, and another look may read it.
std::optional<Capture> read_capture(platform::Clipboard& cb, bool& unanswered) {
  auto files = cb.read_files();
  if (files && !files->empty()) {
    FilesCapture c;
    for (const auto& f : *files) c.files.push_back(core::path_to_utf8(f));
    return c;
  }
  if (!files && files.error().kind == core::ErrorKind::Unanswered) {
    unanswered = true;
    return std::nullopt;
  }
  // Text that isn't UTF-8 is dropped here, so it can never make a later save fail.
  if (auto text = cb.read_text(); text && core::text::valid_utf8(*text) && !core::text::all_white(*text)) {
    return TextCapture{std::move(*text)};
  }
  auto picture = cb.read_picture();
  if (!picture || picture->bytes.size() > platform::kClipboardPictureCeiling) return std::nullopt;
  auto decoded = images::decode_picture_bytes(
      std::span(reinterpret_cast<const std::uint8_t*>(picture->bytes.data()), picture->bytes.size()),
      extension_of_type(picture->type));
  if (!decoded) return std::nullopt;
  if (decoded->picture.layout == images::PixelLayout::Rgba8) return std::move(decoded->picture);
  return images::to_rgba8(decoded->picture);
}

}  // namespace

std::optional<std::string> foreground_app_name(shell::App& app, WindowHandle window) {
  auto* input = app.platform().input.get();
  if (!input || window == 0) return std::nullopt;
  auto program = input->window_program(window);
  if (!program) return std::nullopt;
  // A copy made in our own windows carries the product's name, as our own transforms do.
  if (const std::filesystem::path own = platform::running_program(); !own.empty() && program->filename() == own.filename()) {
    return std::string(common::kProductName);
  }
  const std::string name = common::without_exe_endings(core::text::repair_utf8(core::path_to_utf8(program->filename())));
  if (name.empty()) return std::nullopt;
  return name;
}

namespace {

struct Pending {
  Capture capture;
  std::optional<std::string> source;
  Snapshot snap;
};

// One look at the content at `seq`, with the write gate held: our writers hold it from the write
// to the mark, so a change of ours is marked by the time it is compared, and no write of ours
// lands while the content is read. With `unanswered` given, a change whose owner did not answer
// in time counts as not looked at, and `unanswered` is set.
std::optional<Pending> look_locked(shell::App& app, platform::Clipboard& cb, shell::Guarded<ClipState>& clips,
                                   std::uint32_t seq, bool* unanswered = nullptr) {
  std::optional<std::uint32_t> seen_before;
  {
    auto state = clips.lock();
    if (state->seen_seq == seq) return std::nullopt;
    seen_before = state->seen_seq;
    state->seen_seq = seq;
    if (state->ignore_seq && *state->ignore_seq == seq) return std::nullopt;
  }
  Pending p;
  {
    auto store = common::settings_store(app).lock();
    p.snap.record = store->settings.record_clipboard;
    p.snap.excluded = store->settings.excluded_apps;
    p.snap.save_copies = store->settings.save_copies;
    p.snap.limit = store->settings.history_limit;
  }
  if (!p.snap.record) return std::nullopt;
  if (cb.marked_secret()) return std::nullopt;
  // Where the copy's program can't be known, the window in front is not named for it, and the
  // excluded programs can't be told from the others.
  auto unnamed = cb.unnamed_source();
  if (unnamed) {
    p.source = std::move(*unnamed);
  } else {
    auto* input = app.platform().input.get();
    p.source = foreground_app_name(app, input ? input->foreground_window() : 0);
  }
  if (p.source && !unnamed) {
    const std::string lower = core::text::to_lower(*p.source);
    for (const auto& e : p.snap.excluded) {
      if (e == lower) return std::nullopt;
    }
  }
  bool late = false;
  auto capture = read_capture(cb, late);
  // Another program's copy landed while we read: the next look is at that one.
  if (cb.sequence() != seq) return std::nullopt;
  if (late && unanswered) {
    clips.lock()->seen_seq = seen_before;
    *unanswered = true;
  }
  if (!capture) return std::nullopt;
  p.capture = std::move(*capture);
  return p;
}

void record(shell::App& app, shell::Guarded<ClipState>& clips, Pending p) {
  std::uint64_t before = 0, after = 0;
  bool added = false;
  {
    auto state = clips.lock();
    state->limit = p.snap.limit;
    before = state->next_id;
    const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(app.clock().now_unix(), 0));
    added = history_add_capture(*state, std::move(p.capture), std::move(p.source), now).has_value();
    after = state->next_id;
  }
  if (!added) return;
  app.emit_to("gallery", "clips-changed", nullptr);
  if (after != before && p.snap.save_copies) (void)save_clip_to_saved(app, before, true);
}

}  // namespace

bool clipboard_watch_tick(shell::App& app, std::uint32_t& baseline, bool again_if_unanswered) {
  auto* cb = app.platform().clipboard.get();
  if (!cb) return false;
  const std::uint32_t seq = cb->sequence();
  if (seq == baseline) return false;

  auto& states = app.states();
  auto* gate = states.try_get<ClipboardWriteGate>();
  auto* clips = states.try_get<ClipState>();
  if (!gate || !clips) return false;
  std::optional<Pending> pending;
  bool unanswered = false;
  {
    auto held = gate->lock();
    const std::uint32_t before = baseline;
    baseline = seq;
    pending = look_locked(app, *cb, *clips, seq, again_if_unanswered ? &unanswered : nullptr);
    if (unanswered) baseline = before;
  }
  if (pending) record(app, *clips, std::move(*pending));
  return unanswered;
}

ClipboardWriteLock lock_clipboard_writes(shell::App& app) {
  auto held = app.states().get<ClipboardWriteGate>().lock();
  auto* cb = app.platform().clipboard.get();
  auto* clips = app.states().try_get<ClipState>();
  if (cb && clips) {
    if (auto pending = look_locked(app, *cb, *clips, cb->sequence())) record(app, *clips, std::move(*pending));
  }
  return held;
}

namespace {
// Looks at one change whose owner keeps not answering in time, and the pause between them.
constexpr int kLateOwnerLooks = 4;
constexpr auto kLateOwnerPause = 500ms;
}  // namespace

void start_clipboard_watcher(shell::App& app) {
  // The thread is stopped and joined when the App goes, before its states and services.
  struct Stop {
    std::mutex mu;
    std::condition_variable cv;
    bool requested = false;
    std::uint64_t changes = 0;  // told by the clipboard
  };
  auto* cb = app.platform().clipboard.get();
  auto stop = std::make_shared<Stop>();
  // A clipboard that tells each change wakes the thread for it and at no other time; one that
  // can't is looked at every 250 ms.
  const bool told = cb && cb->on_change([stop] {
    {
      std::lock_guard lock(stop->mu);
      ++stop->changes;
    }
    stop->cv.notify_all();
  });
  // Read after the listener is in place, so no change falls between the two.
  std::uint32_t baseline = cb ? cb->sequence() : 0;
  auto thread = std::make_shared<core::Thread>(core::spawn_thread("clip-watch", [&app, baseline, stop, told]() mutable {
    std::uint64_t seen = 0;
    int late_looks = 0;  // looks in a row at a change whose owner did not answer in time
    for (;;) {
      {
        std::unique_lock lock(stop->mu);
        if (late_looks > 0) {
          // A slow owner (a busy machine's Wayland program behind XWayland) gets another look
          // a while later, or at the next change.
          if (app.clock().wait_for(lock, stop->cv, kLateOwnerPause,
                                   [&] { return stop->requested || (told && stop->changes != seen); }) &&
              stop->requested)
            return;
          seen = stop->changes;
        } else if (told) {
          stop->cv.wait(lock, [&] { return stop->requested || stop->changes != seen; });
          if (stop->requested) return;
          seen = stop->changes;
        } else if (app.clock().wait_for(lock, stop->cv, 250ms, [&] { return stop->requested; })) {
          return;
        }
      }
      // The last of the looks leaves a change still unanswered unread, as one held by its owner.
      const bool late = clipboard_watch_tick(app, baseline, late_looks < kLateOwnerLooks - 1);
      late_looks = late ? late_looks + 1 : 0;
    }
  }));
  app.on_teardown([stop, thread] {
    {
      std::lock_guard lock(stop->mu);
      stop->requested = true;
    }
    stop->cv.notify_all();
    thread->join();
  });
}

}  // namespace ostl::clipboard
