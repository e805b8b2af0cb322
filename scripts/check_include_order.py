#!/usr/bin/env python3
"""Checks that every folder of the host stand-in includes only folders to its left.

Order: platform, base, services, storage, model, scanner, numerics, imaging,
registration, then testkit. The umbrella headers are for the plug-in, never for
the stand-in itself.
"""
import pathlib
import re
import sys

ORDER = ["platform", "base", "services", "storage", "model", "scanner",
         "numerics", "imaging", "registration", "testkit"]
UMBRELLAS = {"KrBase.h", "TzBase.h", "ViDir.h", "VuVaz2.h", "KelvoDataStructures.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def main(root: pathlib.Path) -> int:
    problems = []
    for folder in ORDER:
        rank = ORDER.index(folder)
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in {".h", ".hpp", ".cpp"}:
                continue
            for lineno, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                if target in UMBRELLAS:
                    problems.append(f"{path}:{lineno}: umbrella header {target} inside the stand-in")
                    continue
                parts = target.split("/")
                if len(parts) >= 2 and parts[0] == "host" and parts[1] in ORDER:
                    if ORDER.index(parts[1]) > rank:
                        problems.append(f"{path}:{lineno}: {folder}/ includes {parts[1]}/ ({target})")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include-order violation(s)")
        return 1
    print("include order ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src/host")))
