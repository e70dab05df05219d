/*
 * Converts clips to and from JSON and keeps the clipboard history within its limits. load_history
 * reads the stored clips and works out the next free id, and make_clip_state moves both into the
 * ClipState that later calls work on. apply_history_limit locks that state, trims it, then saves,
 * so the file gets the trimmed list. history_trim and history_save take no lock themselves.
 */
#include "clipboard/clipboard.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"

namespace ostl::clipboard {

namespace {
using OJson = nlohmann::ordered_json;
namespace fs = std::filesystem;

using common::field;
using common::Need;

// Encoding and decoding share this table, so a new Clip member is stored and read back only once
// it is listed here.
const common::FieldTable<Clip>& clip_fields() {
  static const common::FieldTable<Clip> table{
      field("id", &Clip::id, Need::Required),
      field("kind", &Clip::kind, Need::Required),
      field("text", &Clip::text),
      field("files", &Clip::files),
      field("image", &Clip::image),
      field("thumb", &Clip::thumb),
      field("size", &Clip::size),
      field("source", &Clip::source),
      field("copiedAt", &Clip::copied_at, Need::Required),
      field("pinned", &Clip::pinned),
      field("key", &Clip::key, Need::Required),
  };
  return table;
}
}  // namespace

OJson clip_to_json(const Clip& c) { return common::encode_record(c, clip_fields()); }

std::expected<Clip, std::string> clip_from_json(const OJson& v) { return common::decode_record(v, clip_fields()); }

History load_history(const fs::path& folder, const common::StoreLog& log) {
  auto loaded = common::load_json_store<std::vector<Clip>>(
      folder / kHistoryFile, false, [](const OJson& v) { return common::decode_list<Clip>(v, clip_from_json); }, log);
  History h;
  if (loaded.value) h.items = std::move(*loaded.value);
  // Stored ids 4, 9 and 7 give 10; an empty list leaves the default 1.
  for (const auto& c : h.items) h.next_id = std::max(h.next_id, c.id + 1);
  return h;
}

ClipState make_clip_state(const fs::path& folder, History history, std::uint64_t limit) {
  ClipState s;
  s.folder = folder;
  s.items = std::move(history.items);
  s.next_id = history.next_id;
  s.limit = limit;
  return s;
}

void history_trim(ClipState& state) {
  const fs::path images = state.folder / "images";
  std::vector<Clip> kept;
  kept.reserve(state.items.size());
  std::uint64_t unpinned = 0, pictures = 0, picture_bytes = 0;
  for (auto& clip : state.items) {
    // Pinned clips skip the counting below, so they use up neither the item limit nor the picture
    // limits.
    if (clip.pinned) {
      kept.push_back(std::move(clip));
      continue;
    }
    bool keep = unpinned < state.limit;
    std::uint64_t bytes = 0;
    const bool picture = clip.kind == "image" && clip.image;
    if (keep && picture) {
      std::error_code ec;
      bytes = fs::file_size(images / *clip.image, ec);
      // On failure file_size returns the largest integer, which would wreck the sum; such a
      // picture counts as 0 bytes but still as one picture.
      if (ec) bytes = 0;
      // A dropped picture adds nothing to the totals: with 390 MiB counted, a 20 MiB picture goes,
      // yet an older one of 5 MiB still fits.
      if (pictures >= kMaxPictures) keep = false;
      else if (pictures > 0 && picture_bytes + bytes > kMaxPictureBytes) keep = false;
    }
    if (keep) {
      ++unpinned;
      if (picture) {
        ++pictures;
        picture_bytes += bytes;
      }
      kept.push_back(std::move(clip));
    } else if (picture) {
      std::error_code ec;
      // With the error code, a failed delete doesn't throw and leave the list half moved.
      fs::remove(images / *clip.image, ec);
    }
  }
  state.items = std::move(kept);
}

std::expected<void, std::string> history_save(const ClipState& state) {
  OJson list = OJson::array();
  for (const auto& c : state.items) list.push_back(clip_to_json(c));
  return common::write_json_store(state.folder / kHistoryFile, list, false);
}

void apply_history_limit(shell::App& app, std::uint64_t limit) {
  auto* guarded = app.states().try_get<ClipState>();
  if (!guarded) return;
  auto state = guarded->lock();
  state->limit = limit;
  history_trim(*state);
  // A failed write leaves the old file; the next addition writes it again.
  (void)history_save(*state);
}

void start_clipboard_watcher(shell::App&) {}

void gallery_toggle(shell::App&) {}

}  // namespace ostl::clipboard
