#!/usr/bin/env python3
"""Checks that every folder of the tree includes only the layers below it.

    check_include_order.py [ROOT]      ROOT: the source tree (default: the current folder)

The plug-in's layers, bottom to top, are the table LAYERS below; a folder may include its own
layer and every layer below it, and the host stand-in (src/host/) is below them all. A folder
not named in the table belongs to the layer of its nearest named parent (src/scan/load/ is
scan/). Above the plug-in stand its clients, which may include every layer but the ones they
list as not theirs: the synthetic recordings and the command-line host.

Inside the host stand-in the folders follow ORDER: a folder includes only folders to its left,
never the umbrella headers (they are for the plug-in) and nothing of the plug-in.

Nothing under src/ or tools/ includes or compiles a file of tests/.

A broken rule is reported as FILE:LINE: what was included and the rule it breaks; the status is
then 1.
"""
import os
import pathlib
import re
import sys

# The plug-in, bottom to top: (folder under src/, what it holds).
LAYERS = [
    ("core", "the floor: result codes, module and runtime-class helpers, shared small types"),
    ("bus", "bus protocol, messages, scan line decoding, encoder angles"),
    ("calib/angles", "angular calibration model"),
    ("calib/distance", "distance calibration and its compensations"),
    ("bus/reader", "the stream reader and the calibrated scan line sections"),
    ("rawscan", "raw scan folders and their parameter records"),
    ("rawscan/integrity", "hash lists, signatures, verification"),
    ("scan", "the scan container, its point stores, loading and saving"),
    ("rawscan/loader", "the scan loader by path or identity, scan groups"),
    ("rawscan/writer", "the scan data writer"),
    ("filters", "point filters"),
    ("apd", "APD artifact detection and setup"),
    ("color", "camera pictures and colourisation"),
    ("cameracalib", "camera-to-scanner mapping and picture calibration"),
    ("targets", "calibration targets and self-calibration"),
    ("plugin", "the library entry and its registrations"),
]
# Above the plug-in: (folder, what it holds, folders it must not include).
CLIENTS = [
    ("src/synthetic", "synthetic scans and recordings for the tools and the tests", {"plugin"}),
    ("tools", "the command-line host", set()),
]

ORDER = ["platform", "base", "services", "storage", "model", "scanner",
         "numerics", "imaging", "imvex", "registration", "testkit"]
UMBRELLAS = {"KrBase.h", "TzBase.h", "ViDir.h", "VuVaz2.h", "KelvoDataStructures.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = {".h", ".hpp", ".cpp", ".cc"}
RANK = {folder: i for i, (folder, _) in enumerate(LAYERS)}


def layer_of(rel: str):
    """The layer folder of a path relative to src/, or None."""
    parts = rel.split("/")
    for n in range(len(parts) - 1, 0, -1):
        folder = "/".join(parts[:n])
        if folder in RANK:
            return folder
    return None


def may_include(rank: int) -> str:
    below = [f + "/" for f, _ in LAYERS[:rank]]
    return ", ".join(below + ["host/"]) if below else "host/ only"


class Tree:
    def __init__(self, root: pathlib.Path):
        self.root = root
        self.src = root / "src"
        self.include_roots = [self.src, self.src / "host" / "umbrella", root / "tools"]

    def resolve(self, path: pathlib.Path, target: str):
        """The tree path a quoted include names, as the compiler finds it, or None."""
        for base in [path.parent] + self.include_roots:
            candidate = base / target
            if candidate.is_file():
                return pathlib.Path(os.path.normpath(candidate))
        return None

    def rel(self, path: pathlib.Path) -> str:
        return path.relative_to(self.root).as_posix()

    def sources(self, folder: pathlib.Path):
        if not folder.is_dir():
            return []
        return sorted(p for p in folder.rglob("*") if p.suffix in SOURCES and p.is_file())

    def includes(self, path: pathlib.Path):
        for lineno, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            m = INCLUDE.match(line)
            if m:
                yield lineno, m.group(1)


def check_host(tree: Tree, problems: list):
    host = tree.src / "host"
    for folder in ORDER:
        rank = ORDER.index(folder)
        for path in tree.sources(host / folder):
            for lineno, target in tree.includes(path):
                where = f"{tree.rel(path)}:{lineno}"
                if target in UMBRELLAS:
                    problems.append(f"{where}: umbrella header {target} inside the stand-in")
                    continue
                parts = target.split("/")
                if len(parts) >= 2 and parts[0] == "host" and parts[1] in ORDER:
                    if ORDER.index(parts[1]) > rank:
                        problems.append(f"{where}: host/{folder}/ includes host/{parts[1]}/ ({target}); "
                                        f"the stand-in's folders include only folders to their left")
                    continue
                found = tree.resolve(path, target)
                if found and found.is_relative_to(tree.src) and not found.is_relative_to(host):
                    problems.append(f"{where}: the host stand-in includes the plug-in ({target})")


def check_target(tree: Tree, path: pathlib.Path, lineno: int, target: str, problems: list):
    """Problems common to every file of src/ and tools/: includes that leave the tree."""
    where = f"{tree.rel(path)}:{lineno}"
    found = tree.resolve(path, target)
    if found is None:
        problems.append(f"{where}: {target} is no header of src/ or tools/ (headers of tests/ are for tests only)")
        return None
    if not (found.is_relative_to(tree.src) or found.is_relative_to(tree.root / "tools")):
        problems.append(f"{where}: {target} is no header of src/ or tools/ (headers of tests/ are for tests only)")
        return None
    return found


def check_plugin(tree: Tree, problems: list):
    host = tree.src / "host"
    clients = [tree.root / c for c, _, _ in CLIENTS]
    for path in tree.sources(tree.src):
        if path.is_relative_to(host) or any(path.is_relative_to(c) for c in clients):
            continue
        own = layer_of(path.relative_to(tree.src).as_posix())
        if own is None:
            problems.append(f"{tree.rel(path)}: its folder is in no layer; add it to LAYERS of "
                            f"scripts/check_include_order.py (see docs/architecture.md)")
            continue
        for lineno, target in tree.includes(path):
            found = check_target(tree, path, lineno, target, problems)
            if found is None or not found.is_relative_to(tree.src) or found.is_relative_to(host):
                continue
            other = layer_of(found.relative_to(tree.src).as_posix())
            if other is None:
                problems.append(f"{tree.rel(path)}:{lineno}: {own}/ includes {target}, which is in no layer "
                                f"of the plug-in; {own}/ may include {may_include(RANK[own])}")
            elif RANK[other] > RANK[own]:
                problems.append(f"{tree.rel(path)}:{lineno}: {own}/ includes {other}/ ({target}), a layer above "
                                f"it; {own}/ may include {may_include(RANK[own])}")


def check_clients(tree: Tree, problems: list):
    for client, _, excluded in CLIENTS:
        for path in tree.sources(tree.root / client):
            for lineno, target in tree.includes(path):
                found = check_target(tree, path, lineno, target, problems)
                if found is None or not found.is_relative_to(tree.src):
                    continue
                other = layer_of(found.relative_to(tree.src).as_posix())
                if other in excluded:
                    problems.append(f"{tree.rel(path)}:{lineno}: {client}/ includes {other}/ ({target}); "
                                    f"only the command-line host and the tests include {other}/")


def check_builds(tree: Tree, problems: list):
    for top in ("src", "tools"):
        folder = tree.root / top
        if not folder.is_dir():
            continue
        for path in sorted(folder.rglob("CMakeLists.txt")):
            for lineno, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                code = line.split("#", 1)[0]
                if re.search(r"(^|[\s/}\"])tests/", code):
                    problems.append(f"{tree.rel(path)}:{lineno}: builds from tests/; what {top}/ needs "
                                    f"of the tests' generators belongs in src/synthetic/")


def main(argv) -> int:
    root = pathlib.Path(argv[1] if len(argv) > 1 else ".").resolve()
    if not (root / "src").is_dir():
        print(f"{root}: no src/ folder", file=sys.stderr)
        return 2
    tree = Tree(root)
    problems = []
    check_host(tree, problems)
    check_plugin(tree, problems)
    check_clients(tree, problems)
    check_builds(tree, problems)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include-order violation(s)")
        return 1
    print("include order ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
