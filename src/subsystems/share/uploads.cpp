// Uploads from phones and nearby PCs: each streamed into the private staging folder of its batch.
#include "share/uploads.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

#include "common/services.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "platform/services.hpp"
#include "runner/runner.hpp"
#include "runner/output_names.hpp"
#include "share/file_names.hpp"
#include "share/inbox.hpp"
#include "share/share.hpp"
#include "shell/app.hpp"

namespace ostl::share {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;
using platform::http::Head;

namespace {

constexpr std::size_t kTextLimit = 1'000'000;
// A text body is read to its end up to this size, and its first kTextLimit bytes kept; a longer
// one is refused.
constexpr std::uint64_t kTextRequestCap = 32u << 20;
// Upper bound for the number of items a sender may announce for one batch.
constexpr std::uint64_t kMaxTotal = 500;
// In seconds, counted from the time the batch was opened.
constexpr std::int64_t kBatchLife = 3600;
// How often, in bytes written, a streamed upload looks at the free space again.
constexpr std::uint64_t kSpaceCheckEvery = 8u << 20;

constexpr const char* kClosed = "That transfer is closed";
constexpr const char* kNoSpace = "There isn't enough free space on this PC.";

// The id becomes a folder name under the staging root, so only 1 to 40 ASCII letters and digits
// pass. Path separators and dots are refused.
bool valid_batch_id(std::string_view id) {
  return !id.empty() && id.size() <= 40 && std::ranges::all_of(id, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

// The number of items the batch waits for, from 1 to kMaxTotal. Missing, malformed or overflowing
// values count as 1: "+5" gives 5, "0" gives 1, "900" gives 500 and "5x" gives 1.
std::uint64_t announced_total(const Query& q) {
  auto it = q.find("total");
  if (it == q.end()) return 1;
  std::string_view v = it->second;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return 1;
  return std::clamp<std::uint64_t>(n, 1, kMaxTotal);
}

// Guesses the extension from the first bytes, at most 16 of them as called here. Each test checks
// the length first, because a short upload may bring fewer bytes than the signature needs.
std::string sniffed_extension(std::string_view h) {
  // The cast matters where char is signed: 0xFF would otherwise read as -1 and not match.
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(h[i]); };
  if (h.size() >= 2 && at(0) == 0xFF && at(1) == 0xD8) return "jpg";
  if (h.size() >= 4 && at(0) == 0x89 && h.substr(1, 3) == "PNG") return "png";
  if (h.size() >= 3 && h.substr(0, 3) == "GIF") return "gif";
  if (h.size() >= 4 && h.substr(0, 4) == "%PDF") return "pdf";
  if (h.size() >= 2 && h.substr(0, 2) == "PK") return "zip";
  // These containers have "ftyp" at offset 4 and a four-byte brand at offset 8, hence the 12
  // bytes. An unknown brand is taken as mp4.
  if (h.size() >= 12 && h.substr(4, 4) == "ftyp") {
    const std::string_view brand = h.substr(8, 4);
    if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1") return "heic";
    if (brand == "qt  ") return "mov";
    if (brand == "M4A ") return "m4a";
    return "mp4";
  }
  return "bin";
}

// "%Y%m%d-%H%M%S" in local time.
std::string local_stamp(std::int64_t now) {
  std::string out;
  for (char c : core::local_time_text(now)) {
    if (c == ' ') out.push_back('-');
    else if (c != '-' && c != ':') out.push_back(c);
  }
  return out;
}

// A copy of what an upload needs from its batch. The list can change while a body is arriving, so
// the exchanges keep the id and look the batch up again at the end.
struct Opened {
  std::string id;
  fs::path folder;
};

// Prunes old batches, then opens or joins the batch; none when it is closed to this sender.
std::optional<Opened> open_batch(shell::App& app, const Query& q, const Caller& caller) {
  std::string id;
  // A missing or invalid id gets a random one, which starts a new batch; batch_answer tells the
  // sender what it is.
  if (auto b = q.find("batch"); b != q.end() && valid_batch_id(b->second)) id = b->second;
  else id = random_token(8);
  const std::uint64_t total = announced_total(q);
  // staging_root enters the Share state itself, so it is called before the access below and not
  // inside it.
  const fs::path root = staging_root(app);
  const std::int64_t now = std::max<std::int64_t>(0, app.clock().now_unix());
  std::optional<std::string> token;
  std::string from;
  std::vector<fs::path> pruned;
  std::optional<Opened> result;
  app.states().get<Share>().with([&](Share& s) {
    if (const auto* phone = std::get_if<PhoneCaller>(&caller)) {
      token = phone->token;
      auto d = std::ranges::find(s.devices, phone->token, &Device::token);
      // A phone whose token is no longer listed still gets a name to show.
      from = d != s.devices.end() ? d->name : "Phone";
    } else {
      from = fmt::format("{} (PC)", std::get<PcCaller>(caller).name);
    }
    std::erase_if(s.batches, [&](const Batch& b) {
      // A batch opened at 1000 counts as old from 4600 on. Waiting batches are kept whatever their
      // age, since the user hasn't decided on them yet.
      const bool old = now - b.time >= kBatchLife && b.status != "waiting";
      if (old) pruned.push_back(b.folder);
      return old;
    });
    auto it = std::ranges::find(s.batches, id, &Batch::id);
    if (it != s.batches.end()) {
      // A phone is recognized by its token, so renaming it mid-batch does no harm. A PC has no
      // token and must match by its displayed name.
      const bool same = it->token == token && (token || it->from == from);
      // Leaves the result empty, which receive_transfer answers with 409. Items can join only
      // while the batch is uploading.
      if (!same || it->status != "uploading") return;
      result = Opened{id, it->folder};
      return;
    }
    Batch b;
    b.id = id;
    b.from = from;
    b.token = token;
    // The total comes from the request that opens the batch; one announced by a later request that
    // joins it is ignored.
    b.total = total;
    b.status = "uploading";
    b.time = now;
    b.folder = root / id;
    s.batches.push_back(b);
    result = Opened{id, b.folder};
  });
  // Folders are deleted after the state access has ended, so slow disk work doesn't run inside it.
  for (const fs::path& f : pruned) remove_staged(f);
  return result;
}

// Marks a complete batch waiting, then accepts it at once or asks the user.
void complete(shell::App& app, const std::string& id, const Caller& caller) {
  bool waiting = false, autos = false;
  std::string what, from;
  app.states().get<Share>().with([&](Share& s) {
    if (const auto* phone = std::get_if<PhoneCaller>(&caller)) {
      auto d = std::ranges::find(s.devices, phone->token, &Device::token);
      // Only a listed phone can have auto-accept, so a batch from a PC is put to the user.
      autos = d != s.devices.end() && d->auto_accept;
    }
    auto b = std::ranges::find(s.batches, id, &Batch::id);
    if (b == s.batches.end() || b->status != "uploading" || b->files.size() + b->texts.size() < b->total) return;
    // The change of status lets just one finishing upload go on from here: a later one stops at
    // the check above, and open_batch takes no more items.
    b->status = "waiting";
    what = describe_batch(*b);
    from = b->from;
    waiting = true;
  });
  if (!waiting) return;
  if (autos) {
    (void)accept_batch(app, id);
    return;
  }
  common::notify(app, fmt::format("{} wants to send {}. Open Ostrolune to accept.", from, what));
  common::show_main_window(app);
  // A failed event must not fail the upload. The batch is already waiting, and share_changed still
  // has to run.
  try {
    app.emit_to("main", "open-tab", "share");
  } catch (...) {
  }
  share_changed(app);
}

Response batch_answer(const std::string& id) {
  OJson o;
  o["batch"] = id;
  return reply_json(o);
}

// Collects a text in memory and adds it to the batch in finish, without touching the staging
// folder.
class TextExchange final : public platform::http::Exchange {
 public:
  TextExchange(shell::App& app, Opened batch, Caller caller) : job_(app), app_(app), batch_(std::move(batch)), caller_(std::move(caller)) {}
  bool body(std::string_view piece) override {
    // Keeps only what still fits. Once text_ is full this appends nothing, while received_ goes on
    // counting the whole body for the cap.
    text_.append(piece.substr(0, kTextLimit - text_.size()));
    received_ += piece.size();
    return received_ <= kTextRequestCap;
  }
  Response finish(bool) override {
    // A body without an announced length gets past the check in receive_transfer, so the cap is
    // tested again on the bytes received.
    if (received_ > kTextRequestCap) return plain_text(413, kTooLarge);
    if (!core::text::valid_utf8(text_)) text_.clear();
    app_.states().get<Share>().with([&](Share& s) {
      auto b = std::ranges::find(s.batches, batch_.id, &Batch::id);
      if (b != s.batches.end()) b->texts.push_back(std::move(text_));
    });
    complete(app_, batch_.id, caller_);
    return batch_answer(batch_.id);
  }

 private:
  runner::BusyJob job_;
  shell::App& app_;
  Opened batch_;
  Caller caller_;
  std::string text_;
  std::uint64_t received_ = 0;
};

// Streams one file to staging. The first 16 bytes are held in head_ so that an unnamed file can
// get its extension; then create opens the file and later pieces go straight to disk. A failure
// sets failed_, removes the file and makes later calls to body return false, and finish reports
// error_.
class FileExchange final : public platform::http::Exchange {
 public:
  FileExchange(shell::App& app, Opened batch, Caller caller, std::optional<std::string> name, std::uint64_t reserve)
      : job_(app), app_(app), batch_(std::move(batch)), caller_(std::move(caller)), name_(std::move(name)), reserve_(reserve) {}
  // Covers an exchange dropped before finish. After a successful finish path_ is empty, so the
  // stored file is left alone.
  ~FileExchange() override { discard(); }

  bool body(std::string_view piece) override {
    if (failed_) return false;
    if (!fd_) {
      // Fills head_ up to 16 bytes and passes on the rest. After a piece of 10 bytes, one of 100
      // gives 6 to the head and 94 to the write below.
      const std::size_t take = std::min(piece.size(), 16 - head_.size());
      head_.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (head_.size() < 16) return true;
      if (!create()) return false;
    }
    return write(piece);
  }

  Response finish(bool complete_body) override {
    // A body shorter than 16 bytes, or an empty one, hasn't been given a file yet. It is made here
    // from whatever head_ holds.
    if (!failed_ && !fd_ && !create()) return fail_answer();
    if (failed_) return fail_answer();
    if (!complete_body) {
      error_ = "the upload broke off";
      discard();
      return fail_answer();
    }
    // The system may report a delayed write error only at close, so the file counts as stored only
    // after this succeeds.
    if (const int err = fd_.close(); err != 0) {
      error_ = core::files::errno_text(err);
      discard();
      return fail_answer();
    }
    std::uint64_t size = 0;
    if (auto info = core::files::file_info(path_)) size = info->size;
    const std::string stored = core::path_to_utf8(path_.filename());
    // From here the file belongs to the batch. Without this line the destructor would delete it.
    // The name has to be taken from the path first.
    path_.clear();
    app_.states().get<Share>().with([&](Share& s) {
      auto b = std::ranges::find(s.batches, batch_.id, &Batch::id);
      if (b != s.batches.end()) {
        b->files.push_back({stored, size});
        b->staged.push_back(stored);
      }
    });
    complete(app_, batch_.id, caller_);
    return batch_answer(batch_.id);
  }

 private:
  // Makes the folders, opens a new file and writes the held-back head. The root comes first
  // because the batch folder lies inside it.
  bool create() {
    const std::string name = name_ ? *name_ : fmt::format("shared-{}.{}", local_stamp(app_.clock().now_unix()), sniffed_extension(head_));
    if (auto made = core::files::make_private_folder(staging_root(app_)); !made) return failure(made.error());
    if (auto made = core::files::make_private_folder(batch_.folder); !made) return failure(made.error());
    const fs::path wanted = batch_.folder / core::path_from_utf8(name);
    // unique_path only proposes a free name, and another upload may take it before the open. The
    // exclusive open then fails with EEXIST and a new name is tried; other errors end the loop at
    // once.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      fs::path p = runner::unique_path(wanted);
      auto fd = core::files::open_file(p, core::files::kWrite | core::files::kCreate | core::files::kExclusive | core::files::kNoFollow, 0600);
      if (fd) {
        fd_ = std::move(*fd);
        path_ = std::move(p);
        return write(head_);
      }
      if (fd.error() != EEXIST) return failure(fd.error());
    }
    return failure(EEXIST);
  }

  bool write(std::string_view piece) {
    if (piece.empty()) return true;
    // The first write checks the space, then another check follows each 8 MiB written. With pieces
    // of 64 KiB that is every 128th piece.
    if (since_check_ >= kSpaceCheckEvery || !checked_) {
      checked_ = true;
      since_check_ = 0;
      auto free = core::files::free_space(batch_.folder);
      // The reserve must still be free after this piece. When the free space can't be read, the
      // upload goes on and a full disk shows up as a write error.
      if (free && *free < reserve_ + piece.size()) {
        error_ = kNoSpace;
        failed_ = true;
        discard();
        return false;
      }
    }
    if (auto w = core::files::write_all(fd_.get(), piece); !w) return failure(w.error());
    since_check_ += piece.size();
    return true;
  }

  // Returns false so that callers can record the error, clean up and stop in one return statement.
  bool failure(int err) {
    error_ = core::files::errno_text(err);
    failed_ = true;
    discard();
    return false;
  }

  // Nothing of a failed upload stays: its file, and the batch folder when that is left empty.
  void discard() {
    // Closes the file before removing it. Calling discard again is harmless, because the
    // descriptor and path are cleared and errors from remove are ignored.
    fd_.reset();
    std::error_code ec;
    if (!path_.empty()) fs::remove(path_, ec);
    path_.clear();
    fs::remove(batch_.folder, ec);  // only when empty
  }

  Response fail_answer() { return plain_text(500, fmt::format("Couldn't save: {}", error_)); }

  runner::BusyJob job_;
  shell::App& app_;
  Opened batch_;
  Caller caller_;
  std::optional<std::string> name_;
  std::uint64_t reserve_;
  std::string head_;
  core::files::UniqueFd fd_;
  fs::path path_;
  bool failed_ = false;
  bool checked_ = false;
  std::uint64_t since_check_ = 0;
  std::string error_;
};

}  // namespace

// Enters the Share state to read the setting and returns a copy of the path.
fs::path staging_root(shell::App& app) {
  fs::path configured = app.states().get<Share>().with([](Share& s) { return s.config.staging; });
  if (!configured.empty()) return configured;
  return app.platform().paths->temp_dir() / ("ostrolune-incoming-" + core::files::user_tag());
}

void clean_staging(shell::App& app) {
  const fs::path root = staging_root(app);
  std::vector<std::string> listed = app.states().get<Share>().with([](Share& s) {
    std::vector<std::string> ids;
    for (const Batch& b : s.batches) ids.push_back(b.id);
    return ids;
  });
  // If the root can't be made private, nothing in it is removed.
  if (!core::files::make_private_folder(root)) return;
  std::error_code ec;
  // Uses the error_code forms, so an unreadable folder or a failed step ends the walk without an
  // exception.
  for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (std::ranges::find(listed, core::path_to_utf8(it->path().filename())) == listed.end()) remove_staged(it->path());
  }
}

Head receive_transfer(shell::App& app, const Query& query, const Caller& caller, bool is_text,
                      const platform::http::Request& request) {
  // Held until return. An exchange starts its own job before this one ends, so there is no idle
  // gap between the two.
  runner::BusyJob job(app);
  auto opened = open_batch(app, query, caller);
  if (!opened) return plain_text(409, kClosed);
  if (is_text) {
    if (request.content_length && *request.content_length > kTextRequestCap) return plain_text(413, kTooLarge);
    return std::make_unique<TextExchange>(app, std::move(*opened), caller);
  }
  // With a known length, a file that can't fit is refused before its body is read. Without one,
  // only the checks during writing apply.
  const std::uint64_t reserve = app.states().get<Share>().with([](Share& s) { return s.config.free_reserve; });
  if (request.content_length) {
    // The folder is made first so that the free space is asked of a path that exists.
    const fs::path root = staging_root(app);
    (void)core::files::make_private_folder(root);
    auto free = core::files::free_space(root);
    if (free && *free < reserve + *request.content_length) return plain_text(500, fmt::format("Couldn't save: {}", kNoSpace));
  }
  std::optional<std::string> name;
  // A missing or blank name stays unset, and FileExchange then builds one from the time and the
  // first bytes. An empty body gives the extension "bin".
  if (auto n = query.find("name"); n != query.end() && !core::text::all_white(n->second)) name = safe_file_name(n->second);
  auto ex = std::make_unique<FileExchange>(app, std::move(*opened), caller, std::move(name), reserve);
  if (!request.has_body) {
    // An empty body: the file is made and recorded now.
    Response r = ex->finish(true);
    return r;
  }
  return ex;
}

}  // namespace ostl::share
