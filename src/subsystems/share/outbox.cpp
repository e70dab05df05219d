/*
 * Turns queued outbox items into JSON, drops the ones past their lifetime, and gives the command
 * table one command that removes queued items.
 */
#include "share/outbox.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "common/commands.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "share/share.hpp"
#include "shell/app.hpp"

namespace ostl::share {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

// The item's path is not among the keys, so the JSON shows a file by its name only.
nlohmann::ordered_json outbox_item_json(const OutboxItem& i) {
  OJson o;
  o["id"] = i.id;
  o["kind"] = i.kind;
  o["name"] = i.name;
  o["size"] = i.size;
  o["text"] = i.text;
  o["time"] = i.time;
  return o;
}

void expire_outbox(Share& s, std::int64_t now) {
  // An item queued at 1000 stays at 87399 and goes at 87400.
  std::erase_if(s.outbox, [&](const OutboxItem& i) { return now - i.time >= kOutboxLife; });
}

void register_outbox_commands(common::CommandTable& table) {
  table.attach("share_outbox_remove", [](const common::Args& args, common::Context& ctx) -> common::Answer {
    const auto id = args.opt_text("id");
    ctx.app.states().get<Share>().with([&](Share& s) {
      // Without an id the whole queue goes; an unknown id removes nothing.
      if (!id) s.outbox.clear();
      else std::erase_if(s.outbox, [&](const OutboxItem& i) { return i.id == *id; });
    });
    return nullptr;
  });
}

}  // namespace ostl::share
