#include "clipboard/clipboard.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <system_error>

#include <nlohmann/json.hpp>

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

std::expected<void, std::string> write_private(const fs::path& file, std::string_view bytes) {
  if (auto made = make_private_folder(file.parent_path()); !made) return made;
  if (auto written = core::store::write_atomic(file, bytes); !written) return written;
  std::error_code ec;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  return {};
}

}  // namespace

OJson clip_to_json(const Clip& c) { return common::encode_record(c, clip_fields()); }

std::expected<Clip, std::string> clip_from_json(const OJson& v) {
  auto clip = common::decode_record(v, clip_fields());
  if (clip && clip->kind != "text" && clip->kind != "image" && clip->kind != "files")
    return std::unexpected("unknown kind " + clip->kind);
  return clip;
}

namespace {

constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The end of the run from `i` of bytes a JSON string holds as they are (none below 0x20, no '"'
// or backslash), eight at a time: a word that may hold such a byte is looked at byte by byte.
std::size_t plain_run_end(std::string_view s, std::size_t i) {
  for (; i + 8 <= s.size(); i += 8) {
    const std::uint64_t w = load8(s.data() + i);
    const std::uint64_t quote = w ^ (kEveryByte * '"'), backslash = w ^ (kEveryByte * '\\');
    const std::uint64_t flagged = ((w - kEveryByte * 0x20) & ~w) | ((quote - kEveryByte) & ~quote) |
                                  ((backslash - kEveryByte) & ~backslash);
    if (flagged & kHighBits) break;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') break;
  }
  return i;
}

// A text written into bytes reserved once from a guess and handed over without a copy: a history
// is a few MB. The bytes are made usable 64 KiB ahead of the text, not all at once, since each
// page first touched costs a fault and the guess runs long. `Bytes` is std::string or the byte
// vector that a prewritten answer is held in.
template <class Bytes>
class TextOut {
 public:
  explicit TextOut(std::size_t hint) { bytes_.reserve(hint); }
  void put(char c) {
    *room(1) = c;
    ++used_;
  }
  void put(std::string_view s) {
    std::memcpy(room(s.size()), s.data(), s.size());
    used_ += s.size();
  }
  Bytes take() && {
    bytes_.resize(used_);
    return std::move(bytes_);
  }

 private:
  char* room(std::size_t n) {
    if (bytes_.size() - used_ < n) {
      constexpr std::size_t kAhead = 64 * 1024;
      const std::size_t want = used_ + n + kAhead;
      // Past the reserve the capacity doubles, as the container's own growth would.
      if (want > bytes_.capacity()) bytes_.reserve(std::max(want, bytes_.capacity() * 2));
      bytes_.resize(std::min(want, bytes_.capacity()));
    }
    return reinterpret_cast<char*>(bytes_.data()) + used_;
  }
  Bytes bytes_;
  std::size_t used_ = 0;
};

// The history is written straight from its records, in the bytes of nlohmann's compact dump with
// the replace handler: a JSON tree of a whole history costs many times the text itself.
template <class Out>
void put_string(Out& out, std::string_view s) {
  // The rare text that isn't UTF-8 gets the library's own replacement characters.
  if (!core::text::valid_utf8(s)) {
    out.put(OJson(std::string(s)).dump(-1, ' ', false, OJson::error_handler_t::replace));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  std::size_t from = 0;
  for (std::size_t i = plain_run_end(s, 0); i < s.size(); i = plain_run_end(s, from)) {
    const auto c = static_cast<unsigned char>(s[i]);
    out.put(s.substr(from, i - from));
    from = i + 1;
    switch (c) {
      case '"': out.put("\\\""); break;
      case '\\': out.put("\\\\"); break;
      case '\b': out.put("\\b"); break;
      case '\t': out.put("\\t"); break;
      case '\n': out.put("\\n"); break;
      case '\f': out.put("\\f"); break;
      case '\r': out.put("\\r"); break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.put(std::string_view(escaped, sizeof escaped));
      }
    }
  }
  out.put(s.substr(from));
  out.put('"');
}

template <class Out>
void put_uint(Out& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

template <class Out>
void put_optional(Out& out, const std::optional<std::string>& s) {
  if (s) put_string(out, *s);
  else out.put("null");
}

template <class Out>
void put_clip(Out& out, const Clip& c) {
  out.put("{\"id\":");
  put_uint(out, c.id);
  out.put(",\"kind\":");
  put_string(out, c.kind);
  out.put(",\"text\":");
  put_string(out, c.text);
  out.put(",\"files\":[");
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    if (i) out.put(',');
    put_string(out, c.files[i]);
  }
  out.put("],\"image\":");
  put_optional(out, c.image);
  out.put(",\"thumb\":");
  put_optional(out, c.thumb);
  out.put(",\"size\":");
  if (c.size) {
    out.put('[');
    put_uint(out, (*c.size)[0]);
    out.put(',');
    put_uint(out, (*c.size)[1]);
    out.put(']');
  } else {
    out.put("null");
  }
  out.put(",\"source\":");
  put_optional(out, c.source);
  out.put(",\"copiedAt\":");
  put_uint(out, c.copied_at);
  out.put(c.pinned ? ",\"pinned\":true,\"key\":" : ",\"pinned\":false,\"key\":");
  put_uint(out, c.key);
  out.put('}');
}

std::size_t text_size_hint(const std::vector<Clip>& items) {
  std::size_t n = 2;
  for (const auto& c : items) {
    n += 160 + c.text.size() + c.kind.size();
    for (const auto& f : c.files) n += f.size() + 3;
    if (c.image) n += c.image->size();
    if (c.thumb) n += c.thumb->size();
    if (c.source) n += c.source->size();
  }
  return n + n / 16;
}

// The records in the order `order` visits them, as one JSON array.
template <class Bytes, class Order>
Bytes clips_text(const std::vector<Clip>& items, const Order& order) {
  TextOut<Bytes> out(text_size_hint(items));
  out.put('[');
  bool first = true;
  order([&](const Clip& c) {
    if (!first) out.put(',');
    first = false;
    put_clip(out, c);
  });
  out.put(']');
  return std::move(out).take();
}

}  // namespace

std::string history_to_json(const std::vector<Clip>& items) {
  return clips_text<std::string>(items, [&](const auto& visit) {
    for (const auto& c : items) visit(c);
  });
}

std::vector<std::uint8_t> clip_list_json(const std::vector<Clip>& items) {
  return clips_text<std::vector<std::uint8_t>>(items, [&](const auto& visit) {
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
    const std::size_t place = std::min(at, state.items.size());
    state.items.insert(state.items.begin() + static_cast<std::ptrdiff_t>(place), std::move(clip));
  }
}

void history_delete_files(const fs::path& folder, const TakenOut& taken) {
  for (const auto& [at, clip] : taken.items) {
    if (auto p = clip_picture_path(folder, clip)) {
      std::error_code ec;
      fs::remove(*p, ec);
    }
  }
}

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
        if (!ec) picture_bytes += bytes;
      }
      keep = keep && pictures <= kMaxPictures && (pictures == 1 || picture_bytes <= kMaxPictureBytes);
    }
    return !keep;
  });
}

void history_trim(ClipState& state) { history_delete_files(state.folder, history_trim_items(state)); }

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
    const auto place = same - state.items.begin();
    const Clip before = *same;
    std::rotate(state.items.begin(), same, same + 1);
    state.items.front().copied_at = now;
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
    if (picture.layout != images::PixelLayout::Rgba8 || need > UINT64_MAX / 4 || need * 4 > picture.data.size())
      return std::unexpected(std::string("Bad picture data"));
    const std::string name = std::to_string(clip.id) + ".png";
    // The file goes first: a record never names a picture that isn't there.
    if (auto saved = save_picture_png(state.folder / kImagesFolder / name, picture); !saved) return saved;
    auto thumb = thumbnail_data_url(picture, kClipThumbBound);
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
  const std::optional<fs::path> picture_file = clip_picture_path(state.folder, clip);
  state.items.insert(state.items.begin(), std::move(clip));
  TakenOut trimmed = history_trim_items(state);
  auto saved = history_save(state);
  if (saved) {
    history_delete_files(state.folder, trimmed);
    return saved;
  }
  history_put_back(state, std::move(trimmed));
  state.items.erase(state.items.begin());
  if (picture_file) {
    std::error_code ec;
    fs::remove(*picture_file, ec);
  }
  return saved;
}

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

void apply_history_limit(shell::App& app, std::uint64_t limit) {
  auto* guarded = app.states().try_get<ClipState>();
  if (!guarded) return;
  auto state = guarded->lock();
  state->limit = limit;
  // A failed write keeps the list and its pictures as they were; the next addition trims again.
  (void)history_save_or_put_back(*state, history_trim_items(*state));
}

}  // namespace ostl::clipboard
