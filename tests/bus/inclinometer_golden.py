#!/usr/bin/python3
"""The golden table of InclinationRecovery.FitEqualsTheNumpyGoldenTable.

  KELVO_WRITE_INCLINOMETER_CSV=DIR build/bin/test_bus --gtest_filter='InclinationRecovery.FitEquals*'
  /usr/bin/python3 tests/bus/inclinometer_golden.py DIR > tests/bus/data/inclinometer_golden.inc

Solves the scan measurement's weighted system of each sample CSV (alpha, rx, ry, weight) with
numpy.linalg.lstsq: rows [cos(a - phX) sX w, -sin(a - phX) sX w, w, 0] = rx w and
[cos(a - phY) sY w, -sin(a - phY) sY w, 0, w] = ry w, with the default truth's scales and phases.
"""
import sys

import numpy as np

SX, SY, PHX, PHY = 1.1, 0.9, 0.05, 0.1

for i in (0, 1):
    data = np.loadtxt("%s/inclinometer_samples_%d.csv" % (sys.argv[1], i), delimiter=",", skiprows=1)
    a, rx, ry, w = data.T
    x_rows = np.column_stack([np.cos(a - PHX) * SX * w, -np.sin(a - PHX) * SX * w, w, 0 * w])
    y_rows = np.column_stack([np.cos(a - PHY) * SY * w, -np.sin(a - PHY) * SY * w, 0 * w, w])
    m = np.vstack([x_rows, y_rows])
    b = np.concatenate([rx * w, ry * w])
    sol = np.linalg.lstsq(m, b, rcond=None)[0]
    print("{%s}," % ", ".join(repr(float(v)) for v in sol))
