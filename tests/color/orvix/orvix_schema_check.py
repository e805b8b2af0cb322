#!/usr/bin/env python3
"""Judges the panoramic camera index fixtures with the reference validator.

    orvix_schema_check.py SCHEMA DATA_DIR

Checks the schema against the draft 2019-09 meta-schema, then that jsonschema's
Draft201909Validator accepts or rejects every fixture of DATA_DIR as its line in
DATA_DIR/expectations.txt says. Exit 1 when the schema or a fixture disagrees.
"""
import json
import pathlib
import sys

import jsonschema


def main():
    schema_path, data_dir = map(pathlib.Path, sys.argv[1:3])
    schema = json.loads(schema_path.read_text(encoding="utf-8"))
    jsonschema.Draft201909Validator.check_schema(schema)
    validator = jsonschema.Draft201909Validator(schema)
    bad = 0
    listed = set()
    for line in (data_dir / "expectations.txt").read_text(encoding="utf-8").splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        name, verdict, _ = line.split()
        listed.add(name)
        doc = json.loads((data_dir / name).read_text(encoding="utf-8"))
        accepted = validator.is_valid(doc)
        if accepted != (verdict == "accept"):
            print(f"{name}: the reference validator {'accepts' if accepted else 'rejects'} it, expected {verdict}")
            bad += 1
    unlisted = sorted(p.name for p in data_dir.glob("*.json") if p.name not in listed)
    for name in unlisted:
        print(f"{name}: no line in expectations.txt")
        bad += 1
    print(f"{len(listed)} fixtures checked, {bad} disagreements")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
