// The inbox: batches that finished uploading, accepted (files into the downloads folder's
// "Ostrolune", texts onto the clipboard) or turned down.
#include "share/inbox.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "clipboard/snippets.hpp"
#include "common/commands.hpp"
#include "common/services.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "platform/clipboard.hpp"
#include "platform/paths.hpp"
#include "platform/services.hpp"
#include "platform/words.hpp"
#include "runner/output_names.hpp"
#include "share/file_names.hpp"
#include "share/share.hpp"
#include "shell/app.hpp"

namespace ostl::share {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

namespace {

// Also the answer for a batch that is no longer waiting or that another call is answering right
// now.
constexpr const char* kGone = "That transfer is gone";

// Copies `from` to the new file `to` with a loop of our own, so that what stops it is named as
// the system names it (a full disk as "No space left on device").
std::expected<void, std::string> copy_bytes(const fs::path& from, const fs::path& to) {
  namespace files = core::files;
  auto in = files::open_file(from, files::kRead);
  if (!in) return std::unexpected(files::errno_text(in.error()));
  // Fails if the name exists, even as a link, so nothing is overwritten or written through; on a
  // later error the partly written file stays for the caller to remove.
  auto out = files::open_file(to, files::kWrite | files::kCreate | files::kExclusive | files::kNoFollow, 0600);
  if (!out) return std::unexpected(files::errno_text(out.error()));
  std::vector<char> buf(std::size_t(1) << 16);
  for (;;) {
    auto n = files::read_some(in->get(), buf.data(), buf.size());
    if (!n) return std::unexpected(files::errno_text(n.error()));
    if (*n == 0) return {};
    if (auto w = files::write_all(out->get(), std::string_view(buf.data(), *n)); !w) {
      return std::unexpected(files::errno_text(w.error()));
    }
  }
}

// Moves `source` into `folder` under a free name, never replacing a file; copies across disks.
std::expected<fs::path, std::string> move_into(const fs::path& source, const fs::path& folder, const std::string& name) {
  const fs::path wanted = folder / core::path_from_utf8(name);
  // Bounds the retries when other programs keep taking the free names first.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    fs::path dest = runner::unique_path(wanted);
    // Three outcomes: true means moved, false means dest was taken since it was picked, and an
    // error means that the rename failed, as it does between two disks, so the bytes are copied
    // instead.
    auto moved = core::files::rename_no_replace(source, dest);
    if (moved && *moved) return dest;
    if (moved) continue;  // taken meanwhile
    // The copy is written beside dest under a temporary name, so a half-written file doesn't show
    // under the final name and publishing stays on one disk.
    const fs::path tmp = core::files::temp_sibling(dest);
    std::error_code ec;
    if (auto copied = copy_bytes(source, tmp); !copied) {
      fs::remove(tmp, ec);
      return std::unexpected(copied.error());
    }
    // Tries the name already chosen first, then asks for a fresh free one at each further try.
    auto published = core::files::publish(tmp, [&](int n) { return n == 0 ? dest : runner::unique_path(wanted); });
    if (!published) return std::unexpected(published.error());
    // Removed after publishing, so a failure before this leaves the staged file in place for
    // another answer.
    fs::remove(source, ec);
    return *published;
  }
  return std::unexpected(std::string("No free name was left"));
}

}  // namespace

void remove_staged(const fs::path& folder) {
  std::error_code ec;
  // An empty path is left alone, and errors are dropped.
  if (!folder.empty()) fs::remove_all(folder, ec);
}

// Gives a phrase for messages: three pictures and one text become "3 photos and some text", a
// single PDF its quoted name, and a PDF with a picture "2 files".
std::string describe_batch(const Batch& b) {
  std::vector<std::string> parts;
  if (!b.files.empty()) {
    const std::size_t n = b.files.size();
    const auto p = static_cast<std::size_t>(std::ranges::count_if(b.files, [](const FileRecord& f) {
      return clipboard::is_picture_file(core::path_from_utf8(f.name));
    }));
    if (n == 1) parts.push_back(p == 1 ? std::string("a photo") : "\"" + b.files[0].name + "\"");
    else parts.push_back(fmt::format(fmt::runtime(p == n ? "{} photos" : "{} files"), n));
  }
  if (b.texts.size() == 1) {
    const std::string_view t = core::text::trim_white(b.texts[0]);
    // Goes by the first four letters, so a longer text that opens with an address is called a link
    // too.
    parts.push_back(t.size() >= 4 && t.starts_with("http") ? "a link" : "some text");
  } else if (b.texts.size() >= 2) {
    parts.push_back(fmt::format("{} notes", b.texts.size()));
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " and " : "") + parts[i];
  return out;
}

fs::path share_folder(shell::App& app) {
  auto downloads = app.platform().paths->downloads_dir();
  // With no downloads folder known, files go under the temporary folder.
  return (downloads ? *downloads : app.platform().paths->temp_dir()) / "Ostrolune";
}

// Works in three steps: claims the batch under the lock and copies it, moves the files without the
// lock, then takes the lock again to store the outcome. That last step looks the batch up afresh
// by id, because it may be gone or changed by then.
std::expected<std::string, std::string> accept_batch(shell::App& app, const std::string& id) {
  std::optional<Batch> batch;
  auto& state = app.states().get<Share>();
  state.with([&](Share& s) {
    auto b = std::ranges::find_if(s.batches, [&](const Batch& x) { return x.id == id && x.status == "waiting"; });
    if (b == s.batches.end() || b->answering) return;
    // Marks the batch as taken, so a second accept arriving during the moves gets kGone instead of
    // moving the same files.
    b->answering = true;
    batch = *b;
  });
  if (!batch) return std::unexpected(std::string(kGone));
  // Until every file has landed the batch waits (the sender reads "waiting"), its files that
  // failed listed with the reason and kept for the next answer.
  auto still_waiting = [&](const std::vector<std::string>& left, const std::vector<fs::path>& landed,
                           const std::vector<std::pair<std::string, std::string>>& failed) {
    state.with([&](Share& s) {
      auto b = std::ranges::find(s.batches, id, &Batch::id);
      if (b == s.batches.end()) return;
      b->answering = false;
      b->staged = left;
      b->landed = landed;
      // Files without a failure this time lose the reason from an earlier try.
      for (FileRecord& f : b->files) {
        auto why = std::ranges::find(failed, f.name, &std::pair<std::string, std::string>::first);
        f.error = why != failed.end() ? why->second : std::string();
      }
    });
    share_changed(app);
  };
  const fs::path folder = share_folder(app);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    still_waiting(batch->staged, batch->landed, {});
    return std::unexpected(ec.message());
  }
  // Starts from what landed in earlier tries. Of three files with one failing, the first answer
  // stores two landed and one staged; the next moves that one and ends with all three.
  std::vector<fs::path> moved = batch->landed;
  std::vector<std::string> left;
  std::vector<std::pair<std::string, std::string>> failed;
  for (const std::string& name : batch->staged) {
    auto dest = move_into(batch->folder / core::path_from_utf8(name), folder, name);
    if (dest) {
      moved.push_back(*dest);
    } else {
      left.push_back(name);
      failed.emplace_back(name, dest.error());
    }
  }
  if (!failed.empty()) {
    still_waiting(left, moved, failed);
    return std::unexpected(failed.front().second);
  }
  state.with([&](Share& s) {
    auto b = std::ranges::find(s.batches, id, &Batch::id);
    if (b == s.batches.end()) return;
    b->answering = false;
    // A status set elsewhere during the moves is kept.
    if (b->status == "waiting") b->status = "accepted";
    b->staged.clear();
    b->landed = moved;
    for (FileRecord& f : b->files) f.error.clear();
  });
  remove_staged(batch->folder);
  if (!batch->texts.empty()) {
    std::string joined;
    // Several texts become one clipboard entry, parted by blank lines.
    for (std::size_t i = 0; i < batch->texts.size(); ++i) joined += (i ? "\n\n" : "") + batch->texts[i];
    if (auto w = app.platform().clipboard->write_text(joined); !w) return std::unexpected(w.error());
  }
  if (!moved.empty()) (void)clipboard::save_to_saved(app, moved);
  const std::string what = describe_batch(*batch);
  const std::string_view share_folder_word = platform::platform_word(platform::Word::DownloadsFolder);
  std::string message;
  if (batch->texts.empty()) message = fmt::format("Got {} from {}: saved in {}.", what, batch->from, share_folder_word);
  else if (batch->files.empty()) message = fmt::format("Got {} from {}: copied, ready to paste.", what, batch->from);
  else message = fmt::format("Got {} from {}: files in {}, text copied.", what, batch->from, share_folder_word);
  const std::int64_t now = app.clock().now_unix();
  app.states().get<Share>().with([&](Share& s) { add_history_entry(s, message, true, now); });
  common::notify(app, message);
  share_changed(app);
  return message;
}

std::expected<std::string, std::string> answer_batch(shell::App& app, const std::string& id, bool accept, bool always) {
  auto& state = app.states().get<Share>();
  if (always) {
    // Stored before the batch is accepted, so the choice holds even if moving the files fails. A
    // batch without a token, or whose device is no longer listed, changes no device.
    state.with([&](Share& s) {
      auto b = std::ranges::find(s.batches, id, &Batch::id);
      if (b != s.batches.end() && b->token) {
        auto d = std::ranges::find(s.devices, *b->token, &Device::token);
        if (d != s.devices.end()) d->auto_accept = true;
      }
      save_share_file(s);
    });
  }
  std::expected<std::string, std::string> result;
  if (accept) {
    result = accept_batch(app, id);
  } else {
    const std::int64_t now = app.clock().now_unix();
    state.with([&](Share& s) {
      auto b = std::ranges::find(s.batches, id, &Batch::id);
      if (b == s.batches.end()) return;
      // The batch itself stays in the list with its new status; its staged files are deleted.
      b->status = "declined";
      remove_staged(b->folder);
      add_history_entry(s, fmt::format("Turned down {} from {}", describe_batch(*b), b->from), false, now);
    });
    result = std::string("Turned down.");
  }
  share_changed(app);
  return result;
}

// The ordered type keeps the members in the order set here. The token, the folder and the staged
// names are left out.
OJson batch_json(const Batch& b) {
  OJson o;
  o["id"] = b.id;
  o["from"] = b.from;
  OJson files = OJson::array();
  for (const FileRecord& f : b.files) {
    OJson one{{"name", f.name}, {"size", f.size}};
    // Present just for a file that failed to land, so readers must not count on it.
    if (!f.error.empty()) one["error"] = f.error;
    files.push_back(std::move(one));
  }
  o["files"] = std::move(files);
  o["texts"] = b.texts;
  o["total"] = b.total;
  o["status"] = b.status;
  o["time"] = b.time;
  return o;
}

void register_inbox_commands(common::CommandTable& table) {
  table.attach("share_answer", [](const common::Args& args, common::Context& ctx) -> common::Answer {
    // The message or the error goes back to the command's caller unchanged.
    auto r = answer_batch(ctx.app, args.text("id"), args.flag("accept"), args.flag("always"));
    if (!r) return std::unexpected(r.error());
    return *r;
  });
}

}  // namespace ostl::share
