#!/usr/bin/env python3
"""The layer check on small fixture trees: a tree that keeps the layers passes, and each kind
of broken rule fails with the file, the line and the rule.

    check_include_order_test.py SOURCE_DIR
"""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None

# A tree that keeps every rule: downward includes, an include of its own layer, a relative one,
# the host in its order, a client over the plug-in, the command-line host over everything.
GOOD = {
    "src/host/base/String.h": "#pragma once\n",
    "src/host/model/Models.h": '#include "host/base/String.h"\n',
    "src/host/umbrella/KrBase.h": '#include "host/base/String.h"\n',
    "src/core/Results.h": '#include "host/model/Models.h"\n',
    "src/bus/Message.h": '#include "core/Results.h"\n#include "KrBase.h"\n',
    "src/bus/Message.cpp": '#include "Message.h"\n#include "bus/Message.h"\n',
    "src/bus/reader/Reader.h": '#include "bus/Message.h"\n#include "calib/distance/Dist.h"\n',
    "src/calib/distance/Dist.h": '#include "bus/Message.h"\n',
    "src/scan/load/Load.cpp": '#include "bus/reader/Reader.h"\n#include "../../core/Results.h"\n',
    "src/plugin/Entry.cpp": '#include "scan/load/Load.cpp"\n',
    "src/synthetic/Scene.cpp": '#include "scan/load/Load.cpp"\n',
    "src/CMakeLists.txt": "add_library(x src/core/Results.h)  # not tests/ but src\n",
    "tools/kelvo/Main.cpp": '#include "kelvo/Main.h"\n#include "plugin/Entry.cpp"\n#include "synthetic/Scene.cpp"\n',
    "tools/kelvo/Main.h": "#pragma once\n",
    "tools/kelvo/CMakeLists.txt": "target_link_libraries(kelvo kelvo_synthetic)\n",
    "tests/support/Fixture.h": '#include "plugin/Entry.cpp"\n',
}

# (what is planted, file, its text, the words the report must hold)
BROKEN = [
    ("an upward include", "src/bus/Up.h", '#pragma once\n\n#include "scan/load/Load.cpp"\n',
     ["src/bus/Up.h:3:", "bus/ includes scan/", "bus/ may include core/, host/"]),
    ("an upward include by a relative path", "src/core/Up.h", '#include "../bus/Message.h"\n',
     ["src/core/Up.h:1:", "core/ includes bus/", "core/ may include host/ only"]),
    ("a sub-layer above its parent", "src/bus/Up.cpp", '#include "bus/reader/Reader.h"\n',
     ["src/bus/Up.cpp:1:", "bus/ includes bus/reader/"]),
    ("the calibration below the stream reader", "src/calib/distance/Up.h", '#include "bus/reader/Reader.h"\n',
     ["src/calib/distance/Up.h:1:", "calib/distance/ includes bus/reader/"]),
    ("the entry included by a subsystem", "src/scan/Up.h", '#include "plugin/Entry.cpp"\n',
     ["src/scan/Up.h:1:", "scan/ includes plugin/"]),
    ("the entry included by the synthetic recordings", "src/synthetic/Up.cpp", '#include "plugin/Entry.cpp"\n',
     ["src/synthetic/Up.cpp:1:", "src/synthetic/ includes plugin/"]),
    ("a header of tests/ in the command-line host", "tools/kelvo/Up.cpp", '#include "support/Fixture.h"\n',
     ["tools/kelvo/Up.cpp:1:", "support/Fixture.h is no header of src/ or tools/"]),
    ("a header of tests/ in the plug-in", "src/scan/Test.cpp", '#include "../../tests/support/Fixture.h"\n',
     ["src/scan/Test.cpp:1:", "no header of src/ or tools/"]),
    ("a source of tests/ in a build of tools/", "tools/kelvo/CMakeLists.txt",
     "target_sources(kelvo PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/Fixture.cpp)\n",
     ["tools/kelvo/CMakeLists.txt:1:", "builds from tests/"]),
    ("a folder in no layer", "src/newthing/New.cpp", '#include "core/Results.h"\n',
     ["src/newthing/New.cpp:", "in no layer", "LAYERS"]),
    ("the host's order broken", "src/host/base/Up.h", '#include "host/model/Models.h"\n',
     ["src/host/base/Up.h:1:", "host/base/ includes host/model/"]),
    ("an umbrella header in the host", "src/host/model/Up.h", '#include "KrBase.h"\n',
     ["src/host/model/Up.h:1:", "umbrella header KrBase.h"]),
    ("the plug-in included by the host", "src/host/model/Up2.h", '#include "core/Results.h"\n',
     ["src/host/model/Up2.h:1:", "the host stand-in includes the plug-in"]),
]


def make_tree(root: pathlib.Path, files: dict):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


def run(root: pathlib.Path):
    done = subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


class LayerCheck(unittest.TestCase):
    def test_a_tree_that_keeps_the_layers_passes(self):
        with tempfile.TemporaryDirectory() as tmp:
            make_tree(pathlib.Path(tmp), GOOD)
            code, out = run(pathlib.Path(tmp))
            self.assertEqual(code, 0, out)
            self.assertIn("include order ok", out)

    def test_each_broken_rule_fails_with_file_line_and_rule(self):
        for what, name, text, words in BROKEN:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                root = pathlib.Path(tmp)
                make_tree(root, GOOD)
                make_tree(root, {name: text})
                code, out = run(root)
                self.assertEqual(code, 1, out)
                for w in words:
                    self.assertIn(w, out)
                self.assertIn("1 include-order violation(s)", out)

    def test_a_folder_without_src_is_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            code, out = run(pathlib.Path(tmp))
            self.assertEqual(code, 2, out)


if __name__ == "__main__":
    SCRIPT = pathlib.Path(sys.argv.pop(1)) / "scripts" / "check_include_order.py"
    unittest.main()
