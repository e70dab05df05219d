/*
 * Answers the HTTP requests that phones and other PCs make to this PC: pairing, uploads, the state
 * of a batch, the outbox and push registration. The request handler serves the page's own
 * resources first, then pairing, and only then asks who is calling and looks for the route in a
 * table. Pairing compares the sent code with the current and the previous one, and counts wrong
 * codes per address and in total. Handlers reach the shared record through its with() call and
 * mostly copy out what they need, so replies and file opening happen outside it.
 */
#include "share/phone_api.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "core/clock.hpp"
#include "core/encode.hpp"
#include "core/files.hpp"
#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "share/file_names.hpp"
#include "share/outbox.hpp"
#include "share/phone_page.hpp"
#include "share/push.hpp"
#include "share/share.hpp"
#include "share/uploads.hpp"
#include "shell/app.hpp"

namespace ostl::share {

namespace {

using platform::http::Head;
using platform::http::Request;
using OJson = nlohmann::ordered_json;

constexpr std::size_t kPairBodyLimit = 4096;

void share_changed(shell::App& app) {
  try {
    // A failure to tell the window is swallowed: by then a pairing may already be saved, and its
    // phone must still get the token.
    app.emit_to("main", "share-changed", nullptr);
  } catch (...) {
  }
}


// The media type of the request, without parameters, in lower case.
std::string media_type(const Request& req) {
  const std::string* v = req.header("content-type");
  if (!v) return {};
  // "Application/JSON; charset=utf-8" becomes "application/json". Without a semicolon find gives
  // npos and substr takes the whole value.
  return core::text::ascii_lower(core::text::trim(std::string_view(*v).substr(0, v->find(';'))));
}

struct Ask {
  std::string code;
  std::string name;
};

// {"code": "...", "name": "..."} (other keys ignored) or ["code", "name"].
std::optional<Ask> parse_ask(std::string_view body) {
  auto v = core::parse_strict(body);
  if (!v) return std::nullopt;
  if (v->is_array()) {
    // The array form needs exactly two strings; a third element makes it invalid, whereas extra
    // keys in the object form do no harm.
    if (v->size() != 2 || !(*v)[0].is_string() || !(*v)[1].is_string()) return std::nullopt;
    return Ask{(*v)[0].get<std::string>(), (*v)[1].get<std::string>()};
  }
  if (!v->is_object()) return std::nullopt;
  auto code = v->find("code");
  auto name = v->find("name");
  if (code == v->end() || name == v->end() || !code->is_string() || !name->is_string()) return std::nullopt;
  return Ask{code->get<std::string>(), name->get<std::string>()};
}

// Keeps the address map bounded: past its size, addresses whose lockout is over go, then the
// one heard from longest ago, one at a time, so no flood of addresses wipes the others' strikes.
void bound_addresses(PairingGuard& g, std::int64_t now) {
  if (g.by_address.size() < kPairingAddresses) return;
  std::erase_if(g.by_address, [&](const auto& e) { return now - e.second.last >= kPairingLockout; });
  // Stops one below the limit, which leaves room for the address that judge_pairing adds next.
  while (g.by_address.size() >= kPairingAddresses) {
    auto oldest = std::ranges::min_element(g.by_address, {}, [](const auto& e) { return e.second.last; });
    g.by_address.erase(oldest);
  }
}

bool locked_out(const PairingGuard& g, std::string_view ip, std::int64_t now) {
  auto it = g.by_address.find(ip);
  // The lockout runs from the last counted wrong code. Attempts made during it return before
  // anything is counted, so they don't prolong it.
  return it != g.by_address.end() && it->second.count >= kPairingStrikes && now - it->second.last < kPairingLockout;
}

// Wrong and RanOut get the same reply; the difference is that only Wrong costs a strike.
enum class PairOutcome { Paired, Wrong, RanOut, LockedOut };

// Judges one attempt on the locked record.
PairOutcome judge_pairing(Share& s, std::string_view ip, std::string_view sent, std::int64_t now, bool& redrawn) {
  PairingGuard& g = s.pairing_guard;
  if (locked_out(g, ip, now)) return PairOutcome::LockedOut;
  const std::string code = pairing_code(s, now);
  // The code before the current one still works up to and including the second it expires, for a
  // phone that scanned just before the change.
  const bool previous = !s.previous_code.empty() && now <= s.previous_expires;
  // Both compared every time, so the time taken tells nothing.
  const bool current_ok = core::hash::same_secret(sent, code);
  // The second comparison is made whatever the first one gave; it is left out only when no
  // previous code is valid.
  const bool previous_ok = previous && core::hash::same_secret(sent, s.previous_code);
  if (current_ok || previous_ok) return PairOutcome::Paired;
  // A code that was real once but ran out is a phone with an old QR code, not a guess.
  if (std::ranges::find(g.retired, sent) != g.retired.end()) return PairOutcome::RanOut;
  bound_addresses(g, now);
  auto& strikes = g.by_address[std::string(ip)];
  // Old strikes lapse after a quiet spell of kPairingLockout seconds, so the next wrong code
  // counts as the first again.
  if (now - strikes.last >= kPairingLockout) strikes.count = 0;
  ++strikes.count;
  strikes.last = now;
  // failures counts over all addresses, so guesses spread over many of them still use up the
  // budget and bring a new code.
  if (++g.failures >= kPairingBudget) {
    // A shown code stays valid (its phone may be sending it) until the next one has taken its
    // wrong codes too, as every guess is compared with both.
    if (g.shown) redraw_shown_pairing_code(s, now);
    else redraw_pairing_code(s, now);
    // Makes finish announce a change although no phone was paired.
    redrawn = true;
  }
  return PairOutcome::Wrong;
}

// Collects the small JSON body of a pairing request piece by piece and judges it in finish. It
// keeps its own copy of the address, as it outlives the handler call that made it.
class PairExchange final : public platform::http::Exchange {
 public:
  PairExchange(shell::App& app, std::string ip) : app_(app), ip_(std::move(ip)) {}
  bool body(std::string_view piece) override {
    // The body never grows past the limit, so this can't wrap. With 4000 bytes held and a piece of
    // 200, 96 are taken and the result is false. JSON cut off in the middle then fails to parse
    // and gets a 400.
    const std::size_t room = kPairBodyLimit - body_.size();
    body_.append(piece.substr(0, room));
    return body_.size() < kPairBodyLimit;
  }
  Response finish(bool) override;

 private:
  shell::App& app_;
  std::string ip_;
  std::string body_;
};

Response PairExchange::finish(bool) {
  auto ask = parse_ask(body_);
  if (!ask) return plain_text(400, kBadRequest);
  const std::int64_t now = app_.clock().now_unix();
  bool changed = false;
  PairOutcome outcome = PairOutcome::Wrong;
  OJson answer;
  // Judging the code and adding the device happen in one with() call, so the code can't be redrawn
  // between the two.
  app_.states().get<Share>().with([&](Share& s) {
    outcome = judge_pairing(s, ip_, ask->code, now, changed);
    if (outcome != PairOutcome::Paired) return;
    Device d;
    d.token = random_token(16);
    d.name = safe_file_name(ask->name);
    if (d.name == "file") d.name = "Phone";
    d.last_seen = now;
    add_history_entry(s, "Paired " + d.name, true, now);
    s.devices.push_back(d);
    // Saved after the device is in the list, so the token handed to the phone is part of what is
    // written.
    save_share_file(s);
    answer["token"] = d.token;
    answer["pc"] = pc_name();
    answer["name"] = d.name;
    changed = true;
  });
  // Sent after the with() call has ended, for a new device as well as for a redrawn code.
  if (changed) share_changed(app_);
  switch (outcome) {
    case PairOutcome::Paired: return reply_json(answer);
    case PairOutcome::LockedOut: return plain_text(403, kTooManyCodes);
    case PairOutcome::Wrong:
    case PairOutcome::RanOut: break;
  }
  // A wrong code and one that ran out get the same words, so the reply doesn't tell which it was.
  return plain_text(403, kCodeRunOut);
}

// The caller of an authenticated request, if any.
std::optional<Caller> authenticate(shell::App& app, const Request& req, const Target& t) {
  std::optional<std::string> token;
  // The header wins over the query: when it is present the query isn't looked at, even if the
  // header's token matches no device.
  if (const std::string* h = req.header("x-ostrolune-token")) {
    token = *h;
  } else if (auto q = t.query.find("token"); q != t.query.end()) {
    token = q->second;
  }
  const std::string* pc = req.header("x-ostrolune-pc");
  const std::int64_t now = app.clock().now_unix();
  return app.states().get<Share>().with([&](Share& s) -> std::optional<Caller> {
    if (token && !token->empty()) {
      // Every device is compared, so the time taken doesn't tell where a match was.
      Device* found = nullptr;
      for (Device& d : s.devices) {
        // The comparison stands left of the &&, so it is made even after a match; the first match
        // is kept.
        if (core::hash::same_secret(d.token, *token) && !found) found = &d;
      }
      if (found) {
        // Only the record in memory changes here; nothing is saved for each request.
        found->last_seen = now;
        return PhoneCaller{found->token};
      }
    }
    if (pc && !req.remote_ip.empty()) {
      for (const auto& [id, peer] : s.peers) {
        if (peer.addr.substr(0, peer.addr.rfind(':')) == req.remote_ip) return PcCaller{safe_file_name(*pc)};
      }
    }
    return std::nullopt;
  });
}

// Null for a PC. Handlers of phone-only routes may use the result unchecked, because
// share_request_handler turns PCs away from those routes first.
const std::string* phone_token(const Caller& c) {
  const auto* p = std::get_if<PhoneCaller>(&c);
  return p ? &p->token : nullptr;
}

Head route_upload(RouteCall& c, bool is_text) { return receive_transfer(c.app, c.target.query, c.caller, is_text, c.request); }

Head route_batch(RouteCall& c) {
  auto id = c.target.query.find("id");
  // The answer for an unknown id and for a missing one alike; a sending PC doesn't take it as
  // final and polls on.
  std::string status = "gone";
  if (id != c.target.query.end()) {
    c.app.states().get<Share>().with([&](Share& s) {
      auto b = std::ranges::find(s.batches, id->second, &Batch::id);
      if (b != s.batches.end()) status = b->status;
    });
  }
  OJson o;
  o["status"] = status;
  return reply_json(o);
}

Head route_hello(RouteCall& c) {
  const std::string& token = *phone_token(c.caller);
  OJson o;
  c.app.states().get<Share>().with([&](Share& s) {
    o["pc"] = pc_name();
    auto d = std::ranges::find(s.devices, token, &Device::token);
    // The device may have been removed since the caller was recognised, as that was a separate
    // with() call. The name is then empty and push false.
    o["name"] = d != s.devices.end() ? d->name : std::string();
    o["push"] = d != s.devices.end() && d->push.has_value();
  });
  return reply_json(o);
}

Head route_inbox(RouteCall& c) {
  // Copies the queue, so the JSON is built without holding the record.
  std::vector<OutboxItem> items = c.app.states().get<Share>().with([](Share& s) { return s.outbox; });
  return reply_outbox_json(items);
}

Head route_get(RouteCall& c) {
  const Query& q = c.target.query;
  std::optional<OutboxItem> item;
  c.app.states().get<Share>().with([&](Share& s) {
    if (s.outbox.empty() || q.empty()) return;
    auto id = q.find("id");
    if (id == q.end()) return;
    auto it = std::ranges::find(s.outbox, id->second, &OutboxItem::id);
    // A copy, so the file can be opened after the with() call even if the item is removed from the
    // outbox meanwhile.
    if (it != s.outbox.end()) item = *it;
  });
  // An item without a path has no file to send and is answered like an unknown id.
  if (!item || !item->path) return plain_text(404, kNotFound);
  // Opening a named pipe for reading would otherwise block until a writer came; this way it opens
  // and the kind check below refuses it.
  auto fd = core::files::open_file(*item->path, core::files::kRead | core::files::kNonBlock);
  if (!fd) return plain_text(404, kFileGone);
  // Asks the open descriptor, not the path, so the kind and size belong to the very file that is
  // sent, even if the path is replaced meanwhile.
  auto info = core::files::file_info(*fd);
  if (!info || info->kind != core::files::FileKind::regular) return plain_text(404, kFileGone);
  Response r;
  r.content_type = mime_for_extension(item->name);
  r.file = std::move(*fd);
  r.file_size = info->size;
  // The view parameter counts by being there, whatever its value. For a download the name is
  // percent-encoded, so "a b.txt" goes out as a%20b.txt and no quote or line break can get into
  // the header.
  r.headers.push_back({"Content-Disposition", q.contains("view") ? std::string("inline")
                                                                  : "attachment; filename*=UTF-8''" + core::encode::percent_encode(item->name)});
  return r;
}

Head route_push_key(RouteCall& c) {
  // Fetched or made inside with(), so phones asking at the same time don't each cause a new key.
  const std::string key = c.app.states().get<Share>().with([](Share& s) { return push_key_get_or_create(s); });
  OJson o;
  o["key"] = push_public_key(key);
  return reply_json(o);
}

constexpr const char* kNotificationsOn =
    "<!DOCTYPE html><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
    "<body style=\"font:18px system-ui;padding:40px 24px;text-align:center;background:#e8eeeb;color:#14231e\">"
    "<h1 style=\"font-size:28px\">Notifications are on.</h1>"
    "<p>When your PC sends you something, you'll get a notification. Tap it to pick it up.</p>"
    "<p><a href=\"/\" style=\"color:#128a4f;font-weight:700\">Back to Ostrolune</a></p></body>";

Head route_push_register(RouteCall& c) {
  auto it = c.target.query.find("sub");
  const std::string sub = it != c.target.query.end() ? it->second : std::string();
  // The endpoint must also lie outside this machine and its network: the PC will connect to it.
  auto endpoint = push_endpoint_of(sub);
  if (!endpoint || !push_route(*endpoint)) return plain_text(400, "That didn't work. Go back and try again.");
  const std::string& token = *phone_token(c.caller);
  c.app.states().get<Share>().with([&](Share& s) {
    // The subscription belongs to the device whose token made the request, and a new one replaces
    // the old.
    if (auto d = std::ranges::find(s.devices, token, &Device::token); d != s.devices.end()) d->push = sub;
    save_share_file(s);
  });
  c.app.emit_to("main", "share-changed", nullptr);
  auto page = respond_with_type(kNotificationsOn, "text/html; charset=utf-8");
  add_notifications_page_policy(page);
  return page;
}

// Method, path, phones only, body, handler.
const std::array kRoutes{
    Route{"POST", "/api/send", false, true, [](RouteCall& c) { return route_upload(c, false); }},
    Route{"POST", "/api/text", false, true, [](RouteCall& c) { return route_upload(c, true); }},
    Route{"GET", "/api/batch", false, false, route_batch},
    Route{"GET", "/api/hello", true, false, route_hello},
    Route{"GET", "/api/inbox", true, false, route_inbox},
    Route{"GET", "/api/get", true, false, route_get},
    Route{"GET", "/api/push-key", true, false, route_push_key},
    Route{"GET", "/api/push-register", true, false, route_push_register},
};

}  // namespace

// The table is a constant that lives as long as the program, so the span stays valid.
std::span<const Route> phone_routes() { return kRoutes; }

// Whether the request carries the token of a paired device. Unlike authenticate it doesn't accept
// PCs by address and leaves last_seen alone.
bool trusted_request(shell::App& app, const Request& req) {
  std::optional<std::string> token;
  if (const std::string* h = req.header("x-ostrolune-token")) {
    token = *h;
  } else {
    const Target t = split_target(req.target);
    if (auto q = t.query.find("token"); q != t.query.end()) token = q->second;
  }
  if (!token || token->empty()) return false;
  return app.states().get<Share>().with([&](Share& s) {
    bool found = false;
    // The comparison comes before the ||, so it is made for every device even once one has
    // matched.
    for (const Device& d : s.devices) found = core::hash::same_secret(d.token, *token) || found;
    return found;
  });
}

std::string mime_for_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  // A name without a dot is taken as an extension itself: "pdf" gives application/pdf, just as
  // "Scan.PDF" does.
  const std::string ext = core::text::ascii_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"}, {"gif", "image/gif"},
      {"webp", "image/webp"}, {"heic", "image/heic"}, {"pdf", "application/pdf"}, {"mp4", "video/mp4"},
      {"mov", "video/quicktime"}, {"mp3", "audio/mpeg"}, {"txt", "text/plain; charset=utf-8"}, {"", ""},
  }};
  for (const auto& [e, type] : kTypes) {
    // The empty entry only fills the array; skipping it lets "photo." fall through to the general
    // type.
    if (!e.empty() && e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

Response reply_outbox_json(std::span<const OutboxItem> items) {
  OJson list = OJson::array();
  for (const OutboxItem& i : items) list.push_back(outbox_item_json(i));
  return reply_json(list);
}

// The order matters: resources and pairing come before the caller is checked, since a phone that
// isn't paired yet has no token and needs both to get one.
Head share_request_handler(shell::App& app, const Request& req) {
  const Target t = split_target(req.target);
  if (req.method == "GET") {
    if (auto r = phone_resource(t.path, app.context().push)) return std::move(*r);
  }
  if (req.method == "POST" && t.path == "/api/pair") {
    // An HTML form can't send this type, so a page on another site can't post a pairing request
    // with a plain form.
    if (media_type(req) != "application/json") return plain_text(400, kBadRequest);
    // An announced length above 65536 bytes is refused before reading. Shorter or unannounced
    // bodies are held to kPairBodyLimit by the exchange.
    if (req.content_length && *req.content_length > (64u << 10)) return plain_text(413, kTooLarge);
    const std::int64_t now = app.clock().now_unix();
    // Turns a locked-out address away before its body is read. judge_pairing checks again, as
    // other attempts may have added strikes by then.
    const bool refused = app.states().get<Share>().with([&](Share& s) { return locked_out(s.pairing_guard, req.remote_ip, now); });
    if (refused) return plain_text(403, kTooManyCodes);
    return std::make_unique<PairExchange>(app, req.remote_ip);
  }
  auto caller = authenticate(app, req, t);
  if (!caller) return plain_text(401, kNotPaired);
  for (const Route& r : kRoutes) {
    if (r.method != req.method || r.path != t.path) continue;
    // Leaves the loop for the 404 below, so to a PC a phone-only route looks like one that doesn't
    // exist.
    if (r.phone_only && !phone_token(*caller)) break;
    // Refuses a body on a route that has no use for one, before the handler runs.
    if (!r.takes_body && req.has_body) return plain_text(413, kTooLarge);
    RouteCall call{app, req, t, *caller};
    return r.run(call);
  }
  return plain_text(404, kNotFound);
}

}  // namespace ostl::share
