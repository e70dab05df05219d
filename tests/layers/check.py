#!/usr/bin/env python3
"""Checks the library layers: the target graph CMake writes has no cycle and no edge that reaches up,
no include line reaches up or into a subsystem its deps.cmake does not name, no file outside the
operating-system seam includes a POSIX, Linux, X11 or desktop-library header or calls the POSIX
time and shell names, only the seam includes the real backends' own headers, and no two modules
include each other (directly or round a loop). An include line counts in either form and by any
name that reaches the header ("../share/share.hpp", <share/share.hpp>). Prints the subsystem edges
it read.

The tree shows the layers: src/foundation/ holds core, platform, shell and common, src/subsystems/
the subsystems, src/app the composition root and src/main.cpp the program. Headers are named by
folder ("core/log.hpp", "wheel/wheel.hpp"), found under any of the three roots; the rules below speak
of files by that name, as src/<folder>/<file> (src/core/log.cpp lies in src/foundation/core/).

Usage: check.py <source dir> <build dir>"""
import os
import re
import subprocess
import sys
import tempfile

# Lowest first. A folder may use its own layer and the layers below it; subsystems share one layer
# and may use each other only as their deps.cmake says.
LAYERS = ["core", "platform", "shell", "common", "subsystems", "app", "main"]
SUBSYSTEMS = ["runner", "images", "docs", "media", "wheel", "clipboard", "shortcuts", "search", "share",
              "updates"]
# Where each kind of folder lies, and the include roots, in the compiler's order.
FOUNDATION = ["core", "platform", "shell", "common"]
ROOTS = ["src/foundation", "src/subsystems", "src"]


def physical(rel):
    """The path in the tree of a file named src/<folder>/...: src/foundation/core/log.cpp."""
    parts = rel.split("/")
    if len(parts) > 2 and parts[1] in FOUNDATION:
        return "/".join(["src", "foundation"] + parts[1:])
    if len(parts) > 2 and parts[1] in SUBSYSTEMS:
        return "/".join(["src", "subsystems"] + parts[1:])
    return rel


def logical(rel):
    """The name src/<folder>/... of a file at its path in the tree (the inverse of physical), or
    None for a file outside the folders it knows (src/foundation/x.cpp)."""
    parts = rel.split("/")
    if len(parts) > 3 and parts[1] == "foundation":
        return "/".join(["src"] + parts[2:]) if parts[2] in FOUNDATION else None
    if len(parts) > 3 and parts[1] == "subsystems":
        return "/".join(["src"] + parts[2:]) if parts[2] in SUBSYSTEMS else None
    if len(parts) > 2 and parts[1] in FOUNDATION + SUBSYSTEMS + ["foundation", "subsystems"]:
        return None
    return rel


# Libraries that sit between the layers: the asset table's generator and the table (outside src/),
# and the test helpers of common.
EXTRA = {"ostl_embed_table": "core", "ostl_assets": "shell", "ostl_common_testing": "common"}
# Test fixtures every test may use: they build an App the way the program does. A test executable
# is a leaf, so this makes no cycle.
TEST_FIXTURES = {"common/testing.hpp", "common/context.hpp"}
# The real backends: where POSIX headers may appear, and the folders whose headers only their own
# folder includes (everything else goes through the portable headers of platform/ and shell/).
BACKENDS = ["src/platform/linux/", "src/shell/gtk/"]
# Where POSIX, Linux and X11 headers and the POSIX names below may appear: the backends and the
# POSIX halves of core's modules. platform/sim/ and platform/testing.hpp are portable.
OS_SEAM = [re.compile("^" + re.escape(b)) for b in BACKENDS] + [
    re.compile(r"^src/core/[a-z_]+_posix\.(cpp|hpp)$")]
# Where toolkit and desktop-library headers may appear: the backends only.
TOOLKIT_SEAM = [re.compile("^" + re.escape(b)) for b in BACKENDS]
# Either form of include finds a system header ("unistd.h" too, after the including file's folder).
OS_HEADER = re.compile(
    r'^\s*#\s*include\s*[<"]((unistd|fcntl|signal|poll|pthread|spawn|dlfcn|malloc|dirent|termios|pwd|grp|'
    r'netdb|ifaddrs|syslog|sched|semaphore|mqueue|utime|glob|fnmatch|wordexp)\.h|'
    r'(sys|linux|X11|xcb|arpa|netinet|net)/[A-Za-z0-9_/]+\.h)[>"]')
TOOLKIT_HEADER = re.compile(
    r'^\s*#\s*include\s*[<"]((gtk|gdk|gdk-pixbuf|gio|glib|gobject|webkit2?|webkit2gtk|jsc|libsecret|curl|X11|xcb|'
    r'libnotify|libayatana-appindicator|pulse|espeak-ng)/[A-Za-z0-9_/.-]+|'
    r'(glib[a-z-]*|gio|microhttpd|cairo)\.h)[>"]')
# POSIX reached through standard headers (<ctime>, <cstdlib>): the local-time calls and the shell.
OS_NAMES = re.compile(r'\b(localtime_r|tzset|tm_gmtoff)\b|"/bin/sh"')
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE = (".cpp", ".hpp", ".h", ".cc")


def project_header(src, rel, line):
    """The header of src/ an include line names, as "folder/name.hpp", or None. Found as the
    compiler finds it: a quoted name first beside the including file (rel is its path in the tree),
    then (either form) under the include roots every library has; so "../share/share.hpp" and
    <share/share.hpp> are the same header as "share/share.hpp"."""
    m = ANY_INCLUDE.search(line)
    if not m:
        return None
    top = os.path.normpath(os.path.join(src, "src"))
    places = [os.path.dirname(os.path.join(src, rel))] if m.group(1) == '"' else []
    for base in places + [os.path.join(src, r) for r in ROOTS]:
        path = os.path.normpath(os.path.join(base, m.group(2)))
        if os.path.isfile(path) and path.startswith(top + os.sep):
            name = logical(os.path.relpath(path, src).replace(os.sep, "/"))
            return name[len("src/"):] if name else None
    return None


def layer_of(folder):
    if folder in SUBSYSTEMS:
        return "subsystems"
    return folder if folder in LAYERS else None


def rank(layer):
    return LAYERS.index(layer)


def subsystem_deps(src):
    deps = {}
    for sub in SUBSYSTEMS:
        path = os.path.join(src, "src", "subsystems", sub, "deps.cmake")
        text = ""
        if os.path.exists(path):
            with open(path) as f:
                text = f.read()
        code = "\n".join(line.split("#", 1)[0] for line in text.splitlines())
        deps[sub] = (set(re.findall(r"\bostl_([a-z]+)\b", code)) & set(SUBSYSTEMS)) - {sub}
    return deps


def code_of(line):
    """The line without a // comment (one inside a string literal stays)."""
    quoted = False
    for i, c in enumerate(line):
        if c == '"' and (i == 0 or line[i - 1] != "\\"):
            quoted = not quoted
        elif not quoted and line.startswith("//", i):
            return line[:i]
    return line


def sources(src):
    """Each source file as (its path, its path in the tree, its name src/<folder>/...)."""
    for root, _, files in sorted(os.walk(os.path.join(src, "src"))):
        for name in sorted(files):
            if name.endswith(SOURCE):
                path = os.path.join(root, name)
                tree = os.path.relpath(path, src).replace(os.sep, "/")
                yield path, tree, logical(tree)


def misplaced(src):
    """Files that lie outside the layers' folders: a folder of the foundation under subsystems/ or
    loose in src/, a file loose in src/foundation/ or src/subsystems/."""
    return [f"{tree}: lies outside the layers' folders (src/foundation/<layer>, src/subsystems/<name>, "
            f"src/app)" for _, tree, rel in sources(src) if rel is None]


def check_includes(src, deps):
    errors = []
    for path, tree, rel in sources(src):
        if rel is None:
            continue
        name = os.path.basename(rel)
        parts = rel.split("/")
        own = "main" if len(parts) == 2 else parts[1]
        own_layer = layer_of(own)
        is_test = name.endswith("_test.cpp") or "test" in name
        in_seam = any(p.search(rel) for p in OS_SEAM)
        in_toolkit_seam = any(p.search(rel) for p in TOOLKIT_SEAM)
        # The desktop host and the desktop services are one backend in two layers.
        in_backend = any(rel.startswith(b) for b in BACKENDS)
        with open(path, errors="replace") as f:
            for number, line in enumerate(f, 1):
                where = f"{tree}:{number}"
                if not in_toolkit_seam and TOOLKIT_HEADER.search(line):
                    errors.append(f"{where}: toolkit or desktop-library header outside the backends: {line.strip()}")
                elif not in_seam and OS_HEADER.search(line):
                    errors.append(f"{where}: operating-system header outside the seam: {line.strip()}")
                if not in_seam and OS_NAMES.search(code_of(line)):
                    errors.append(f"{where}: POSIX call outside the seam (core has it): {line.strip()}")
                header = project_header(src, tree, line)
                if not header:
                    continue
                for backend in BACKENDS:
                    if ("src/" + header).startswith(backend) and not in_backend:
                        errors.append(f"{where}: includes the backend {backend[4:]} directly, not its "
                                      f"portable header: {line.strip()}")
                if own_layer is None or "/" not in header:
                    continue
                folder = header.split("/", 1)[0]
                their = layer_of(folder)
                if their is None or folder == own:
                    continue
                if is_test and header in TEST_FIXTURES:
                    continue
                if rank(their) > rank(own_layer):
                    errors.append(f"{where}: {own_layer} reaches up to {their}: {line.strip()}")
                elif their == "subsystems" and own_layer == "subsystems" and folder not in deps[own]:
                    errors.append(f"{where}: {own} uses {folder}, which its deps.cmake does not name")
    return errors


def module_of(rel):
    """A module is x.hpp with x.cpp and its OS halves (x_posix.cpp, x_os.hpp): src/core/log."""
    stem = rel.rsplit(".", 1)[0]
    return re.sub(r"_(posix|win32|os)$", "", stem)


def is_test_file(rel):
    return "test" in os.path.basename(rel)


def public_header(rel):
    """Whether rel is a subsystem's public header, src/<name>/<name>.hpp."""
    parts = rel.split("/")
    return len(parts) == 3 and parts[1] in SUBSYSTEMS and parts[2] == parts[1] + ".hpp"


def module_graph(src):
    """Module -> the modules whose headers it includes; tests are leaves and left out. A
    subsystem's public header (src/runner/runner.hpp) is the folder's interface, which the folder's
    own modules implement: including it from inside the folder leads to the header alone (a node
    of its own with the header's includes), not to the module that holds it, so a loop back to it
    is one only through what the header itself includes."""
    graph = {}
    for path, tree, rel in sources(src):
        if rel is None or is_test_file(rel):
            continue
        mod = module_of(rel)
        nodes = [mod, rel] if public_header(rel) else [mod]
        for node in nodes:
            graph.setdefault(node, set())
        with open(path, errors="replace") as f:
            for line in f:
                header = project_header(src, tree, line)
                if not header:
                    continue
                target = "src/" + header
                if public_header(target) and rel.startswith(os.path.dirname(target) + "/"):
                    if target != rel:
                        for node in nodes:
                            graph[node].add(target)
                    continue
                target = module_of(target)
                for node in nodes:
                    if target != node and target != mod:
                        graph[node].add(target)
    return graph


def module_cycles(graph):
    """Each set of modules that reach one another, as one loop through them (Tarjan's algorithm)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def connect(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                connect(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                found.append(set(group))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            connect(v)
    errors = []
    for group in found:
        start = min(group)
        # The shortest loop from the first module back to it, inside the group.
        trail, seen, queue = {start: [start]}, {start}, [start]
        loop = None
        while queue and loop is None:
            v = queue.pop(0)
            for w in sorted(graph[v] & group):
                if w == start:
                    loop = trail[v] + [start]
                    break
                if w not in seen:
                    seen.add(w)
                    trail[w] = trail[v] + [w]
                    queue.append(w)
        rest = sorted(group - set(loop))
        text = " -> ".join(m[4:] for m in loop)
        errors.append(f"module cycle: {text}" + (f" (with {', '.join(m[4:] for m in rest)})" if rest else ""))
    return sorted(errors)


def library_graph(build):
    # The configure step writes "<library> <library it links>" lines; an older build folder has
    # only the graph CMake draws on request.
    links = os.path.join(build, "library_links.txt")
    if os.path.exists(links):
        with open(links) as f:
            return {tuple(line.split()) for line in f if len(line.split()) == 2}
    with tempfile.TemporaryDirectory() as tmp:
        dot = os.path.join(tmp, "graph.dot")
        subprocess.run(["cmake", f"--graphviz={dot}", "."], cwd=build, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = open(dot).read()
    names = dict(re.findall(r'"(node\d+)" \[ label = "([^"]+)"', text))
    edges = set()
    for a, b in re.findall(r'"(node\d+)" -> "(node\d+)"', text):
        la, lb = names.get(a, ""), names.get(b, "")
        if la.startswith("ostl_") and lb.startswith("ostl_"):
            edges.add((la, lb))
    return edges


def library_layer(lib):
    if lib in EXTRA:
        return EXTRA[lib]
    return layer_of(lib[len("ostl_"):])


def check_graph(edges, deps):
    errors = []
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
        la, lb = library_layer(a), library_layer(b)
        if la is None or lb is None:
            continue
        if rank(lb) > rank(la):
            errors.append(f"library {a} ({la}) links {b} ({lb}), a higher layer")
        elif la == lb == "subsystems" and b[5:] not in deps[a[5:]]:
            errors.append(f"library {a} links {b}, which its deps.cmake does not name")
    # Cycles, by depth-first search.
    state = {}

    def visit(node, trail):
        state[node] = 1
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                cycle = trail[trail.index(nxt):] + [nxt] if nxt in trail else [node, nxt]
                errors.append("cycle: " + " -> ".join(cycle))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node, [node])
    return errors


def main():
    src, build = sys.argv[1], sys.argv[2]
    deps = subsystem_deps(src)
    edges = [f"{a} -> {b}" for a in SUBSYSTEMS for b in SUBSYSTEMS if b in deps[a]]
    print(f"subsystem edges ({len(edges)}): " + ", ".join(edges))
    errors = (misplaced(src) + check_includes(src, deps) + module_cycles(module_graph(src)) +
              check_graph(library_graph(build), deps))
    for e in errors:
        print(e)
    print(f"layers: {'FAILED' if errors else 'ok'} ({len(errors)} problems)")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
