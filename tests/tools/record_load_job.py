#!/usr/bin/env python3
"""raw-record and raw-load through scripts/kelvo on a fresh folder, as a user runs them:
a 500 x 1000 recording (2000 columns) loads with every column, no line filtered and no
signature asked for."""
import json
import os
import subprocess
import sys
import tempfile

root, build = sys.argv[1], sys.argv[2]
env = dict(os.environ, KELVO_BUILD_DIR=build)
kelvo = os.path.join(root, "scripts", "kelvo")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run(*args):
    return subprocess.run([kelvo, "--json", *args], env=env, capture_output=True, text=True)


with tempfile.TemporaryDirectory(prefix="kelvo-record-load-") as parent:
    folder = os.path.join(parent, "scan")
    rec = run("raw-record", folder, "--rows", "500", "--cols", "1000")
    check(rec.returncode == 0, "raw-record exit %d: %s" % (rec.returncode, rec.stderr[-2000:]))
    load = run("raw-load", folder)
    check(load.returncode == 0, "raw-load exit %d: %s" % (load.returncode, load.stderr[-2000:]))
    try:
        r = json.loads(load.stdout)["result"]
    except (ValueError, KeyError) as e:
        r = None
        check(False, "raw-load printed no JSON result (%s): %s" % (e, load.stdout[-2000:]))
    if r is not None:
        for key, want in [("result", 0), ("rows", 500), ("columns", 2000), ("loadedColumns", 2000),
                          ("droppedColumns", 0), ("lostColumns", 0), ("signatureRevision", 0)]:
            check(r.get(key) == want, "%s is %r, want %r" % (key, r.get(key), want))
        check(r.get("parser", {}).get("filteredLines") == 0, "filtered lines: %r" % r.get("parser"))
        counts = [s.get("count", 0) for s in r.get("statistics", [])]
        # Every point has a distance but those of the saturated grey value 2047.
        check(len(counts) == 3 and all(990000 < c <= 1000000 for c in counts), "statistics counts %r" % counts)
    check("filtered" not in load.stderr and "signature" not in load.stderr, "raw-load logged: " + load.stderr[-2000:])

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
