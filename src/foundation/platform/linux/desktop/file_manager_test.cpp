#include "platform/linux/desktop/file_manager.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "core/files.hpp"
#include "core/threads.hpp"
#include "core/process.hpp"
#include "platform/linux/desktop/clipboard.hpp"
#include "platform/linux/desktop/selection_reader.hpp"
#include "platform/linux/desktop/testing.hpp"

namespace ostl::platform::linux_ {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::tool;

// A program that drags files out, as a file manager does: a GTK window titled "ostl drag source"
// at (x, y) whose drag offers text/uri-list (and a text, for the other kind of target). STATUS
// gets "shown" once it is mapped, "began" when a drag starts and "asked <target>" for each
// request of its data; it quits when the drag ends.
constexpr const char* kDragSource = R"PY(
import sys
import gi
gi.require_version('Gdk', '3.0')
gi.require_version('Gtk', '3.0')
from gi.repository import Gdk, GLib, Gtk

status, x, y, uris = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
def note(line):
    with open(status, 'a') as f:
        f.write(line + '\n')
window = Gtk.Window(title='ostl drag source')
window.set_default_size(200, 150)
window.move(x, y)
targets = [Gtk.TargetEntry.new('text/uri-list', 0, 0), Gtk.TargetEntry.new('UTF8_STRING', 0, 1)]
window.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, targets, Gdk.DragAction.COPY)
def get(_w, _context, data, info, _time):
    note('asked ' + data.get_target().name())
    if info == 0:
        data.set_uris(uris)
    else:
        data.set_text('not files', -1)
window.connect('drag-begin', lambda *_: note('began'))
window.connect('drag-data-get', get)
window.connect('drag-end', lambda *_: Gtk.main_quit())
window.connect('map-event', lambda *_: note('shown'))
GLib.timeout_add_seconds(30, Gtk.main_quit)
window.show_all()
Gtk.main()
)PY";

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool has_line(const fs::path& p, const std::string& line) {
  return ("\n" + read_all(p)).find("\n" + line + "\n") != std::string::npos;
}

struct DragSource {
  fs::path dir, status;
  core::Thread thread;

  DragSource(const fs::path& folder, const std::vector<std::string>& uris) : dir(folder), status(folder / "status") {
    std::ofstream(dir / "drag_source.py") << kDragSource;
    std::vector<std::string> argv{"/usr/bin/python3", (dir / "drag_source.py").string(), status.string(), "200", "200"};
    argv.insert(argv.end(), uris.begin(), uris.end());
    thread = core::spawn_thread("drag-source", [argv] { tool(argv, {}, 40s); });
  }
  ~DragSource() {
    tool({"xdotool", "mouseup", "1"});
    if (thread.joinable()) thread.join();
  }
  // Presses on the window and moves until its drag is under way: begun, and its selection owned
  // (GTK takes the drag's selection only after "drag-begin" has run).
  bool start_drag() {
    if (!eventually([&] { return has_line(status, "shown"); }, 20s)) return false;
    auto reader = SelectionReader::open();
    if (!reader) return false;
    const xcb_atom_t xdnd = (*reader)->atom("XdndSelection");
    const std::string id = tool({"xdotool", "search", "--onlyvisible", "--name", "^ostl drag source$"}).out;
    if (id.empty()) return false;
    const std::string window = id.substr(0, id.find('\n'));
    tool({"xdotool", "mousemove", "--window", window, "100", "75", "mousedown", "1"});
    int step = 0;
    return eventually(
        [&] {
          ++step;
          tool({"xdotool", "mousemove", "--window", window, std::to_string(100 + 3 * step), std::to_string(75 + 2 * step)});
          return has_line(status, "began") && (*reader)->owner(xdnd).has_value();
        },
        10s);
  }
};

// The drag itself carries the files: the wheel opened during a drag takes them from the drag's
// source, and the clipboard is left alone (no copy is asked for).
TEST(X11FileManager, TheFilesOfADragUnderWayComeFromItsSource) {
  OSTL_NEEDS_X_SERVER();
  auto dir = core::files::make_temp_dir("ostl-drag-");
  ASSERT_TRUE(dir) << dir.error();
  const fs::path a = *dir / "a.png", b = *dir / "b c.png";
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  auto clipboard = make_x11_clipboard();
  ASSERT_TRUE(clipboard) << clipboard.error();
  auto fm = make_x11_file_manager(**clipboard);
  ASSERT_TRUE(fm) << fm.error();
  {
    DragSource source(*dir, {"file://" + a.string(), "file://" + (*dir / "b%20c.png").string()});
    ASSERT_TRUE(source.start_drag()) << read_all(source.status);
    const std::uint32_t sequence = (*clipboard)->sequence();
    EXPECT_EQ((*fm)->selection(), (std::vector<fs::path>{a, b}));
    EXPECT_TRUE(has_line(source.status, "asked text/uri-list")) << read_all(source.status);
    EXPECT_EQ((*clipboard)->sequence(), sequence) << "no copy was made";
  }
  // Without a drag the window in front is asked for a copy, and a window that is no file
  // manager has no selection.
  EXPECT_TRUE((*fm)->selection().empty());
  std::error_code ec;
  fs::remove_all(*dir, ec);
}

// The same with PCManFM itself: two pictures selected in its window and dragged out of it. The
// entry to press on is found on the accessibility bus, as the ring finds it.
TEST(X11FileManager, TheFilesOfADragOutOfPcmanfm) {
  OSTL_NEEDS_X_SERVER();
  if (tool({"sh", "-c", "command -v pcmanfm"}).out.empty()) GTEST_SKIP() << "PCManFM is not installed";
  auto dir = core::files::make_temp_dir("ostl-drag-");
  ASSERT_TRUE(dir) << dir.error();
  const fs::path folder = *dir / "drag pictures";
  fs::create_directories(folder);
  const fs::path a = folder / "a.png", b = folder / "b.png";
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  auto clipboard = make_x11_clipboard();
  ASSERT_TRUE(clipboard) << clipboard.error();
  auto fm = make_x11_file_manager(**clipboard);
  ASSERT_TRUE(fm) << fm.error();
  auto reader = SelectionReader::open();
  ASSERT_TRUE(reader) << reader.error();
  const xcb_atom_t xdnd = (*reader)->atom("XdndSelection");
  ASSERT_FALSE((*reader)->owner(xdnd)) << "no drag before the press";

  core::ProcessSpec spec;
  spec.argv = {"pcmanfm", "--new-win", folder.string()};
  // Its entries are found on the accessibility bus.
  spec.env_set = {{"GTK_MODULES", "gail:atk-bridge"}};
  spec.env_unset = {"NO_AT_BRIDGE"};
  auto pid = core::start_detached(spec);
  ASSERT_TRUE(pid) << pid.error();
  struct Ends {
    int pid;
    ~Ends() { ::kill(pid, SIGTERM); }
  } ends{*pid};

  std::optional<ScreenBox> box;
  ASSERT_TRUE(eventually([&] { return (box = (*fm)->entry_box(folder, "a.png", "a")).has_value(); }, 30s))
      << "PCManFM's window on the folder tells no entry (is the accessibility bus running?)";
  const std::string window = tool({"xdotool", "search", "--onlyvisible", "--name", "^drag pictures$"}).out;
  ASSERT_FALSE(window.empty());
  tool({"xdotool", "windowactivate", "--sync", window.substr(0, window.find('\n'))});
  tool({"xdotool", "key", "ctrl+a"});
  const int x = (box->left + box->right) / 2, y = (box->top + box->bottom) / 2;
  tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"});
  int step = 0;
  const bool dragging = eventually(
      [&] {
        ++step;
        tool({"xdotool", "mousemove", std::to_string(x + 3 * step), std::to_string(y + 2 * step)});
        return (*reader)->owner(xdnd).has_value();
      },
      10s);
  const std::uint32_t sequence = (*clipboard)->sequence();
  const std::vector<fs::path> got = dragging ? (*fm)->selection() : std::vector<fs::path>{};
  tool({"xdotool", "key", "Escape"});
  tool({"xdotool", "mouseup", "1"});
  ASSERT_TRUE(dragging) << "the drag out of PCManFM did not begin";
  EXPECT_EQ(std::set<fs::path>(got.begin(), got.end()), (std::set<fs::path>{a, b}));
  EXPECT_EQ((*clipboard)->sequence(), sequence) << "no copy was made";
  std::error_code ec;
  fs::remove_all(*dir, ec);
}

// New files pointed out in each installed file manager's window on their folder, with no window
// opened for them. PCManFM selects them in that window (read back the way the wheel reads a
// selection, with a copy). Thunar's view tells no entries on the accessibility bus, and its
// ShowItems opens a window of its own: nothing can select there, and nothing is tried.
TEST(X11FileManager, NewFilesAreSelectedInTheWindowOnTheirFolder) {
  OSTL_NEEDS_X_SERVER();
  auto clipboard = make_x11_clipboard();
  ASSERT_TRUE(clipboard) << clipboard.error();
  auto fm = make_x11_file_manager(**clipboard);
  ASSERT_TRUE(fm) << fm.error();
  struct Case {
    const char* program;
    bool selects;
  };
  int tried = 0;
  for (const Case& c : {Case{"pcmanfm", true}, Case{"thunar", false}}) {
    if (tool({"sh", "-c", std::string("command -v ") + c.program}).out.empty()) continue;
    ++tried;
    SCOPED_TRACE(c.program);
    auto dir = core::files::make_temp_dir("ostl-select-");
    ASSERT_TRUE(dir) << dir.error();
    const fs::path folder = *dir / (std::string("new in ") + c.program);
    fs::create_directories(folder);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) std::ofstream(folder / name) << name;
    core::ProcessSpec spec;
    spec.argv = {c.program, folder.string()};
    spec.env_set = {{"GTK_MODULES", "gail:atk-bridge"}};
    spec.env_unset = {"NO_AT_BRIDGE"};
    auto pid = core::start_detached(spec);
    ASSERT_TRUE(pid) << pid.error();
    struct Ends {
      int pid;
      ~Ends() { ::kill(pid, SIGTERM); }
    } ends{*pid};
    const std::string title = folder.filename().string();
    auto windows = [&] { return tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title}).out; };
    ASSERT_TRUE(eventually([&] { return !windows().empty(); }, 30s)) << "no window on the folder";
    const fs::path b = folder / "b.txt";
    if (c.selects) {
      ASSERT_TRUE(eventually([&] { return (*fm)->entry_box(folder, "b.txt", "b").has_value(); }, 30s))
          << "no entry told on the accessibility bus";
    }
    const std::string before = windows();
    EXPECT_EQ((*fm)->select_in_folder(folder, {b}), c.selects);
    EXPECT_EQ(windows(), before) << "no window opened";
    if (c.selects) {
      tool({"xdotool", "windowactivate", "--sync", before.substr(0, before.find('\n'))});
      std::vector<fs::path> selected;
      EXPECT_TRUE(eventually([&] { return (selected = (*fm)->selection()) == std::vector<fs::path>{b}; }, 10s))
          << "selected: " << (selected.empty() ? std::string("nothing") : selected.front().string());
    }
    std::error_code ec;
    fs::remove_all(*dir, ec);
  }
  if (tried == 0) GTEST_SKIP() << "neither PCManFM nor Thunar is installed";
}

}  // namespace
}  // namespace ostl::platform::linux_
