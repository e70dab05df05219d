/*
 * Keeps the clipboard history as a list with the newest first and its JSON form on disk, with each
 * picture in a PNG file of its own. A capture is matched by content key, then either moved to the
 * front or added as a new clip, after which the list is trimmed and saved. Changes are made in
 * memory first and undone if the save fails. Picture files follow the opposite order: they are
 * written before the record that names them and, except in history_trim, deleted only after a save
 * that no longer does.
 */
#include "clipboard/clipboard.hpp"

#include <algorithm>
#include <functional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "images/images.hpp"
#include "shell/app.hpp"

namespace ostl::clipboard {

namespace {
using OJson = nlohmann::ordered_json;
namespace fs = std::filesystem;

using common::field;
using common::Need;

// One table serves both encoding and decoding, so a field added here is written and read under the
// same name.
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

// Copies hold passwords and private text: the folder is the owner's alone.
std::expected<void, std::string> make_private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  return {};
}

// Failing to create the folder or write the file is returned as an error. The permission calls are
// best effort and don't turn a finished write into a failure.
std::expected<void, std::string> write_private(const fs::path& file, std::string_view bytes) {
  if (auto made = make_private_folder(file.parent_path()); !made) return made;
  if (auto written = core::store::write_atomic(file, bytes); !written) return written;
  std::error_code ec;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  return {};
}

}  // namespace

OJson clip_to_json(const Clip& c) { return common::encode_record(c, clip_fields()); }

// Decoding alone accepts any string as the kind, so the three known ones are checked here, and a
// record with another kind becomes an error.
std::expected<Clip, std::string> clip_from_json(const OJson& v) {
  auto clip = common::decode_record(v, clip_fields());
  if (clip && clip->kind != "text" && clip->kind != "image" && clip->kind != "files")
    return std::unexpected("unknown kind " + clip->kind);
  return clip;
}

namespace {

// The records in the order `order` visits them, as one JSON array: each record is a JSON value
// of its own, written and dropped before the next, since a tree of a whole history (a few MB)
// costs many times its text.
template <class Bytes, class Order>
Bytes clips_text(const Order& order) {
  // Only push_back and insert are used, which lets the same code fill a string or a byte vector.
  // An empty list gives "[]".
  Bytes out;
  out.push_back('[');
  bool first = true;
  order([&](const Clip& c) {
    if (!first) out.push_back(',');
    first = false;
    const std::string record = core::dump_compact(clip_to_json(c));
    out.insert(out.end(), record.begin(), record.end());
  });
  out.push_back(']');
  return out;
}

}  // namespace

std::string history_to_json(const std::vector<Clip>& items) {
  return clips_text<std::string>([&](const auto& visit) {
    for (const auto& c : items) visit(c);
  });
}

// Two passes put the pinned clips first and keep the list order within each group: A, B (pinned),
// C comes out as B, A, C. The saved history keeps the plain order instead.
std::vector<std::uint8_t> clip_list_json(const std::vector<Clip>& items) {
  return clips_text<std::vector<std::uint8_t>>([&](const auto& visit) {
    for (const bool pinned : {true, false}) {
      for (const auto& c : items) {
        if (c.pinned == pinned) visit(c);
      }
    }
  });
}

History load_history(const fs::path& folder, const common::StoreLog& log) {
  auto loaded = common::load_json_store<std::vector<Clip>>(
      folder / kHistoryFile, true, [](const OJson& v) { return common::decode_list<Clip>(v, clip_from_json); }, log);
  History h;
  if (loaded.value) h.items = std::move(*loaded.value);
  // Runs before the erase below. If the highest id, say 7, belongs to a clip that is dropped
  // there, the next clip still gets at least 8.
  for (const auto& c : h.items) h.next_id = std::max(h.next_id, c.id + 1);
  // A picture whose file is gone can't be put back; its id stays used.
  std::erase_if(h.items, [&](const Clip& c) {
    std::error_code ec;
    return c.image && !fs::is_regular_file(folder / kImagesFolder / core::path_from_utf8(*c.image), ec);
  });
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

std::optional<fs::path> clip_picture_path(const fs::path& folder, const Clip& clip) {
  if (!clip.image) return std::nullopt;
  return folder / kImagesFolder / core::path_from_utf8(*clip.image);
}

// Calls remove once per clip, front to back and before the clip is moved, so a predicate may keep
// running counts. The places recorded are those in the full list: taking b and d from a, b, c, d
// gives (1, b) and (3, d).
TakenOut history_take_out(ClipState& state, const std::function<bool(const Clip&)>& remove) {
  TakenOut out;
  std::vector<Clip> kept;
  kept.reserve(state.items.size());
  for (std::size_t i = 0; i < state.items.size(); ++i) {
    Clip& clip = state.items[i];
    if (remove(clip)) out.items.emplace_back(i, std::move(clip));
    else kept.push_back(std::move(clip));
  }
  state.items = std::move(kept);
  return out;
}

void history_put_back(ClipState& state, TakenOut taken) {
  // Ascending places: each insert lands where the item was before anything was taken.
  for (auto& [at, clip] : taken.items) {
    // With a, c left, b goes in at 1 and then d at 3, which restores a, b, c, d. The bound keeps
    // the insert valid if the list has become shorter.
    const std::size_t place = std::min(at, state.items.size());
    state.items.insert(state.items.begin() + static_cast<std::ptrdiff_t>(place), std::move(clip));
  }
}

// Call it only for clips that won't be put back, since their pictures can't be recovered. A file
// that can't be removed is passed over.
void history_delete_files(const fs::path& folder, const TakenOut& taken) {
  for (const auto& [at, clip] : taken.items) {
    if (auto p = clip_picture_path(folder, clip)) {
      std::error_code ec;
      fs::remove(*p, ec);
    }
  }
}

// Walks from the newest clip, so the oldest go first; pinned clips are neither counted nor taken.
// With a limit of 2, A, P (pinned), B, C loses only C. Taken pictures still add to the totals, so
// once the byte ceiling is passed every older unpinned picture goes too, however small. The newest
// unpinned picture is exempt from that ceiling but not from the limit.
TakenOut history_trim_items(ClipState& state) {
  std::uint64_t unpinned = 0, pictures = 0, picture_bytes = 0;
  return history_take_out(state, [&](const Clip& clip) {
    if (clip.pinned) return false;
    ++unpinned;
    bool keep = unpinned <= state.limit;
    if (clip.kind == "image") {
      ++pictures;
      if (auto p = clip_picture_path(state.folder, clip)) {
        std::error_code ec;
        const auto bytes = fs::file_size(*p, ec);
        // On an error file_size returns the largest possible value, which would ruin the sum, so a
        // file that can't be measured adds nothing.
        if (!ec) picture_bytes += bytes;
      }
      keep = keep && pictures <= kMaxPictures && (pictures == 1 || picture_bytes <= kMaxPictureBytes);
    }
    return !keep;
  });
}

// Doesn't save: until the next history_save the file on disk may still name the deleted pictures,
// and load_history drops such records.
void history_trim(ClipState& state) { history_delete_files(state.folder, history_trim_items(state)); }

// The clips must come from this same state, with the list unchanged since, or the recorded places
// no longer fit. Pictures are deleted only after the save, so clips put back still have theirs.
std::expected<void, std::string> history_save_or_put_back(ClipState& state, TakenOut taken) {
  auto saved = history_save(state);
  if (saved) history_delete_files(state.folder, taken);
  else history_put_back(state, std::move(taken));
  return saved;
}

std::expected<void, std::string> history_save(const ClipState& state) {
  return write_private(state.folder / kHistoryFile, history_to_json(state.items));
}

std::expected<void, std::string> save_picture_png(const fs::path& path, const RgbaPicture& picture) {
  auto png = images::encode_png(picture);
  if (!png) return std::unexpected(png.error());
  return write_private(path, *png);
}

std::vector<fs::path> paths_from_strings(const std::vector<std::string>& texts) {
  std::vector<fs::path> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.push_back(core::path_from_utf8(t));
  return out;
}

std::string stored_path_text(const fs::path& path) { return core::path_to_text(path); }

fs::path path_of_stored_text(std::string_view text) { return core::path_from_text(text); }

// For display only: the repair may change the text, so open files through path_of_stored_text
// instead.
std::string shown_path_text(std::string_view stored) {
  return core::text::repair_utf8(core::path_to_utf8(path_of_stored_text(stored)));
}

std::vector<fs::path> clip_paths(const Clip& clip) {
  std::vector<fs::path> out;
  out.reserve(clip.files.size());
  for (const auto& f : clip.files) out.push_back(path_of_stored_text(f));
  return out;
}

std::expected<void, std::string> history_add_capture(ClipState& state, Capture capture,
                                                     std::optional<std::string> source, std::uint64_t now) {
  const std::uint64_t key = content_key(capture);
  auto same = std::find_if(state.items.begin(), state.items.end(), [&](const Clip& c) { return c.key == key; });
  if (same != state.items.end()) {
    // The place and a copy are taken first because after the rotate the iterator points at another
    // clip. Rotating place 2 of a, b, c, d gives c, a, b, d, and the reverse rotate over the first
    // three restores a, b, c, d.
    const auto place = same - state.items.begin();
    const Clip before = *same;
    std::rotate(state.items.begin(), same, same + 1);
    state.items.front().copied_at = now;
    // A capture with no source keeps the one already recorded.
    if (source) state.items.front().source = std::move(source);
    auto saved = history_save(state);
    if (!saved) {
      // A save that fails changes nothing: the item goes back to its place as it was.
      state.items.front() = before;
      std::rotate(state.items.begin(), state.items.begin() + 1, state.items.begin() + place + 1);
    }
    return saved;
  }
  Clip clip;
  // The id isn't given back if a later step fails, so a picture's file name isn't reused within
  // this state.
  clip.id = state.next_id++;
  clip.copied_at = now;
  clip.source = std::move(source);
  clip.key = key;
  if (auto* text = std::get_if<TextCapture>(&capture)) {
    clip.kind = "text";
    clip.text = std::move(text->text);
  } else if (auto* files = std::get_if<FilesCapture>(&capture)) {
    clip.kind = "files";
    for (auto& f : files->files) clip.files.push_back(stored_path_text(core::path_from_utf8(f)));
  } else {
    auto& picture = std::get<RgbaPicture>(capture);
    const std::uint64_t need = std::uint64_t{picture.width} * picture.height;
    // The division test comes before the multiplication by 4 so that the product can't wrap. A 2
    // by 2 picture needs at least 16 bytes; extra data is accepted.
    if (picture.layout != images::PixelLayout::Rgba8 || need > UINT64_MAX / 4 || need * 4 > picture.data.size())
      return std::unexpected(std::string("Bad picture data"));
    const std::string name = std::to_string(clip.id) + ".png";
    // The file goes first: a record never names a picture that isn't there.
    if (auto saved = save_picture_png(state.folder / kImagesFolder / name, picture); !saved) return saved;
    auto thumb = thumbnail_data_url(picture, kClipThumbBound);
    // No record names the PNG yet, so it has to be removed here or it would stay behind.
    if (!thumb) {
      std::error_code ec;
      fs::remove(state.folder / kImagesFolder / name, ec);
      return std::unexpected(thumb.error());
    }
    clip.kind = "image";
    clip.image = name;
    clip.thumb = std::move(*thumb);
    clip.size = std::array<std::uint64_t, 2>{picture.width, picture.height};
  }
  // Worked out before the clip is moved into the list, since the failure path below needs it.
  const std::optional<fs::path> picture_file = clip_picture_path(state.folder, clip);
  state.items.insert(state.items.begin(), std::move(clip));
  // Trimming follows the insert so that the new clip counts too. With a limit of 0 it is itself
  // taken, and its picture is deleted after the save.
  TakenOut trimmed = history_trim_items(state);
  auto saved = history_save(state);
  if (saved) {
    history_delete_files(state.folder, trimmed);
    return saved;
  }
  // Must come before the erase: the places were recorded with the new clip in front, and if
  // trimming took that clip, this brings it back to be erased.
  history_put_back(state, std::move(trimmed));
  state.items.erase(state.items.begin());
  if (picture_file) {
    std::error_code ec;
    fs::remove(*picture_file, ec);
  }
  return saved;
}

// An unknown id changes nothing, but the list is still saved and that result returned. Otherwise
// the clip moves to the front with the new time, and a failed save restores both its time and its
// place.
std::expected<void, std::string> history_touch(ClipState& state, std::uint64_t id, std::uint64_t now) {
  auto it = std::find_if(state.items.begin(), state.items.end(), [&](const Clip& c) { return c.id == id; });
  if (it == state.items.end()) return history_save(state);
  const auto place = it - state.items.begin();
  const std::uint64_t copied_before = it->copied_at;
  std::rotate(state.items.begin(), it, it + 1);
  state.items.front().copied_at = now;
  auto saved = history_save(state);
  if (!saved) {
    state.items.front().copied_at = copied_before;
    std::rotate(state.items.begin(), state.items.begin() + 1, state.items.begin() + place + 1);
  }
  return saved;
}

// The lock is held through the save and the deletions, so no other holder sees a half-finished
// trim. The new limit stays in force even if the save fails.
void apply_history_limit(shell::App& app, std::uint64_t limit) {
  auto* guarded = app.states().try_get<ClipState>();
  if (!guarded) return;
  auto state = guarded->lock();
  state->limit = limit;
  // A failed write keeps the list and its pictures as they were; the next addition trims again.
  (void)history_save_or_put_back(*state, history_trim_items(*state));
}

}  // namespace ostl::clipboard
