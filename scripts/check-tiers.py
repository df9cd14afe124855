#!/usr/bin/env python3
"""Keeps the libraries in their tiers.

Reads the CMake link graph of a configured build folder (cmake --graphviz) and the #include lines of the
product sources (tests, benchmarks and fuzz targets are left out), and fails when:
  - a model or service library reaches Qt or the element layer (by a link or an include);
  - a library reaches a tier it may not use (a link, or an include of another library's header);
  - a feature's view links or includes another feature's view;
  - two src/ folders include each other, or the libraries link in a cycle.
Each library's tier is the word after its name in its orvilan_library() call (src/), or the fixed tier of
the layers below src/. The allow-list (scripts/tiers-allow.txt) names the few arrows kept, with a reason.

    python3 scripts/check-tiers.py --build build          # the check; exit 1 on a fault
    python3 scripts/check-tiers.py --build build --report  # also the counts and every arrow back up
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Who may use whom. A tier may use itself and what it names here.
MAY_USE = {
    "base": set(),
    "service": {"base"},
    "model": {"base", "service"},
    "gui": {"base"},
    "kit": {"base", "service", "gui"},
    "host": {"base", "service", "gui", "kit"},
    "view": {"base", "service", "model", "gui", "kit", "host"},
    "app": {"base", "service", "model", "gui", "kit", "host", "view"},
}
QT_FREE = {"base", "service", "model"}
# The layers below src/ and their tiers.
FIXED = {
    "orvilan_platform_core": "base",
    "orvilan_platform": "base",
    "orvilan_canvas_core": "base",
    "orvilan_gui_layout": "base",
    "orvilan_gui_text": "gui",
    "orvilan_gui": "gui",
    "orvilan_gui_test": "gui",
    "orvilan_gui_test_main": "gui",
    "orvilan_gui_demo": "gui",
    # The named colours and sizes: one header without Qt, which models name too.
    "orvilan_palette": "base",
}
# Include roots of the layers below src/, with the library that owns headers there.
FIXED_INCLUDE_ROOTS = {
    "gui/kit/palette.hpp": "orvilan_palette",
    "platform/": "orvilan_platform",
    "orvilan_canvas_core/": "orvilan_canvas_core",
    "gui/layout/": "orvilan_gui_layout",
    "gui/text/": "orvilan_gui_text",
    "gui/test/": "orvilan_gui_test",
    "gui/demo/": "orvilan_gui_demo",
    "gui/": "orvilan_gui",
}
PURE_PLATFORM = {"result", "json", "shared_string", "unique_fn", "siphash", "utf8", "quote"}
SKIP_PARTS = {"tests", "bench", "fuzz", "testing", "grammars"}
TIERS = set(MAY_USE)


class Library:
    def __init__(self, name, tier, folder):
        self.name, self.tier, self.folder = name, tier, folder
        self.feature = folder if tier in ("model", "view") else None
        self.sources = []  # paths relative to ROOT


def parse_libraries():
    """Every orvilan_library() under src/ with its tier word and its sources."""
    libraries = {}
    call = re.compile(r"orvilan_library\(\s*(\w+)([^)]*)\)", re.S)
    for directory, _, files in os.walk(os.path.join(ROOT, "src")):
        if "CMakeLists.txt" not in files:
            continue
        text = re.sub(r"#.*", "", open(os.path.join(directory, "CMakeLists.txt")).read())
        for match in call.finditer(text):
            name, words = match.group(1), match.group(2).split()
            tier = None
            if words and words[0].lower() in TIERS and not words[0].endswith(".cpp"):
                tier = words.pop(0).lower()
            relative = os.path.relpath(directory, os.path.join(ROOT, "src"))
            library = Library(name, tier, relative.split(os.sep)[0])
            for word in words:
                if word.endswith((".cpp", ".hpp")):
                    library.sources.append(os.path.relpath(os.path.join(directory, word), ROOT))
            libraries[name] = library
    return libraries


def link_graph(build):
    """The links between our targets: {name: {dependency: "public"|"private"}} and each target's Qt links."""
    with tempfile.TemporaryDirectory() as folder:
        dot = os.path.join(folder, "graph.dot")
        subprocess.run(["cmake", "--graphviz=" + dot, build], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        text = open(dot).read()
    names = dict(re.findall(r'"(node\d+)" \[ label = "([^"]+)"', text))
    links, qt = collections.defaultdict(dict), collections.defaultdict(set)
    for source, target, rest in re.findall(r'"(node\d+)" -> "(node\d+)"(.*)', text):
        a, b = names[source].replace("\\n", ""), names[target].replace("\\n", "")
        kind = "private" if "dotted" in rest else "public"
        if b.startswith("Qt6::"):
            qt[a].add(b)
        elif b.startswith("orvilan_"):
            links[a][b] = kind
    return links, qt


RANK = ["base", "service", "model", "gui", "kit", "host", "view", "app"]


def owner_map(libraries, tiers):
    """Which library each product file belongs to: a source by its CMake list, a header with its source;
    a header of its own goes with the lowest-tier library of its folder that includes it, else with the
    library that has the most sources in its folder."""
    owner, by_folder = {}, collections.defaultdict(collections.Counter)
    for library in libraries.values():
        for source in library.sources:
            owner[source] = library.name
            owner[os.path.splitext(source)[0] + ".hpp"] = library.name
            by_folder[os.path.dirname(source)][library.name] += 1

    def rank(name):
        return RANK.index(tiers[name]) if tiers.get(name) in RANK else len(RANK)

    includes = {path: [os.path.join("src", header) for bracket, header in
                       INCLUDE.findall(open(os.path.join(ROOT, path), errors="replace").read())
                       if bracket == '"' and os.path.exists(os.path.join(ROOT, "src", header))]
                for path in product_files()}
    changed = True
    while changed:
        changed = False
        wanted = collections.defaultdict(set)
        for path, headers in includes.items():
            if path not in owner:
                continue
            for header in headers:
                if header not in owner and header.split(os.sep)[1] == path.split(os.sep)[1]:
                    wanted[header].add(owner[path])
        for header, names in wanted.items():
            owner[header] = min(names, key=rank)
            changed = True

    def find(path):
        if path in owner:
            return owner[path]
        folder = os.path.dirname(path)
        while folder.startswith("src"):
            if by_folder.get(folder):
                return by_folder[folder].most_common(1)[0][0]
            folder = os.path.dirname(folder)
        return None

    return find


def product_files():
    for directory, dirs, files in os.walk(os.path.join(ROOT, "src")):
        dirs[:] = [d for d in dirs if d not in SKIP_PARTS]
        for name in files:
            if name.endswith((".cpp", ".hpp")):
                yield os.path.relpath(os.path.join(directory, name), ROOT)


INCLUDE = re.compile(r'^\s*#\s*include\s+([<"])([^>"]+)[>"]', re.M)


def include_owner(header, find, fixed_layers):
    if os.path.exists(os.path.join(ROOT, "src", header)):
        return find(os.path.join("src", header))
    if header.startswith("platform/") and os.path.splitext(os.path.basename(header))[0] in PURE_PLATFORM:
        return "orvilan_platform_core"
    for root, library in FIXED_INCLUDE_ROOTS.items():
        if header.startswith(root):
            return library if library in fixed_layers else None
    return None


def strongly_connected(graph):
    index, low, stack, on_stack, result, counter = {}, {}, [], set(), [], [0]
    sys.setrecursionlimit(100000)

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for other in graph.get(node, ()):
            if other not in index:
                visit(other)
                low[node] = min(low[node], low[other])
            elif other in on_stack:
                low[node] = min(low[node], index[other])
        if low[node] == index[node]:
            group = []
            while True:
                other = stack.pop()
                on_stack.discard(other)
                group.append(other)
                if other == node:
                    break
            if len(group) > 1:
                result.append(sorted(group))

    for node in list(graph):
        if node not in index:
            visit(node)
    return result


def read_allow_list(path):
    allowed = {}
    if not os.path.exists(path):
        return allowed
    for number, line in enumerate(open(path), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        arrow, _, reason = line.partition("#")
        parts = [part.strip() for part in arrow.split("->")]
        if len(parts) != 2 or not reason.strip():
            sys.exit(f"{path}:{number}: write 'from -> to  # reason'")
        allowed[tuple(parts)] = reason.strip()
    return allowed


def main():
    global ROOT
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="a configured build folder")
    parser.add_argument("--report", action="store_true", help="print the counts and the arrows back up")
    parser.add_argument("--allow", default=os.path.join(ROOT, "scripts", "tiers-allow.txt"))
    parser.add_argument("--root", help="the source tree (default: the one holding this script)")
    parser.add_argument("--assume", help="a file of 'library tier' lines for libraries that name none")
    arguments = parser.parse_args()
    if arguments.root:
        ROOT = os.path.abspath(arguments.root)
    assumed = {}
    if arguments.assume:
        for line in open(arguments.assume):
            if line.split() and not line.startswith("#"):
                assumed[line.split()[0]] = line.split()[1]

    libraries = parse_libraries()
    tiers = dict(FIXED)
    untiered = []
    for library in libraries.values():
        if library.tier is None and library.name in assumed:
            library.tier = assumed[library.name]
            library.feature = library.folder if library.tier in ("model", "view") else None
        if library.tier is None:
            untiered.append(library.name)
        tiers[library.name] = library.tier
    links, qt = link_graph(arguments.build)
    find = owner_map(libraries, tiers)
    allowed = read_allow_list(arguments.allow)
    used_allowances = set()
    faults = []

    def fault(key, text):
        if key in allowed:
            used_allowances.add(key)
            return False
        faults.append(text)
        return True

    def feature(name):
        library = libraries.get(name)
        return library.feature if library else None

    def forbidden(a, b):
        """Why `a` may not use `b`, or None."""
        ta, tb = tiers.get(a), tiers.get(b)
        if ta is None or tb is None or a == b:
            return None
        if tb not in MAY_USE[ta] and tb != ta:
            return f"a {ta} library may not use a {tb} library"
        if ta == tb == "view" and feature(a) != feature(b):
            return "a feature's view may not use another feature's view"
        return None

    # Links.
    for a in sorted(links):
        if a not in tiers:
            continue
        for b, kind in sorted(links[a].items()):
            why = forbidden(a, b)
            if why:
                fault((a, b), f"link {a} -> {b} ({kind}): {why}")
        if tiers.get(a) in QT_FREE and qt.get(a):
            fault((a, "Qt"), f"link {a} -> {', '.join(sorted(qt[a]))}: a {tiers[a]} library stays free of Qt")
    ours = {name: set(b for b in links.get(name, {}) if b in tiers) for name in tiers}
    link_cycles = strongly_connected(ours)
    for group in link_cycles:
        fault(("link-cycle", " ".join(group)), "libraries that link in a cycle: " + ", ".join(group))

    # Includes.
    folder_arrows = collections.Counter()
    back_up = collections.Counter()
    for path in product_files():
        library = find(path)
        if library is None:
            continue
        folder = path.split(os.sep)[1]
        for bracket, header in INCLUDE.findall(open(os.path.join(ROOT, path), errors="replace").read()):
            if bracket == "<":
                if tiers.get(library) in QT_FREE and re.match(r"Q[A-Za-z]+(/|$)|qt", header):
                    fault((library, "Qt"), f"{path}: includes <{header}>: a {tiers[library]} library stays free of Qt")
                continue
            target = include_owner(header, find, tiers)
            if target is None or target == library:
                continue
            if header.split("/")[0] in os.listdir(os.path.join(ROOT, "src")):
                other_folder = header.split("/")[0]
                if other_folder != folder:
                    folder_arrows[(folder, other_folder)] += 1
            why = forbidden(library, target)
            if why:
                back_up[(library, target)] += 1
                fault((library, target), f"{path}: includes \"{header}\" ({library} -> {target}): {why}")

    folder_graph = collections.defaultdict(set)
    for (a, b) in folder_arrows:
        folder_graph[a].add(b)
    folder_cycles = strongly_connected(folder_graph)
    for group in folder_cycles:
        fault(("folder-cycle", " ".join(group)), "src/ folders that include one another: " + ", ".join(group))
    for key in sorted(set(allowed) - used_allowances):
        faults.append(f"allow-list entry no longer needed: {key[0]} -> {key[1]} (remove it)")

    if untiered:
        faults.append("libraries without a tier in orvilan_library(): " + ", ".join(sorted(untiered)))

    if arguments.report:
        in_cycles = sorted({folder for group in folder_cycles for folder in group})
        print(f"cross-folder include arrows: {len(folder_arrows)}")
        print(f"folders in an include cycle: {len(in_cycles)} {' '.join(in_cycles)}")
        print(f"link cycles: {len(link_cycles)}")
        arrows_up = sorted(back_up)
        print(f"library arrows against the tiers (includes): {len(arrows_up)}")
        for a, b in arrows_up:
            note = f"  (allowed: {allowed[(a, b)]})" if (a, b) in allowed else ""
            print(f"  {a} -> {b}: {back_up[(a, b)]} includes{note}")
    if faults:
        print(f"check-tiers: {len(faults)} fault(s)")
        for line in faults:
            print("  " + line)
        return 1
    print(f"check-tiers: {len(tiers)} libraries in their tiers; {len(used_allowances)} allowed arrow(s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
