// Saving a history item to the saved items: a note, a picture of its own, or file items.
#include <algorithm>

#include "clipboard/clip_lookup.hpp"
#include "clipboard/clipboard.hpp"
#include "clipboard/snippets.hpp"
#include "core/text.hpp"
#include "shell/app.hpp"

namespace ostl::clipboard {

namespace fs = std::filesystem;

// Copies the item out under the history lock and lets go of it before taking the saved items lock,
// so the two are not held together and the picture work doesn't block the history. On success the
// answer is a sentence to show, or an empty string when an automatic save had nothing to do.
std::expected<std::string, std::string> save_clip_to_saved(shell::App& app, std::uint64_t id, bool automatic) {
  Clip clip;
  std::optional<fs::path> picture;
  {
    auto state = clips(app).lock();
    auto found = find_clip(*state, id);
    if (!found) return std::unexpected(std::string(kCopyGone));
    clip = std::move(*found);
    picture = clip_picture_path(state->folder, clip);
  }
  std::expected<std::string, std::string> result;
  {
    auto s = saved(app).lock();
    if (clip.kind == "text") {
      // Only automatic saves skip blank or already noted text. Asked for by hand, a blank text
      // gets the error of snippet_put_text and a repeated one becomes a second note.
      const bool skip = automatic && (core::text::all_white(clip.text) ||
                                      std::any_of(s->items.begin(), s->items.end(), [&](const Snippet& x) {
                                        return x.kind == "text" && x.text == clip.text;
                                      }));
      if (skip) {
        result = std::string();
      } else if (auto put = snippet_put_text(*s, std::nullopt, "", clip.text); put) {
        result = std::string("Saved as a note");
      } else {
        result = std::unexpected(put.error());
      }
    } else if (clip.kind == "image") {
      if (!picture) {
        result = std::unexpected(std::string(kPictureMissing));
      } else if (auto pixels = open_picture_rgba(*picture); !pixels) {
        result = std::unexpected(pixels.error());
      } else {
        Snippet item;
        // The id also names the file, so id 4 gives 4.png. The lock stays held until the item is
        // in the list, so no other holder of it can take the same id.
        item.id = next_snippet_id(*s);
        item.name = "Picture";
        item.kind = "image";
        item.image = std::to_string(item.id) + ".png";
        const fs::path file = s->path.parent_path() / kSavedFolder / *item.image;
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        fs::permissions(file.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
        // The picture is written before the list, so a written list doesn't name a picture that
        // was never stored. Folder errors above are not checked; they surface here as a failed
        // write.
        if (auto w = save_picture_png(file, *pixels); !w) {
          result = std::unexpected(w.error());
        } else {
          item.thumb = make_saved_thumb(*pixels);
          item.size = std::array<std::uint64_t, 2>{pixels->width, pixels->height};
          s->items.push_back(std::move(item));
          if (auto saved_ok = snippets_save(*s); !saved_ok) {
            // Undoes both steps: the item pushed last and the file written for it.
            s->items.pop_back();
            fs::remove(file, ec);
            result = std::unexpected(saved_ok.error());
          } else {
            result = std::string("Picture saved");
          }
        }
      }
    } else {
      auto n = snippets_add_files(*s, clip_paths(clip));
      if (!n) result = std::unexpected(n.error());
      else result = "Saved " + std::to_string(*n) + " file" + (*n == 1 ? "" : "s");
    }
  }
  // Sent after the lock is released, so a listener can read the saved items. The empty answer of a
  // skipped save sends nothing.
  if (result && !result->empty()) app.emit_all("saved-changed", nullptr);
  return result;
}

}  // namespace ostl::clipboard
