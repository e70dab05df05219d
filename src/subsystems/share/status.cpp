/*
 * Builds the JSON that the Share tab shows, including the pairing link as an SVG QR code. The
 * share_get command calls share_status, which takes the folder and time first and then assembles
 * the rest inside one access to the Share state. That access also expires old outbox items, so
 * asking for the status can change the state. The link's address comes from the local network
 * route and its code from the current pairing code.
 */
#include "share/status.hpp"

#include <fmt/format.h>
#include <qrcodegen/qrcodegen.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "common/commands.hpp"
#include "core/clock.hpp"
#include "core/net.hpp"
#include "core/paths.hpp"
#include "share/outbox.hpp"
#include "share/share.hpp"
#include "share/inbox.hpp"
#include "shell/app.hpp"

namespace ostl::share {

using OJson = nlohmann::ordered_json;

std::string lan_address() {
  std::string ip = core::net::route_source_ipv4("192.168.1.1", 9);
  // Loopback keeps the pairing link well formed when no route is found, though such a link only
  // reaches this PC itself.
  return ip.empty() ? std::string("127.0.0.1") : ip;
}

std::string qr_svg(std::string_view text) {
  try {
    // The text goes in as a C string, so it ends at the first zero byte.
    const auto qr = qrcodegen::QrCode::encodeSegments(
        qrcodegen::QrSegment::makeSegments(std::string(text).c_str()), qrcodegen::QrCode::Ecc::MEDIUM);
    const int n = qr.getSize();
    const int total = n + 8;
    // Whole pixels per module, rounded up so that the image is at least 220 wide. For n = 29,
    // total is 37, u is (220 + 36) / 37 = 6 and w is 222.
    const int u = std::max(1, (220 + total - 1) / total);
    const int w = u * total;
    std::string d;
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        if (!qr.getModule(x, y)) continue;
        const int px = (x + 4) * u, py = (y + 4) * u;
        // Draws each dark module as a closed square in one shared path. With u = 6 the module at
        // (0, 0) starts after the quiet zone and becomes "M24 24h6v6H24V24".
        d += fmt::format("M{} {}h{}v{}H{}V{}", px, py, u, u, px, py);
      }
    }
    return fmt::format(
        "<?xml version=\"1.0\" standalone=\"yes\"?><svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" "
        "width=\"{0}\" height=\"{0}\" viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\"><rect x=\"0\" y=\"0\" "
        "width=\"{0}\" height=\"{0}\" fill=\"#ffffff\"/><path fill=\"#14231e\" d=\"{1}\"/></svg>",
        w, d);
  } catch (const std::exception&) {
    // The library throws when the text is too long for a QR code.
    return {};
  }
}

OJson share_status(shell::App& app) {
  const std::string folder = core::path_to_utf8(share_folder(app));
  // A clock before 1970 counts as 0.
  const std::int64_t now = std::max<std::int64_t>(0, app.clock().now_unix());
  return app.states().get<Share>().with([&](Share& s) {
    const std::string code = shown_pairing_code(s, now);
    const std::string address = fmt::format("http://{}:{}", lan_address(), kSharePort);
    const std::string pair = fmt::format("{}/?pair={}", address, code);
    // Must come before the outbox is listed below, so that expired items are handled first.
    expire_outbox(s, now);
    // These pointers reach into s.peers and are used only within this access. Sorting them leaves
    // the map alone, and the stable sort keeps peers of equal name in map order.
    std::vector<const Peer*> peers;
    for (const auto& [id, p] : s.peers) peers.push_back(&p);
    std::ranges::stable_sort(peers, [](const Peer* a, const Peer* b) { return a->name < b->name; });
    OJson o;
    o["enabled"] = s.enabled;
    o["pcName"] = pc_name();
    o["address"] = address;
    o["pairUrl"] = pair;
    o["qrSvg"] = qr_svg(pair);
    OJson devices = OJson::array();
    for (const Device& d : s.devices) {
      OJson j = device_to_json(d);
      // Overwrites the real token with a reference, so the token itself doesn't go out in the
      // answer. The key keeps its place in the ordered object.
      j["token"] = device_ref(d.token);
      devices.push_back(std::move(j));
    }
    o["devices"] = std::move(devices);
    OJson peer_list = OJson::array();
    for (const Peer* p : peers) peer_list.push_back(OJson{{"id", p->id}, {"name", p->name}, {"addr", p->addr}});
    o["peers"] = std::move(peer_list);
    OJson waiting = OJson::array();
    for (const Batch& b : s.batches) {
      // Batches still uploading are left out; one appears here once all its items have arrived.
      if (b.status == "waiting") waiting.push_back(batch_json(b));
    }
    o["waiting"] = std::move(waiting);
    OJson outbox = OJson::array();
    for (const OutboxItem& i : s.outbox) outbox.push_back(outbox_item_json(i));
    o["outbox"] = std::move(outbox);
    OJson history = OJson::array();
    for (const HistoryEntry& h : s.history) history.push_back(OJson{{"text", h.text}, {"time", h.time}, {"ok", h.ok}});
    o["history"] = std::move(history);
    o["folder"] = folder;
    return o;
  });
}

void register_status_commands(common::CommandTable& table) {
  table.attach("share_get", [](const common::Args&, common::Context& ctx) -> common::Answer { return share_status(ctx.app); });
}

}  // namespace ostl::share
