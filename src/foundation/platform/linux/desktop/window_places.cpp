/*
 * Asks the running compositor for its windows and turns its JSON answer into process, title and
 * client box. make_window_places picks a route once; windows() then fetches a fresh answer on each
 * call, over sway's socket or through a KWin script, and hands the text to sway_windows or
 * kwin_windows. These two parsers work on plain text and need no compositor. A failed fetch and
 * unreadable JSON both end as an empty list, so a caller can't tell them from a session without
 * windows.
 */
#include "platform/linux/desktop/window_places.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/net.hpp"
#include "platform/linux/desktop/kwin_script.hpp"

namespace ostl::platform::linux_ {

namespace {

using Json = nlohmann::json;

// An answer comes at once; a compositor that hangs must not hold up the highlight.
constexpr int kIpcMs = 1000;
// sway's trees are a few kilobytes a window.
constexpr std::uint32_t kMaxTree = 64u << 20;

// Turns a position and size into edges: x 1, y 2, width 3, height 4 become {1, 2, 4, 6}. A missing
// or non-numeric member or a negative size gives nullopt; a zero size is accepted. Fractions are
// cut toward zero, so 10.7 is read as 10.
std::optional<ScreenBox> box_of(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto num = [&](const char* key) -> std::optional<std::int64_t> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    return static_cast<std::int64_t>(it->get<double>());
  };
  auto x = num("x"), y = num("y"), w = num("width"), h = num("height");
  if (!x || !y || !w || !h || *w < 0 || *h < 0) return std::nullopt;
  // The edges are summed in 64 bits and then held to int's range: x 2147483000 with width 1000
  // ends at 2147483647 instead of wrapping to a negative edge.
  auto side = [](std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
  return ScreenBox{side(*x), side(*y), side(*x + *w), side(*y + *h)};
}

// Walks the tree depth first and appends to `out`, parents before children. Nodes without a usable
// pid add nothing themselves, but their children are still visited. The depth limit bounds the
// recursion on a deeply nested answer.
void sway_views(const Json& node, int depth, std::vector<PlacedWindow>& out) {
  if (!node.is_object() || depth > 64) return;
  // value() throws on anything but an object, so the check above has to come first. It returns a
  // copy, which the const reference keeps alive.
  const Json& pid = node.value("pid", Json());
  // The parser stores non-negative integers as unsigned, so -3 and 12.0 both fail the first test,
  // and get() runs on a number of the right kind.
  if (pid.is_number_unsigned() && pid.get<std::uint64_t>() > 0 && pid.get<std::uint64_t>() <= UINT32_MAX) {
    auto rect = box_of(node.value("rect", Json()));
    auto inner = box_of(node.value("window_rect", Json()));
    const Json& name = node.value("name", Json());
    if (rect && inner) {
      // window_rect counts from the corner of rect, so the corners add up while the size comes
      // from window_rect: rect at (0, 25) and window_rect at (2, 0) sized 1276x373 give {2, 25,
      // 1278, 398}.
      const std::int64_t left = std::int64_t{rect->left} + inner->left, top = std::int64_t{rect->top} + inner->top;
      auto side = [](std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
      out.push_back({static_cast<std::uint32_t>(pid.get<std::uint64_t>()), name.is_string() ? name.get<std::string>() : "",
                     ScreenBox{side(left), side(top), side(left + (inner->right - inner->left)),
                               side(top + (inner->bottom - inner->top))}});
    }
  }
  for (const char* kids : {"nodes", "floating_nodes"}) {
    auto it = node.find(kids);
    if (it == node.end() || !it->is_array()) continue;
    for (const Json& kid : *it) sway_views(kid, depth + 1, out);
  }
}

// One i3-ipc exchange on sway's socket: the magic, the payload's length and the message type (both
// 32-bit in the machine's order), then the payload; the answer comes in the same form.
std::optional<std::string> sway_ask(std::uint32_t type) {
  const char* path = std::getenv("SWAYSOCK");
  if (!path || !*path) return std::nullopt;
  core::files::UniqueFd fd(static_cast<int>(core::net::connect_local(path)));
  if (!fd.valid()) return std::nullopt;
  constexpr std::string_view kMagic = "i3-ipc";
  // 6 bytes of magic, then 4 of length and 4 of type. The request has no payload, so this head is
  // the whole message.
  std::array<char, 14> head{};
  std::memcpy(head.data(), kMagic.data(), kMagic.size());
  const std::uint32_t length = 0;
  std::memcpy(head.data() + 6, &length, 4);
  std::memcpy(head.data() + 10, &type, 4);
  if (!core::files::write_all(fd.get(), std::string_view(head.data(), head.size()))) return std::nullopt;
  // One deadline covers the head and the body together, so an answer that trickles in can't renew
  // its time with each piece.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIpcMs);
  std::string got;
  // `n` is the total that `got` must reach, not a number of further bytes. A timeout, an error or
  // a closed socket gives false.
  auto read_to = [&](std::size_t n) {
    while (got.size() < n) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buf[65536];
      const ssize_t r = ::read(fd.get(), buf, std::min(sizeof buf, n - got.size()));
      if (r <= 0) return false;
      got.append(buf, static_cast<std::size_t>(r));
    }
    return true;
  };
  if (!read_to(head.size()) || got.compare(0, kMagic.size(), kMagic) != 0) return std::nullopt;
  std::uint32_t answer_length = 0, answer_type = 0;
  // Copied rather than cast, since offsets 6 and 10 aren't aligned for a 32-bit read.
  std::memcpy(&answer_length, got.data() + 6, 4);
  std::memcpy(&answer_type, got.data() + 10, 4);
  // The length is checked before the body is read, so a wrong one can't make `got` grow beyond the
  // limit.
  if (answer_type != type || answer_length > kMaxTree) return std::nullopt;
  if (!read_to(head.size() + answer_length)) return std::nullopt;
  return got.substr(head.size());
}

class SwayPlaces final : public WindowPlaces {
 public:
  std::vector<PlacedWindow> windows() override {
    constexpr std::uint32_t kGetTree = 4;
    auto tree = sway_ask(kGetTree);
    return tree ? sway_windows(*tree) : std::vector<PlacedWindow>{};
  }
  std::string_view route() const override { return "sway's IPC"; }
};

// KWin 5 lists windows with clientList, KWin 6 with windowList; only KWin 6 tells a client geometry.
constexpr const char* kKWinWindows = R"(const list = workspace.windowList ? workspace.windowList() : workspace.clientList();
const box = (g) => g ? {x: g.x, y: g.y, width: g.width, height: g.height} : null;
answer(JSON.stringify(list.map((w) => ({pid: w.pid, caption: String(w.caption), frame: box(w.frameGeometry),
                                        buffer: box(w.bufferGeometry), client: box(w.clientGeometry)}))));
)";

class KWinPlaces final : public WindowPlaces {
 public:
  std::vector<PlacedWindow> windows() override {
    auto answer = run_kwin_script(kKWinWindows);
    return answer ? kwin_windows(*answer) : std::vector<PlacedWindow>{};
  }
  std::string_view route() const override { return "a KWin script"; }
};

// Stands in where no route exists, so callers get an object to ask rather than a null pointer.
class NoPlaces final : public WindowPlaces {
 public:
  std::vector<PlacedWindow> windows() override { return {}; }
  std::string_view route() const override { return "nothing (the compositor tells no window's place)"; }
};

}  // namespace

std::vector<PlacedWindow> sway_windows(std::string_view tree) {
  std::vector<PlacedWindow> out;
  // With exceptions turned off, bad text yields a discarded value instead of a throw.
  const Json j = Json::parse(tree, nullptr, false);
  if (!j.is_discarded()) sway_views(j, 0, out);
  return out;
}

std::vector<PlacedWindow> kwin_windows(std::string_view answer) {
  std::vector<PlacedWindow> out;
  const Json j = Json::parse(answer, nullptr, false);
  // A discarded parse isn't an array either, so this covers bad text too.
  if (!j.is_array()) return out;
  for (const Json& w : j) {
    if (!w.is_object()) continue;
    const Json& pid = w.value("pid", Json());
    const Json& caption = w.value("caption", Json());
    auto frame = box_of(w.value("frame", Json()));
    // An entry without a usable pid, caption or frame is skipped and the rest of the list still
    // counts. A missing buffer or client box is no reason to skip.
    if (!pid.is_number_unsigned() || pid.get<std::uint64_t>() == 0 || pid.get<std::uint64_t>() > UINT32_MAX ||
        !caption.is_string() || !frame) {
      continue;
    }
    const ScreenBox buffer = box_of(w.value("buffer", Json())).value_or(*frame);
    out.push_back({static_cast<std::uint32_t>(pid.get<std::uint64_t>()), caption.get<std::string>(),
                   kwin_client_area(*frame, buffer, box_of(w.value("client", Json())))});
  }
  return out;
}

ScreenBox kwin_client_area(const ScreenBox& frame, const ScreenBox& buffer, const std::optional<ScreenBox>& client) {
  if (client && client->left < client->right && client->top < client->bottom) return *client;
  // Touching edges count as inside. Frame {100, 100, 604, 434} holds buffer {102, 130, 602, 432},
  // so the buffer is taken; buffer {134, 70, 1146, 742} reaches outside frame {195, 125, 1085,
  // 675}, so that frame is.
  const bool inside = buffer.left >= frame.left && buffer.top >= frame.top && buffer.right <= frame.right &&
                      buffer.bottom <= frame.bottom && buffer.left < buffer.right && buffer.top < buffer.bottom;
  return inside ? buffer : frame;
}

// A Sway session without SWAYSOCK falls through to the KWin test and then to the route that tells
// nothing. The result is never null.
std::unique_ptr<WindowPlaces> make_window_places(Compositor compositor) {
  if (compositor == Compositor::Sway && std::getenv("SWAYSOCK")) return std::make_unique<SwayPlaces>();
  if (kwin_scripting_offered()) return std::make_unique<KWinPlaces>();
  return std::make_unique<NoPlaces>();
}

}  // namespace ostl::platform::linux_
