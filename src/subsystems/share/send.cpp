// What this PC sends: files and texts queued for the phones (sharing switched on first, the
// phones told by a push), or sent to a nearby PC.
#include "share/send.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "common/app_thread.hpp"
#include "common/commands.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "runner/savings.hpp"
#include "share/outbox.hpp"
#include "share/pc_send.hpp"
#include "share/push.hpp"
#include "share/server.hpp"
#include "share/share.hpp"
#include "shell/app.hpp"

namespace ostl::share {

namespace fs = std::filesystem;

std::expected<std::string, std::string> send_to_phone(shell::App& app, std::span<const fs::path> paths,
                                                      const std::optional<std::string>& text) {
  auto& state = app.states().get<Share>();
  // The flag is read under the state's lock, which is released before set_sharing because that
  // takes the same lock itself.
  if (!state.with([](Share& s) { return s.enabled; })) {
    if (auto err = set_sharing(app, true)) return std::unexpected(*err);
  }
  // A clock set before 1970 counts as 0, so item times are never negative.
  const std::int64_t now = std::max<std::int64_t>(0, app.clock().now_unix());
  std::string answer;
  // Expiry, queueing and the history entry share one lock, so no other user of the state sees a
  // half-filled outbox.
  const bool made = state.with([&](Share& s) {
    expire_outbox(s, now);
    std::size_t n = 0;
    for (const fs::path& p : paths) {
      auto info = core::files::file_info(p);
      // Folders and paths that can't be read are skipped without failing the rest; only n tells
      // whether anything was queued.
      if (!info || info->kind != core::files::FileKind::regular) continue;
      OutboxItem item;
      item.id = random_token(6);
      item.kind = "file";
      item.name = p.has_filename() ? core::text::repair_utf8(p.filename().string()) : std::string();
      auto again = core::files::file_info(p);
      item.size = again ? again->size : 0;
      item.path = p;
      item.time = now;
      // Newest goes first: files a and b plus a text leave the outbox as text, b, a, then the
      // older items.
      s.outbox.insert(s.outbox.begin(), std::move(item));
      ++n;
    }
    // A blank text isn't queued, so on its own it ends in the same error as an empty selection.
    if (text && !core::text::all_white(*text)) {
      OutboxItem item;
      item.id = random_token(6);
      item.kind = "text";
      item.text = *text;
      item.time = now;
      s.outbox.insert(s.outbox.begin(), std::move(item));
      ++n;
    }
    // Leaving here writes no history entry, and the caller gets the error below instead of an
    // answer.
    if (n == 0) return false;
    const std::string count = n == 1 ? std::string("1 thing") : fmt::format("{} things", n);
    answer = s.devices.empty() ? count + " ready. Connect a phone on the Share page to pick it up."
                               : count + " ready on your phone: open Ostrolune there.";
    add_history_entry(s, answer, true, now);
    return true;
  });
  if (!made) return std::unexpected(std::string("Pick some files (folders can't be sent yet)."));
  share_changed(app);
  // Tokens and push details are copied out under the lock, so the thread below works on its own
  // list and doesn't hold the state while sending.
  std::vector<PushTarget> push_list;
  std::string key;
  state.with([&](Share& s) {
    for (const Device& d : s.devices) {
      if (d.push) push_list.push_back({d.token, *d.push});
    }
    // The key is fetched, or created on first use, only when at least one device has registered
    // for push.
    if (!push_list.empty()) key = push_key_get_or_create(s);
  });
  if (!push_list.empty()) {
    // Pushing runs in the background, so the answer neither waits for it nor reports its failures.
    common::start_app_thread(app, "push", [&app, list = std::move(push_list), key](const common::StopWait&) mutable {
      push_to_phones(app, std::move(list), std::move(key));
    });
  }
  return answer;
}

void register_send_commands(common::CommandTable& table) {
  table.attach("share_send", [](const common::Args& args, common::Context& ctx) -> common::Answer {
    runner::count_use(ctx.app, "share");
    std::vector<fs::path> paths;
    for (const std::string& p : args.texts("paths")) paths.push_back(core::path_from_utf8(p));
    const std::string& target = args.text("target");
    // "phones" is a reserved target; any other value is looked up as a key in the nearby peers.
    if (target == "phones") {
      auto r = send_to_phone(ctx.app, paths, args.opt_text("text"));
      if (!r) return std::unexpected(r.error());
      return *r;
    }
    // The peer is copied, since the map can change once the lock is released: switching sharing
    // off clears it.
    std::optional<Peer> peer = ctx.app.states().get<Share>().with([&](Share& s) -> std::optional<Peer> {
      auto it = s.peers.find(target);
      if (it == s.peers.end()) return std::nullopt;
      return it->second;
    });
    if (!peer) return std::unexpected(std::string("That PC isn't nearby any more"));
    PcSend send{paths, peer->name, peer->addr, args.opt_text("text")};
    shell::App& app = ctx.app;
    // The thread owns the paths, text and peer details, as this call returns before the transfer
    // ends. It also gets wait, through which the App can ask it to stop.
    common::start_app_thread(app, "pc-send", [&app, send = std::move(send)](const common::StopWait& wait) mutable {
      share_send_to_pc(app, std::move(send), wait);
    });
    // peer is still intact here because PcSend took copies of its name and address.
    return fmt::format("Sending to {}\u2026 it has to accept there.", peer->name);
  });
}

}  // namespace ostl::share
