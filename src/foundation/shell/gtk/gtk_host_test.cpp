#include "shell/gtk/gtk_host.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <future>
#include <thread>

#include "shell/gtk/testing.hpp"

namespace ostl::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using platform::linux_::testing::eventually;
using platform::linux_::testing::tool;
using namespace shell::testing;

// ---- on the X server of tests/desktop/run.sh ----

TEST(GtkHost, PagesGetTheKeyAndTheirLabelButThePageServerNeverServesIt) {
  OSTL_NEEDS_PAGES();
  DesktopApp t;
  const std::string key = t.app->channel_key();
  t.run([&] {
    for (const char* label : {"main", "wheel", "gallery", "search"}) {
      ASSERT_TRUE(t.loaded(label)) << label;
      EXPECT_EQ(t.script(label, "return window.__OSTL_KEY__"), core::dump_compact(Json(key))) << label;
      EXPECT_EQ(t.script(label, "return window.__OSTL_WINDOW__"), core::dump_compact(Json(label)));
    }
    EXPECT_EQ(t.script("main", "const t = await (await fetch(location.href)).text(); return t.includes(window.__OSTL_KEY__)"),
              "false");
    // The key can't be replaced by the page.
    EXPECT_EQ(t.script("main", "try { window.__OSTL_KEY__ = 'x'; } catch (e) {} return window.__OSTL_KEY__ === 'x'"),
              "false");
  });
}

TEST(GtkHost, CommandRoundTripAndEventThroughTheView) {
  OSTL_NEEDS_PAGES();
  DesktopApp t;
  t.run([&] {
    ASSERT_TRUE(t.loaded("main"));
    // Compared as values: the order of an object's keys is not the point here.
    EXPECT_EQ(nlohmann::json::parse(
                  t.script("main", kImport + "return await m.invokeCommand('test_echo', {n: 7, s: 'ü ✓', l: [1, null]})")),
              nlohmann::json::parse(R"({"n":7,"s":"ü ✓","l":[1,null]})"));
    EXPECT_EQ(t.script("main", kImport + "try { await m.invokeCommand('test_fail'); return 'no'; } catch (e) { return e }"),
              R"("It went wrong: ü")");
    {
      std::lock_guard lock(t.mu);
      EXPECT_EQ(t.callers, std::vector<std::string>{"main"});
    }
    ASSERT_TRUE(t.loaded("search"));
    std::mutex heard_mu;
    std::condition_variable heard_cv;
    bool heard = false;
    std::thread emitter([&] {
      // Until the page's stream is up, the event may be missed: it is sent again until heard.
      std::unique_lock lock(heard_mu);
      while (!heard) {
        t.app->emit_to("search", "test-ping", Json{{"n", 1}});
        t.app->emit_to("main", "test-ping", Json{{"n", 2}});
        heard_cv.wait_for(lock, 100ms, [&] { return heard; });
      }
    });
    const std::string listen = kImport + "return await new Promise(r => m.listenEvent('test-ping', e => r(e.payload)))";
    EXPECT_EQ(t.script("search", listen), R"({"n":1})");
    EXPECT_EQ(t.script("main", listen), R"({"n":2})");
    {
      std::lock_guard lock(heard_mu);
      heard = true;
    }
    heard_cv.notify_all();
    emitter.join();
  });
}

TEST(GtkHost, NavigationAwayFromThePageServerIsRefused) {
  OSTL_NEEDS_PAGES();
  DesktopApp t;
  t.run([&] {
    ASSERT_TRUE(t.loaded("main"));
    const std::string home = t.app->origin() + "/index.html";
    EXPECT_EQ(t.host->current_uri("main").value_or(""), home);
    // The page asks the host about a navigation before it runs the next script, so a second
    // script's answer means the host has decided; a navigation let through would have replaced
    // the page's marker and its address by then.
    t.script("main", "window.__stay = 1; return 1");
    for (const char* outside : {"http://example.invalid/x", "file:///etc/passwd", "data:text/html,hi"}) {
      t.script("main", std::string("location.href = '") + outside + "'; return 1");
      EXPECT_EQ(t.script("main", "return window.__stay"), "1") << outside;
      EXPECT_EQ(t.host->current_uri("main").value_or(""), home) << outside;
    }
    // Opening a new window without the user's click does nothing either.
    t.script("main", "window.open('https://example.invalid/'); return 1");
    EXPECT_EQ(t.script("main", "return window.__stay"), "1");
    EXPECT_TRUE(t.desktop->opened.empty());
    // The program's own pages are fine.
    t.script("main", "location.href = '/flash.html'; return 1");
    EXPECT_TRUE(eventually([&] { return t.host->current_uri("main").value_or("") == t.app->origin() + "/flash.html"; }));
  });
}

TEST(GtkHost, SnapshotsFollowTheRealWindows) {
  OSTL_NEEDS_PAGES();
  DesktopApp t;
  t.run([&] {
    Window* main = t.app->window("main");
    ASSERT_TRUE(main);
    ASSERT_TRUE(t.loaded("main"));
    ASSERT_TRUE(eventually([&] { return geometry_of_visible("^Ostrolune$", 1120).has_value(); }));
    EXPECT_TRUE(main->is_visible());
    EXPECT_EQ(main->size(), (Size{1120, 760}));
    EXPECT_EQ(main->scale_factor(), 1.0);
    // Centred on the 1600 × 1000 screen (the frame's title bar shifts it up a little).
    EXPECT_NEAR(main->position().x, 240, 8);
    EXPECT_NEAR(main->position().y, 120, 40);
    EXPECT_FALSE(t.app->window("wheel")->is_visible());

    tool({"xdotool", "mousemove", "333", "444"});
    EXPECT_TRUE(eventually([&] { return t.app->cursor() == Point{333, 444}; }));
    auto mon = t.app->monitor_at({333, 444});
    ASSERT_TRUE(mon);
    EXPECT_EQ(mon->size, (Size{1600, 1000}));
    EXPECT_EQ(mon->work_size, (Size{1600, 1000}));
    EXPECT_FALSE(t.app->monitor_at({1700, 10}));

    // Focus moves between windows, and each change is a window event.
    Window* search = t.app->window("search");
    ASSERT_TRUE(search->show());
    ASSERT_TRUE(search->set_focus());
    EXPECT_TRUE(eventually([&] { return t.saw(WindowEvent::Kind::Focused, "search"); }));
    EXPECT_TRUE(search->is_focused());
    ASSERT_TRUE(main->set_focus());
    EXPECT_TRUE(eventually([&] { return t.saw(WindowEvent::Kind::Unfocused, "search"); }));
    EXPECT_TRUE(eventually([&] { return main->is_focused(); }));
    ASSERT_TRUE(search->hide());
    EXPECT_FALSE(search->is_visible());

    // Closing from the window manager asks the handler, which keeps the window and hides it.
    tool({"xdotool", "key", "--clearmodifiers", "alt+F4"});
    EXPECT_TRUE(eventually([&] { return t.saw(WindowEvent::Kind::CloseRequested, "main"); }));
    EXPECT_TRUE(eventually([&] { return !geometry_of_visible("^Ostrolune$", 1120); }));
    EXPECT_FALSE(main->is_visible());
    EXPECT_EQ(t.app->window("main"), main);
    EXPECT_FALSE(t.saw(WindowEvent::Kind::Destroyed, "main"));
    ASSERT_TRUE(main->show());
    EXPECT_TRUE(eventually([&] { return geometry_of_visible("^Ostrolune$", 1120).has_value(); }));
  });
}

// A hidden panel paints its page before it is first shown, off screen: no window under its title
// is ever on the screen for it and its snapshot stays hidden; the place given before its first
// show is where it then appears.
TEST(GtkHost, HiddenPanelsPaintBeforeTheirFirstShow) {
  OSTL_NEEDS_PAGES();
  DesktopApp t;
  t.run([&] {
    Window* search = t.app->window("search");
    ASSERT_TRUE(search);
    ASSERT_TRUE(search->set_position({120, 90}));
    ASSERT_TRUE(t.loaded("search"));
    bool listed = false;
    const auto painted_and_hidden_again = [&] {
      listed = listed || geometry_of_visible("^Ostrolune search$").has_value();
      return t.script("search", "return performance.getEntriesByName('first-contentful-paint').length > 0 && "
                                "document.visibilityState === 'hidden'") == "true";
    };
    // A loaded machine may take a while to paint a page nobody sees.
    EXPECT_TRUE(eventually(painted_and_hidden_again, std::chrono::seconds(30)));
    EXPECT_FALSE(listed);
    EXPECT_FALSE(search->is_visible());
    EXPECT_FALSE(t.saw(WindowEvent::Kind::Moved, "search"));

    ASSERT_TRUE(search->show());
    std::optional<std::array<int, 4>> g;
    ASSERT_TRUE(eventually([&] { return (g = geometry_of_visible("^Ostrolune search$")).has_value(); }));
    EXPECT_EQ((*g)[0], 120);
    EXPECT_EQ((*g)[1], 90);
    EXPECT_TRUE(search->is_visible());
    ASSERT_TRUE(search->hide());
  });
}

// The wheel is kept ready: hidden, it stays mapped out of sight, so its page goes on drawing, and
// is told to show nothing until its next opening; shown, it is at once where it was placed, with
// the page's new drawing. Nothing is listed under its title while it is put away.
TEST(GtkHost, TheWheelStaysReadyOutOfSightBetweenOpenings) {
  OSTL_NEEDS_PAGES();
  DesktopApp t;
  t.run([&] {
    Window* wheel = t.app->window("wheel");
    ASSERT_TRUE(wheel);
    ASSERT_TRUE(t.loaded("wheel"));
    const std::string parked_and_drawing =
        "return await new Promise((done) => { const was = 'parked' in document.documentElement.dataset && "
        "document.visibilityState === 'visible'; const late = setTimeout(() => done(false), 5000); "
        "requestAnimationFrame(() => { clearTimeout(late); done(was); }); })";
    bool listed = false;
    const auto put_away = [&] {
      listed = listed || geometry_of_visible("^Ostrolune wheel$").has_value();
      return t.script("wheel", parked_and_drawing) == "true";
    };
    ASSERT_TRUE(eventually(put_away));
    EXPECT_FALSE(listed);
    EXPECT_FALSE(wheel->is_visible());

    const Json opening = Json::parse(R"({"title": "2 images", "radii": {"dead": 46, "rings": [[50, 124], [130, 206], [212, 288]]},
      "slices": [{"path": [0], "label": "Convert", "hint": "to", "angle": 0, "span": 180, "leaf": false},
                 {"path": [1], "label": "Resize", "hint": "size", "angle": 180, "span": 180, "leaf": false}],
      "side": "right"})");
    for (int round = 0; round < 2; ++round) {
      const double x = 100 + 200 * round, y = 80 + 50 * round;
      // Sent until the page has it (its event stream may still be connecting).
      ASSERT_TRUE(eventually([&] {
        t.app->emit_to("wheel", "wheel-open", opening);
        return t.script("wheel", "return !('parked' in document.documentElement.dataset) && "
                                 "document.querySelectorAll('#wheel .glass').length === 3") == "true";
      }));
      ASSERT_TRUE(wheel->set_position({x, y}));
      ASSERT_TRUE(wheel->show());
      std::optional<std::array<int, 4>> g;
      ASSERT_TRUE(eventually([&] { return (g = geometry_of_visible("^Ostrolune wheel$")).has_value(); })) << round;
      EXPECT_EQ((*g)[0], x);
      EXPECT_EQ((*g)[1], y);
      EXPECT_TRUE(wheel->is_visible());
      EXPECT_FALSE(t.saw(WindowEvent::Kind::Moved, "wheel"));

      ASSERT_TRUE(wheel->hide());
      EXPECT_FALSE(wheel->is_visible());
      EXPECT_TRUE(eventually([&] { return !geometry_of_visible("^Ostrolune wheel$"); })) << round;
      listed = false;
      EXPECT_TRUE(eventually(put_away)) << round;
    }
  });
}

// The flash overlay as the wheel makes it, ringing an item over the main window's sidebar; a
// screenshot shows the ring and a click in it reaches the main window below.
TEST(GtkHost, FlashOverlayRingsAndLetsClicksThrough) {
  OSTL_NEEDS_PAGES();
  DesktopApp t;
  t.run([&] {
    ASSERT_TRUE(t.loaded("main"));
    std::string main_id;
    ASSERT_TRUE(eventually([&] { return geometry_of_visible("^Ostrolune$", 1120, &main_id).has_value(); }));
    const WindowDef def = common::flash_window_def();
    Window* flash = nullptr;
    std::promise<void> made;
    t.app->post_main([&] {
      flash = &t.app->create_window(def);
      made.set_value();
    });
    made.get_future().wait();
    ASSERT_TRUE(flash->set_ignore_cursor_events(true));
    ASSERT_TRUE(t.loaded("flash"));

    // The item, 180 × 40, sits in the sidebar's empty middle; the ring's window reaches 14 px
    // beyond it on every side.
    tool({"xdotool", "mousemove", "--window", main_id, "20", "360"});
    const Point item = t.app->cursor();
    const Point at{item.x - 14, item.y - 14};
    const Size size{208, 68};
    ASSERT_TRUE(flash->set_position(at));
    ASSERT_TRUE(flash->set_size(size));
    ASSERT_TRUE(flash->show());
    ASSERT_TRUE(flash->set_always_on_top(true));
    ASSERT_TRUE(eventually([&] { return geometry_of_visible("^Ostrolune$", 208).has_value(); }));
    const auto g = *geometry_of_visible("^Ostrolune$", 208);
    EXPECT_EQ(g[0], at.x);
    EXPECT_EQ(g[1], at.y);
    EXPECT_EQ(g[3], 68);
    EXPECT_TRUE(eventually([&] { return flash->size() == size && flash->position() == at; }));
    EXPECT_FALSE(flash->is_focused());

    // Rung once the window is in place: the ring fades in, stays about 3 s and fades out, so it
    // is looked for on the screen while it stays, and rung again (up to three times) when a busy
    // machine let it pass unseen. #ff6a4d is the PDF colour, on its border.
    const fs::path shot = t.dir.path() / "flash.png";
    long ring = 0;
    bool seen = false;
    for (int round = 0; round < 3 && !seen; ++round) {
      t.app->emit_to("flash", "flash", Json("report.PDF"));
      seen = eventually(
          [&] {
            if (tool({"import", "-window", "root", shot.string()}).exit_code != 0) return false;
            ring = count_colour(shot, int(at.x), int(at.y), 208, 68, "#ff6a4d", 8);
            return ring > 300;
          },
          std::chrono::seconds(3));
    }
    EXPECT_TRUE(seen) << "ring pixels: " << ring;
    if (auto dir = screens_dir(); !dir.empty()) {
      const int x = int(at.x) - 60, y = int(at.y) - 90;
      tool({convert_tool(), shot.string(), "-crop", "330x250+" + std::to_string(x) + "+" + std::to_string(y), "+repage",
            (dir / "desktop-flash-ring.png").string()});
    }

    // A click in the ring's middle lands on the main window's page below it.
    t.script("main", "window.__downs = 0; document.addEventListener('mousedown', () => window.__downs++); return 1");
    tool({"xdotool", "mousemove", std::to_string(int(item.x) + 90), std::to_string(int(item.y) + 20), "click", "1"});
    EXPECT_TRUE(eventually([&] { return t.script("main", "return window.__downs") == "1"; }));
    ASSERT_TRUE(flash->hide());
  });
}

gboolean send_uris(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer uris) {
  gtk_selection_data_set_uris(data, static_cast<gchar**>(uris));
  return TRUE;
}

// A real drag of files from another window onto the main window, with the pointer moved by XTest.
TEST(GtkHost, DroppedFilesReachThePageAndTheBackEnd) {
  OSTL_NEEDS_PAGES();
  DesktopApp t;
  const fs::path file = t.dir.path() / "a picture.png";
  std::ofstream(file) << "png";
  gchar* as_uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  const std::string uri = as_uri;
  g_free(as_uri);
  gchar* uris[] = {const_cast<gchar*>(uri.c_str()), nullptr};
  std::atomic<bool> drag_begun{false};
  t.run([&] {
    ASSERT_TRUE(t.loaded("main"));
    // The source: a small window left of the main window.
    std::promise<void> made;
    t.app->post_main([&] {
      GtkWidget* src = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_title(GTK_WINDOW(src), "drag source");
      gtk_window_set_default_size(GTK_WINDOW(src), 160, 120);
      gtk_window_move(GTK_WINDOW(src), 20, 20);
      GtkTargetList* list = gtk_target_list_new(nullptr, 0);
      gtk_target_list_add_uri_targets(list, 0);
      gtk_drag_source_set(src, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
      gtk_drag_source_set_target_list(src, list);
      gtk_target_list_unref(list);
      g_signal_connect(src, "drag-data-get", G_CALLBACK(send_uris), uris);
      g_signal_connect(src, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer flag) {
                         static_cast<std::atomic<bool>*>(flag)->store(true);
                       }),
                       &drag_begun);
      gtk_widget_show_all(src);
      made.set_value();
    });
    made.get_future().wait();
    ASSERT_TRUE(eventually([&] { return geometry_of_visible("^drag source$").has_value(); }));
    const auto s = *geometry_of_visible("^drag source$");
    std::string main_id;
    const auto m = *geometry_of_visible("^Ostrolune$", 1120, &main_id);

    // The page notes what it hears.
    t.script("main", kImport + R"(
      window.__heard = [];
      for (const n of ['shell:drag-enter', 'shell:drag-over', 'shell:drag-drop', 'shell:drag-leave'])
        await m.listenEvent(n, e => window.__heard.push([n, e.payload]));
      return 1)");

    const int sx = s[0] + s[2] / 2, sy = s[1] + s[3] / 2;
    const int tx = m[0] + m[2] / 2, ty = m[1] + m[3] / 2;
    tool({"xdotool", "mousemove", std::to_string(sx), std::to_string(sy)});
    tool({"xdotool", "mousedown", "1"});
    // Moved a little at a time until the source has begun its drag, then the rest of the way.
    for (int i = 1; i <= 20; ++i) {
      tool({"xdotool", "mousemove", std::to_string(sx + (tx - sx) * i / 20), std::to_string(sy + (ty - sy) * i / 20)});
      if (i == 2) {
        EXPECT_TRUE(eventually([&] { return drag_begun.load(); })) << "the source began no drag";
      }
    }
    // The last step by the window's own coordinates, which are exact; the drop comes once the
    // page has heard the drag over it.
    tool({"xdotool", "mousemove", "--window", main_id, "560", "380"});
    EXPECT_TRUE(eventually([&] {
      return t.script("main", "return window.__heard.some(h => h[0] === 'shell:drag-over')") == "true";
    }));
    tool({"xdotool", "mouseup", "1"});

    ASSERT_TRUE(eventually([&] { return t.saw(WindowEvent::Kind::DragDrop, "main"); }));
    for (const auto& e : t.seen()) {
      if (e.kind != WindowEvent::Kind::DragDrop) continue;
      EXPECT_EQ(e.paths, std::vector<fs::path>{file});
      EXPECT_EQ(e.position, (Point{560, 380}));
    }
    EXPECT_TRUE(t.app->asset_scope().allowed(file));
    std::string heard;
    ASSERT_TRUE(eventually([&] {
      heard = t.script("main", "return window.__heard.map(h => h[0]).filter((n, i, a) => a[i - 1] !== n)");
      return heard.find("drop") != std::string::npos;
    }));
    EXPECT_EQ(heard, R"(["shell:drag-enter","shell:drag-over","shell:drag-drop"])");
    EXPECT_EQ(t.script("main", "return window.__heard.find(h => h[0] === 'shell:drag-drop')[1].paths"),
              core::dump_compact(Json::array({file.string()})));
  });
}

}  // namespace
}  // namespace ostl::shell
