#!/usr/bin/env python3
"""Checks the library layers: the target graph CMake writes has no cycle and no edge that reaches up,
no include line reaches up or into a subsystem its deps.cmake does not name, and no file outside the
operating-system seam includes a POSIX, Linux or X11 header.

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
# Libraries outside src/ that sit between the layers: the asset table's generator and the table.
EXTRA = {"ostl_embed_table": "core", "ostl_assets": "shell"}
# Test fixtures every test may use: they build an App the way the program does. A test executable
# is a leaf, so this makes no cycle.
TEST_FIXTURES = {"common/testing.hpp", "common/context.hpp"}
# Where operating-system headers may appear.
OS_SEAM = [re.compile(r"^src/platform/"), re.compile(r"^src/core/[a-z_]+_posix\.(cpp|hpp)$"),
           re.compile(r"^src/shell/gtk/")]
OS_HEADER = re.compile(
    r'^\s*#\s*include\s*<((unistd|fcntl|signal|poll|pthread|spawn|dlfcn|malloc|dirent|termios|pwd|grp|'
    r'netdb|ifaddrs|syslog|sched|semaphore|mqueue|utime|glob|fnmatch|wordexp)\.h|'
    r'(sys|linux|X11|xcb|arpa|netinet|net)/[A-Za-z0-9_/]+\.h)>')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([a-z_]+)/([^"]+)"')


def layer_of(folder):
    if folder in SUBSYSTEMS:
        return "subsystems"
    return folder if folder in LAYERS else None


def rank(layer):
    return LAYERS.index(layer)


def subsystem_deps(src):
    deps = {}
    for sub in SUBSYSTEMS:
        path = os.path.join(src, "src", sub, "deps.cmake")
        text = open(path).read() if os.path.exists(path) else ""
        deps[sub] = set(re.findall(r"\bostl_([a-z]+)\b", text)) & set(SUBSYSTEMS)
    return deps


def check_includes(src, deps):
    errors = []
    for root, _, files in os.walk(os.path.join(src, "src")):
        for name in files:
            if not name.endswith((".cpp", ".hpp", ".h", ".cc")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            parts = rel.split("/")
            own = "main" if len(parts) == 2 else parts[1]
            own_layer = layer_of(own)
            is_test = name.endswith("_test.cpp") or "test" in name
            in_seam = any(p.search(rel) for p in OS_SEAM)
            with open(path, errors="replace") as f:
                for number, line in enumerate(f, 1):
                    if not in_seam and OS_HEADER.search(line):
                        errors.append(f"{rel}:{number}: operating-system header outside the seam: {line.strip()}")
                    m = INCLUDE.search(line)
                    if not m or own_layer is None:
                        continue
                    folder, header = m.group(1), f"{m.group(1)}/{m.group(2)}"
                    their = layer_of(folder)
                    if their is None or folder == own:
                        continue
                    if is_test and header in TEST_FIXTURES:
                        continue
                    if rank(their) > rank(own_layer):
                        errors.append(f"{rel}:{number}: {own_layer} reaches up to {their}: {line.strip()}")
                    elif their == "subsystems" and own_layer == "subsystems" and folder not in deps[own]:
                        errors.append(f"{rel}:{number}: {own} uses {folder}, which its deps.cmake does not name")
    return errors


def library_graph(build):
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
    errors = check_includes(src, deps) + check_graph(library_graph(build), deps)
    for e in errors:
        print(e)
    print(f"layers: {'FAILED' if errors else 'ok'} ({len(errors)} problems)")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
