#!/usr/bin/env python3
"""Checks that one translation unit of the plug-in builds everything at load.

Every object file of the plug-in is given on the command line. An object file whose
static initialisation calls anything (other than the standard stream initialiser that
<iostream> brings) holds a namespace-scope object that is built at load; only
StaticRegistrations.cpp may. The initialisation functions are found by their symbols
(_GLOBAL__sub_I_* and the __static_initialization_and_destruction_* helpers of unoptimised
builds); the calls by the relocations inside them.
"""
import re
import subprocess
import sys

ALLOWED_UNIT = "StaticRegistrations.cpp"
ALLOWED_CALLS = {
    "_ZNSt8ios_base4InitC1Ev", "_ZNSt8ios_base4InitD1Ev", "__cxa_atexit", "__dso_handle",
    "_ZStL8__ioinit",
}
SANITIZER = re.compile(r"^__(asan|ubsan|tsan|sanitizer)_")
FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
RELOCATION = re.compile(r"R_X86_64_\w+\s+([^\s+-]+)")
INIT = re.compile(r"^(_GLOBAL__sub_I_|_Z\d+__static_initialization_and_destruction_\d)")


def initialiser_calls(obj: str) -> set:
    out = subprocess.run(["objdump", "-dr", "--no-show-raw-insn", obj],
                         capture_output=True, text=True, check=True).stdout
    calls, current = set(), None
    for line in out.splitlines():
        m = FUNCTION.match(line.strip())
        if m:
            current = m.group(1)
            continue
        if not line.strip():
            current = None
            continue
        if current and INIT.match(current):
            r = RELOCATION.search(line)
            if r:
                calls.add(r.group(1))
    return {c for c in calls if c not in ALLOWED_CALLS and not SANITIZER.match(c)
            and not INIT.match(c) and not c.startswith(".")}


def main(objects) -> int:
    problems = []
    for obj in objects:
        if obj.endswith(ALLOWED_UNIT + ".o"):
            continue
        calls = initialiser_calls(obj)
        if calls:
            problems.append(f"{obj}: builds objects at load ({', '.join(sorted(calls)[:5])})")
    for p in problems:
        print(p)
    if not problems:
        print(f"{len(objects)} object files: only {ALLOWED_UNIT} builds objects at load")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
