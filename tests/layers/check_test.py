#!/usr/bin/env python3
"""The layer check on a small tree of its own: the tree as it is passes, and each case adds one
line that the check must refuse, with the words its report must hold. Files are named as the check
names them (src/core/hash.cpp) and written where the tree keeps them (src/foundation/core/)."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check  # noqa: E402

# A tree that keeps every rule while using what each rule allows: the seam's own headers and
# calls, a backend including its own folder, a public header included inside its folder, a
# subsystem using the one its deps.cmake names, a test including the fixture, names in comments.
TREE = {
    "src/core/encode.hpp": "#pragma once\n",
    "src/core/encode.cpp": '#include "core/encode.hpp"\n',
    "src/core/hash.hpp": "#pragma once\n",
    "src/core/hash.cpp": '#include "core/hash.hpp"\n#include "core/encode.hpp"\n',
    "src/core/clock.hpp": "#pragma once\n",
    "src/core/clock_posix.cpp": '#include "core/clock.hpp"\n#include <unistd.h>\n#include <ctime>\n'
                                "void f() { tzset(); }\n",
    "src/platform/opener.hpp": '#pragma once\n#include "core/clock.hpp"\n',
    "src/platform/testing.hpp": "#pragma once\n#include <cstdlib>\n",
    "src/platform/sim/sim.cpp": '#include "platform/opener.hpp"\n// no localtime_r here\n',
    "src/platform/linux/xdg.hpp": "#pragma once\n",
    "src/platform/linux/xdg.cpp": '#include "platform/linux/xdg.hpp"\n#include <gio/gio.h>\n'
                                  '#include <sys/stat.h>\nconst char* kShell = "/bin/sh";\n',
    "src/shell/app.hpp": '#pragma once\n#include "platform/opener.hpp"\n',
    "src/shell/desktop_host.hpp": "#pragma once\n",
    "src/shell/gtk/gtk_host.cpp": '#include "shell/desktop_host.hpp"\n#include "platform/linux/xdg.hpp"\n'
                                  "#include <gtk/gtk.h>\n",
    "src/common/commands.hpp": '#pragma once\n#include "shell/app.hpp"\n',
    "src/common/testing.hpp": '#pragma once\n#include "common/commands.hpp"\n',
    "src/runner/runner.hpp": '#pragma once\n#include "common/commands.hpp"\n',
    "src/runner/runner.cpp": '#include "runner/runner.hpp"\n#include "runner/steps.hpp"\n',
    "src/runner/steps.hpp": "#pragma once\n",
    "src/runner/steps.cpp": '#include "runner/steps.hpp"\n#include "runner/runner.hpp"\n',
    "src/images/deps.cmake": "set(OSTL_IMAGES_DEPS ostl_runner)  # ostl_share is not one\n",
    "src/images/images.hpp": '#pragma once\n#include "runner/runner.hpp"\n',
    "src/images/images.cpp": '#include "images/images.hpp"\n',
    "src/images/images_test.cpp": '#include "images/images.hpp"\n#include "common/testing.hpp"\n',
    "src/share/share.hpp": "#pragma once\n",
    "src/share/share.cpp": '#include "share/share.hpp"\n#include "share/uploads.hpp"\n',
    "src/share/uploads.hpp": "#pragma once\n",
    "src/share/uploads.cpp": '#include "share/uploads.hpp"\n#include "share/share.hpp"\n',
    "src/app/run.cpp": '#include "shell/desktop_host.hpp"\n#include "images/images.hpp"\n',
}

# (what is added, file, line, words of the report)
REFUSED = [
    ("GTK in a subsystem", "src/runner/runner.cpp", "#include <gtk/gtk.h>", "toolkit or desktop-library header"),
    ("GDK", "src/runner/runner.cpp", "#include <gdk/gdk.h>", "toolkit or desktop-library header"),
    ("GDK's pictures", "src/images/images.cpp", "#include <gdk-pixbuf/gdk-pixbuf.h>", "toolkit"),
    ("GIO", "src/common/commands.hpp", "#include <gio/gio.h>", "toolkit"),
    ("GLib", "src/shell/app.hpp", "#include <glib.h>", "toolkit"),
    ("GLib's Unix part", "src/shell/app.hpp", "#include <glib-unix.h>", "toolkit"),
    ("WebKit", "src/app/run.cpp", "#include <webkit2/webkit2.h>", "toolkit"),
    ("libsecret", "src/share/share.cpp", "#include <libsecret/secret.h>", "toolkit"),
    ("libmicrohttpd", "src/platform/sim/sim.cpp", "#include <microhttpd.h>", "toolkit"),
    ("libcurl in core's POSIX half", "src/core/clock_posix.cpp", "#include <curl/curl.h>", "toolkit"),
    ("X11", "src/share/share.cpp", "#include <X11/Xlib.h>", "toolkit"),
    ("xcb", "src/share/share.cpp", "#include <xcb/xcb.h>", "toolkit"),
    ("a toolkit header in quotes", "src/runner/runner.cpp", '#include "gtk/gtk.h"', "toolkit"),
    ("POSIX in a subsystem", "src/runner/runner.cpp", "#include <unistd.h>", "operating-system header"),
    ("POSIX in quotes", "src/runner/runner.cpp", '#include "unistd.h"', "operating-system header"),
    ("POSIX in the simulated desktop", "src/platform/sim/sim.cpp", "#include <unistd.h>",
     "operating-system header"),
    ("POSIX in the portable test helpers", "src/platform/testing.hpp", "#include <fcntl.h>",
     "operating-system header"),
    ("localtime_r", "src/runner/runner.cpp", "void g(std::tm& t, std::time_t n) { localtime_r(&n, &t); }",
     "POSIX call"),
    ("tzset", "src/platform/sim/sim.cpp", "void g() { tzset(); }", "POSIX call"),
    ("tm_gmtoff", "src/share/share.cpp", "long g(const std::tm& t) { return t.tm_gmtoff; }", "POSIX call"),
    ("the shell", "src/app/run.cpp", 'const char* kShell = "/bin/sh";', "POSIX call"),
    ("a subsystem includes platform/linux", "src/runner/runner.cpp", '#include "platform/linux/xdg.hpp"',
     "includes the backend platform/linux/"),
    ("the composition root includes shell/gtk", "src/app/run.cpp", '#include "shell/gtk/gtk_host.cpp"',
     "includes the backend shell/gtk/"),
    ("the simulated desktop includes platform/linux", "src/platform/sim/sim.cpp",
     '#include "platform/linux/xdg.hpp"', "includes the backend platform/linux/"),
    ("a backend header by angle brackets", "src/runner/runner.cpp", "#include <platform/linux/xdg.hpp>",
     "includes the backend platform/linux/"),
    ("a backend header by a relative name", "src/runner/runner.cpp",
     '#include "../../foundation/platform/linux/xdg.hpp"',
     "includes the backend platform/linux/"),
    ("a reach up", "src/core/hash.cpp", '#include "shell/app.hpp"', "core reaches up to shell"),
    ("a reach up by angle brackets", "src/core/hash.cpp", "#include <shell/app.hpp>", "core reaches up to shell"),
    ("a subsystem deps.cmake does not name", "src/images/images.cpp", '#include "share/share.hpp"',
     "images uses share, which its deps.cmake does not name"),
    ("the same by a relative name", "src/images/images.cpp", '#include "../share/share.hpp"',
     "images uses share"),
    ("two core modules", "src/core/encode.cpp", '#include "core/hash.hpp"',
     "module cycle: core/encode -> core/hash -> core/encode"),
    ("two backend modules", "src/platform/linux/xdg.cpp", '#include "shell/gtk/gtk_host.cpp"', "module cycle"),
    ("round a public header", "src/share/share.hpp", '#include "share/uploads.hpp"',
     "module cycle: share/share.hpp -> share/uploads -> share/share.hpp"),
]

# (what is added, its path in the tree): files the check refuses for where they lie.
MISPLACED = [
    ("a foundation folder among the subsystems", "src/subsystems/core/extra.cpp"),
    ("a subsystem loose in src", "src/images/images.cpp"),
    ("a file loose in the foundation", "src/foundation/helpers.cpp"),
]


def problems(tree, extra=()):
    with tempfile.TemporaryDirectory() as src:
        files = {check.physical(rel): text for rel, text in tree.items()}
        files.update({place: "" for place in extra})
        for place, text in files.items():
            path = os.path.join(src, place)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        deps = check.subsystem_deps(src)
        return (check.misplaced(src) + check.check_includes(src, deps) +
                check.module_cycles(check.module_graph(src)))


class LayerCheck(unittest.TestCase):
    def test_the_tree_passes(self):
        self.assertEqual(problems(TREE), [])

    def test_each_added_line_is_refused(self):
        for what, rel, line, words in REFUSED:
            with self.subTest(what):
                tree = dict(TREE)
                tree[rel] = tree.get(rel, "") + line + "\n"
                found = problems(tree)
                self.assertTrue(any(words in p for p in found), f"{line} in {rel}: {found}")

    def test_a_relative_source_folder_reads_the_same(self):
        # The check run as "check.py . build" must find the headers as from an absolute path.
        tree = dict(TREE)
        tree["src/core/encode.cpp"] += '#include "core/hash.hpp"\n'
        with tempfile.TemporaryDirectory() as src:
            for rel, text in tree.items():
                path = os.path.join(src, check.physical(rel))
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(text)
            here = os.getcwd()
            os.chdir(src)
            try:
                found = check.module_cycles(check.module_graph("."))
            finally:
                os.chdir(here)
        self.assertTrue(any("core/encode -> core/hash" in p for p in found), found)

    def test_files_outside_the_layers_folders_are_refused(self):
        for what, path in MISPLACED:
            with self.subTest(what):
                found = problems(TREE, [path])
                self.assertTrue(any(path in p and "outside the layers' folders" in p for p in found), found)

    def test_names_and_places_map_both_ways(self):
        for name, place in [("src/core/log.cpp", "src/foundation/core/log.cpp"),
                            ("src/platform/linux/xdg.cpp", "src/foundation/platform/linux/xdg.cpp"),
                            ("src/wheel/wheel.hpp", "src/subsystems/wheel/wheel.hpp"),
                            ("src/app/run.cpp", "src/app/run.cpp"), ("src/main.cpp", "src/main.cpp")]:
            with self.subTest(name):
                self.assertEqual(check.physical(name), place)
                self.assertEqual(check.logical(place), name)

    def test_library_links(self):
        deps = {"images": {"runner"}, "runner": set()}
        for s in check.SUBSYSTEMS:
            deps.setdefault(s, set())
        cases = [
            ({("ostl_images", "ostl_runner"), ("ostl_runner", "ostl_common")}, None),
            ({("ostl_core", "ostl_shell")}, "links ostl_shell (shell), a higher layer"),
            ({("ostl_runner", "ostl_images")}, "which its deps.cmake does not name"),
            ({("ostl_images", "ostl_runner"), ("ostl_runner", "ostl_images")}, "cycle: "),
        ]
        for edges, words in cases:
            with self.subTest(sorted(edges)):
                found = check.check_graph(edges, deps)
                if words is None:
                    self.assertEqual(found, [])
                else:
                    self.assertTrue(any(words in p for p in found), found)


if __name__ == "__main__":
    unittest.main()
