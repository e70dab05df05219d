// A stand-in for another program's copy: owns the CLIPBOARD selection and offers each given
// target with its data, as a password manager offers its text beside a hint target, until some
// other program takes the selection.
//   clip_owner [--refuse N] [--delay MS] [--delay-targets MS] TARGET=TEXT ...
// --refuse N turns down the first N requests for data (TARGETS is always answered), as an owner
// that is busy does. --delay answers each request for data MS milliseconds late, --delay-targets
// the requests for TARGETS, as a slow or remote program does. Standard output says "owned" once
// the selection is ours, then "asked TARGET" for each request, so a test knows what a reader
// looked at.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr),
      &std::free);
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

int usage() {
  std::fputs("usage: clip_owner [--refuse N] [--delay MS] [--delay-targets MS] TARGET=TEXT ...\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int refuse = 0, delay_ms = 0, delay_targets_ms = 0;
  std::vector<std::pair<std::string, std::string>> offers;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--refuse" && i + 1 < argc) {
      refuse = std::atoi(argv[++i]);
      continue;
    }
    if (arg == "--delay" && i + 1 < argc) {
      delay_ms = std::atoi(argv[++i]);
      continue;
    }
    if (arg == "--delay-targets" && i + 1 < argc) {
      delay_targets_ms = std::atoi(argv[++i]);
      continue;
    }
    const auto eq = arg.find('=');
    if (eq == std::string_view::npos || eq == 0) return usage();
    offers.emplace_back(std::string(arg.substr(0, eq)), std::string(arg.substr(eq + 1)));
  }
  if (offers.empty()) return usage();

  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) {
    std::fputs("clip_owner: no X display\n", stderr);
    return 1;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, it.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t clipboard = atom(c, "CLIPBOARD");
  const xcb_atom_t targets = atom(c, "TARGETS");
  std::vector<xcb_atom_t> offered;
  for (const auto& [name, data] : offers) offered.push_back(atom(c, name));

  xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr), &std::free);
  if (!owner || owner->owner != window) {
    std::fputs("clip_owner: the selection could not be taken\n", stderr);
    return 1;
  }
  std::puts("owned");
  std::fflush(stdout);

  while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
    const std::uint8_t type = ev->response_type & 0x7f;
    if (type == XCB_SELECTION_CLEAR) {
      std::free(ev);
      break;
    }
    if (type == XCB_SELECTION_REQUEST) {
      auto* req = reinterpret_cast<xcb_selection_request_event_t*>(ev);
      const xcb_atom_t property = req->property == xcb_atom_t{XCB_ATOM_NONE} ? req->target : req->property;
      std::unique_ptr<xcb_get_atom_name_reply_t, decltype(&std::free)> name(
          xcb_get_atom_name_reply(c, xcb_get_atom_name(c, req->target), nullptr), &std::free);
      if (name) {
        std::printf("asked %.*s\n", xcb_get_atom_name_name_length(name.get()), xcb_get_atom_name_name(name.get()));
        std::fflush(stdout);
      }
      bool answered = false;
      const int late = req->target == targets ? delay_targets_ms : delay_ms;
      if (late > 0) std::this_thread::sleep_for(std::chrono::milliseconds(late));
      if (req->target == targets) {
        std::vector<xcb_atom_t> list{targets};
        list.insert(list.end(), offered.begin(), offered.end());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(list.size()), list.data());
        answered = true;
      } else if (refuse > 0) {
        --refuse;
      } else {
        for (std::size_t i = 0; i < offered.size(); ++i) {
          if (offered[i] != req->target) continue;
          const std::string& data = offers[i].second;
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property, req->target, 8,
                              static_cast<std::uint32_t>(data.size()), data.data());
          answered = true;
        }
      }
      xcb_selection_notify_event_t reply{};
      reply.response_type = XCB_SELECTION_NOTIFY;
      reply.time = req->time;
      reply.requestor = req->requestor;
      reply.selection = req->selection;
      reply.target = req->target;
      reply.property = answered ? property : xcb_atom_t{XCB_ATOM_NONE};
      char event[32] = {};
      std::memcpy(event, &reply, sizeof reply);
      xcb_send_event(c, 0, req->requestor, XCB_EVENT_MASK_NO_EVENT, event);
      xcb_flush(c);
    }
    std::free(ev);
  }
  xcb_disconnect(c);
  return 0;
}
