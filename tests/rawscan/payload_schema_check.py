#!/usr/bin/env python3
"""Judges payload indexes with the reference validator (jsonschema's Draft201909Validator).

    payload_schema_check.py SCHEMA DATA_DIR OUT_DIR

Checks the schema against the draft 2019-09 meta-schema, then that every fixture of DATA_DIR
is valid exactly when its name starts with "valid_", then writes 20 seeded variations of the
valid fixtures to OUT_DIR and prints one line per variation: "<file> valid" or "<file> invalid".
Exit 1 when the schema or a fixture disagrees.
"""
import copy
import json
import pathlib
import random
import sys

import jsonschema


def mutate(doc, rng):
    doc = copy.deepcopy(doc)
    kind = rng.choice(["drop", "type", "extra", "ascii"])
    files = doc.get("files", [])
    if kind == "drop":
        if files and rng.random() < 0.7:
            f = rng.choice(files)
            f.pop(rng.choice(sorted(f)), None)
        else:
            doc.pop(rng.choice(["files", "_version"]), None)
    elif kind == "type":
        wrong = rng.choice([1, 2.5, True, None, [], {}])
        if files and rng.random() < 0.7:
            rng.choice(files)[rng.choice(["path", "format", "context"])] = wrong
        else:
            doc[rng.choice(["files", "_version"])] = wrong
    elif kind == "extra":
        target = rng.choice(files) if files and rng.random() < 0.5 else doc
        target["x-%d" % rng.randrange(1000)] = rng.choice([1, "y", [1, 2], {"k": None}])
    else:
        if files:
            rng.choice(files)["path"] = rng.choice(["Bilder/Größe.txt", "東京/写真.jpg", "ça/été.png"])
        doc["_version"] = "versión ✓"
    return doc


def main():
    schema_path, data_dir, out_dir = map(pathlib.Path, sys.argv[1:4])
    schema = json.loads(schema_path.read_text(encoding="utf-8"))
    jsonschema.Draft201909Validator.check_schema(schema)
    validator = jsonschema.Draft201909Validator(schema)
    bases, status = [], 0
    for f in sorted(data_dir.glob("*.json")):
        doc = json.loads(f.read_text(encoding="utf-8"))
        if validator.is_valid(doc) != f.name.startswith("valid_"):
            print(f"fixture {f.name} disagrees with its name", file=sys.stderr)
            status = 1
        if f.name.startswith("valid_"):
            bases.append(doc)
    out_dir.mkdir(parents=True, exist_ok=True)
    rng = random.Random(20)
    for i in range(20):
        doc = mutate(rng.choice(bases), rng)
        name = f"seeded_{i:02d}.json"
        (out_dir / name).write_text(json.dumps(doc, ensure_ascii=False), encoding="utf-8")
        print(name, "valid" if validator.is_valid(doc) else "invalid")
    return status


if __name__ == "__main__":
    sys.exit(main())
