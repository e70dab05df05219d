// The commands of the clipboard history and the saved items, and the subsystem's loading.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "clipboard/clip_lookup.hpp"
#include "clipboard/clipboard.hpp"
#include "clipboard/snippets.hpp"
#include "common/commands.hpp"
#include "common/services.hpp"
#include "common/settings.hpp"
#include "core/json.hpp"
#include "platform/services.hpp"
#include "runner/savings.hpp"
#include "shell/app.hpp"

namespace ostl::clipboard {

namespace {

namespace fs = std::filesystem;
using common::Answer;
using common::Args;
using common::Context;
using Json = nlohmann::ordered_json;

// Turns a result without a value into a command's answer: JSON null on success, the error text
// otherwise.
Answer done(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

// clip_copy's steps under the gate and the ClipState lock: write, mark, move to the top.
std::expected<WindowHandle, std::string> copy_clip(shell::App& app, std::uint64_t id) {
  // The gate comes before the ClipState lock, the order every user of both must keep. Both are
  // held to the end of the function, so the watcher can't compare the new content with the mark
  // before the mark is set, and the clip can't leave the list between the lookup and the move to
  // the top.
  auto gate = lock_clipboard_writes(app);
  auto state = clips(app).lock();
  auto clip = find_clip(*state, id);
  if (!clip) return std::unexpected(std::string(kClipGone));
  if (auto w = write_clip_to_clipboard(app, *clip, clip_picture_path(state->folder, *clip)); !w)
    return std::unexpected(w.error());
  // Read after the write, because the number has to be the one the write produced. The mark goes
  // straight into the state already locked here.
  if (auto* cb = app.platform().clipboard.get()) state->ignore_seq = cb->sequence();
  // The clipboard is written and marked by this point, so a failed save answers an error while the
  // copy itself stays on the clipboard.
  if (auto saved = history_touch(*state, id, now_seconds(app)); !saved) return std::unexpected(saved.error());
  // Copied out while the lock is still held, so clip_paste can use the window without locking the
  // state again.
  return state->target;
}

}  // namespace

// Puts the subsystem's states in place before the hooks that lead back into it are set. The
// history lives in its own folder under app_data, while the saved items' file lies directly in
// app_data.
void load_clipboard(shell::App& app, const fs::path& app_data, std::uint64_t history_limit,
                    const common::StoreLog& log) {
  auto& states = app.states();
  const fs::path folder = app_data / kClipboardFolder;
  states.manage<ClipboardWriteGate>();
  states.manage<PasteStackTurn>();
  states.manage<ClipState>(make_clip_state(folder, load_history(folder, log), history_limit));
  states.manage<Snippets>(snippets_load(app_data / kSnippetsFile, log));
  common::set_gallery_hide_animated(&gallery_hide_animated);
  // The file manager's selection read copies and puts back; none of it is a copy of the user's.
  if (auto& fm = app.platform().file_manager) {
    // The handler keeps a reference to app, so app must outlive the file manager's use of it.
    fm->set_own_clipboard_change([&app](const platform::ClipboardChange& change) { own_clipboard_change(app, change); });
  }
}

// The handlers capture nothing and reach all state through ctx. Those that lock a state in an
// inner block do so to release it before building the answer, sending an event or touching the
// clipboard.
void register_commands(common::CommandTable& table) {
  table.attach("clip_list", [](const Args&, Context& ctx) -> Answer {
    // The text is written under the lock in place of a copy of the records: writing it costs
    // what copying them would, and no second copy is made.
    std::vector<std::uint8_t> text;
    {
      auto state = clips(ctx.app).lock();
      text = clip_list_json(state->items);
    }
    return core::prewritten_json(std::move(text));
  });
  table.attach("clip_copy", [](const Args& args, Context& ctx) -> Answer {
    // Only the error matters here; the target window that comes back is for clip_paste.
    auto r = copy_clip(ctx.app, args.uint("id"));
    if (!r) return std::unexpected(r.error());
    return Json(nullptr);
  });
  table.attach("clip_paste", [](const Args& args, Context& ctx) -> Answer {
    auto target = copy_clip(ctx.app, args.uint("id"));
    if (!target) return std::unexpected(target.error());
    // Hidden at once rather than with the animation, since the paste waits for the program's own
    // windows to let go of the keyboard.
    gallery_hide_now(ctx.app);
    // The locks of copy_clip are released by now. If the thread can't start, the clip is still on
    // the clipboard, and the use isn't counted.
    if (!start_paste_thread(ctx.app, *target)) return std::unexpected(std::string("Couldn't start the paste"));
    runner::count_use(ctx.app, "paste");
    return Json(nullptr);
  });
  table.attach("clip_delete", [](const Args& args, Context& ctx) -> Answer {
    auto state = clips(ctx.app).lock();
    const std::uint64_t id = args.uint("id");
    // The item is taken out first, as the argument, and the save then decides whether it goes for
    // good or returns to its place. One lock spans both steps, so nobody sees the list in between.
    // An id that isn't in the list takes nothing out and is no error in itself.
    return done(history_save_or_put_back(*state, history_take_out(*state, [&](const Clip& c) { return c.id == id; })));
  });
  table.attach("clip_clear", [](const Args&, Context& ctx) -> Answer {
    auto state = clips(ctx.app).lock();
    // The same two steps as clip_delete, for every item that isn't pinned.
    return done(history_save_or_put_back(*state, history_take_out(*state, [](const Clip& c) { return !c.pinned; })));
  });
  table.attach("clip_stack_start", [](const Args& args, Context& ctx) -> Answer {
    clip_stack_start(ctx.app, args.uints("ids"));
    return Json(nullptr);
  });
  table.attach("clip_transform", [](const Args& args, Context& ctx) -> Answer {
    auto r = clip_transform_worker(ctx.app, args.uint("id"), args.text("action"), args.flag("paste"));
    if (!r) return std::unexpected(r.error());
    return Json(*r);
  });
  table.attach("saved_list", [](const Args&, Context& ctx) -> Answer {
    std::vector<Snippet> list;
    {
      auto s = saved(ctx.app).lock();
      // The list is a copy of its own, so the JSON below is built after the lock is released.
      list = snippets_prune_missing(*s);
    }
    Json out = Json::array();
    for (const auto& item : list) out.push_back(snippet_to_json(item));
    return out;
  });
  table.attach("saved_note", [](const Args& args, Context& ctx) -> Answer {
    std::expected<std::uint64_t, std::string> id;
    {
      auto s = saved(ctx.app).lock();
      id = snippet_put_text(*s, args.opt_uint("id"), args.text("name"), args.text("text"));
    }
    if (!id) return std::unexpected(id.error());
    // Sent only after a successful change and outside the lock, so whoever handles the event can
    // take it.
    ctx.app.emit_all("saved-changed", nullptr);
    return Json(*id);
  });
  table.attach("saved_delete", [](const Args& args, Context& ctx) -> Answer {
    const std::uint64_t id = args.uint("id");
    {
      auto s = saved(ctx.app).lock();
      std::optional<fs::path> picture;
      auto first = std::find_if(s->items.begin(), s->items.end(), [&](const Snippet& x) { return x.id == id; });
      // The path has to be worked out before the erase, which removes the item and invalidates the
      // iterator. For an unknown id it stays empty; the list is then saved unchanged and the
      // command still answers null.
      if (first != s->items.end()) picture = saved_item_file_path(s->path, *first);
      // The whole list is kept so that a failed save can restore both the item and its position.
      std::vector<Snippet> before = s->items;
      std::erase_if(s->items, [&](const Snippet& x) { return x.id == id; });
      // The picture goes only once the list without it is written.
      if (auto w = snippets_save(*s); !w) {
        s->items = std::move(before);
        return std::unexpected(w.error());
      }
      if (picture) {
        std::error_code ec;
        // The error code overload doesn't throw, and its result is ignored: the item is already
        // gone from the saved list, so a picture that can't be deleted doesn't fail the command.
        fs::remove(*picture, ec);
      }
    }
    ctx.app.emit_all("saved-changed", nullptr);
    return Json(nullptr);
  });
  table.attach("saved_paste", [](const Args& args, Context& ctx) -> Answer {
    shell::App& app = ctx.app;
    const std::uint64_t id = args.uint("id");
    const bool paste = args.flag("paste");
    // Counted before the lookup, so a paste that ends in an error below counts too, unlike in
    // clip_paste.
    if (paste) runner::count_use(app, "paste");
    Snippet item;
    std::optional<fs::path> picture;
    {
      auto s = saved(app).lock();
      auto it = std::find_if(s->items.begin(), s->items.end(), [&](const Snippet& x) { return x.id == id; });
      if (it == s->items.end()) return std::unexpected(std::string(kItemGone));
      // Item and path are copied out so that the saved items aren't locked while the clipboard is
      // read, a picture is decoded or the write gate is awaited.
      item = *it;
      picture = saved_item_file_path(s->path, item);
    }
    auto* cb = app.platform().clipboard.get();
    if (!cb) return std::unexpected(std::string(platform::kClipboardUnsupportedText));
    std::expected<void, std::string> w;
    if (item.kind == "text") {
      std::string clip_text;
      // Read before the write replaces it, because the template may use the current clipboard
      // text. When there is no text to read, the fill-in gets an empty string.
      if (auto t = cb->read_text()) clip_text = std::move(*t);
      const std::string filled = fill_templates(item.text, local_time_of(app.clock().now_unix()), clip_text);
      w = own_clipboard_write(app, [&] { return cb->write_text(filled); });
    } else if (item.kind == "image") {
      if (!picture) return std::unexpected(std::string(kPictureMissing));
      // Decoded before own_clipboard_write, so the gate is held only for the write and not for
      // reading the file.
      auto pixels = open_picture_rgba(*picture);
      if (!pixels) return std::unexpected(pixels.error());
      w = own_clipboard_write(app, [&] { return write_picture_to_clipboard(app, *pixels); });
    } else {
      // As a history file list is written: the path resolved, one that is gone is not written.
      Clip files;
      files.kind = "files";
      files.files = {item.path.value_or("")};
      w = own_clipboard_write(app, [&] { return write_clip_to_clipboard(app, files, std::nullopt); });
    }
    if (!w) return std::unexpected(w.error());
    // The lock lives only for this statement, so the state is free again before the gallery is
    // hidden and the paste starts.
    const WindowHandle target = clips(app).lock()->target;
    // Without the flag the command ends with the item on the clipboard, and the gallery is left as
    // it is.
    if (paste) {
      gallery_hide_now(app);
      (void)start_paste_thread(app, target);
    }
    return Json(nullptr);
  });
  table.attach("saved_from_clip", [](const Args& args, Context& ctx) -> Answer {
    auto r = save_clip_to_saved(ctx.app, args.uint("id"), false);
    if (!r) return std::unexpected(r.error());
    return Json(*r);
  });
  table.attach("gallery_open", [](const Args&, Context& ctx) -> Answer {
    gallery_toggle(ctx.app);
    return Json(nullptr);
  });
  table.attach("gallery_hide", [](const Args&, Context& ctx) -> Answer {
    gallery_hide_animated(ctx.app);
    return Json(nullptr);
  });
  table.attach("gallery_drag", [](const Args& args, Context& ctx) -> Answer {
    // Null means the drag was handed over or the card had nothing to drag, not that anything was
    // dropped.
    return done(gallery_drag(ctx.app, args.text("source"), args.uint("id")));
  });
}

}  // namespace ostl::clipboard
