#!/usr/bin/env python3
"""The README's main job: scripts/kelvo demo DIR on a fresh folder, then once more into it."""
import os
import re
import subprocess
import sys
import tempfile

root, build = sys.argv[1], sys.argv[2]
env = dict(os.environ, KELVO_BUILD_DIR=build)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


with tempfile.TemporaryDirectory(prefix="kelvo-demo-test-") as parent:
    folder = os.path.join(parent, "run")
    demo = [os.path.join(root, "scripts", "kelvo"), "demo", folder]
    first = subprocess.run(demo, env=env, capture_output=True, text=True)
    out = first.stdout
    check(first.returncode == 0, "first run exit %d: %s" % (first.returncode, first.stderr[-2000:]))
    check("\nverified\n" in out, "no 'verified' line")
    check("\n  write protections 3\n" in out, "the loaded scan is not protected")
    recorded = re.search(r"^recorded .*: (\d+) rows x (\d+) columns", out, re.M)
    rows = re.search(r"^  rows (\d+)$", out, re.M)
    cols = re.search(r"^  columns (\d+) \(loaded (\d+), dropped 0\)$", out, re.M)
    check(recorded and rows and cols, "no recording or load summary in:\n" + out)
    if recorded and rows and cols:
        check(out.index("verified\n") < out.index("load summary"), "verified after the load summary")
        check(rows.group(1) == recorded.group(1), "rows %s, recorded %s" % (rows.group(1), recorded.group(1)))
        check(cols.group(1) == recorded.group(2), "columns %s, recorded %s" % (cols.group(1), recorded.group(2)))
        check(cols.group(2) == recorded.group(2), "loaded columns %s" % cols.group(2))

    # No key in the scan folder, by name or by content, and none named in its hash list.
    keys = os.path.join(folder, "keys")
    key_bytes = []
    for name in os.listdir(keys):
        with open(os.path.join(keys, name), "rb") as f:
            key_bytes.append(f.read())
    check(len(key_bytes) == 3, "keys: %s" % os.listdir(keys))
    for base, _, files in os.walk(os.path.join(folder, "scan")):
        for name in files:
            path = os.path.join(base, name)
            check(not re.search(r"\.(pem|der|json)$", name), "key-like file " + path)
            with open(path, "rb") as f:
                data = f.read()
            check(all(k not in data for k in key_bytes if k), "key bytes in " + path)
    with open(os.path.join(folder, "scan", "HashList"), "rb") as f:
        check(b"keys" not in f.read(), "the hash list names the keys")

    second = subprocess.run(demo, env=env, capture_output=True, text=True)
    check(second.returncode == 2, "second run exit %d" % second.returncode)
    check("exists" in second.stderr, "second run: " + second.stderr)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
