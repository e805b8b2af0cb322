#!/usr/bin/python3
"""Writes StatisticsGolden.h: finished rounded statistics of fixed value sets, computed
independently of the library (statistics and numpy). Run once; the output is kept."""
import math
import statistics

import numpy


def lcg(seed):
    while True:
        seed = (seed * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        yield (seed >> 11) / float(1 << 53)


def sets():
    r = lcg(11)
    yield "four", [1.0, 2.0, 3.0, 4.0], 1.0, (0.01, 0.01, 0.05, 0.05)
    yield "uniform_half", [round(next(r) * 100.0 - 20.0, 3) for _ in range(997)], 0.5, (0.01, 0.01, 0.05, 0.05)
    # Reflectance-like: integers 0..2047 with a skew towards dark values.
    yield "reflectance", [float(int((next(r) ** 2) * 2048.0)) for _ in range(1999)], 1.0, (0.01, 0.01, 0.05, 0.05)
    yield "distance_tenth", [round(0.5 + next(r) * 60.0, 5) for _ in range(1501)], 0.1, (0.1, 0.02, 0.25, 0.3)
    yield "negative", [round(-5.0 + next(r) * 3.0, 4) for _ in range(333)], 0.25, (0.01, 0.01, 0.05, 0.05)
    yield "constant", [7.25] * 50, 1.0, (0.01, 0.01, 0.05, 0.05)


def lower(keys, frac):
    keys = sorted(keys)
    n = len(keys)
    c = 0
    for i, k in enumerate(keys):
        c = i + 1
        if (i + 1 == n or keys[i + 1] != k) and c / n > frac:
            return k
    return 0


def q(keys, p):
    return float(numpy.quantile(numpy.array(keys, dtype=numpy.int64), p, method="inverted_cdf"))


def main():
    out = ["// Made by statistics_golden.py (statistics.fmean/pstdev, numpy.quantile inverted_cdf).",
           "#pragma once", "#include <vector>", "", "struct StatisticsGolden {",
           "    const char* name;", "    std::vector<double> values;", "    double binWidth;",
           "    double lowerFraction1, upperFraction1, lowerFraction2, upperFraction2;",
           "    double mean, deviation, median, lowerLimit1, upperLimit1, lowerLimit2, upperLimit2;", "};", "",
           "inline const std::vector<StatisticsGolden>& statisticsGolden()", "{",
           "    static const std::vector<StatisticsGolden> table = {"]
    for name, values, w, (l1, u1, l2, u2) in sets():
        keys = [math.floor(v / w) for v in values]
        row = [statistics.fmean(values), statistics.pstdev(values), q(keys, 0.5) * w,
               lower(keys, l1) * w, q(keys, 1.0 - u1) * w, lower(keys, l2) * w, q(keys, 1.0 - u2) * w]
        vals = ", ".join(repr(v) for v in values)
        out.append("        {\"%s\", {%s}, %r, %r, %r, %r, %r, %s}," %
                   (name, vals, w, l1, u1, l2, u2, ", ".join(repr(x) for x in row)))
    out += ["    };", "    return table;", "}", ""]
    with open(__file__.replace("statistics_golden.py", "StatisticsGolden.h"), "w") as f:
        f.write("\n".join(out))


main()
